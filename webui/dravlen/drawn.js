// The arithmetic of the three drawn controls (Spread, Ripple, Glide), apart from React.
export { percentAfterClick } from '../shared/percent.js';

export const VIEW_W = 160;
export const VIEW_H = 120;
export const COMPACT_VIEW_H = 100;
export const DRAW_H = 58;
export const RIPPLE_PREVIEW_VOICES = 4;
export const RIPPLE_PREVIEW_SEED = 1024;
export const FLUTTER_BEGINS = 1 / 3;
export const REVERSE_BEGINS = 2 / 3;
export const MAX_RIPPLE_VOICES = 5;

// lowbias32, in unsigned 32-bit arithmetic, scaled into 0..1.
export function hash01(n) {
  let h = n >>> 0;
  h ^= h >>> 16;
  h = Math.imul(h, 0x7feb352d) >>> 0;
  h ^= h >>> 15;
  h = Math.imul(h, 0x846ca68b) >>> 0;
  h ^= h >>> 16;
  return (h >>> 0) / 4294967296;
}

// The processor's roll offsets: all together at 0, a rising roll at 1/3, a scattered order at
// 2/3, a falling roll at 1. Written as the processor computes them so that the picture and the
// sound agree to the last bit.
export function rippleDelays(amount, voices, seed) {
  const n = Math.min(MAX_RIPPLE_VOICES, Math.max(0, Math.trunc(Number(voices) || 0)));
  if (n === 0) return [];
  const delays = new Array(n).fill(0);
  if (!(amount > 0)) return delays;
  const a = Math.min(1, amount);
  const third = FLUTTER_BEGINS;
  for (let g = 0; g < n; ++g) {
    const pos = n === 1 ? 0 : g / (n - 1);
    const x = (Math.imul(g, 40503) + Math.imul(seed >>> 0, 2654435761)) >>> 0;
    const rnd = hash01(x);
    let v;
    if (a <= third) v = (a / third) * pos;
    else if (a <= REVERSE_BEGINS) v = ((a - third) / third) * (rnd - pos) + pos;
    else v = (1.0 - pos - rnd) * ((a - REVERSE_BEGINS) / (1 - REVERSE_BEGINS)) + rnd;
    delays[g] = Math.min(1, Math.max(0, v));
  }
  const smallest = Math.min(...delays);
  if (smallest > 0) for (let g = 0; g < n; ++g) delays[g] -= smallest;
  return delays;
}

// Spread: six vertical lines that move apart and fade as the chord opens up.
export function spreadLines(value) {
  const s = Math.min(1, Math.max(0, value / 100));
  const gap = 4 + 26 * s;
  return { xs: Array.from({ length: 6 }, (_, i) => 80 + (i - 2.5) * gap), opacity: 0.7 - 0.55 * s };
}

// Ripple: one dot per voice at its delay and a line from it to the right edge.
export function rippleMarks(value) {
  const delays = rippleDelays(value / 100, RIPPLE_PREVIEW_VOICES, RIPPLE_PREVIEW_SEED);
  const ys = [72, 54, 38, 22];
  return delays.map((d, g) => ({ x: 18 + d * 94, y: ys[g], dotOpacity: 0.7 - 0.05 * g, width: 1.5 - 0.1 * g, lineOpacity: 0.5 - 0.05 * g }));
}

// Glide: three curves from the old note (top) to the new (bottom), a step when glide is off.
export function glideCurve(value, dy = 0) {
  const s = Math.min(1, Math.max(0, value / 100));
  const points = [];
  for (let k = 0; k <= 60; ++k) {
    const p = k / 60;
    const y = s < 0.02 ? (p < 0.5 ? 30 : 70) : 30 + 40 / (1 + Math.exp(-(12 * (1 - s) + 0.5) * (p - 0.5)));
    points.push([10 + 140 * p, y + dy]);
  }
  return points;
}
