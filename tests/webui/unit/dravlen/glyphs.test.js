// Chord glyphs: what each quality's glyph is drawn from, read back from the drawing itself.
import { describe, expect, test } from 'vitest';
import {
  buildActiveGlyph, drawRestGlyph, glyphFloatTransform, glyphSpec, hashSigned, markerOffset, satelliteCircuitSeconds,
  satelliteCircuitTransform,
} from '../../../../webui/dravlen/glyphs.js';
import { native } from './native.js';

// A stand-in for a PixiJS Graphics that keeps every filled or stroked path.
function recorder() {
  const ops = [];
  let path = null;
  const g = {
    ops,
    poly(points) { path = { kind: 'poly', points }; return g; },
    moveTo(x, y) { path = { kind: 'line', points: [x, y] }; return g; },
    lineTo(x, y) { path.points.push(x, y); return g; },
    fill(style) { ops.push({ ...path, fill: true, style }); return g; },
    stroke(style) { ops.push({ ...path, fill: false, style }); return g; },
  };
  return g;
}

const R = 10, L = 1;
const near = (a, b) => Math.abs(a - b) < 1e-9;
const hourOf = (x, y) => ((Math.round((Math.atan2(y, x) * 180) / Math.PI / 30 + 3) % 12) + 12) % 12;

// Reads the drawing back: the disc by its paths, every marker by where its circle is and how it
// is drawn, the spoke by its line from the disc's edge.
function readGlyph(ops) {
  let disc = 'augmented', radius = 0, spoke, outline = false;
  const markers = [];
  for (const op of ops) {
    const p = op.points;
    const n = p.length / 2;
    if (op.kind === 'poly' && n === 48) {
      let cx = 0, cy = 0;
      for (let i = 0; i < p.length; i += 2) { cx += p[i] / n; cy += p[i + 1] / n; }
      const r = Math.hypot(p[0] - cx, p[1] - cy);
      if (near(cx, 0) && near(cy, 0)) {
        radius = r;
        if (op.fill) disc = 'diminished'; else outline = true;
      } else if (near(r, R * 3 / 14)) {
        expect(Math.hypot(cx, cy)).toBeCloseTo(R * 20 / 14, 9);
        markers.push({ hour: hourOf(cx, cy), alt: op.fill ? 'flat' : 'natural', cx, cy });
      } else if (near(r, R * 4.5 / 14)) {
        markers[markers.length - 1].alt = 'doubleFlat';
      }
    } else if (op.kind === 'poly' && n === 50) {
      radius = Math.abs(p[1]);
      disc = p[2 * 37] > 0 ? 'major' : 'minor';
    } else if (op.kind === 'poly' && n === 27) {
      radius = Math.abs(p[1]);
      disc = 'neutral';
    } else if (op.kind === 'line') {
      const start = Math.hypot(p[0], p[1]);
      const last = markers[markers.length - 1];
      if (last && near(Math.hypot(p[0] - last.cx, p[1] - last.cy), R * 3 / 14)) {
        expect(op.style.cap).toBe('round');
        last.alt = 'sharp';
      } else {
        spoke = { hour: hourOf(p[2], p[3]), from: start, to: Math.hypot(p[2], p[3]) };
      }
    }
  }
  if (disc !== 'diminished') expect(outline).toBe(true);
  const code = { flat: 'f', natural: 'n', sharp: 's', doubleFlat: 'dd' };
  const text = disc + (near(radius, R) ? ' 5' : near(radius, R * 9 / 14) ? ' -' : ' ?')
    + ' |' + markers.map((m) => ' ' + m.hour + code[m.alt]).join('');
  return { text, spoke };
}

// Worked out by hand from the glyph rules: disc, fifth, then each marker as hour and accidental.
const EXPECTED = {
  maj9: 'major 5 | 7n 9n', m7: 'minor 5 | 7f', major: 'major 5 |', 6: 'major 5 | 6n', maj7: 'major 5 | 7n',
  minor: 'minor 5 |', 7: 'major 5 | 7f', 'm(maj7)': 'minor 5 | 7n', sus2: 'neutral 5 | 2n', sus4: 'neutral 5 | 4n',
  dim: 'diminished 5 |', dim7: 'diminished 5 | 7dd', aug: 'augmented 5 |', m6: 'minor 5 | 6n', add9: 'major 5 | 9n',
  madd9: 'minor 5 | 9n', 9: 'major 5 | 7f 9n', m9: 'minor 5 | 7f 9n', '6/9': 'major 5 | 6n 9n', m7b5: 'minor 5 | 5f 7f',
  '(no3)': 'neutral 5 |', '7#9': 'major 5 | 7f 9s', '7#11': 'major 5 | 7f 9n 11s', 'sus#4': 'neutral 5 | 4s',
  susb2: 'neutral 5 | 2f', add2: 'major 5 | 2n', add4: 'major 5 | 4n', 'add#4': 'major 5 | 4s', add6: 'major 5 | 6n',
  '7b5': 'major 5 | 5f 7f', augMaj7: 'augmented 5 | 7n', aug7: 'augmented 5 | 7f', '7b9': 'major 5 | 7f 9f',
  dim7b9: 'diminished 5 | 7dd 9f', 11: 'major 5 | 7f 9n 11n', maj11: 'major 5 | 7n 9n 11n', m11: 'minor 5 | 7f 9n 11n',
  13: 'major 5 | 7f 9n 11n 1n', maj13: 'major 5 | 7n 9n 11n 1n', m13: 'minor 5 | 7f 9n 11n 1n',
  'sus2(add9)': 'neutral 5 | 2n 9n', '7sus4': 'neutral 5 | 4n 7f', '9sus4': 'neutral 5 | 4n 7f 9n',
  '11sus4': 'neutral 5 | 4n 7f 9n 11n', '(no5)': 'major - |', 'm(no5)': 'minor - |', '(no3,no5)': 'neutral - |',
};

const draw = (intervals, bass = 0) => {
  const g = recorder();
  drawRestGlyph(g, glyphSpec(intervals, bass), R, L);
  return { ops: g.ops, ...readGlyph(g.ops) };
};

describe('still glyphs', () => {
  test('the 47 qualities are the processor\'s and each has its expected glyph', () => {
    expect(native.qualities.length).toBe(47);
    const drawn = Object.fromEntries(native.qualities.map((q) => [q.name, draw(q.glyphIntervals).text]));
    expect(drawn).toEqual(Object.fromEntries(Object.entries(EXPECTED).map(([k, v]) => [String(k), v])));
  });

  test.each([
    [[0, 4, 10], 'major - | 7f'],
    [[0, 4, 10, 14, 18], 'major 5 | 7f 9n 11s'],
    [[0, 4, 6], 'major 5 | 5f'],
    [[0, 3, 6, 9], 'diminished 5 | 7dd'],
    [[0, 2, 7, 12, 19], 'neutral 5 | 2n'],
  ])('intervals %j draw %s', (intervals, text) => {
    expect(draw(intervals).text).toBe(text);
  });

  test.each([[7, 5], [4, 3], [3, 3], [2, 2], [10, 7], [19, 5], [0, undefined], [12, undefined]])('bass interval %s puts the spoke at hour %s', (bass, hour) => {
    const { spoke } = draw([0, 4, 7], bass);
    expect(spoke?.hour).toBe(hour);
    if (spoke) {
      expect(spoke.from).toBeCloseTo(R, 9);
      expect(spoke.to).toBeCloseTo(R + R * 6 / 14, 9);
    }
  });

  test('a spoke at the hour of a sharp marker reaches past its tick; the disc is drawn after the spoke', () => {
    const { spoke, ops } = draw([0, 4, 6, 7], 5);
    expect(spoke.hour).toBe(4);
    expect(spoke.to).toBeCloseTo(R * (20 + 3 + 4 + 1.5) / 14, 9);
    expect(ops[0].kind).toBe('line');
    expect(ops.every((op) => op.style.color === 0xffffff)).toBe(true);
  });
});

describe('active glyph', () => {
  const make = () => {
    const node = () => ({ children: [], position: { x: 0, y: 0, set(x, y) { this.x = x; this.y = y; } }, addChild(...c) { this.children.push(...c); } });
    return { container: node, graphics: () => Object.assign(node(), recorder()) };
  };

  test('pieces: occluder under the disc, one marker piece per marker at its rest offset', () => {
    const spec = glyphSpec([0, 4, 7, 10, 14]);
    const glyph = buildActiveGlyph(spec, R, L, make());
    expect(glyph.root.children.slice(0, 2)).toEqual([glyph.occluder, glyph.disc]);
    expect([glyph.occluder.zIndex, glyph.disc.zIndex]).toEqual([0, 1]);
    expect(glyph.markers.length).toBe(2);
    const rest = markerOffset(9, R * 20 / 14);
    expect(glyph.markers[1]).toMatchObject({ restX: rest.x, restY: rest.y });
    expect(Math.hypot(glyph.markers[1].unitX, glyph.markers[1].unitY)).toBeCloseTo(1, 12);
    expect(glyph.markers[1].container.position).toMatchObject({ x: rest.x, y: rest.y });
  });

  test('a marker swings through the centre: in front at 1/4, mirrored at 1/2, behind at 3/4', () => {
    const piece = { restX: 3, restY: -4 };
    const at = (p) => satelliteCircuitTransform(piece, p);
    expect(at(0.25)).toMatchObject({ inFront: true });
    expect(at(0.25).x).toBeCloseTo(0, 12);
    expect(at(0.25).scale).toBeCloseTo(1.08, 12);
    expect(at(0.5).x).toBeCloseTo(-3, 12);
    expect(at(0.5).y).toBeCloseTo(4, 12);
    expect(at(0.75)).toMatchObject({ inFront: false });
    expect(at(0.75).scale).toBeCloseTo(0.92, 12);
    expect(at(7)).toEqual(at(1));
  });

  test('animation: the float starts at rest and stays in bounds; circuits last 1.5 to 3 s; the hash spans -1..1', () => {
    expect(glyphFloatTransform(3, 7, 0)).toEqual({ xPx: 0, yPx: 0, scale: 1 });
    let lo = 1, hi = -1;
    for (let row = 0; row < 8; ++row) {
      for (let col = 0; col < 24; ++col) {
        for (let i = 0; i < 7; ++i) {
          const s = satelliteCircuitSeconds(row, col, i);
          expect(s).toBeGreaterThanOrEqual(1.5);
          expect(s).toBeLessThanOrEqual(3);
        }
        for (const t of [0.7, 2.6, 4.1, 100]) {
          const f = glyphFloatTransform(row, col, t);
          expect(Math.abs(f.xPx)).toBeLessThanOrEqual(6);
          expect(f.scale).toBeGreaterThanOrEqual(1 - 0.018);
          expect(f.scale).toBeLessThanOrEqual(1);
        }
        const h = hashSigned(row * 1000 + col);
        lo = Math.min(lo, h); hi = Math.max(hi, h);
      }
    }
    expect(lo).toBeLessThan(-0.9);
    expect(hi).toBeGreaterThan(0.9);
    // The drift between waypoints is smooth: no jump across a waypoint.
    const a = glyphFloatTransform(2, 3, 2.6 - 1e-9), b = glyphFloatTransform(2, 3, 2.6);
    expect(Math.abs(a.xPx - b.xPx)).toBeLessThan(1e-6);
    expect(glyphFloatTransform(2, 3, 1.3)).toEqual(glyphFloatTransform(2, 3, 1.3));
  });
});
