// The chord grid's geometry, cells, chord names and the layouts used when no processor answers.
// World units are the grid units of the gestures: a cell's circumradius is 1, y grows downwards.

export const HEX_CIRCUMRADIUS = 1;
export const HEX_WIDTH = Math.sqrt(3) * HEX_CIRCUMRADIUS;
export const HEX_HEIGHT = 2 * HEX_CIRCUMRADIUS;
export const ROW_SPACING = 0.75 * HEX_HEIGHT;

export const WORLD_MIN = -1000;
export const WORLD_MAX = 1000;
export const PHASE = Object.freeze({ down: 0, move: 1, up: 2, cancel: 3 });

export const NOTE_NAMES = ['C', 'Db', 'D', 'Eb', 'E', 'F', 'Gb', 'G', 'Ab', 'A', 'Bb', 'B'];

export const floorMod = (a, n) => ((a % n) + n) % n;

const rowsOf = (layout) => (layout && Array.isArray(layout.rows) ? layout.rows : []);
const rowAt = (layout, row) => {
  const rows = rowsOf(layout);
  return Number.isInteger(row) && row >= 0 && row < rows.length && rows[row] && typeof rows[row] === 'object' ? rows[row] : undefined;
};

export const isRowShifted = (layout, row) => !!rowAt(layout, row)?.shifted;

export function centreOf(layout, row, col) {
  return { x: col * HEX_WIDTH + (isRowShifted(layout, row) ? HEX_WIDTH / 2 : 0), y: row * ROW_SPACING };
}

export function rootPcAt(layout, row, col) {
  const r = rowAt(layout, row);
  const fourths = layout && Array.isArray(layout.fourths) ? layout.fourths : [];
  if (!r || fourths.length === 0) return -1;
  const pc = fourths[floorMod(col + (Number(r.chainOffset) || 0), fourths.length)];
  return typeof pc === 'number' && pc >= 0 ? pc : -1;
}

const intervalList = (list) => (Array.isArray(list) ? list.map((v) => Number(v)) : []);

export function chordNameAt(layout, row, col) {
  const r = rowAt(layout, row);
  const root = rootPcAt(layout, row, col);
  if (!r || root < 0) return '';
  const n = NOTE_NAMES[root % 12];
  const name = String(r.name ?? '');
  let text;
  if (name === 'major') text = n;
  else if (name === 'minor') text = n + 'm';
  else if (Number(r.qualityId) < 0) text = n + ' [' + intervalList(r.intervals).join(',') + ']';
  else text = n + name;
  const bass = floorMod(Number(r.bassInterval) || 0, 12);
  if (bass !== 0) text += ' / ' + NOTE_NAMES[(root + bass) % 12];
  return text;
}

export function buildCells(layout) {
  const cells = [];
  const rowCount = Math.max(0, Math.trunc(Number(layout?.rowCount) || 0));
  const columnCount = Math.max(0, Math.trunc(Number(layout?.columnCount) || 0));
  for (let row = 0; row < rowCount; ++row) {
    const r = rowAt(layout, row);
    if (!r) continue;
    const intervals = intervalList(r.glyphIntervals);
    const bassInterval = Number(r.bassInterval) || 0;
    for (let col = 0; col < columnCount; ++col) {
      const { x, y } = centreOf(layout, row, col);
      cells.push({
        row, col, x, y,
        glyphKey: intervals.join(',') + '/' + bassInterval,
        intervals, bassInterval,
        noteCount: Number(r.noteCount) || 0,
        name: chordNameAt(layout, row, col),
      });
    }
  }
  return cells;
}

// std::round: halves away from zero (Math.round sends -2.5 to -2).
const roundHalfAway = (v) => (v < 0 ? -Math.round(-v) : Math.round(v));

// The processor's hit test, step for step, so that the page knows which cell a point plays.
export function cellAt(layout, x, y) {
  const none = { row: -1, col: -1 };
  const w = 1.7320508075688772;
  const h = 2.0;
  const rowPitch = 0.75 * h;
  const rowCount = Math.min(Math.trunc(Number(layout?.rowCount) || 0), 8);
  const columnCount = Math.trunc(Number(layout?.columnCount) || 0);
  if (!(x > -1e12 && x < 1e12 && y > -1e12 && y < 1e12) || rowCount <= 0 || columnCount <= 0) return none;
  const r0 = roundHalfAway(y / rowPitch);
  for (let row = r0 - 1; row <= r0 + 1; ++row) {
    if (row < 0 || row >= rowCount) continue;
    const offset = isRowShifted(layout, row) ? w / 2 : 0.0;
    const c0 = roundHalfAway((x - offset) / w);
    for (let col = c0 - 1; col <= c0 + 1; ++col) {
      if (col < 0 || col >= columnCount) continue;
      const dx = Math.abs(x - (col * w + offset));
      if (dx <= w / 2 && Math.abs(y - row * rowPitch) <= h / 2 - (h / 4) / (w / 2) * dx) return { row, col };
    }
  }
  return none;
}

export function clampWorld(v) {
  if (typeof v !== 'number' || Number.isNaN(v)) return WORLD_MIN;
  return Math.min(WORLD_MAX, Math.max(WORLD_MIN, v));
}

// Six corners at 60k - 30 degrees: a pointy-top hexagon, flat list x0, y0, x1, y1, ...
export function hexPoints(radius) {
  const points = [];
  for (let k = 0; k < 6; ++k) {
    const a = ((60 * k - 30) * Math.PI) / 180;
    points.push(radius * Math.cos(a), radius * Math.sin(a));
  }
  return points;
}

// Horizontal scrolling of the grid: a scroll centre inside {contentMin, contentMax, viewportSize}.
export function clampScroll(centre, bounds) {
  const { contentMin, contentMax, viewportSize } = bounds;
  if (contentMax - contentMin <= viewportSize) return (contentMin + contentMax) / 2;
  return Math.min(contentMax - viewportSize / 2, Math.max(contentMin + viewportSize / 2, centre));
}

export const scrollTo = (centre, bounds) => clampScroll(centre, bounds);

export function scrollBy(scroll, delta, bounds) {
  if (typeof delta !== 'number' || !Number.isFinite(delta)) return scroll;
  return clampScroll(scroll + delta, bounds);
}

// The stage's design size and how the grid fits into it.
export const WIDTH = 900;
export const HEIGHT = 560;
export const MARGIN_Y = 34;

export function gridScale(rowCount) {
  const rows = Math.max(1, Number(rowCount) || 0);
  return (HEIGHT - 2 * MARGIN_Y) / ((rows - 1) * ROW_SPACING + HEX_HEIGHT);
}

export function scrollBounds(columnCount, scale) {
  return { contentMin: -HEX_WIDTH / 2, contentMax: (columnCount - 0.5) * HEX_WIDTH, viewportSize: WIDTH / scale };
}

// The quality table as the processor publishes it, for a page without a processor.
const Q = (name, codeName, intervals, glyphIntervals = intervals) => ({ name, codeName, intervals, glyphIntervals });
const QUALITY_TABLE = [
  Q('maj9', 'qualityMaj9', [0, 4, 7, 11, 14]),
  Q('m7', 'qualityM7', [0, 3, 7, 10]),
  Q('major', 'qualityMajor', [0, 4, 7]),
  Q('6', 'qualitySix', [0, 4, 7, 9]),
  Q('maj7', 'qualityMaj7', [0, 4, 7, 11]),
  Q('minor', 'qualityMinor', [0, 3, 7]),
  Q('7', 'qualityDom7', [0, 4, 7, 10]),
  Q('m(maj7)', 'qualityMinMaj7', [0, 3, 7, 11]),
  Q('sus2', 'qualitySus2', [0, 2, 7]),
  Q('sus4', 'qualitySus4', [0, 5, 7]),
  Q('dim', 'qualityDim', [0, 3, 6]),
  Q('dim7', 'qualityDim7', [0, 3, 6, 9]),
  Q('aug', 'qualityAug', [0, 4, 8]),
  Q('m6', 'qualityMin6', [0, 3, 7, 9]),
  Q('add9', 'qualityAdd9', [0, 4, 7, 14]),
  Q('madd9', 'qualityMinAdd9', [0, 3, 7, 14]),
  Q('9', 'qualityNine', [0, 4, 7, 10, 14]),
  Q('m9', 'qualityMin9', [0, 3, 7, 10, 14]),
  Q('6/9', 'qualitySixNine', [0, 4, 7, 9, 14]),
  Q('m7b5', 'qualityMin7b5', [0, 3, 6, 10]),
  Q('(no3)', 'qualityPower', [0, 7]),
  Q('7#9', 'qualityDom7Sharp9', [0, 4, 7, 10, 15]),
  Q('7#11', 'qualityDom7Sharp11', [0, 4, 10, 14, 18], [0, 4, 7, 10, 14, 18]),
  Q('sus#4', 'qualitySusSharp4', [0, 6, 7]),
  Q('susb2', 'qualitySusFlat2', [0, 1, 7]),
  Q('add2', 'qualityAdd2', [0, 2, 4, 7]),
  Q('add4', 'qualityAdd4', [0, 4, 5, 7]),
  Q('add#4', 'qualityAddSharp4', [0, 4, 6, 7]),
  Q('add6', 'qualityAdd6', [0, 4, 7, 9]),
  Q('7b5', 'qualityDom7Flat5', [0, 4, 6, 10]),
  Q('augMaj7', 'qualityAugMaj7', [0, 4, 8, 11]),
  Q('aug7', 'qualityAug7', [0, 4, 8, 10]),
  Q('7b9', 'qualityDom7Flat9', [0, 4, 7, 10, 13]),
  Q('dim7b9', 'qualityDim7Flat9', [0, 3, 6, 9, 13]),
  Q('11', 'qualityEleven', [0, 4, 10, 14, 17], [0, 4, 7, 10, 14, 17]),
  Q('maj11', 'qualityMaj11', [0, 4, 11, 14, 17], [0, 4, 7, 11, 14, 17]),
  Q('m11', 'qualityMin11', [0, 3, 10, 14, 17], [0, 3, 7, 10, 14, 17]),
  Q('13', 'qualityThirteen', [0, 4, 10, 17, 21], [0, 4, 7, 10, 14, 17, 21]),
  Q('maj13', 'qualityMaj13', [0, 4, 11, 17, 21], [0, 4, 7, 11, 14, 17, 21]),
  Q('m13', 'qualityMin13', [0, 3, 10, 17, 21], [0, 3, 7, 10, 14, 17, 21]),
  Q('sus2(add9)', 'qualitySus2Add9', [0, 2, 7], [0, 2, 7, 14]),
  Q('7sus4', 'qualityDom7Sus4', [0, 5, 7, 10]),
  Q('9sus4', 'qualityDom9Sus4', [0, 5, 7, 10, 14]),
  Q('11sus4', 'qualityDom11Sus4', [0, 5, 7, 10, 14], [0, 5, 7, 10, 14, 17]),
  Q('(no5)', 'qualityMajorNo5', [0, 4]),
  Q('m(no5)', 'qualityMinorNo5', [0, 3]),
  Q('(no3,no5)', 'qualityNo3No5', [0]),
];

const DEFAULT_MAP_NAME = 'Glasshouse';

export const FALLBACK_LAYOUT_LIBRARY = Object.freeze({
  layouts: [DEFAULT_MAP_NAME, 'Triads', 'Seventh Chords', 'Suspended', 'Extended Harmony', 'Dark Chords', 'Bright Chords', 'Inversions']
    .map((name, id) => ({ id, name })),
  qualities: QUALITY_TABLE.map((q, id) => ({ id, ...q })),
});

const fallbackRow = (qualityId, chainOffset, shifted) => {
  const q = QUALITY_TABLE[qualityId];
  return { qualityId, name: q.name, chainOffset, shifted, bassInterval: 0, noteCount: q.intervals.length, intervals: q.intervals, glyphIntervals: q.intervals };
};

export const FALLBACK_LAYOUT = Object.freeze({
  id: 0,
  name: DEFAULT_MAP_NAME,
  schemaVersion: 1,
  rowCount: 6,
  columnCount: 24,
  fourths: [9, 2, 7, 0, 5, 10, 3, 8, 1, 6, 11, 4],
  rows: [fallbackRow(0, 2, true), fallbackRow(1, -3, false), fallbackRow(2, 0, true), fallbackRow(3, 2, false), fallbackRow(4, 5, true), fallbackRow(5, 0, false)],
});

// The chord-map menu: the library's layouts, or the fallback list when it lists none.
export function chordMapChoices(library) {
  const list = library && Array.isArray(library.layouts) ? library.layouts : [];
  const usable = list.filter((l) => l && typeof l === 'object' && Number.isFinite(Number(l.id)));
  return (usable.length > 0 ? usable : FALLBACK_LAYOUT_LIBRARY.layouts).map((l) => ({ id: Number(l.id), name: String(l.name ?? '') }));
}

// A layout answer the grid can draw: an object with a row list and positive sizes.
export function usableLayout(answer) {
  return !!answer && typeof answer === 'object' && Array.isArray(answer.rows)
    && Number(answer.rowCount) > 0 && Number(answer.columnCount) > 0;
}

// The surface's colours from a kit theme (numbers for tints, alphas apart).
export function surfacePalette(theme) {
  return {
    background: theme.ground.value,
    ink: theme.ink.value,
    grid: theme.ink.value,
    gridAlpha: theme.dark ? 0.4 : 0.55,
    active: theme.accents[0].value,
    haloAlpha: 0.16,
    trail: theme.ink.value,
  };
}

// Trail entry k of n ([row, col, age] from the snapshot) as drawn: its alpha, or -1 when hidden
// (past the entries, no cell, or the active cell, which has its own halo).
export const TRAIL_LENGTH = 10;
export const TRAIL_STRENGTH = 0.3;
export const TRAIL_FADE_SECONDS = 20;

export function trailAlpha(k, n, row, col, age, ar, ac) {
  if (k >= Math.min(TRAIL_LENGTH, n) || !(row >= 0) || (row === ar && col === ac)) return -1;
  return TRAIL_STRENGTH * (1 - k / TRAIL_LENGTH) * Math.max(0, 1 - age / TRAIL_FADE_SECONDS);
}

// The active glyph's clock: back to 0 when another cell becomes active or a cell becomes active
// after a frame without one, so each chord's glyph starts its float from rest.
export function advanceClock(clock, previousPair, pair, dt) {
  if (pair === '') return clock;
  return pair !== previousPair ? 0 : clock + dt;
}
