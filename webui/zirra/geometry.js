// The pitch circle's geometry, in the surface's logical drawing space: one octave once around
// (C at the top, clockwise), the degree corners, the black-key points, the harp strip at the
// right, and which control a pointer at a point hits. Plain functions, no drawing.

export const CIRCLE_WIDTH = 560;
export const HEIGHT = 560;
export const CENTRE_X = 280;
export const CENTRE_Y = 298;
export const GUIDE_RADIUS = 215;
export const REST_RADIUS = 175;
export const OFFSET_SCALE = 84;
export const LABEL_RADIUS = 239;
export const VERTEX_RADIUS = 7;
export const MARKER_RADIUS = 5;
export const GRAB_RADIUS = 22;
export const TITLE_LEFT = 108;
export const TITLE_Y = 42;
export const PAIRED_TITLE_Y = 28;
export const TITLE_SIZE = 36;
export const TITLE_MAX_WIDTH = 300;
export const PREVIOUS_X = 42;
export const NEXT_X = 78;
export const ARROW_HIT = 22;
export const PICKER_HIT_HEIGHT = 25;
export const CHEVRON_WIDTH = 26;
export const C_TONIC_HIT_RADIUS = 40;
export const HUB_STEP_MARGIN_X = 15;
export const HUB_STEP_MARGIN_Y = 25;
export const HUB_STEP_HIT_W = 64;
export const HUB_STEP_HIT_H = 18;
export const TONIC_ROTATION_SECONDS = 0.2;
export const MAX_DEGREES = 32;
export const HARP_WIDTH = 96;
export const HARP_MARGIN_Y = 24;
export const HARP_ANCHOR_X = 4;
export const HARP_ANCHOR_RADIUS = 1.5;
export const HARP_MIN_STRINGS = 7;
export const HARP_MAX_STRINGS = 49;
export const HARP_DEFAULT_STRINGS = 28;
export const HARP_SWING = 7;
export const HARP_SHAKE_HZ = 13;
export const HARP_DECAY_PER_SECOND = 4.5;
export const HARP_STILL = 0.02;
export const FLASH_DECAY_PER_SECOND = 6;

export const NOTE_NAMES = ['C', 'C♯', 'D', 'E♭', 'E', 'F', 'F♯', 'G', 'A♭', 'A', 'B♭', 'B'];

export const mod = (a, m) => ((a % m) + m) % m;
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// Radians of a pitch: the top of the circle, clockwise.
export function pitchAngle(cents) {
  return ((-90 + (mod(cents, 1200) / 1200) * 360) * Math.PI) / 180;
}

export function pointAt(angle, radius, out = { x: 0, y: 0 }) {
  out.x = CENTRE_X + radius * Math.cos(angle);
  out.y = CENTRE_Y + radius * Math.sin(angle);
  return out;
}

export const cornerRadius = (displacement) => REST_RADIUS + displacement * OFFSET_SCALE;

// Fraction of a turn from the top, clockwise, of a point around the centre (0..1).
export function angleFraction(x, y) {
  const a = Math.atan2(y - CENTRE_Y, x - CENTRE_X) + Math.PI / 2;
  return mod(a / (2 * Math.PI), 1);
}

// The pitch (0..1200, above the shown tonic) under a point, for a circle turned by rotation cents.
export const pitchAtPoint = (x, y, rotation) => mod(angleFraction(x, y) * 1200 - rotation, 1200);

// The pitch class under a point (the note-name ring does not turn).
export const pitchClassAtPoint = (x, y) => mod(Math.round(angleFraction(x, y) * 12), 12);

export const isInsideCircle = (x, y) => Math.hypot(x - CENTRE_X, y - CENTRE_Y) < GUIDE_RADIUS;

// The turn from the shown tonic to a new one, the shorter way round (at most 6 semitones).
export function tonicTurnCents(from, to) {
  let d = mod(to - from, 12);
  if (d > 6) d -= 12;
  return d * 100;
}

export function easeOutCubic(elapsed, duration = TONIC_ROTATION_SECONDS) {
  const s = clamp(elapsed / duration, 0, 1);
  return 1 - Math.pow(1 - s, 3);
}

// Name of a pitch: the nearest note name, with its deviation in cents when 20 or more.
export function degreeName(cents) {
  const c = mod(cents, 1200);
  const s = Math.floor((c + 49.999999) / 100);
  const d = c - 100 * s;
  const name = NOTE_NAMES[mod(s, 12)];
  if (Math.abs(d) < 20) return name;
  return name + ' ' + (d > 0 ? '+' : '−') + Math.round(Math.abs(d)) + '¢';
}

// Corners a note-on lights: its degree, or the two corners around its gap.
export function flashedCorners(degree, gap, count) {
  if (Number.isInteger(degree) && degree >= 0 && degree < MAX_DEGREES) return [degree];
  if (Number.isInteger(gap) && gap >= 0 && gap < MAX_DEGREES && count > 0) return [gap, mod(gap + 1, count)];
  return [];
}

// The corner nearest by angle to a point, given the degrees' pitches and the circle's rotation.
export function nearestCornerByAngle(x, y, cents, count, rotation) {
  const f = angleFraction(x, y) * 1200;
  let best = 0, bestDistance = Infinity;
  for (let k = 0; k < count; ++k) {
    const d = Math.abs(mod(f - (rotation + cents[k]) + 600, 1200) - 600);
    if (d < bestDistance) { bestDistance = d; best = k; }
  }
  return best;
}

// Where gap k's black key sits: a fraction along from corner a to corner b, pushed outward.
export function blackKeyPoint(a, b, fraction, displacement, out = { x: 0, y: 0 }) {
  let x = a.x + (b.x - a.x) * fraction;
  let y = a.y + (b.y - a.y) * fraction;
  const dx = x - CENTRE_X, dy = y - CENTRE_Y;
  const r = Math.hypot(dx, dy);
  if (r > 1e-9 && displacement) {
    x += (dx / r) * displacement * OFFSET_SCALE;
    y += (dy / r) * displacement * OFFSET_SCALE;
  }
  out.x = x; out.y = y;
  return out;
}

// A pointer's projection onto the segment a..b as a fraction (0.5 when the corners coincide).
export function blendFraction(p, a, b) {
  const dx = b.x - a.x, dy = b.y - a.y;
  const len2 = dx * dx + dy * dy;
  if (len2 < 1e-12) return 0.5;
  return clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0, 1);
}

// Harp -------------------------------------------------------------------------------------

export function harpStringCount(hs) {
  const n = Number(hs);
  if (!Number.isFinite(n)) return HARP_DEFAULT_STRINGS;
  return clamp(Math.trunc(n), HARP_MIN_STRINGS, HARP_MAX_STRINGS);
}

// String 0 is the bottom one.
export const harpStringY = (i, count) => HARP_MARGIN_Y + (1 - i / (count - 1)) * (HEIGHT - 2 * HARP_MARGIN_Y);

export function harpStringAt(y, count) {
  const u = 1 - (y - HARP_MARGIN_Y) / (HEIGHT - 2 * HARP_MARGIN_Y);
  return clamp(Math.round(u * (count - 1)), 0, count - 1);
}

export const harpStringDegree = (i, tonicString, degreeCount) => (degreeCount > 0 ? mod(i - tonicString, degreeCount) : 0);

// Strings a stroke crosses from the last one struck to the current: excluding the last,
// including the current, in the order the finger met them.
export function stringsCrossed(last, current) {
  const out = [];
  if (last === current) return out;
  const step = current > last ? 1 : -1;
  for (let i = last + step; i !== current + step; i += step) out.push(i);
  return out;
}

// Hit testing ------------------------------------------------------------------------------

export const hubStepCentres = () => ({
  down: { x: HUB_STEP_MARGIN_X + 30, y: HEIGHT - HUB_STEP_MARGIN_Y },
  up: { x: CIRCLE_WIDTH - HUB_STEP_MARGIN_X - 30, y: HEIGHT - HUB_STEP_MARGIN_Y },
});

export const cLabelPoint = () => ({ x: CENTRE_X, y: CENTRE_Y - LABEL_RADIUS });

// What a press at (x, y) hits. view: { editing, paired, titleWidth, corners (array of {x, y}),
// count, blackKeys (array of {x, y, shown}), grabRadius }. The answer is { kind, index }.
export function hitTest(x, y, view) {
  const hub = hubStepCentres();
  if (Math.abs(x - hub.down.x) <= HUB_STEP_HIT_W && Math.abs(y - hub.down.y) <= HUB_STEP_HIT_H) return { kind: 'fifthDown', index: -1 };
  if (Math.abs(x - hub.up.x) <= HUB_STEP_HIT_W && Math.abs(y - hub.up.y) <= HUB_STEP_HIT_H) return { kind: 'fifthUp', index: -1 };
  if (x >= CIRCLE_WIDTH) return { kind: 'harp', index: -1 };
  const titleY = view.paired ? PAIRED_TITLE_Y : TITLE_Y;
  const dPrev = Math.hypot(x - PREVIOUS_X, y - titleY);
  const dNext = Math.hypot(x - NEXT_X, y - titleY);
  if (Math.min(dPrev, dNext) <= ARROW_HIT) return { kind: dPrev <= dNext ? 'previous' : 'next', index: -1 };
  const c = cLabelPoint();
  const titleRight = TITLE_LEFT + Math.min(TITLE_MAX_WIDTH, view.titleWidth || 0) + CHEVRON_WIDTH;
  if (Math.abs(y - titleY) <= PICKER_HIT_HEIGHT && x >= TITLE_LEFT && x <= titleRight) {
    if (Math.hypot(x - c.x, y - c.y) <= C_TONIC_HIT_RADIUS) return { kind: 'tonicDrag', index: -1 };
    return { kind: 'title', index: -1 };
  }
  const grab = view.grabRadius || GRAB_RADIUS;
  if (view.editing) {
    let best = -1, bestD = grab;
    const keys = view.blackKeys || [];
    for (let k = 0; k < Math.min(view.count, keys.length); ++k) {
      if (!keys[k].shown) continue;
      const d = Math.hypot(x - keys[k].x, y - keys[k].y);
      if (d <= bestD) { bestD = d; best = k; }
    }
    let corner = -1, cornerD = grab;
    for (let k = 0; k < view.count; ++k) {
      const d = Math.hypot(x - view.corners[k].x, y - view.corners[k].y);
      if (d <= cornerD) { cornerD = d; corner = k; }
    }
    if (corner >= 0 && (best < 0 || cornerD <= bestD)) return { kind: corner === 0 ? 'tonicCorner' : 'corner', index: corner };
    if (best >= 0) return { kind: 'blackKey', index: best };
  }
  if (isInsideCircle(x, y)) return { kind: 'inside', index: -1 };
  return { kind: 'outside', index: -1 };
}

// Grab radius in logical units: touch uses at least 17.5 screen pixels.
export const grabRadiusFor = (pointerType, scale) => (pointerType === 'touch' ? Math.max(GRAB_RADIUS, 17.5 / (scale || 1)) : GRAB_RADIUS);

// Cut a title to the longest prefix that fits, with "…".
export function fitTitle(text, maxWidth, measure) {
  const s = String(text ?? '');
  if (measure(s) <= maxWidth) return s;
  const chars = Array.from(s);
  let lo = 0, hi = chars.length;
  while (lo < hi) {
    const mid = Math.ceil((lo + hi) / 2);
    if (measure(chars.slice(0, mid).join('') + '…') <= maxWidth) lo = mid; else hi = mid - 1;
  }
  return chars.slice(0, lo).join('') + '…';
}
