// The pitch-circle surface: the scale as a polygon on a circle of pitch with the note-name ring,
// the scale's title and arrows, the fifth steps and the harp strip. Drawn from the instrument's
// snapshots and note events each frame; pointer input goes out through the page's options.
import { Container, Graphics, Text } from 'pixi.js';
import { loadFonts } from '../shared/index.js';
import * as G from './geometry.js';

const MAX = G.MAX_DEGREES;
const HOVER_RATE = 16;
const DRAG_BEGIN_MS = 200;
const DRAG_BEGIN_CENTS = 5;

const mixHex = (a, b, t) => {
  const k = Math.min(1, Math.max(0, t));
  const ch = (v, s) => (v >> s) & 255;
  const m = (s) => Math.round(ch(a, s) + (ch(b, s) - ch(a, s)) * k);
  return (m(16) << 16) | (m(8) << 8) | m(0);
};

// The harp's width grows with `--mv-zirra-harp-scale` on #card.
export function harpWidth(doc = typeof document !== 'undefined' ? document : undefined) {
  const card = doc?.getElementById?.('card');
  const raw = card ? parseFloat(getComputedStyle(card).getPropertyValue('--mv-zirra-harp-scale')) : NaN;
  return G.HARP_WIDTH * (Number.isFinite(raw) && raw > 0 ? raw : 1);
}

export function createSurface(bridge, stage, options, theme, { now = () => performance.now() } = {}) {
  const harpW = options.harpWidth ?? G.HARP_WIDTH;
  const paired = !!options.pairedLayout;
  const titleY = paired ? G.PAIRED_TITLE_Y : G.TITLE_Y;

  // Per-degree and per-string state in fixed arrays.
  const cornerX = new Float32Array(MAX), cornerY = new Float32Array(MAX), cornerAngle = new Float32Array(MAX);
  const flash = new Float32Array(MAX), hover = new Float32Array(MAX);
  const keyX = new Float32Array(MAX), keyY = new Float32Array(MAX), keyBlend = new Float32Array(MAX);
  const amp = new Float32Array(G.HARP_MAX_STRINGS), phase = new Float32Array(G.HARP_MAX_STRINGS);
  const cents = new Float64Array(MAX);
  const held = new Set();

  const s = {
    theme, count: 7, tonic: null, rotation: 0, turnFrom: 0, turnTo: 0, turnT: 1, strings: G.HARP_DEFAULT_STRINGS, tonicString: 0,
    scale: 0, names: [], editing: false, showBlackKeys: false, selectedDegree: -1, selectedBlend: -1, playing: null,
    centreText: '', bassDegree: -1, bassPhase: 0, hoverX: -1, hoverY: -1, visible: true, destroyed: false, staticKey: '',
  };

  // Scene ------------------------------------------------------------------------------------
  const root = new Container();
  stage.root.addChild(root);
  const guide = new Graphics();
  const polygon = new Graphics();
  const overlay = new Graphics();
  const corners = new Graphics();
  const ringDiscs = new Graphics();
  const harpStatic = new Graphics();
  const harpLive = new Graphics();
  root.addChild(guide, polygon, overlay, corners, ringDiscs, harpStatic, harpLive);
  const font = 'Manrope Variable, Manrope, sans-serif';
  const labels = G.NOTE_NAMES.map((name) => new Text({ text: name, style: { fill: 0xffffff, fontFamily: font, fontSize: 13, fontWeight: '600' } }));
  labels.forEach((t, i) => {
    t.anchor.set(0.5);
    const p = G.pointAt(G.pitchAngle(i * 100), G.LABEL_RADIUS);
    t.position.set(p.x, p.y);
    root.addChild(t);
  });
  const title = new Text({ text: '', style: { fill: 0xffffff, fontFamily: 'DM Serif Display, serif', fontStyle: 'italic', fontSize: G.TITLE_SIZE } });
  title.anchor.set(0, 0.5);
  title.position.set(G.TITLE_LEFT, titleY);
  const chevron = new Text({ text: '⌄', style: { fill: 0xffffff, fontFamily: font, fontSize: 18 } });
  chevron.anchor.set(0, 0.62);
  const previous = new Text({ text: '‹', style: { fill: 0xffffff, fontFamily: font, fontSize: 26 } });
  const next = new Text({ text: '›', style: { fill: 0xffffff, fontFamily: font, fontSize: 26 } });
  previous.anchor.set(0.5); next.anchor.set(0.5);
  previous.position.set(G.PREVIOUS_X, titleY); next.position.set(G.NEXT_X, titleY);
  const centre = new Text({ text: '', style: { fill: 0xffffff, fontFamily: 'DM Serif Display, serif', fontStyle: 'italic', fontSize: 30 } });
  centre.anchor.set(0.5);
  centre.position.set(G.CENTRE_X, G.CENTRE_Y);
  const hub = G.hubStepCentres();
  const fifthDown = new Text({ text: '‹  5TH', style: { fill: 0xffffff, fontFamily: font, fontSize: 11, fontWeight: '700', letterSpacing: 2 } });
  const fifthUp = new Text({ text: '5TH  ›', style: { fill: 0xffffff, fontFamily: font, fontSize: 11, fontWeight: '700', letterSpacing: 2 } });
  fifthDown.anchor.set(0.5); fifthUp.anchor.set(0.5);
  fifthDown.position.set(hub.down.x, hub.down.y); fifthUp.position.set(hub.up.x, hub.up.y);
  root.addChild(title, chevron, previous, next, centre, fifthDown, fifthUp);

  let titleWidth = 0;
  const setTitle = (name) => {
    const measureText = new Text({ text: '', style: title.style });
    const measure = (t) => { measureText.text = t; return measureText.width; };
    title.text = G.fitTitle(name, G.TITLE_MAX_WIDTH, measure);
    measureText.destroy();
    titleWidth = title.width;
    chevron.position.set(G.TITLE_LEFT + titleWidth + 8, titleY);
  };

  const recolour = () => {
    const t = s.theme;
    const ink = t.ink.value;
    for (const l of labels) l.tint = ink;
    for (const x of [title, chevron, previous, next, fifthDown, fifthUp]) x.tint = ink;
    fifthDown.alpha = fifthUp.alpha = 0.55;
    guide.clear();
    const dots = 120;
    for (let i = 0; i < dots; ++i) {
      const p = G.pointAt((i / dots) * Math.PI * 2, G.GUIDE_RADIUS);
      guide.circle(p.x, p.y, 0.9);
    }
    guide.fill({ color: ink, alpha: 0.3 });
    s.staticKey = '';
  };

  const drawHarpStatic = () => {
    const key = s.strings + ':' + s.tonicString + ':' + s.count + ':' + s.theme.dark;
    if (key === s.staticKey) return;
    s.staticKey = key;
    const ink = s.theme.ink.value;
    harpStatic.clear();
    harpStatic.rect(G.CIRCLE_WIDTH, 0, 1, G.HEIGHT).fill({ color: ink, alpha: 0.12 });
    for (let i = 0; i < s.strings; ++i) {
      const y = G.harpStringY(i, s.strings);
      const tonicString = G.harpStringDegree(i, s.tonicString, s.count) === 0;
      const x0 = G.CIRCLE_WIDTH + G.HARP_ANCHOR_X;
      harpStatic.moveTo(x0, y).lineTo(G.CIRCLE_WIDTH + harpW, y).stroke({ width: 1, color: ink, alpha: tonicString ? 0.3 : 0.18 });
      harpStatic.circle(x0, y, G.HARP_ANCHOR_RADIUS * (tonicString ? 1.35 : 1)).fill({ color: ink, alpha: tonicString ? 0.45 : 0.28 });
    }
  };

  // Snapshot and events ----------------------------------------------------------------------
  const readSnapshot = () => {
    const snap = bridge.snapshot;
    const w = snap.wire;
    if (!w || typeof w !== 'object' || w.stalled) return null;
    return { w, rings: snap.rings, ringCount: snap.ringCount };
  };

  const showTonicName = () => { if (s.tonic !== null) s.centreText = G.NOTE_NAMES[s.tonic]; };

  const onEvent = (e) => {
    if (!e || typeof e !== 'object') return;
    const key = (Number(e.channel) || 0) * 128 + (Number(e.note) || 0);
    if (e.t === 'noteOn') {
      held.add(key);
      s.playing = Number.isFinite(Number(e.cents)) ? Number(e.cents) : (Number(e.note) || 0) * 100;
      s.centreText = G.degreeName(s.playing);
      for (const k of G.flashedCorners(Number(e.degree), Number(e.gap), s.count)) flash[k] = 1;
      const str = Number(e.string);
      if (Number.isInteger(str) && str >= 0 && str < G.HARP_MAX_STRINGS) { amp[str] = 1; phase[str] = 0; }
    } else if (e.t === 'noteOff') {
      held.delete(key);
      if (held.size === 0) { s.playing = null; showTonicName(); }
    }
  };
  const stopEvents = bridge.onEvent(onEvent);

  // Frame --------------------------------------------------------------------------------------
  const frame = (dt) => {
    const snap = readSnapshot();
    const w = snap ? snap.w : {};
    const rings = snap ? snap.rings : null;
    if (snap && snap.ringCount > 0) s.count = Math.min(MAX, Math.max(1, snap.ringCount));
    const n = s.count;
    if (snap) {
      const tonic = G.mod(Math.trunc(Number(w.tonic) || 0), 12);
      if (s.tonic === null) { s.tonic = tonic; s.rotation = tonic * 100; s.turnTo = s.rotation; showTonicName(); }
      else if (tonic !== s.tonic) {
        s.turnFrom = s.rotation;
        s.turnTo = s.rotation + G.tonicTurnCents(s.tonic, tonic);
        s.turnT = 0;
        s.tonic = tonic;
        if (held.size === 0) showTonicName();
      }
      s.scale = Math.trunc(Number(w.scale) || 0);
      s.strings = G.harpStringCount(w.hs);
      s.tonicString = Math.trunc(Number(w.ht) || 0);
    }
    if (s.turnT < 1) {
      s.turnT = Math.min(1, s.turnT + dt / G.TONIC_ROTATION_SECONDS);
      s.rotation = s.turnFrom + (s.turnTo - s.turnFrom) * G.easeOutCubic(s.turnT, 1);
    }
    const decay = Math.exp(-G.FLASH_DECAY_PER_SECOND * dt);
    const t = s.theme;
    const accent = (k) => t.accent(k).value;
    const handle = t.ink.value;

    // Corners and black keys.
    let wr = 0, wg = 0, wb = 0, wsum = 0;
    corners.clear();
    const p = { x: 0, y: 0 };
    for (let k = 0; k < n; ++k) {
      flash[k] *= decay;
      const disp = rings ? rings[k * 5] : 0;
      const level = rings ? rings[k * 5 + 2] : 0;
      cents[k] = rings ? rings[k * 5 + 3] : (1200 * k) / n;
      const angle = G.pitchAngle(s.rotation + cents[k]);
      cornerAngle[k] = angle;
      G.pointAt(angle, G.cornerRadius(disp), p);
      cornerX[k] = p.x; cornerY[k] = p.y;
      const near = s.hoverX >= 0 && Math.hypot(s.hoverX - p.x, s.hoverY - p.y) <= G.GRAB_RADIUS ? 1 : 0;
      hover[k] += (near * 0.35 - hover[k]) * Math.min(1, HOVER_RATE * dt);
      const weight = Math.min(1, Math.max(0, Math.max(flash[k], level)));
      if (weight > 0) {
        const c = accent(k);
        wr += ((c >> 16) & 255) * weight; wg += ((c >> 8) & 255) * weight; wb += (c & 255) * weight; wsum += weight;
      }
    }
    for (let k = 0; k < n; ++k) {
      const a = { x: cornerX[k], y: cornerY[k] };
      const b = { x: cornerX[(k + 1) % n], y: cornerY[(k + 1) % n] };
      const blend = rings ? rings[k * 5 + 1] : 0.5;
      const gapDisp = rings ? rings[k * 5 + 4] : 0;
      keyBlend[k] = blend;
      G.blackKeyPoint(a, b, blend, gapDisp, p);
      keyX[k] = p.x; keyY[k] = p.y;
    }

    // Polygon: a fan through corners and black-key points.
    let base;
    if (s.editing && s.selectedDegree >= 0) base = accent(s.selectedDegree);
    else if (s.editing && s.selectedBlend >= 0) base = accent(s.selectedBlend + 1);
    else base = mixHex(t.ground.value, 0xe8920a, 0.4);
    if (wsum > 0) base = mixHex(base, (Math.round(wr / wsum) << 16) | (Math.round(wg / wsum) << 8) | Math.round(wb / wsum), Math.min(1, wsum));
    const dim = (Number(w.clamped) || 0) > 0 ? 0.5 : 1;
    polygon.clear();
    if (n >= 2) {
      polygon.moveTo(cornerX[0], cornerY[0]);
      for (let k = 0; k < n; ++k) {
        polygon.lineTo(keyX[k], keyY[k]);
        polygon.lineTo(cornerX[(k + 1) % n], cornerY[(k + 1) % n]);
      }
      polygon.closePath();
      polygon.fill({ color: base, alpha: 0.17 * dim });
      polygon.stroke({ width: 1.6, color: base, alpha: (t.dark ? 0.9 : 0.96) * dim });
    }
    centre.tint = base;
    if (centre.text !== s.centreText) centre.text = s.centreText;

    // Drag guides and the bass string.
    overlay.clear();
    if (drag && drag.kind === 'degree' && drag.index < n) {
      const gp = G.pointAt(cornerAngle[drag.index], G.GUIDE_RADIUS);
      overlay.moveTo(cornerX[drag.index], cornerY[drag.index]).lineTo(gp.x, gp.y).stroke({ width: 1, color: accent(drag.index), alpha: 0.8 });
      overlay.circle(gp.x, gp.y, G.MARKER_RADIUS).fill({ color: accent(drag.index) });
    } else if (drag && drag.kind === 'blend' && drag.index < n) {
      const a = cents[drag.index], b = drag.index + 1 < n ? cents[drag.index + 1] : (Number(w.span) || 1200);
      const blend = rings ? rings[drag.index * 5 + 1] : 0.5;
      const gp = G.pointAt(G.pitchAngle(s.rotation + a + blend * (b - a)), G.GUIDE_RADIUS);
      overlay.circle(gp.x, gp.y, G.MARKER_RADIUS).fill({ color: accent(drag.index + 1) });
    }
    s.bassPhase += dt * G.HARP_SHAKE_HZ * Math.PI * 2;
    if (s.bassDegree >= 0 && s.bassDegree < n) {
      const k = s.bassDegree;
      const mx = (G.CENTRE_X + cornerX[k]) / 2, my = (G.CENTRE_Y + cornerY[k]) / 2;
      const dx = cornerX[k] - G.CENTRE_X, dy = cornerY[k] - G.CENTRE_Y;
      const len = Math.hypot(dx, dy) || 1;
      const off = G.HARP_SWING * Math.sin(s.bassPhase);
      overlay.moveTo(G.CENTRE_X, G.CENTRE_Y).quadraticCurveTo(mx - (dy / len) * off * 2, my + (dx / len) * off * 2, cornerX[k], cornerY[k])
        .stroke({ width: 2, color: accent(k) });
    }

    // Corners on top.
    const gm = Number(w.gm) | 0;
    for (let k = 0; k < n; ++k) {
      const level = rings ? rings[k * 5 + 2] : 0;
      const active = Math.max(flash[k], level) > 0.01;
      const selected = s.editing && s.selectedDegree === k;
      const zero = s.editing && k === 0;
      const scale = (zero ? 0.82 : selected ? 1.55 : 1) + flash[k] * 0.9 + level * 0.4 + hover[k];
      const alpha = zero ? 0.42 : active || selected ? 1 : 0.82;
      corners.circle(cornerX[k], cornerY[k], G.VERTEX_RADIUS * scale).fill({ color: active || selected ? accent(k) : handle, alpha });
      if (s.editing && s.showBlackKeys && canEditBlend(k)) {
        const lit = ((gm >>> k) & 1) === 1 || s.selectedBlend === k;
        corners.circle(keyX[k], keyY[k], G.MARKER_RADIUS).fill({ color: lit ? accent(k + 1) : handle, alpha: lit ? 1 : 0.6 });
      }
    }

    // Note-name ring: the tonic on an ink disc.
    ringDiscs.clear();
    for (let i = 0; i < 12; ++i) {
      const isTonic = i === s.tonic;
      labels[i].tint = isTonic ? t.ground.value : t.ink.value;
      labels[i].alpha = isTonic ? 1 : 0.42;
      if (isTonic) ringDiscs.circle(labels[i].x, labels[i].y, 17).fill({ color: t.ink.value });
    }

    const name = s.names[s.scale] ?? '';
    if (name !== s.titleName) { s.titleName = name; setTitle(name); }

    // Harp.
    drawHarpStatic();
    harpLive.clear();
    const hDecay = Math.exp(-G.HARP_DECAY_PER_SECOND * dt);
    for (let i = 0; i < s.strings; ++i) {
      if (amp[i] <= G.HARP_STILL) { amp[i] = 0; continue; }
      amp[i] *= hDecay;
      phase[i] += dt * G.HARP_SHAKE_HZ * Math.PI * 2;
      const y = G.harpStringY(i, s.strings);
      const x0 = G.CIRCLE_WIDTH + G.HARP_ANCHOR_X, x1 = G.CIRCLE_WIDTH + harpW;
      harpLive.moveTo(x0, y).quadraticCurveTo((x0 + x1) / 2, y + amp[i] * G.HARP_SWING * 2 * Math.sin(phase[i]), x1, y)
        .stroke({ width: 1.6, color: accent(G.harpStringDegree(i, s.tonicString, n)) });
    }
    for (let i = s.strings; i < G.HARP_MAX_STRINGS; ++i) amp[i] = 0;
  };

  const canEditBlend = (k) => (options.scaleEditor?.canEditBlend ? options.scaleEditor.canEditBlend(k) : true);

  // Pointer input ------------------------------------------------------------------------------
  const canvas = stage.app.canvas;
  let drag = null;
  const toLogical = (e) => {
    const r = canvas.getBoundingClientRect();
    const sc = stage.root.scale.x || 1;
    return { x: (e.clientX - r.left - stage.root.position.x) / sc, y: (e.clientY - r.top - stage.root.position.y) / sc, scale: sc };
  };
  const view = (pointerType, scale) => {
    const blackKeys = [];
    for (let k = 0; k < s.count; ++k) blackKeys.push({ x: keyX[k], y: keyY[k], shown: s.editing && s.showBlackKeys && canEditBlend(k) });
    const cs = [];
    for (let k = 0; k < s.count; ++k) cs.push({ x: cornerX[k], y: cornerY[k] });
    return { editing: s.editing, paired, titleWidth, count: s.count, corners: cs, blackKeys, grabRadius: G.grabRadiusFor(pointerType, scale) };
  };
  const pitchOf = (x, y) => G.pitchAtPoint(x, y, s.rotation);
  const tonicNow = () => (s.tonic === null ? 0 : s.tonic);

  const setBass = (degree) => {
    if (degree === s.bassDegree) return;
    s.bassDegree = degree;
    options.setBassDegree?.(degree);
  };

  const onDown = (e) => {
    if (e.button !== 0 && e.button !== 2) return;
    const q = toLogical(e);
    const hit = G.hitTest(q.x, q.y, view(e.pointerType, q.scale));
    if (e.button === 2) {
      if (s.editing && hit.kind === 'corner') options.scaleEditor?.removeDegree(hit.index);
      return;
    }
    const capture = () => { try { canvas.setPointerCapture(e.pointerId); } catch { /* released already */ } };
    // Any number of fingers may stroke the harp; everything else is one drag at a time.
    if (drag && hit.kind !== 'harp') return;
    const ed = options.scaleEditor;
    switch (hit.kind) {
      case 'fifthDown': options.setTonic?.(G.mod(tonicNow() + 5, 12)); return;
      case 'fifthUp': options.setTonic?.(G.mod(tonicNow() + 7, 12)); return;
      case 'previous': if (s.editing) options.openScalePicker?.(); else options.stepScale?.(-1); return;
      case 'next': if (s.editing) options.openScalePicker?.(); else options.stepScale?.(1); return;
      case 'title': options.openScalePicker?.(); return;
      case 'harp': {
        const i = G.harpStringAt(q.y, s.strings);
        harpDrags.set(e.pointerId, i);
        capture();
        options.strikeHarp?.([i]);
        return;
      }
      case 'tonicDrag':
      case 'outside':
        drag = { kind: 'tonic', id: e.pointerId, pc: G.pitchClassAtPoint(q.x, q.y) };
        capture();
        return;
      case 'blackKey':
        ed?.selectBlend(hit.index);
        ed?.auditionBlend(hit.index);
        drag = { kind: 'blend', id: e.pointerId, index: hit.index, t0: now(), begun: false, startPitch: pitchOf(q.x, q.y) };
        capture();
        return;
      case 'corner': {
        const r = canvas.getBoundingClientRect();
        ed?.selectDegree(hit.index, e.clientX - r.left, e.clientY - r.top);
        ed?.auditionDegree(hit.index);
        drag = { kind: 'degree', id: e.pointerId, index: hit.index, t0: now(), begun: false, startPitch: pitchOf(q.x, q.y) };
        capture();
        return;
      }
      case 'tonicCorner': return;
      case 'inside':
        if (s.editing) {
          const r = canvas.getBoundingClientRect();
          ed?.addDegree(pitchOf(q.x, q.y), e.clientX - r.left, e.clientY - r.top);
          return;
        }
        drag = { kind: 'bass', id: e.pointerId };
        capture();
        setBass(G.nearestCornerByAngle(q.x, q.y, cents, s.count, s.rotation));
        return;
      default:
    }
  };

  const harpDrags = new Map();
  const beginIfDue = (d, pitch) => {
    if (d.begun) return;
    const moved = Math.abs(G.mod(pitch - d.startPitch + 600, 1200) - 600);
    if (now() - d.t0 >= DRAG_BEGIN_MS || moved > DRAG_BEGIN_CENTS) {
      d.begun = true;
      if (d.kind === 'degree') options.scaleEditor?.beginDegreeMove(); else options.scaleEditor?.beginBlendMove();
    }
  };

  const onMove = (e) => {
    const q = toLogical(e);
    if (e.pointerType === 'mouse') { s.hoverX = q.x; s.hoverY = q.y; }
    if (harpDrags.has(e.pointerId)) {
      const last = harpDrags.get(e.pointerId);
      const i = G.harpStringAt(q.y, s.strings);
      if (i !== last) {
        harpDrags.set(e.pointerId, i);
        options.strikeHarp?.(G.stringsCrossed(last, i));
      }
      return;
    }
    if (!drag) { updateCursor(q, e.pointerType); return; }
    if (drag.id !== e.pointerId) return;
    if (drag.kind === 'tonic') {
      const pc = G.pitchClassAtPoint(q.x, q.y);
      if (pc !== drag.pc) { drag.pc = pc; options.setTonic?.(pc); }
    } else if (drag.kind === 'bass') {
      if (G.isInsideCircle(q.x, q.y)) setBass(G.nearestCornerByAngle(q.x, q.y, cents, s.count, s.rotation));
    } else if (drag.kind === 'degree') {
      const pitch = pitchOf(q.x, q.y);
      beginIfDue(drag, pitch);
      const octave = Math.floor(cents[drag.index] / 1200) * 1200;
      const index = options.scaleEditor?.moveDegree(drag.index, pitch + octave, e.clientX, e.clientY);
      if (Number.isInteger(index) && index >= 0) drag.index = index;
      options.scaleEditor?.auditionDegree(drag.index);
    } else if (drag.kind === 'blend') {
      beginIfDue(drag, pitchOf(q.x, q.y));
      const k = drag.index, n = s.count;
      const f = G.blendFraction(q, { x: cornerX[k], y: cornerY[k] }, { x: cornerX[(k + 1) % n], y: cornerY[(k + 1) % n] });
      options.setBlend?.(s.scale, k, f);
      options.scaleEditor?.auditionBlend(k);
    }
  };

  const endPointer = (e) => {
    if (harpDrags.has(e.pointerId)) { harpDrags.delete(e.pointerId); return; }
    if (!drag || drag.id !== e.pointerId) return;
    const d = drag;
    drag = null;
    if (d.kind === 'bass') setBass(-1);
    else if (d.kind === 'degree' || d.kind === 'blend') {
      if (d.begun) { if (d.kind === 'degree') options.scaleEditor?.endDegreeMove(); else options.scaleEditor?.endBlendMove(); }
      options.scaleEditor?.auditionDegree(-1);
    }
  };
  const onLeave = (e) => { if (e.pointerType === 'mouse') { s.hoverX = -1; s.hoverY = -1; } };
  const updateCursor = (q, pointerType) => {
    if (pointerType !== 'mouse') return;
    let cursor = 'default';
    if (s.editing) {
      const hit = G.hitTest(q.x, q.y, view(pointerType, q.scale));
      cursor = hit.kind === 'corner' || hit.kind === 'blackKey' ? 'grab' : hit.kind === 'tonicCorner' ? 'default'
        : hit.kind === 'inside' ? 'crosshair' : hit.kind === 'outside' ? 'pointer' : hit.kind === 'harp' || hit.kind === 'title' ? 'pointer' : 'default';
    } else {
      const hit = G.hitTest(q.x, q.y, view(pointerType, q.scale));
      cursor = hit.kind === 'inside' ? 'default' : 'pointer';
    }
    if (drag && drag.kind !== 'bass') cursor = 'grabbing';
    canvas.style.cursor = cursor;
  };
  // A pointer the page loses (cancel, lost capture, hidden page) ends what it was holding.
  const releaseAll = () => {
    harpDrags.clear();
    if (drag) endPointer({ pointerId: drag.id });
    setBass(-1);
  };
  const onHidden = () => { if (document.visibilityState === 'hidden') releaseAll(); };
  const onContext = (e) => e.preventDefault();
  const listeners = [
    [canvas, 'pointerdown', onDown], [canvas, 'pointermove', onMove], [canvas, 'pointerup', endPointer],
    [canvas, 'pointercancel', endPointer], [canvas, 'lostpointercapture', endPointer], [canvas, 'pointerleave', onLeave],
    [canvas, 'contextmenu', onContext], [document, 'visibilitychange', onHidden], [window, 'blur', releaseAll],
  ];
  for (const [target, type, fn] of listeners) target.addEventListener(type, fn);

  recolour();

  const control = {
    frame,
    setScaleNames(names) { s.names = Array.isArray(names) ? names.map((x) => String(x ?? '')) : []; s.titleName = undefined; },
    setSelectedDegree(k) { s.selectedDegree = Number.isInteger(k) ? k : -1; if (s.selectedDegree >= 0) s.selectedBlend = -1; },
    setSelectedBlend(g) { s.selectedBlend = Number.isInteger(g) ? g : -1; if (s.selectedBlend >= 0) s.selectedDegree = -1; },
    setPlayingPitch(c) { s.playing = c; s.centreText = c === null || c === undefined ? (s.tonic === null ? '' : G.NOTE_NAMES[s.tonic]) : G.degreeName(c); },
    setEditMode(on) {
      s.editing = !!on;
      if (s.editing) { if (s.selectedDegree < 0 && s.selectedBlend < 0) s.selectedDegree = 0; releaseAll(); return; }
      options.scaleEditor?.auditionDegree(-1);
      if (drag) endPointer({ pointerId: drag.id });
      s.selectedDegree = -1; s.selectedBlend = -1; s.showBlackKeys = false;
    },
    setShowBlackKeys(on) { s.showBlackKeys = !!on; },
    setTheme(th) { if (th) { s.theme = th; recolour(); } },
    setVisible(on) { s.visible = !!on; if (!on) releaseAll(); },
    layout() { stage.layout(); },
    resize() {},
    // What the surface shows now, for checks from outside (browser tests, the console).
    state: () => ({
      scale: s.scale, tonic: s.tonic, rotation: s.rotation, count: s.count, strings: s.strings, tonicString: s.tonicString,
      editing: s.editing, selectedDegree: s.selectedDegree, bassDegree: s.bassDegree, centreText: s.centreText, title: title.text,
      heldNotes: held.size, cents: Array.from(cents.slice(0, s.count)), amplitudes: Array.from(amp.slice(0, s.strings)),
      flashes: Array.from(flash.slice(0, s.count)), corners: view('mouse', 1).corners,
      blends: Array.from(keyBlend.slice(0, s.count)), blackKeys: view('mouse', 1).blackKeys,
    }),
    destroy() {
      if (s.destroyed) return;
      releaseAll();
      s.destroyed = true;
      stopEvents();
      for (const [target, type, fn] of listeners) target.removeEventListener(type, fn);
      root.destroy({ children: true });
    },
  };
  return control;
}

// The surface as the shared page frame takes it: the frame makes the stage and the frame loop.
export function zirraSurface(optionsRef, onReady, onFailed) {
  const width = G.CIRCLE_WIDTH + harpWidth();
  return {
    width, height: G.HEIGHT, fit: 'contain',
    async create(stage, ctx) {
      try { return await start(stage, ctx); } catch (e) { onFailed?.(e); throw e; }
    },
  };
  async function start(stage, ctx) {
    {
      await loadFonts();
      const options = Object.assign(optionsRef.current, { harpWidth: width - G.CIRCLE_WIDTH });
      const control = createSurface(ctx.bridge, stage, options, ctx.theme);
      onReady?.(control);
      return control;
    }
  }
}
