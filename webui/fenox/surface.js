// FENOX's play surface: every finger or mouse pointer is one voice. Touches leave as gesture
// batches at once; the voices are drawn from the instrument's snapshots (dots, trails, bands,
// pulse rings and the strings between them), with the note grid and a hover preview.
import { Container, Graphics, Text, TextStyle } from 'pixi.js';
import { dialogOpen, linkState, loadFonts } from '../shared/index.js';
import { attachGestures } from './gestures.js';
import { SlotAllocator, SpringArray } from './motion.js';
import { isBlackKey, noteLetter, noteName, padSettings, touchPitch, xForPitch } from './pitch.js';

export const INITIAL_WIDTH = 640;
export const INITIAL_HEIGHT = 400;
export const MAX_VOICES = 15;
export const DOT_RADIUS = 26;
export const TRAIL_FRAMES = 15;
export const TRAIL_HALF_DIAGONAL = 26 * 0.42;
export const PULSE_SECONDS = 1;
export const BAND_ALPHA_PRESS = 0.5;
export const BAND_ALPHA_HELD = 0.3;
export const BAND_SETTLE_SECONDS = 0.2;
export const STRING_SWING = 6;
export const STRING_SHAKE_HZ = 13;

const STRIDE = 7;
const DISPLAY_FONT = "'DM Serif Display', Georgia, serif";
const TEXT_FONT = "'Manrope Variable', 'Manrope', system-ui, sans-serif";

// A cubic between two points whose inner control points swing sideways, like a plucked string.
function drawString(g, x1, y1, x2, y2, phase, color) {
  const dx = x2 - x1, dy = y2 - y1;
  const len = Math.hypot(dx, dy) || 1;
  const nx = -dy / len, ny = dx / len;
  const swing = STRING_SWING * Math.sin(2 * Math.PI * phase);
  const a = swing, b = -0.7 * swing;
  g.moveTo(x1, y1).bezierCurveTo(
    x1 + dx / 3 + nx * a, y1 + dy / 3 + ny * a,
    x1 + (2 * dx) / 3 + nx * b, y1 + (2 * dy) / 3 + ny * b,
    x2, y2,
  ).stroke({ width: 1.5, color, alpha: 0.85 });
}

function diamond() {
  return new Graphics().poly([0, -1, 1, 0, 0, 1, -1, 0]).fill({ color: 0xffffff });
}

// Display-slot state kept in fixed arrays: created once, reused for every voice.
function makeSlot(layers) {
  const band = new Graphics();
  // Drawn in the theme's colours by applyTheme: a ground-filled disc with an accent ring, so the
  // accent texts read on it and the trail shows only where the finger has been.
  const dot = new Graphics();
  const letter = new Text({ text: '', style: new TextStyle({ fontFamily: DISPLAY_FONT, fontStyle: 'italic', fontSize: 17, fill: 0xffffff }), resolution: 2 });
  letter.anchor.set(0.5, 0.5);
  const value = new Text({ text: '', style: new TextStyle({ fontFamily: TEXT_FONT, fontSize: 10, fill: 0xffffff }), resolution: 2 });
  value.anchor.set(0.5, 0.5);
  value.alpha = 0.85;
  const trail = [];
  for (let i = 0; i < TRAIL_FRAMES; ++i) {
    const d = diamond();
    d.visible = false;
    layers.trails.addChild(d);
    trail.push(d);
  }
  layers.bands.addChild(band);
  layers.dots.addChild(dot, letter, value);
  band.visible = dot.visible = letter.visible = value.visible = false;
  return {
    band, dot, letter, value, trail,
    trailX: new Float32Array(TRAIL_FRAMES), trailY: new Float32Array(TRAIL_FRAMES), trailAge: new Float32Array(TRAIL_FRAMES).fill(TRAIL_FRAMES),
    trailHead: 0, pulse: 0, bandAlpha: BAND_ALPHA_PRESS, x: 0, y: 0, touching: false, letterText: '', valueText: '',
  };
}

export async function createSurface(stage, { bridge, sendGestures, axes, theme: initialTheme }) {
  await loadFonts();
  const canvas = stage.app.canvas;
  const root = stage.root;
  const layers = {};
  for (const name of ['grid', 'labels', 'bands', 'strings', 'trails', 'pulses', 'dots']) {
    layers[name] = new Container();
    root.addChild(layers[name]);
  }
  const gridLines = new Graphics();
  layers.grid.addChild(gridLines);
  const strings = new Graphics();
  layers.strings.addChild(strings);
  const pulses = new Graphics();
  layers.pulses.addChild(pulses);
  const hoverMarker = new Graphics();
  const hoverLabel = new Text({ text: '', style: new TextStyle({ fontFamily: TEXT_FONT, fontSize: 13, fontWeight: '600', fill: 0xffffff }), resolution: 2 });
  hoverLabel.alpha = 0.6;
  hoverLabel.anchor.set(0, 0.5);
  hoverMarker.visible = hoverLabel.visible = false;
  layers.dots.addChild(hoverMarker, hoverLabel);

  const slots = [];
  for (let i = 0; i < MAX_VOICES; ++i) slots.push(makeSlot(layers));
  const springs = new SpringArray(MAX_VOICES, 190, 0.6);
  const allocator = new SlotAllocator(MAX_VOICES);
  const velocityByChannel = new Float32Array(17).fill(-1);
  let theme = initialTheme;
  let size = { ...stage.size };
  let gridKey = '';
  let stringPhase = 0;
  let hover = null;
  let soundingKey = '';
  let soundingNames = [];
  let onSoundingNotes = null;
  const order = [];
  const angles = new Float32Array(MAX_VOICES);
  const pitches = [];

  const gestures = attachGestures({ element: canvas, send: sendGestures });

  const offEvent = bridge.onEvent((e) => {
    if (e && e.t === 'noteOn') {
      const ch = Number(e.channel) | 0;
      if (ch >= 1 && ch <= 16) velocityByChannel[ch] = (Number(e.velocity) || 0) / 127;
    }
  });

  const onHover = (e) => {
    if (e.buttons) return;
    const r = canvas.getBoundingClientRect();
    hover = { x: Math.min(1, Math.max(0, (e.clientX - r.left) / (r.width || 1))), y: Math.min(1, Math.max(0, (e.clientY - r.top) / (r.height || 1))) };
  };
  const clearHover = () => { hover = null; };
  canvas.addEventListener('pointermove', onHover);
  canvas.addEventListener('pointerleave', clearHover);
  canvas.addEventListener('pointerdown', clearHover);

  const ink = () => theme.ink.value;

  function layoutBands() {
    for (const s of slots) s.band.clear().rect(-DOT_RADIUS, 0, 2 * DOT_RADIUS, size.height).fill({ color: 0xffffff });
  }

  function applyTheme() {
    slots.forEach((s, i) => {
      const c = theme.accent(i).value;
      s.band.tint = s.letter.tint = s.value.tint = c;
      s.dot.clear().circle(0, 0, DOT_RADIUS).fill({ color: theme.ground.value, alpha: 0.9 })
        .circle(0, 0, DOT_RADIUS).fill({ color: c, alpha: 0.14 })
        .circle(0, 0, DOT_RADIUS).stroke({ width: 2, color: c, alpha: 1 });
      for (const d of s.trail) d.tint = c;
    });
    hoverMarker.clear().circle(0, 0, 5.5).stroke({ width: 1, color: 0xffffff }).circle(0, 0, 1.5).fill({ color: 0xffffff });
    hoverMarker.tint = hoverLabel.tint = ink();
    hoverMarker.alpha = 0.58;
    gridKey = '';
  }

  function drawGrid() {
    const { baseNote: base, span, whiteKeysOnly } = axes;
    const key = [base, span, whiteKeysOnly, size.width, size.height].join('|');
    if (key === gridKey) return;
    gridKey = key;
    gridLines.clear();
    for (const t of layers.labels.removeChildren()) t.destroy();
    const w = size.width;
    for (let n = Math.floor(base); n <= Math.ceil(base + span); ++n) {
      if (whiteKeysOnly && isBlackKey(n)) continue;
      const x = xForPitch(n, base, span) * w;
      if (x < 0 || x > w) continue;
      const isC = ((n % 12) + 12) % 12 === 0;
      gridLines.moveTo(x, 20).lineTo(x, size.height).stroke({ width: isC ? 1 : 0.5, color: ink(), alpha: isC ? 0.24 : 0.12 });
      const label = new Text({ text: isC ? noteName(n) : noteLetter(n), style: new TextStyle({ fontFamily: TEXT_FONT, fontSize: 9, fill: ink() }), resolution: 2 });
      label.anchor.set(0.5, 0);
      label.position.set(Math.min(w - 8, Math.max(8, x)), 4);
      label.alpha = isC ? 0.48 : 0.3;
      layers.labels.addChild(label);
    }
  }

  function resetSlot(i) {
    const s = slots[i];
    springs.reset(i, 0);
    s.trailAge.fill(TRAIL_FRAMES);
    s.pulse = 0;
    s.bandAlpha = BAND_ALPHA_PRESS;
  }

  function setText(t, slot, field, text) {
    if (slot[field] === text) return;
    slot[field] = text;
    t.text = text;
  }

  function frame(dt) {
    if (gestures.activeCount > 0) {
      // A dialog over the surface or a lost link ends the fingers that are down.
      if (linkState() === 'lost' || dialogOpen()) gestures.cancelAll();
    }
    drawGrid();
    const snap = bridge.snapshot;
    const n = Math.min(snap.elementCount, MAX_VOICES);
    const e = snap.elements;
    const { width: w, height: h } = size;
    const { baseNote: base, span } = axes;
    stringPhase += dt * STRING_SHAKE_HZ;
    for (const s of slots) {
      for (let k = 0; k < TRAIL_FRAMES; ++k) if (s.trailAge[k] < TRAIL_FRAMES) s.trailAge[k] += 1;
    }
    allocator.beginFrame();
    order.length = 0;
    pitches.length = 0;
    for (let i = 0; i < n; ++i) {
      const o = i * STRIDE;
      const id = e[o], y = e[o + 2], pitch = e[o + 3], yValue = e[o + 4];
      const flags = e[o + 5] | 0;
      const channel = flags & 31, touching = (flags & 32) !== 0;
      const { slot, isNew } = allocator.acquire(id);
      if (slot < 0) continue;
      const s = slots[slot];
      if (isNew) resetSlot(slot);
      if (channel >= 1 && channel <= 16 && velocityByChannel[channel] >= 0) {
        springs.impulse(slot, velocityByChannel[channel] * 16);
        velocityByChannel[channel] = -1;
      }
      springs.setTarget(slot, 1);
      s.x = xForPitch(pitch, base, span) * w;
      s.y = y * h;
      s.touching = touching;
      s.bandAlpha = Math.max(BAND_ALPHA_HELD, s.bandAlpha - ((BAND_ALPHA_PRESS - BAND_ALPHA_HELD) / BAND_SETTLE_SECONDS) * dt);
      s.band.x = s.x;
      s.band.alpha = touching ? s.bandAlpha : 0.6 * s.bandAlpha;
      s.dot.position.set(s.x, s.y);
      s.dot.alpha = touching ? 1 : 0.35;
      if (touching) {
        s.trailHead = (s.trailHead + 1) % TRAIL_FRAMES;
        s.trailX[s.trailHead] = s.x;
        s.trailY[s.trailHead] = s.y;
        s.trailAge[s.trailHead] = 0;
        s.pulse = (s.pulse + dt / PULSE_SECONDS) % 1;
      }
      setText(s.letter, s, 'letterText', noteLetter(pitch));
      setText(s.value, s, 'valueText', String(Math.round(yValue * 127)));
      s.letter.position.set(s.x, s.y - 4);
      s.value.position.set(s.x, s.y + 11);
      order.push(slot);
      pitches.push(Math.round(pitch));
    }
    pitches.sort((a, b) => a - b);
    const key = pitches.join(',');
    if (key !== soundingKey) {
      soundingKey = key;
      soundingNames = pitches.map(noteName);
      onSoundingNotes?.(soundingNames);
    }
    allocator.releaseUnclaimed((slot) => springs.setTarget(slot, 0));
    for (let i = 0; i < MAX_VOICES; ++i) if (allocator.idAt(i) === -1) springs.setTarget(i, 0);
    springs.step(dt);

    pulses.clear();
    for (let i = 0; i < MAX_VOICES; ++i) {
      const s = slots[i];
      const v = springs.values[i];
      const empty = allocator.idAt(i) === -1;
      const shown = !(empty && v < 0.01);
      s.band.visible = s.dot.visible = s.letter.visible = s.value.visible = shown;
      s.dot.scale.set(Math.max(0, v));
      const ts = Math.max(0, Math.min(1, v));
      s.letter.scale.set(ts);
      s.value.scale.set(ts);
      for (let k = 0; k < TRAIL_FRAMES; ++k) {
        const d = s.trail[k];
        const a = s.trailAge[k];
        d.visible = a < TRAIL_FRAMES;
        if (!d.visible) continue;
        const f = 1 - a / TRAIL_FRAMES;
        d.position.set(s.trailX[k], s.trailY[k]);
        d.scale.set(f * TRAIL_HALF_DIAGONAL);
        d.alpha = f;
      }
      if (!empty && s.touching) {
        pulses.circle(s.x, s.y, DOT_RADIUS * Math.max(0, v) * (1 + s.pulse)).stroke({ width: 1, color: theme.accent(i).value, alpha: 1 - s.pulse });
      }
    }

    strings.clear();
    if (order.length === 1) {
      const i = order[0];
      drawString(strings, slots[i].x, 0, slots[i].x, h, stringPhase + i * 0.37, theme.accent(i).value);
    } else if (order.length >= 2) {
      let cx = 0, cy = 0;
      for (const i of order) { cx += slots[i].x; cy += slots[i].y; }
      cx /= order.length; cy /= order.length;
      for (const i of order) angles[i] = Math.atan2(slots[i].y - cy, slots[i].x - cx);
      order.sort((a, b) => angles[a] - angles[b]);
      const pairs = order.length === 2 ? 1 : order.length;
      for (let k = 0; k < pairs; ++k) {
        const a = slots[order[k]], b = slots[order[(k + 1) % order.length]];
        drawString(strings, a.x, a.y, b.x, b.y, stringPhase + order[k] * 0.37, theme.accent(order[k]).value);
      }
    }

    if (hover) {
      // The note a touch here would start, by the instrument's own reading of the settings.
      const settings = padSettings({ baseNote: axes.baseNote, span: axes.span, snapAmount: Math.round(axes.snapAmount * 100), whiteKeys: axes.whiteKeysOnly });
      const shown = noteName(touchPitch(hover.x, settings).note);
      const hx = hover.x * w, hy = hover.y * h;
      hoverMarker.position.set(hx, hy);
      if (hoverLabel.text !== shown) hoverLabel.text = shown;
      hoverLabel.position.set(hx + (hx > w - 55 ? -36 : 12), hy + (hy < 18 ? 18 : -10));
      hoverMarker.visible = hoverLabel.visible = true;
    } else {
      hoverMarker.visible = hoverLabel.visible = false;
    }
  }

  applyTheme();
  layoutBands();
  stage.detector?.start();

  return {
    gestures,
    frame,
    resize(next) {
      size = { ...next };
      layoutBands();
    },
    setTheme(next) {
      theme = next;
      applyTheme();
    },
    setVisible(shown) { if (!shown) gestures.cancelAll(); },
    setOnSoundingNotes(fn) {
      onSoundingNotes = fn;
      fn?.(soundingNames);
    },
    destroy() {
      gestures.destroy();
      offEvent();
      canvas.removeEventListener('pointermove', onHover);
      canvas.removeEventListener('pointerleave', clearHover);
      canvas.removeEventListener('pointerdown', clearHover);
    },
  };
}
