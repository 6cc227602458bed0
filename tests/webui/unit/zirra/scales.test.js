import { describe, expect, it } from 'vitest';
import {
  addPitch, blendForPitch, blackKeyPitch, deletePitch, editPitch, editedName, groupScales, importErrorText, isPlayableGap,
  movePitch, quantizeAll, quantizePitch, rotateScale, rotationForPitches, scalaNameArgument, steppedScale, widestGapMiddle,
  SCALE_GROUP_DEFINITIONS, QUANTIZATION_OPTIONS,
} from '../../../../webui/zirra/scales.js';

// The instrument's 46 built-in scales, in table order (zirra/BuiltInScales.cpp).
const BUILT_IN = ['Aeolian', 'Algerian', 'Altered', 'Augmented', 'Bayati', 'Blues', 'Bolivia', 'Burma', 'Tredecim', 'Bushmen',
  'Cons9', 'Dan Tranh', 'Diat Enh', 'Dorian', 'Farey', 'Gamelan', 'Gumbeng', 'Gunkali', 'Harmonic Minor', 'Harmonics', 'Hexany',
  'Hirajoshi', 'Hungarian', 'Insen', 'Irak', 'Iwato', 'Just', 'Eightfold', 'Lusheng', 'Lydian', 'Major', 'Mbira',
  'Microtonal Mixolydian', 'Minor Pentatonic', 'Minyo', 'Aulete', 'Pentatonic', 'Persian', 'Raja', 'Romanian', 'Sanza',
  'Triad Major', 'Triad Minor', 'Tuvan', 'Whole Tone', 'Psaltic'];

const MAJOR = [0, 200, 400, 500, 700, 900, 1100];
const session = (pitches, span = 1200) => ({ pitches, ids: pitches.map((_, i) => 'p' + i), blends: pitches.map(() => 0.5), span });

describe('quantizePitch', () => {
  it('snaps to equal steps or just ratios inside the bounds', () => {
    const cases = [
      [703, '12edo', 0.01, 1199.99, 700],
      [703, 'just', 0.01, 1199.99, 701.955],
      [703, 'free', 0.01, 1199.99, 703],
      [1300, 'free', 0.01, 1199.99, 1199.99],
      [1190, '12edo', 0.01, 1199.99, 1100], // 1200 lies outside: the last step inside wins
      [3, '12edo', 0.01, 1199.99, 100],
      [150, '12edo', 120, 180, 150], // no step between the bounds: the clamped value
      [30, '24edo', 0.01, 1199.99, 50],
      [1205, 'just', 1100, 1300, 1200],
      [40, 'just', 10, 60, 40], // no ratio inside: the clamped value
      [386, '53edo', 0, 1200, (1200 / 53) * 17],
    ];
    for (const [p, mode, lo, hi, want] of cases) expect(quantizePitch(p, mode, lo, hi), `${p} ${mode}`).toBeCloseTo(want, 3);
    expect(QUANTIZATION_OPTIONS.map((o) => o.value)).toEqual(['free', 'just', '12edo', '17edo', '19edo', '22edo', '24edo', '31edo', '41edo', '53edo', '72edo']);
  });
});

describe('scale editor edits', () => {
  it('rotates a scale onto a new root and finds the rotation again', () => {
    const r = rotateScale(session(MAJOR), 0, 2);
    expect(r.pitches).toEqual([0, 100, 300, 500, 700, 800, 1000]);
    expect(r.ids[0]).toBe('p2');
    expect(rotationForPitches(MAJOR, r.pitches, 1200)).toBe(2);
    // Back from 2 to 0 is the original scale.
    expect(rotateScale({ ...session(r.pitches), ids: r.ids }, 2, 0).pitches).toEqual(MAJOR);
    expect(rotationForPitches(MAJOR, [0, 1, 2, 3, 4, 5, 6], 1200)).toBe(0);
    expect(rotationForPitches(MAJOR, MAJOR.slice(0, 6), 1200)).toBe(0);
    expect(rotateScale(session([0]), 0, 0)).toBeNull();
  });

  it('adds, moves, edits and deletes pitches, keeping pitch 0 and the order', () => {
    const s = session(MAJOR);
    const added = addPitch(s, 603, '12edo', 'new');
    expect(added.pitches).toEqual([0, 200, 400, 500, 600, 700, 900, 1100]);
    expect(added).toMatchObject({ selected: 4 });
    expect(added.ids[4]).toBe('new');
    expect(addPitch(session(Array.from({ length: 32 }, (_, i) => i * 30)), 500, 'free', 'x')).toBeNull();
    expect(addPitch(s, -40, 'free', 'x').pitches.slice(0, 2)).toEqual([0, 0.01]);
    expect(widestGapMiddle([0, 200, 600], 1200)).toBe(900);
    expect(widestGapMiddle([0, 200, 700], 1200)).toBe(450); // equal widths: the lower gap

    const moved = movePitch(s, 2, 950, 'free');
    expect(moved.pitches).toEqual([0, 200, 500, 700, 900, 950, 1100]);
    expect(moved.ids[moved.selected]).toBe('p2');
    expect(movePitch(s, 0, 300, 'free')).toBeNull();

    expect(editPitch(s, 3, 1000).pitches[3]).toBeCloseTo(699.99);
    expect(editPitch(s, 3, 450).pitches[3]).toBe(450);
    expect(editPitch(s, 0, 50)).toBeNull();

    expect(deletePitch(s, 6)).toMatchObject({ pitches: MAJOR.slice(0, 6), selected: 5 });
    expect(deletePitch(s, 0)).toBeNull();
  });

  it('moves a black key inside its gap as a blend', () => {
    expect(blendForPitch(MAJOR, 1200, 0, 150, 'free')).toBeCloseTo(0.75);
    expect(blendForPitch(MAJOR, 1200, 6, 1300, 'free')).toBeCloseTo(0.9999);
    expect(blendForPitch(MAJOR, 1200, 0, 130, '12edo')).toBeCloseTo(0.5);
    expect(blendForPitch([0, 0], 1200, 0, 130, 'free')).toBe(0.5);
    expect(blackKeyPitch(MAJOR, 1200, [0.25], 0)).toBe(50);
  });

  it('quantizes every pitch and keeps each black key inside its new gap', () => {
    const s = { ...session([0, 203.9, 386.3, 498, 701.96, 884.4, 1088.3]), blends: [0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5] };
    const q = quantizeAll(s, '12edo');
    expect(q.pitches).toEqual([0, 200, 400, 500, 700, 900, 1100]);
    // The black keys were at the old midpoints (about 102, 295, ...): now on 100, 300, ...
    for (const g of [0, 1, 3, 4, 5]) expect(blackKeyPitch(q.pitches, 1200, q.blends, g) % 100).toBeCloseTo(0);
    expect(quantizeAll(s, 'free')).toBeNull();
  });

  it('knows the gaps a black key can reach', () => {
    const playable = (n) => Array.from({ length: n }, (_, g) => g).filter((g) => isPlayableGap(g, n));
    expect(playable(7)).toEqual([0, 1, 3, 4, 5]);
    expect(playable(5)).toEqual([0, 1, 2, 3, 4]);
    expect(playable(14)).toEqual([0, 1, 3, 4, 5, 7, 8, 10, 11, 12]);
  });

  it('renames a built-in copy at its first edit only', () => {
    expect(editedName({ sourceUser: false, name: 'Major', originalName: 'Major' })).toBe('Major (1)');
    expect(editedName({ sourceUser: false, name: 'Mine', originalName: 'Major' })).toBe('Mine');
    expect(editedName({ sourceUser: true, name: 'Major', originalName: 'Major' })).toBe('Major');
  });
});

describe('library', () => {
  const entries = [...BUILT_IN.map((name, index) => ({ index, name, user: false })), { index: 46, name: 'My <b>Pelog</b>', user: true }];

  it('places every built-in scale in its group, user scales first', () => {
    const groups = groupScales(entries);
    expect(groups.map((g) => g.label)).toEqual(['Your custom scales', ...SCALE_GROUP_DEFINITIONS.map((d) => d.label)]);
    expect(groups.flatMap((g) => g.entries).length).toBe(47);
    expect(groups[1].entries.slice(0, 3).map((e) => e.name)).toEqual(['Aeolian', 'Algerian', 'Altered']);
  });

  it('filters by a case-insensitive substring and puts unknown built-ins under Other', () => {
    expect(groupScales(entries, 'PEN').flatMap((g) => g.entries.map((e) => e.name))).toEqual(['Minor Pentatonic', 'Pentatonic']);
    expect(groupScales(entries, '<b>')[0].entries[0].index).toBe(46);
    expect(groupScales(entries, 'zzz')).toEqual([]);
    const extra = groupScales([...entries, { index: 47, name: 'Zeta', user: false }, { index: 48, name: 'Alpha', user: false }]);
    expect(extra.at(-1)).toMatchObject({ label: 'Other scales' });
    expect(extra.at(-1).entries.map((e) => e.name)).toEqual(['Alpha', 'Zeta']);
  });

  it('steps through the scales both ways', () => {
    expect([[45, 1, 46], [0, -1, 46], [10, 1, 46], [3, 1, 0]].map(([c, d, n]) => steppedScale(c, d, n))).toEqual([0, 45, 11, 0]);
  });
});

describe('Scala import texts', () => {
  it('names the file and words the error', () => {
    expect(['Pelog.SCL', 'a.scl.scl', 'tuning', 'x.scl.txt'].map(scalaNameArgument)).toEqual(['Pelog', 'a.scl', 'tuning', 'x.scl.txt']);
    const cases = [
      [{ ok: false, error: 'Expected a number of notes.', line: 3 }, 'Line 3: Expected a number of notes.'],
      [{ ok: false, line: 7 }, 'Line 7: could not be read.'],
      [{ ok: false, error: 'No file contents were provided.' }, 'No file contents were provided.'],
      [{ ok: false, error: 'Full.', line: 0 }, 'Full.'],
      [undefined, 'The file could not be read.'],
      [{ ok: true, index: 46 }, null],
    ];
    for (const [answer, text] of cases) expect(importErrorText(answer)).toBe(text);
  });
});
