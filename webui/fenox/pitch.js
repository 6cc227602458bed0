// FENOX's pitch rules on the page side: the same snapping and white-key arithmetic as the
// instrument's gesture voices, so the hover label and the Snap curve show what a touch will play.

export const HARD_SNAP_THRESHOLD = 0.995;
export const WHITE_SEMITONES = [0, 2, 4, 5, 7, 9, 11];
export const WHITE_INDEX_AT_OR_BELOW = [0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6];
export const WHITE_KEYS_PER_OCTAVE = 7;
export const NOTE_NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];

// The instrument rounds halves away from zero (C's round), not up as Math.round does.
export const roundHalfAway = (v) => (v < 0 ? -Math.round(-v) : Math.round(v));
const clampNote = (n) => Math.min(127, Math.max(0, n));
const pitchClass = (n) => ((n % 12) + 12) % 12;

// Pulls p towards the nearest semitone; amount 0 leaves it, HARD_SNAP_THRESHOLD and above lands on it.
export function snapCurve(p, amount) {
  if (!(amount > 0)) return p;
  const n = Math.floor(p + 0.5);
  if (amount >= HARD_SNAP_THRESHOLD) return n;
  const e = 1 / (1 - amount);
  const offset = Math.pow(2 * Math.abs(p - n), e) * 0.5;
  return p - n < 0 ? n - offset : n + offset;
}

export const isBlackKey = (n) => !WHITE_SEMITONES.includes(pitchClass(Math.trunc(n)));

// Pitch of white key k (k = 0 is note 0).
export function noteForWhiteIndex(k) {
  const octave = Math.floor(k / WHITE_KEYS_PER_OCTAVE);
  return 12 * octave + WHITE_SEMITONES[k - octave * WHITE_KEYS_PER_OCTAVE];
}

// A fractional white index mapped back linearly between its two white keys.
export function pitchForWhiteIndex(w) {
  const k = Math.floor(w);
  const p0 = noteForWhiteIndex(k);
  return p0 + (noteForWhiteIndex(k + 1) - p0) * (w - k);
}

// A continuous count of white keys; black keys lie half way between their neighbours.
export function whiteIndexFromPitch(p) {
  const f = Math.floor(p);
  const octave = Math.floor(f / 12);
  const w = WHITE_KEYS_PER_OCTAVE * octave + WHITE_INDEX_AT_OR_BELOW[f - octave * 12];
  const p0 = noteForWhiteIndex(w);
  const p1 = noteForWhiteIndex(w + 1);
  return w + (p - p0) / (p1 - p0);
}

// The nearest white key; a black key exactly between two white keys goes down.
export function nearestWhiteKey(p) {
  const n = roundHalfAway(p);
  if (!isBlackKey(n)) return n;
  return (n + 1) - p >= p - (n - 1) ? n - 1 : n + 1;
}

export function snapToWhiteKeys(p, amount) {
  if (!(amount > 0)) return p;
  if (amount >= HARD_SNAP_THRESHOLD) return nearestWhiteKey(p);
  return pitchForWhiteIndex(snapCurve(whiteIndexFromPitch(p), amount));
}

export const snapPitch = (pitch, amount, whiteKeys) => (whiteKeys ? snapToWhiteKeys(pitch, amount) : snapCurve(pitch, amount));

export const noteNumberFor = (pitch, whiteKeys) => clampNote(roundHalfAway(whiteKeys ? nearestWhiteKey(pitch) : pitch));

export const nearestNote = (p) => clampNote(roundHalfAway(p));

export function noteName(p) {
  const n = nearestNote(p);
  return NOTE_NAMES[n % 12] + (Math.floor(n / 12) - 1);
}

export const noteLetter = (p) => NOTE_NAMES[nearestNote(p) % 12];

export const xForPitch = (pitch, base, span) => (span > 0 ? (pitch - base) / span : 0);

// The settings as the instrument reads them from its parameters: whole numbers, the span within
// 1..48, the base low enough that the top stays within 127, snap in single precision.
export function padSettings({ baseNote = 48, span = 24, snapAmount = 50, whiteKeys = true } = {}) {
  const s = Math.min(48, Math.max(1, Math.trunc(Number(span) || 0)));
  const b = Math.min(127 - s, Math.max(0, Math.trunc(Number(baseNote) || 0)));
  const snap = Math.min(1, Math.max(0, Math.fround(Math.trunc(Number(snapAmount) || 0) * Math.fround(0.01))));
  return { base: b, span: s, snap, whiteKeys: !!whiteKeys };
}

// What a down at x (0..1) sounds: the fractional pitch and the note of its note-on.
export function touchPitch(x, settings) {
  const xc = Number.isNaN(Number(x)) ? 0 : Math.min(1, Math.max(0, Number(x)));
  const raw = settings.span * Math.fround(xc) + settings.base;
  const pitch = snapPitch(raw, settings.snap, settings.whiteKeys);
  return { pitch, note: noteNumberFor(pitch, settings.whiteKeys) };
}

// The 14-bit bend that carries pitch - note over the 48-semitone member-channel range.
export const bendFor = (pitch, note) => Math.min(16383, Math.max(0, roundHalfAway(((pitch - note) * 100) / 4800 * 8192) + 8192));
