// Chord glyphs: a disc for the third and fifth, markers around it for the added tones and a spoke
// for the bass. Everything is drawn in white; the surface tints it. The drawing functions take a
// PixiJS Graphics (or anything with poly, moveTo, lineTo, fill and stroke); the active glyph's
// containers come from the caller, so this module needs no renderer.

export const FILL_CRESCENT = 0.2;
export const FILL_GIBBOUS = 0.8;
export const NO_FIFTH_RADIUS_RATIO = 9 / 14;
export const MARKER_RADIUS_RATIO = 3 / 14;
export const DOUBLE_FLAT_RING_RATIO = 4.5 / 14;
export const CIRCUIT_RADIUS_RATIO = 20 / 14;
export const SPOKE_LENGTH_RATIO = 6 / 14;
export const SPOKE_MARKER_CLEARANCE_RATIO = 1.5 / 14;
export const SHARP_TICK_LENGTH_RATIO = 4 / 14;
export const CIRCLE_SEGMENTS = 48;

export const MIN_CIRCUIT_SECONDS = 1.5;
export const MAX_CIRCUIT_SECONDS = 3;
export const FLOAT_WAYPOINT_SECONDS = 2.6;
export const FLOAT_BOUND_PX = 6;
export const FLOAT_SCALE = 0.018;

const WHITE = 0xffffff;

const MARKERS = {
  1: [2, 'flat'], 2: [2, 'natural'], 5: [4, 'natural'], 6: [4, 'sharp'],
  10: [7, 'flat'], 11: [7, 'natural'], 13: [9, 'flat'], 14: [9, 'natural'], 15: [9, 'sharp'],
  16: [11, 'flat'], 17: [11, 'natural'], 18: [11, 'sharp'], 20: [1, 'flat'], 21: [1, 'natural'], 22: [1, 'sharp'],
};

export function markerForInterval(interval, diminished) {
  if (interval === 9) return diminished ? { hour: 7, alt: 'doubleFlat' } : { hour: 6, alt: 'natural' };
  const m = MARKERS[interval];
  return m ? { hour: m[0], alt: m[1] } : undefined;
}

export function spokeForInterval(bassInterval, diminished) {
  const b = Math.trunc(Number(bassInterval) || 0);
  if (b === 0) return undefined;
  const pc = ((b % 12) + 12) % 12;
  if (pc === 3 || pc === 4) return { hour: 3 };
  if (pc === 6 || pc === 7 || pc === 8) return { hour: 5 };
  const m = markerForInterval(b, diminished);
  return m ? { hour: m.hour } : undefined;
}

export function glyphSpec(intervals, bassInterval = 0) {
  const list = Array.isArray(intervals) ? intervals.map((v) => Math.trunc(Number(v))).filter(Number.isFinite) : [];
  const pcs = new Set(list.map((v) => ((v % 12) + 12) % 12));
  let quality;
  if (pcs.has(3) && pcs.has(6) && !pcs.has(10) && !pcs.has(11)) quality = 'diminished';
  else if (pcs.has(4) && pcs.has(8)) quality = 'augmented';
  else if (pcs.has(4)) quality = 'major';
  else if (pcs.has(3)) quality = 'minor';
  else quality = 'neutral';
  const diminished = quality === 'diminished';
  const markers = [];
  for (const v of list) {
    if (v === 0 || v === 3 || v === 4 || v === 7 || v === 8) continue;
    if (v === 6) {
      if (!diminished) markers.push(pcs.has(7) ? { hour: 4, alt: 'sharp' } : { hour: 5, alt: 'flat' });
      continue;
    }
    const m = markerForInterval(v, diminished);
    if (m) markers.push(m);
  }
  const spec = { quality, hasFifth: pcs.has(6) || pcs.has(7) || pcs.has(8), markers };
  const spoke = spokeForInterval(bassInterval, diminished);
  if (spoke) spec.spoke = spoke;
  return spec;
}

export function markerOffset(hour, r) {
  const a = ((-90 + 30 * hour) * Math.PI) / 180;
  return { x: r * Math.cos(a), y: r * Math.sin(a) };
}

export function circlePoints(cx, cy, r) {
  const points = [];
  for (let k = 0; k < CIRCLE_SEGMENTS; ++k) {
    const a = (2 * Math.PI * k) / CIRCLE_SEGMENTS;
    points.push(cx + r * Math.cos(a), cy + r * Math.sin(a));
  }
  return points;
}

export const baseRadius = (spec, R) => (spec.hasFifth ? R : R * NO_FIFTH_RADIUS_RATIO);

export function markerOuterRadius(alt, R) {
  const centre = R * CIRCUIT_RADIUS_RATIO;
  if (alt === 'sharp') return centre + R * MARKER_RADIUS_RATIO + R * SHARP_TICK_LENGTH_RATIO;
  if (alt === 'doubleFlat') return centre + R * DOUBLE_FLAT_RING_RATIO;
  return centre + R * MARKER_RADIUS_RATIO;
}

export function spokeGeometry(spec, R) {
  if (!spec.spoke) return undefined;
  const start = baseRadius(spec, R);
  let end = start + R * SPOKE_LENGTH_RATIO;
  for (const m of spec.markers) {
    if (m.hour === spec.spoke.hour) end = Math.max(end, markerOuterRadius(m.alt, R) + R * SPOKE_MARKER_CLEARANCE_RATIO);
  }
  const u = markerOffset(spec.spoke.hour, 1);
  return { x1: u.x * start, y1: u.y * start, x2: u.x * end, y2: u.y * end, start, end };
}

export function sharpTickGeometry(m, centre, outward) {
  return {
    x1: centre.x + outward.x * m, y1: centre.y + outward.y * m,
    x2: centre.x + outward.x * (m + m * (4 / 3)), y2: centre.y + outward.y * (m + m * (4 / 3)),
  };
}

// Left semicircle from top (0, -r) to bottom (0, r): (-r sin t, -r cos t), t = pi k / 24.
function leftHalf(r, points) {
  for (let k = 0; k <= 24; ++k) {
    const t = (Math.PI * k) / 24;
    points.push(-r * Math.sin(t), -r * Math.cos(t));
  }
  return points;
}

export function moonFillPoints(e, r) {
  const points = leftHalf(r, []);
  const half = r * Math.abs(1 - 2 * e);
  const d = e > 0.5 ? 1 : -1;
  for (let k = 0; k <= 24; ++k) {
    const t = Math.PI - (Math.PI * k) / 24;
    points.push(d * half * Math.sin(t), -r * Math.cos(t));
  }
  return points;
}

export function neutralFillPoints(r) {
  const points = [0, -r];
  leftHalf(r, points);
  points.push(0, r);
  return points;
}

export function drawBaseDisc(g, quality, r, L) {
  if (quality === 'diminished') {
    g.poly(circlePoints(0, 0, r), true).fill({ color: WHITE });
    return;
  }
  if (quality === 'neutral') g.poly(neutralFillPoints(r), true).fill({ color: WHITE });
  else if (quality === 'minor') g.poly(moonFillPoints(FILL_CRESCENT, r), true).fill({ color: WHITE });
  else if (quality === 'major') g.poly(moonFillPoints(FILL_GIBBOUS, r), true).fill({ color: WHITE });
  g.poly(circlePoints(0, 0, r), true).stroke({ width: L, color: WHITE, join: 'round' });
}

export function drawMarkerGlyph(g, alt, m, L, centre, outward) {
  const circle = circlePoints(centre.x, centre.y, m);
  if (alt === 'flat' || alt === 'doubleFlat') g.poly(circle, true).fill({ color: WHITE });
  else g.poly(circle, true).stroke({ width: L, color: WHITE });
  if (alt === 'sharp') {
    const t = sharpTickGeometry(m, centre, outward);
    g.moveTo(t.x1, t.y1).lineTo(t.x2, t.y2).stroke({ width: L * (4 / 3), color: WHITE, cap: 'round' });
  } else if (alt === 'doubleFlat') {
    g.poly(circlePoints(centre.x, centre.y, m * 1.5), true).stroke({ width: L, color: WHITE });
  }
}

export function drawSpoke(g, spec, R, L) {
  const s = spokeGeometry(spec, R);
  if (!s) return;
  g.moveTo(s.x1, s.y1).lineTo(s.x2, s.y2).stroke({ width: L * 0.8, color: WHITE, cap: 'round' });
}

const unitOf = (x, y) => {
  const len = Math.hypot(x, y) || 1;
  return { x: x / len, y: y / len };
};

export function drawRestGlyph(g, spec, R, L) {
  drawSpoke(g, spec, R, L);
  drawBaseDisc(g, spec.quality, baseRadius(spec, R), L);
  const m = R * MARKER_RADIUS_RATIO;
  for (const marker of spec.markers) {
    const c = markerOffset(marker.hour, R * CIRCUIT_RADIUS_RATIO);
    drawMarkerGlyph(g, marker.alt, m, L, c, unitOf(c.x, c.y));
  }
}

// The active glyph as separate pieces so that the markers can circle the disc. make.container()
// and make.graphics() create the renderer's objects (PixiJS Container and Graphics).
export function buildActiveGlyph(spec, R, L, make) {
  const root = make.container();
  root.sortableChildren = true;
  const occluder = make.container();
  occluder.zIndex = 0;
  const occluderShape = make.graphics();
  occluderShape.poly(circlePoints(0, 0, baseRadius(spec, R)), true).fill({ color: WHITE });
  occluder.addChild(occluderShape);
  const disc = make.container();
  disc.zIndex = 1;
  const discShape = make.graphics();
  drawSpoke(discShape, spec, R, L);
  drawBaseDisc(discShape, spec.quality, baseRadius(spec, R), L);
  disc.addChild(discShape);
  root.addChild(occluder, disc);
  const m = R * MARKER_RADIUS_RATIO;
  const markers = spec.markers.map((marker) => {
    const rest = markerOffset(marker.hour, R * CIRCUIT_RADIUS_RATIO);
    const unit = unitOf(rest.x, rest.y);
    const container = make.container();
    container.position.set(rest.x, rest.y);
    container.zIndex = 2;
    const backdrop = make.container();
    const backdropShape = make.graphics();
    backdropShape.poly(circlePoints(0, 0, m), true).fill({ color: WHITE });
    backdrop.addChild(backdropShape);
    const ink = make.container();
    const inkShape = make.graphics();
    drawMarkerGlyph(inkShape, marker.alt, m, L, { x: 0, y: 0 }, unit);
    ink.addChild(inkShape);
    container.addChild(backdrop, ink);
    root.addChild(container);
    return { container, backdrop, ink, restX: rest.x, restY: rest.y, unitX: unit.x, unitY: unit.y };
  });
  return { root, occluder, disc, markers };
}

// Animation ------------------------------------------------------------------------------------

export function hashSigned(n) {
  let h = n | 0;
  h = Math.imul(h ^ (h >>> 16), 73244475);
  h = Math.imul(h ^ (h >>> 16), 73244475);
  h ^= h >>> 16;
  return ((h >>> 0) / 4294967295) * 2 - 1;
}

const cellHash = (row, col, k) => Math.imul(row + 1, 73856093) ^ Math.imul(col + 1, 19349663) ^ Math.imul(k, 83492791);

export function satelliteCircuitSeconds(row, col, i) {
  const h = cellHash(row, col, i + 1);
  const u = (hashSigned(h ^ 2146121005) + 1) / 2;
  return MIN_CIRCUIT_SECONDS + u * (MAX_CIRCUIT_SECONDS - MIN_CIRCUIT_SECONDS);
}

export function satelliteCircuitTransform(piece, p) {
  const q = Math.min(1, Math.max(0, p));
  const angle = 2 * Math.PI * q;
  const c = Math.cos(angle), s = Math.sin(angle);
  return { x: piece.restX * c, y: piece.restY * c, scale: 1 + 0.08 * s, inFront: s >= 0 };
}

const REST_WAYPOINT = Object.freeze({ xPx: 0, yPx: 0, scale: 1 });

export function floatWaypoint(row, col, k) {
  if (k <= 0) return REST_WAYPOINT;
  const h = cellHash(row, col, k);
  return {
    xPx: hashSigned(h ^ 1757159915) * FLOAT_BOUND_PX,
    yPx: hashSigned(h ^ 48610963) * FLOAT_BOUND_PX,
    scale: 1 - ((hashSigned(h ^ 668265261) + 1) / 2) * FLOAT_SCALE,
  };
}

export function glyphFloatTransform(row, col, t) {
  const f = Math.max(0, t) / FLOAT_WAYPOINT_SECONDS;
  const k = Math.floor(f);
  const x = f - k;
  const s = x * x * (3 - 2 * x);
  const a = floatWaypoint(row, col, k), b = floatWaypoint(row, col, k + 1);
  return { xPx: a.xPx + (b.xPx - a.xPx) * s, yPx: a.yPx + (b.yPx - a.yPx) * s, scale: a.scale + (b.scale - a.scale) * s };
}
