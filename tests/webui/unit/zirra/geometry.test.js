import { describe, expect, it } from 'vitest';
import harpTable from './harp-table.json';
import {
  CENTRE_X, CENTRE_Y, CIRCLE_WIDTH, REST_RADIUS, cornerRadius, degreeName, flashedCorners, harpStringAt, harpStringCount,
  harpStringDegree, harpStringY, hitTest, nearestCornerByAngle, pitchAngle, pitchAtPoint, pitchClassAtPoint, pointAt,
  stringsCrossed, tonicTurnCents, blendFraction, fitTitle, cLabelPoint, hubStepCentres, TITLE_Y,
} from '../../../../webui/zirra/geometry.js';

// Equal divisions stand in for scales of each size; the rules do not depend on the pitches.
const scaleOf = (n) => Array.from({ length: n }, (_, k) => (1200 * k) / n);
const cornersOf = (cents, rotation, displacement = 0) => cents.map((c) => pointAt(pitchAngle(rotation + c), cornerRadius(displacement)));

describe('harp strings against the instrument', () => {
  it('gives every string the degree the instrument plays on it', () => {
    for (const row of harpTable) {
      const count = harpStringCount(row.strings);
      expect(count).toBe(row.strings);
      const degrees = Array.from({ length: count }, (_, i) => harpStringDegree(i, row.tonicString, row.count));
      expect(degrees, `${row.count} degrees, base ${row.base}, ${row.octaves} octaves`).toEqual(row.degrees);
    }
  });

  it('clamps the string count and finds strings by height, bottom first', () => {
    expect([3, 7, 28, 49, 60, undefined, 'x'].map(harpStringCount)).toEqual([7, 7, 28, 49, 49, 28, 28]);
    for (const count of [7, 28, 49]) {
      expect(harpStringY(0, count)).toBeCloseTo(536);
      expect(harpStringY(count - 1, count)).toBeCloseTo(24);
      for (let i = 0; i < count; ++i) expect(harpStringAt(harpStringY(i, count) + 2, count)).toBe(i);
    }
    expect(harpStringAt(-50, 28)).toBe(27);
    expect(harpStringAt(900, 28)).toBe(0);
  });

  it('strikes every string a stroke crosses, in the order met, once', () => {
    expect(stringsCrossed(3, 7)).toEqual([4, 5, 6, 7]);
    expect(stringsCrossed(7, 3)).toEqual([6, 5, 4, 3]);
    expect(stringsCrossed(5, 5)).toEqual([]);
  });
});

describe('degree geometry for scales of 5, 7, 12, 22 and 32 degrees', () => {
  const editing = (corners) => ({ editing: true, count: corners.length, corners, blackKeys: [], titleWidth: 120 });

  it('puts degree 0 at its tonic and maps each corner back to its degree and pitch', () => {
    for (const n of [5, 7, 12, 22, 32]) {
      const cents = scaleOf(n);
      for (const tonic of [0, 3, 11]) {
        const rotation = tonic * 100;
        const corners = cornersOf(cents, rotation);
        // Degree 0 sits at the tonic's note name.
        expect(pitchClassAtPoint(corners[0].x, corners[0].y)).toBe(tonic);
        for (let k = 0; k < n; ++k) {
          const { x, y } = corners[k];
          expect(Math.hypot(x - CENTRE_X, y - CENTRE_Y)).toBeCloseTo(REST_RADIUS);
          expect(nearestCornerByAngle(x, y, cents, n, rotation)).toBe(k);
          expect(pitchAtPoint(x, y, rotation)).toBeCloseTo(cents[k], 6);
          expect(hitTest(x, y, { editing: false })).toEqual({ kind: 'inside', index: -1 });
          expect(hitTest(x + 3, y - 2, editing(corners))).toEqual({ kind: k === 0 ? 'tonicCorner' : 'corner', index: k });
        }
      }
    }
  });

  it('turns C to the top and runs clockwise', () => {
    const top = pointAt(pitchAngle(0), 100);
    const quarter = pointAt(pitchAngle(300), 100);
    expect(top.x).toBeCloseTo(CENTRE_X); expect(top.y).toBeCloseTo(CENTRE_Y - 100);
    expect(quarter.x).toBeCloseTo(CENTRE_X + 100); expect(quarter.y).toBeCloseTo(CENTRE_Y);
    expect(pitchAngle(1500)).toBeCloseTo(pitchAngle(300));
    expect(pitchAngle(-900)).toBeCloseTo(pitchAngle(300));
  });

  it('presses between corners hold the nearest degree by angle', () => {
    const cents = [0, 200, 400, 500, 700, 900, 1100];
    const at = (c, r) => pointAt(pitchAngle(c), r);
    const cases = [[90, 0], [110, 1], [460, 3], [1160, 0], [1140, 6], [800, 4]];
    for (const [c, degree] of cases) {
      const p = at(c, 60);
      expect(nearestCornerByAngle(p.x, p.y, cents, 7, 0), `${c} cents`).toBe(degree);
    }
    // With the tonic on D the same pointer meets the degree 200 cents lower.
    const p = at(410, 60);
    expect(nearestCornerByAngle(p.x, p.y, cents, 7, 200)).toBe(1);
  });
});

describe('what a press hits', () => {
  const view = { editing: false, titleWidth: 150, count: 0, corners: [], blackKeys: [] };
  it('finds each control of the surface', () => {
    const hub = hubStepCentres();
    const c = cLabelPoint();
    const cases = [
      [hub.down.x, hub.down.y, 'fifthDown'],
      [hub.up.x + 20, hub.up.y - 10, 'fifthUp'],
      [CIRCLE_WIDTH + 10, 300, 'harp'],
      [42, TITLE_Y, 'previous'],
      [80, TITLE_Y + 5, 'next'],
      [130, TITLE_Y, 'title'],
      [c.x, c.y - 10, 'tonicDrag'],
      [CENTRE_X + 100, CENTRE_Y, 'inside'],
      [CENTRE_X + 230, CENTRE_Y, 'outside'],
      [20, 300, 'outside'],
    ];
    for (const [x, y, kind] of cases) expect(hitTest(x, y, view).kind, `${x},${y}`).toBe(kind);
    // Past the chevron the title no longer answers.
    expect(hitTest(108 + 150 + 40, TITLE_Y, view).kind).not.toBe('title');
  });

  it('picks a shown black key in the editor, never a hidden one', () => {
    const corners = cornersOf([0, 600], 0);
    const key = { x: CENTRE_X + 120, y: CENTRE_Y, shown: true };
    const edit = { editing: true, count: 2, corners, blackKeys: [key, { ...key, shown: false }], titleWidth: 0 };
    expect(hitTest(key.x + 4, key.y, edit)).toEqual({ kind: 'blackKey', index: 0 });
    expect(hitTest(key.x + 4, key.y, { ...edit, blackKeys: [{ ...key, shown: false }] }).kind).toBe('inside');
  });
});

describe('tonic, flashes and names', () => {
  it('turns the circle the short way', () => {
    expect([[11, 1], [1, 11], [0, 6], [0, 7], [4, 4]].map(([a, b]) => tonicTurnCents(a, b))).toEqual([200, -200, 600, -500, 0]);
  });

  it('flashes a degree, or the two corners around a gap', () => {
    expect(flashedCorners(3, -1, 7)).toEqual([3]);
    expect(flashedCorners(-1, 4, 7)).toEqual([4, 5]);
    expect(flashedCorners(-1, 6, 7)).toEqual([6, 0]);
    expect(flashedCorners(-1, -1, 7)).toEqual([]);
    expect(flashedCorners(40, -1, 7)).toEqual([]);
  });

  it('names pitches with their deviation', () => {
    // Exactly half way (+50) stays with the lower name.
    const cases = [[0, 'C'], [6000, 'C'], [719, 'G'], [720, 'G +20¢'], [681, 'G'], [680, 'G −20¢'],
      [1150, 'B +50¢'], [1150.01, 'C −50¢'], [-100, 'B'], [386.3137, 'E'], [350, 'E♭ +50¢'], [351, 'E −49¢'], [1199.99, 'C']];
    for (const [cents, name] of cases) expect(degreeName(cents), `${cents}`).toBe(name);
  });

  it('projects a pointer onto a gap, and cuts long titles', () => {
    const a = { x: 0, y: 0 }, b = { x: 10, y: 0 };
    expect([[5, 3], [-4, 0], [14, 0]].map(([x, y]) => blendFraction({ x, y }, a, b))).toEqual([0.5, 0, 1]);
    expect(blendFraction({ x: 3, y: 3 }, a, a)).toBe(0.5);
    const measure = (s) => s.length * 10;
    expect(fitTitle('Major', 300, measure)).toBe('Major');
    const cut = fitTitle('x'.repeat(40), 300, measure);
    expect(cut).toBe('x'.repeat(29) + '…');
  });
});
