// The page's scale rules: quantising pitches, the scale editor's edits on a session's pitch
// list, the library's grouping and search, and the texts of a Scala import's answer.
// Plain functions on plain values; the page applies them and tells the instrument.

export const MAX_PITCHES = 32;
export const EDGE = 0.01;

export const QUANTIZATION_OPTIONS = [
  { value: 'free', label: 'No quantization' },
  { value: 'just', label: 'Just Intonation' },
  ...[12, 17, 19, 22, 24, 31, 41, 53, 72].map((n) => ({ value: n + 'edo', label: n + ' EDO' })),
];

export const JUST_RATIOS = [1, 16 / 15, 10 / 9, 9 / 8, 8 / 7, 7 / 6, 6 / 5, 5 / 4, 9 / 7, 4 / 3, 7 / 5, 10 / 7, 3 / 2, 14 / 9, 8 / 5, 5 / 3, 12 / 7, 7 / 4, 9 / 5, 15 / 8];

export const SCALE_GROUP_DEFINITIONS = [
  { label: '12-TET scales', names: ['Aeolian', 'Algerian', 'Altered', 'Augmented', 'Bayati', 'Blues', 'Dorian', 'Harmonic Minor', 'Hirajoshi', 'Hungarian', 'Insen', 'Iwato', 'Eightfold', 'Lydian', 'Major', 'Minor Pentatonic', 'Minyo', 'Pentatonic', 'Persian', 'Romanian', 'Tuvan', 'Whole Tone'] },
  { label: '24-TET scales', names: ['Diat Enh'] },
  { label: 'Just & harmonic', names: ['Cons9', 'Farey', 'Gunkali', 'Harmonics', 'Hexany', 'Irak', 'Just', 'Microtonal Mixolydian', 'Aulete'] },
  { label: 'Observed & instrument tunings', names: ['Bolivia', 'Burma', 'Bushmen', 'Dan Tranh', 'Gamelan', 'Gumbeng', 'Lusheng', 'Mbira', 'Raja', 'Sanza'] },
  { label: 'Composer & experimental', names: ['Tredecim', 'Psaltic'] },
  { label: 'Chords', names: ['Triad Major', 'Triad Minor'] },
];

export const TONIC_NAMES = ['C', 'C#/Db', 'D', 'D#/Eb', 'E', 'F', 'F#/Gb', 'G', 'G#/Ab', 'A', 'A#/Bb', 'B'];
export const BLACK_KEY_NAMES = ['Blend', 'Nearest', 'Ignore'];
export const BUS_ROLE_NAMES = ['Off', 'Publish', 'Listen'];
export const A4_MIN = 440 * Math.pow(2, -6 / 12);
export const A4_MAX = 440 * Math.pow(2, 6 / 12);

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const mod = (a, m) => ((a % m) + m) % m;

export function quantizePitch(p, mode, lo, hi) {
  const clamped = Math.min(hi, Math.max(lo, p));
  if (mode === 'just') {
    let best = null, bestD = Infinity;
    for (let d = Math.floor(lo / 1200) - 1; d <= Math.ceil(hi / 1200) + 1; ++d) {
      for (const r of JUST_RATIOS) {
        const v = d * 1200 + 1200 * Math.log2(r);
        if (v < lo || v > hi) continue;
        const dist = Math.abs(v - p);
        if (dist < bestD) { bestD = dist; best = v; }
      }
    }
    return best === null ? clamped : best;
  }
  const m = /^(\d+)edo$/.exec(String(mode));
  if (m && Number(m[1]) > 0) {
    const step = 1200 / Number(m[1]);
    const first = Math.ceil(lo / step), last = Math.floor(hi / step);
    if (first > last) return clamped;
    return clamp(Math.round(p / step), first, last) * step;
  }
  return clamped;
}

export function rotationForPitches(original, current, span) {
  const n = original.length;
  if (n < 2 || n !== current.length) return 0;
  for (let a = 0; a < n; ++a) {
    const rooted = original.map((p) => mod(p - original[a] + span, span)).sort((x, y) => x - y);
    if (rooted.every((p, i) => Math.abs(p - current[i]) <= 0.001)) return a;
  }
  return 0;
}

// Gap g of n pitches can be reached by a black key when some white key playing that gap's
// lower degree has a black key above it (C, D, F, G, A).
export function isPlayableGap(g, n) {
  if (n < 1) return false;
  for (let a = g; a < g + 7 * n; a += n) if ([0, 1, 3, 4, 5].includes(mod(a, 7))) return true;
  return false;
}

// The upper end of gap g: the next pitch, or the span after the last one.
export const gapTop = (pitches, span, g) => (g + 1 < pitches.length ? pitches[g + 1] : span);

export const blackKeyPitch = (pitches, span, blends, g) => {
  const a = pitches[g], b = gapTop(pitches, span, g);
  return a + (blends[g] ?? 0.5) * (b - a);
};

// The blend that puts gap g's black key at a pitch, quantised inside the gap.
export function blendForPitch(pitches, span, g, pitch, mode) {
  const a = pitches[g], b = gapTop(pitches, span, g);
  if (b <= a) return 0.5;
  const q = quantizePitch(pitch, mode, a + EDGE, b - EDGE);
  return clamp((q - a) / (b - a), 0, 1);
}

// Editor edits on a plain session {pitches, ids, blends, span}: each answers the new lists.
// Pitch 0 stays at 0 and first; the others stay inside 0.01..span-0.01.

function sortTogether(pitches, ids, blends) {
  const order = pitches.map((p, i) => i).sort((x, y) => pitches[x] - pitches[y] || x - y);
  return { pitches: order.map((i) => pitches[i]), ids: order.map((i) => ids[i]), blends: order.map((i) => blends[i]), order };
}

// The pitch "ADD PITCH" adds: the middle of the widest interval, the last ending at the span.
export function widestGapMiddle(pitches, span) {
  let best = 0, width = -Infinity;
  for (let g = 0; g < pitches.length; ++g) {
    const w = gapTop(pitches, span, g) - pitches[g];
    if (w > width) { width = w; best = g; }
  }
  return pitches[best] + width / 2;
}

export function addPitch(s, pitch, mode, newId) {
  if (s.pitches.length >= MAX_PITCHES) return null;
  const q = quantizePitch(pitch, mode, EDGE, s.span - EDGE);
  let at = s.pitches.findIndex((p) => p > q);
  if (at < 0) at = s.pitches.length;
  if (at === 0) at = 1;
  const pitches = [...s.pitches], ids = [...s.ids], blends = [...s.blends];
  pitches.splice(at, 0, q); ids.splice(at, 0, newId); blends.splice(at, 0, 0.5);
  return { pitches, ids, blends, selected: at };
}

export function movePitch(s, k, pitch, mode) {
  if (k <= 0 || k >= s.pitches.length) return null;
  const pitches = [...s.pitches];
  pitches[k] = quantizePitch(pitch, mode, EDGE, s.span - EDGE);
  const sorted = sortTogether(pitches, s.ids, s.blends);
  return { pitches: sorted.pitches, ids: sorted.ids, blends: sorted.blends, selected: sorted.order.indexOf(k) };
}

// A typed or scrubbed pitch stays between its neighbours.
export function editPitch(s, k, pitch) {
  if (k <= 0 || k >= s.pitches.length || !Number.isFinite(pitch)) return null;
  const lo = s.pitches[k - 1] + EDGE, hi = gapTop(s.pitches, s.span, k) - EDGE;
  const pitches = [...s.pitches];
  pitches[k] = lo > hi ? s.pitches[k] : clamp(pitch, lo, hi);
  return { pitches, ids: s.ids, blends: s.blends, selected: k };
}

export function deletePitch(s, k) {
  if (k <= 0 || k >= s.pitches.length) return null;
  const pitches = s.pitches.filter((_, i) => i !== k);
  const ids = s.ids.filter((_, i) => i !== k);
  const blends = s.blends.filter((_, i) => i !== k);
  return { pitches, ids, blends, selected: Math.min(k, pitches.length - 1) };
}

// Re-root the scale: from rotation r to m the pitch (m - r) mod n becomes the new pitch 0.
export function rotateScale(s, from, to) {
  const n = s.pitches.length;
  if (n < 2) return null;
  const pivot = s.pitches[mod(to - from, n)];
  const pitches = s.pitches.map((p) => mod(p - pivot + s.span, s.span));
  const sorted = sortTogether(pitches, s.ids, s.blends);
  return { pitches: sorted.pitches, ids: sorted.ids, blends: sorted.blends, rotation: to };
}

export function quantizeAll(s, mode) {
  if (mode === 'free') return null;
  const n = s.pitches.length;
  const keys = s.pitches.map((_, g) => blackKeyPitch(s.pitches, s.span, s.blends, g));
  const pitches = s.pitches.map((p, i) => (i === 0 ? 0 : quantizePitch(p, mode, EDGE, s.span - EDGE)));
  const sorted = sortTogether(pitches, s.ids, keys);
  const blends = new Array(n);
  for (let g = 0; g < n; ++g) {
    const a = sorted.pitches[g], b = gapTop(sorted.pitches, s.span, g);
    if (b <= a) { blends[g] = 0.5; continue; }
    const q = quantizePitch(sorted.blends[g], mode, a + EDGE, b - EDGE);
    blends[g] = clamp((q - a) / (b - a), 0, 1);
  }
  return { pitches: sorted.pitches, ids: sorted.ids, blends };
}

// A built-in copy takes " (1)" at its first edit (a rename does not count).
export const editedName = (session) => (!session.sourceUser && session.name === session.originalName ? session.originalName + ' (1)' : session.name);

// Library -----------------------------------------------------------------------------------

// Groups of the library for a search text; each group only when something in it matches.
export function groupScales(entries, query = '') {
  const q = String(query).trim().toLowerCase();
  const matches = (e) => !q || String(e.name).toLowerCase().includes(q);
  const builtIn = entries.filter((e) => !e.user);
  const byName = new Map(builtIn.map((e) => [e.name, e]));
  const placed = new Set();
  const groups = [];
  const user = entries.filter((e) => e.user && matches(e));
  if (user.length) groups.push({ label: 'Your custom scales', colour: 0, entries: user });
  SCALE_GROUP_DEFINITIONS.forEach((def, i) => {
    const list = [];
    for (const name of def.names) {
      const e = byName.get(name);
      if (!e) continue;
      placed.add(e.index);
      if (matches(e)) list.push(e);
    }
    if (list.length) groups.push({ label: def.label, colour: i + 1, entries: list });
  });
  const other = builtIn.filter((e) => !placed.has(e.index) && matches(e)).sort((a, b) => String(a.name).localeCompare(String(b.name)));
  if (other.length) groups.push({ label: 'Other scales', colour: 0, entries: other });
  return groups;
}

// Scala import -----------------------------------------------------------------------------

// The name argument: the file name without a final ".scl" in any case.
export const scalaNameArgument = (fileName) => String(fileName ?? '').replace(/\.scl$/i, '');

// What the "Scala files" row shows for an answer of "importScala": an error text, or null.
export function importErrorText(answer) {
  if (answer && typeof answer === 'object' && answer.ok === true) return null;
  const error = answer && typeof answer === 'object' && typeof answer.error === 'string' ? answer.error : '';
  const line = answer && typeof answer === 'object' ? Math.trunc(Number(answer.line) || 0) : 0;
  if (line > 0) return 'Line ' + line + ': ' + (error || 'could not be read.');
  return error || 'The file could not be read.';
}

// The scale-change step of the arrows: wraps both ways.
export const steppedScale = (current, delta, count) => (count > 0 ? mod(current + delta, count) : 0);

// Audition pitch of a degree or black key while editing: C4 plus tonic and reference.
export const auditionCents = (tonic, ref, pitch) => 6000 + tonic * 100 + ref + pitch;
