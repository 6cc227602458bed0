// The page's grid against the processor's own rules (native-tables.json, printed by
// native-tables.cpp from the native sources).
import { describe, expect, test } from 'vitest';
import {
  FALLBACK_LAYOUT, FALLBACK_LAYOUT_LIBRARY, advanceClock, buildCells, trailAlpha, chordMapChoices, cellAt, centreOf, chordNameAt, clampScroll, clampWorld,
  gridScale, scrollBounds, scrollBy, scrollTo,
} from '../../../../webui/dravlen/grid.js';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { here, native, tablesFile } from './native.js';

const compiler = (() => { try { execFileSync('g++', ['--version'], { stdio: 'ignore' }); return true; } catch { return false; } })();

test('the tables are what the native sources print now', { skip: !compiler, timeout: 30000 }, () => {
  const top = path.join(here, '..', '..', '..', '..');
  const exe = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'dravlen-tables-')), 'tables');
  execFileSync('g++', ['-std=c++20', '-O0', '-I' + top, path.join(here, 'native-tables.cpp'),
    path.join(top, 'dravlen', 'ChordTables.cpp'), path.join(top, 'dravlen', 'GlideRoll.cpp'), '-o', exe]);
  const printed = execFileSync(exe, { maxBuffer: 1 << 24 }).toString();
  fs.rmSync(path.dirname(exe), { recursive: true, force: true });
  expect(printed === fs.readFileSync(tablesFile, 'utf8')).toBe(true);
});

describe('cell under a point', () => {
  test.each(native.hits.map((h) => [h.layout.rowCount + 'x' + h.layout.columnCount, h]))('%s grid matches the processor at every point', (_, h) => {
    const wrong = h.points.filter(([x, y, row, col]) => {
      const c = cellAt(h.layout, x, y);
      return c.row !== row || c.col !== col;
    });
    expect(wrong.slice(0, 5)).toEqual([]);
  });

  test('every cell centre of every built-in map hits its own cell', () => {
    for (const layout of native.maps) {
      for (const cell of buildCells(layout)) expect(cellAt(layout, cell.x, cell.y)).toEqual({ row: cell.row, col: cell.col });
    }
  });

  test('points that are not numbers hit nothing', () => {
    for (const [x, y] of [[NaN, 0], [0, Infinity], [-Infinity, 1]]) expect(cellAt(FALLBACK_LAYOUT, x, y)).toEqual({ row: -1, col: -1 });
  });
});

describe('cells and chord names', () => {
  const C = { id: 0, name: 'T', rowCount: 3, columnCount: 2, fourths: [0, 5, 10, 3, 8, 1, 6, 11, 4, 9, 2, 7] };
  const row = (o) => ({ qualityId: 2, name: 'major', chainOffset: 0, shifted: false, bassInterval: 0, noteCount: 3, intervals: [0, 4, 7], glyphIntervals: [0, 4, 7], ...o });
  test.each([
    ['custom row', row({ qualityId: -1, name: 'Custom', intervals: [0, 2, 3, 7], glyphIntervals: [0, 2, 3, 7] }), 'C [0,2,3,7]'],
    ['major with a fifth in the bass', row({ bassInterval: 7 }), 'C / G'],
    ['bass an octave up', row({ bassInterval: 12 }), 'C'],
    ['minor', row({ qualityId: 5, name: 'minor' }), 'Cm'],
    ['other quality with a bass', row({ qualityId: 6, name: '7', bassInterval: 4 }), 'C7 / E'],
    ['negative chain offset', row({ chainOffset: -1 }), 'G'],
  ])('%s', (_, r, name) => {
    expect(chordNameAt({ ...C, rows: [r] }, 0, 0)).toBe(name);
  });

  test('names of the built-in maps follow the chain of fourths', () => {
    const glass = native.maps[0];
    // Row 2 (major, offset 0) runs A, D, G, C...; row 1 (m7, offset -3) starts three steps back.
    expect([0, 1, 2, 3].map((c) => chordNameAt(glass, 2, c))).toEqual(['A', 'D', 'G', 'C']);
    expect(chordNameAt(glass, 1, 0)).toBe('Gbm7');
    expect(chordNameAt(native.maps[1], 1, 3)).toBe('Am / E');
    expect(chordNameAt(glass, 6, 0)).toBe('');
  });

  test('a layout with fewer rows than rowCount builds only the rows present; the scale still follows rowCount', () => {
    const layout = { ...FALLBACK_LAYOUT, rows: FALLBACK_LAYOUT.rows.slice(0, 2) };
    const cells = buildCells(layout);
    expect(cells.length).toBe(2 * 24);
    expect(cells[24 + 5]).toMatchObject({ row: 1, col: 5, glyphKey: '0,3,7,10/0', name: chordNameAt(layout, 1, 5) });
    expect(gridScale(layout.rowCount)).toBe(492 / 9.5);
  });

  test('cell centres sit on the hexagonal lattice, shifted rows half a cell right', () => {
    expect(centreOf(FALLBACK_LAYOUT, 0, 1)).toEqual({ x: Math.sqrt(3) * 1.5, y: 0 });
    expect(centreOf(FALLBACK_LAYOUT, 1, 1)).toEqual({ x: Math.sqrt(3), y: 1.5 });
    expect(centreOf(FALLBACK_LAYOUT, 9, 0)).toEqual({ x: 0, y: 13.5 });
  });
});

describe('fallback layouts', () => {
  test('the fallback library lists eight layouts and the 47 qualities as the processor has them', () => {
    expect(FALLBACK_LAYOUT_LIBRARY.layouts.map((l) => l.id)).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
    expect(FALLBACK_LAYOUT_LIBRARY.layouts.slice(1).map((l) => l.name)).toEqual(
      ['Triads', 'Seventh Chords', 'Suspended', 'Extended Harmony', 'Dark Chords', 'Bright Chords', 'Inversions']);
    expect(FALLBACK_LAYOUT_LIBRARY.qualities).toEqual(native.qualities);
  });

  test.each([
    ['no answer', undefined],
    ['an empty list', { layouts: [] }],
    ['no list', { layouts: 'x' }],
    ['entries without ids', { layouts: [{ name: 'A' }, null] }],
  ])('the chord-map menu falls back to the eight layouts on %s', (_, answer) => {
    expect(chordMapChoices(answer).map((c) => c.id)).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
  });

  test('the fallback layout is the processor\'s first map', () => {
    const { name, ...rest } = FALLBACK_LAYOUT;
    const { name: nativeName, ...nativeRest } = native.maps[0];
    expect(rest).toEqual(nativeRest);
    expect(name).toBe(FALLBACK_LAYOUT_LIBRARY.layouts[0].name);
  });
});

describe('world clamp and scrolling', () => {
  test.each([[5, 5], [1e6, 1000], [-1e6, -1000], [NaN, -1000], ['3', -1000], [undefined, -1000]])('clampWorld(%s) = %s', (v, out) => {
    expect(clampWorld(v)).toBe(out);
  });

  test('24 columns are wider than the view; the scroll starts in the middle and stops at the edges', () => {
    const scale = gridScale(6);
    const b = scrollBounds(24, scale);
    expect(b.contentMax - b.contentMin).toBeGreaterThan(b.viewportSize);
    const start = scrollTo((24 - 1) / 2 * Math.sqrt(3), b);
    expect(start).toBeCloseTo(11.5 * Math.sqrt(3), 12);
    expect(scrollBy(start, -1e9, b)).toBeCloseTo(b.contentMin + b.viewportSize / 2, 12);
    expect(scrollBy(start, 1e9, b)).toBeCloseTo(b.contentMax - b.viewportSize / 2, 12);
    for (const bad of [NaN, Infinity, -Infinity, undefined]) expect(scrollBy(start, bad, b)).toBe(start);
  });

  test('content narrower than the view stays centred', () => {
    const b = scrollBounds(3, gridScale(6));
    expect(clampScroll(100, b)).toBeCloseTo((b.contentMin + b.contentMax) / 2, 12);
  });
});

describe('trail and clock', () => {
  test.each([
    ['the newest entry', [0, 3, 2, 5, 0, -1, -1], 0.3],
    ['an older entry, half faded', [4, 5, 2, 5, 10, 1, 1], 0.3 * 0.6 * 0.5],
    ['an entry 20 s old', [1, 3, 2, 5, 20, -1, -1], 0],
    ['an entry older still', [1, 3, 2, 5, 45, -1, -1], 0],
    ['the active cell', [0, 3, 2, 5, 0, 2, 5], -1],
    ['an entry without a cell', [0, 3, -1, 0, 0, -1, -1], -1],
    ['past the entries', [3, 3, 2, 5, 0, -1, -1], -1],
    ['past the ten drawn', [10, 12, 2, 5, 0, -1, -1], -1],
  ])('%s', (_, args, alpha) => {
    expect(trailAlpha(...args)).toBeCloseTo(alpha, 12);
  });

  test('the clock restarts on a new cell and after a frame without one, and stands while none is active', () => {
    let clock = 5, previous = '';
    const frame = (pair) => { clock = advanceClock(clock, previous, pair, 0.1); previous = pair; return clock; };
    expect(frame('2,3')).toBe(0);
    expect(frame('2,3')).toBeCloseTo(0.1, 12);
    expect(frame('2,4')).toBe(0);
    frame('2,4');
    expect(frame('')).toBeCloseTo(0.1, 12);
    expect(frame('2,4')).toBe(0);
  });
});
