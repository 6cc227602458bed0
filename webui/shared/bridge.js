// The one way product code reaches the processor, in the editor's web view and on a paired
// phone alike: snapshot decoding, event forwarding, native functions, console forwarding,
// parameter wrappers over JUCE's relay states, and small shared page services.
import { getNativeFunction, getSliderState, getToggleState, getComboBoxState } from './juce.js';

export const SNAPSHOT_EVENT = 'snapshot';
export const SIM_EVENT = 'simEvent';
export const ELEMENT_STRIDE = 7;
export const PARTICLE_STRIDE = 4;
export const BAR_STRIDE = 1;
export const RING_STRIDE = 5;
// DRAVLEN's bar values are bytes.
export const BAR_SCALE = 255;

const juceGlobal = () => (typeof window !== 'undefined' ? window.__JUCE__ : undefined);
const initData = () => juceGlobal()?.initialisationData;

export function initValue(key, fallback) {
  const data = initData();
  if (!data || !(key in data) || data[key] === undefined) return fallback;
  const v = data[key];
  if (Array.isArray(v)) return v[0] === undefined ? fallback : v[0];
  return v;
}

export function hasNativeIntegration() {
  const p = initData()?.__juce__platform;
  return Array.isArray(p) && p.length > 0;
}

export function isPairedDevice() {
  const p = initData()?.__juce__platform;
  return Array.isArray(p) && p[0] === 'paired';
}

export function isDeclared(name) {
  const f = initData()?.__juce__functions;
  return Array.isArray(f) && f.includes(name);
}

export function colour(text) {
  const t = String(text).trim().toLowerCase();
  if (!/^#[0-9a-f]{6}$/.test(t)) throw new Error('colour: expected #rrggbb, got "' + text + '"');
  return { hex: t, value: parseInt(t.slice(1), 16) };
}

// Standard Base64 straight into the bytes of a float array, at most maxBytes of them.
const B64 = new Int16Array(128).fill(-1);
for (let i = 0; i < 64; ++i) B64['ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'.charCodeAt(i)] = i;

export function decodeBase64Into(text, bytes, maxBytes) {
  let acc = 0, bits = 0, n = 0;
  const limit = Math.min(maxBytes, bytes.length);
  for (let i = 0; i < text.length && n < limit; ++i) {
    const c = text.charCodeAt(i);
    const v = c < 128 ? B64[c] : -1;
    if (v < 0) {
      if (c === 61) break; // '=' ends the data
      continue;
    }
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes[n++] = (acc >> bits) & 0xff;
    }
  }
  return n;
}

function makeKind(max, stride) {
  const data = new Float32Array(Math.max(0, max) * stride);
  return { data, bytes: new Uint8Array(data.buffer), max: Math.max(0, max), stride };
}

export class SnapshotBuffer {
  constructor({ maxElements = 64, maxParticles = 256, maxBars = 0, maxRings = 0 } = {}) {
    this.kinds = {
      e: makeKind(maxElements, ELEMENT_STRIDE),
      p: makeKind(maxParticles, PARTICLE_STRIDE),
      b: makeKind(maxBars, BAR_STRIDE),
      r: makeKind(maxRings, RING_STRIDE),
    };
    this.previousSeq = undefined;
    this.snapshot = {
      seq: 0, ppq: 0, bpm: 0, playing: false, heldNotes: 0, rxNoteChannels: 0, sustainDown: false,
      encoding: 'none',
      elements: this.kinds.e.data, elementCount: 0,
      particles: this.kinds.p.data, particleCount: 0,
      bars: this.kinds.b.data, barCount: 0,
      rings: this.kinds.r.data, ringCount: 0,
      wire: undefined, skipped: 0,
    };
  }

  decode(wire) {
    const s = this.snapshot;
    const w = wire && typeof wire === 'object' ? wire : {};
    s.seq = Number(w.seq) || 0;
    s.ppq = Number(w.ppq) || 0;
    s.bpm = Number(w.bpm) || 0;
    s.playing = !!w.playing;
    s.heldNotes = w.held === undefined ? 0 : Number(w.held) || 0;
    s.rxNoteChannels = w.rxch === undefined ? 0 : Number(w.rxch) || 0;
    s.sustainDown = w.sus === undefined ? false : !!w.sus;
    s.encoding = w.enc === undefined ? 'json' : String(w.enc);
    s.wire = wire;
    s.skipped = this.previousSeq === undefined ? 0 : Math.max(0, s.seq - this.previousSeq - 1);
    this.previousSeq = s.seq;
    s.elementCount = this.fill(w, 'e', 'en');
    s.particleCount = this.fill(w, 'p', 'pn');
    s.barCount = this.fill(w, 'b', 'bn');
    s.ringCount = this.fill(w, 'r', 'rn');
    return s;
  }

  fill(w, dataKey, countKey) {
    const kind = this.kinds[dataKey];
    const src = w[dataKey];
    if (src === undefined || src === null || this.snapshot.encoding === 'none') return 0;
    const wanted = Math.floor(Number(w[countKey]) || 0);
    const n = Math.max(0, Math.min(kind.max, wanted));
    if (n === 0) return 0;
    if (typeof src === 'string') {
      decodeBase64Into(src, kind.bytes, n * kind.stride * 4);
      return n;
    }
    if (!Array.isArray(src)) return 0;
    const count = Math.min(n * kind.stride, src.length);
    for (let i = 0; i < count; ++i) kind.data[i] = Number(src[i]);
    return Math.floor(count / kind.stride);
  }

  element(index, cursor = new ElementCursor()) {
    cursor.read(this.kinds.e.data, index);
    return cursor;
  }
}

export class ElementCursor {
  constructor() { this.id = 0; this.x = 0; this.y = 0; this.vx = 0; this.vy = 0; this.rotation = 0; this.size = 0; }
  read(data, index) {
    const o = index * ELEMENT_STRIDE;
    const at = (k) => (o + k < data.length && index >= 0 ? data[o + k] : 0);
    this.id = at(0); this.x = at(1); this.y = at(2); this.vx = at(3); this.vy = at(4); this.rotation = at(5); this.size = at(6);
    return this;
  }
}

export function toLogText(value) {
  try {
    if (typeof value === 'string') return value;
    if (value instanceof Error) return value.name + ': ' + value.message;
    const json = JSON.stringify(value);
    return json === undefined ? String(value) : json;
  } catch {
    return Object.prototype.toString.call(value);
  }
}

const LEVELS = ['log', 'info', 'warn', 'error'];

function startConsoleForwarding(logToHost) {
  const send = (level, text) => {
    if (!logToHost) return;
    try {
      const p = logToHost(level, text);
      if (p && typeof p.catch === 'function') p.catch(() => {});
    } catch { /* the page must never suffer for its log */ }
  };
  const saved = {};
  for (const level of LEVELS) {
    const previous = console[level];
    saved[level] = previous;
    console[level] = (...args) => {
      previous.apply(console, args);
      send(level, args.map(toLogText).join(' '));
    };
  }
  const onError = (e) => send('error', 'uncaught: ' + e.message + ' (' + e.filename + ':' + e.lineno + ':' + e.colno + ')');
  const onRejection = (e) => send('error', 'unhandled rejection: ' + toLogText(e.reason));
  window.addEventListener('error', onError);
  window.addEventListener('unhandledrejection', onRejection);
  return () => {
    for (const level of LEVELS) console[level] = saved[level];
    window.removeEventListener('error', onError);
    window.removeEventListener('unhandledrejection', onRejection);
  };
}

export class Bridge {
  constructor(options = {}) {
    this.options = options;
    this.buffer = new SnapshotBuffer(options);
    this.snapshot = this.buffer.snapshot;
    this.backend = options.backend !== undefined ? options.backend : juceGlobal()?.backend;
    this.native = hasNativeIntegration();
    this.paired = isPairedDevice();
    this.snapshotListeners = new Set();
    this.eventListeners = new Set();
    this.disposed = false;
    this.stopConsole = null;
    if (options.captureConsole !== false) {
      const logToHost = isDeclared('logToHost') ? getNativeFunction('logToHost') : undefined;
      this.stopConsole = startConsoleForwarding(logToHost);
    }
    this.tokens = [];
    if (this.backend) {
      this.tokens.push(this.backend.addEventListener(SNAPSHOT_EVENT, (wire) => {
        if (this.disposed) return;
        this.buffer.decode(wire);
        for (const fn of [...this.snapshotListeners]) fn(this.snapshot);
      }));
      this.tokens.push(this.backend.addEventListener(SIM_EVENT, (payload) => {
        if (this.disposed) return;
        for (const fn of [...this.eventListeners]) fn(payload);
      }));
    }
  }

  onSnapshot(fn) { this.snapshotListeners.add(fn); return () => this.snapshotListeners.delete(fn); }
  onEvent(fn) { this.eventListeners.add(fn); return () => this.eventListeners.delete(fn); }

  nativeFunction(name) {
    const local = this.options.functions?.[name];
    if (typeof local === 'function') return async (...args) => local(...args);
    if (!isDeclared(name)) return async () => undefined;
    return getNativeFunction(name);
  }

  dispose() {
    // JUCE's removeEventListener does not remove; the disposed flag silences our listeners.
    this.disposed = true;
    for (const token of this.tokens) {
      try { this.backend.removeEventListener(token); } catch { /* nothing to undo */ }
    }
    this.tokens = [];
    if (this.stopConsole) this.stopConsole();
    this.stopConsole = null;
    this.snapshotListeners.clear();
    this.eventListeners.clear();
  }
}

export function connect(options) {
  return new Bridge(options);
}

// Parameter wrappers ---------------------------------------------------------------------------

function watchHostValue(state, target) {
  target.hasHostValue = false;
  state.valueChangedEvent.addListener(() => { target.hasHostValue = true; });
}

const subscribe = (list, fn) => {
  const id = list.addListener(() => fn());
  return () => list.removeListener(id);
};

export class SliderParameter {
  constructor(name, state = getSliderState(name)) {
    this.name = name;
    this.state = state;
    watchHostValue(state, this);
  }
  valueOr(fallback) { return this.hasHostValue ? this.state.getScaledValue() : fallback; }
  get value() { return this.state.getScaledValue(); }
  get normalised() { return this.state.getNormalisedValue(); }
  get properties() { return this.state.properties; }
  setNormalised(n) { this.state.setNormalisedValue(n); }
  setNormalisedGesture(n) {
    this.state.sliderDragStarted();
    this.state.setNormalisedValue(n);
    this.state.sliderDragEnded();
  }
  setValue(v) {
    const { start = 0, end = 1, skew = 1 } = this.state.properties;
    const span = end - start;
    if (span === 0) { this.state.setNormalisedValue(0); return; }
    const u = Math.min(1, Math.max(0, (v - start) / span));
    this.state.setNormalisedValue(Math.pow(u, skew));
  }
  beginGesture() { this.state.sliderDragStarted(); }
  endGesture() { this.state.sliderDragEnded(); }
  onChange(fn) { return subscribe(this.state.valueChangedEvent, fn); }
  onPropertiesChange(fn) { return subscribe(this.state.propertiesChangedEvent, fn); }
}

export class ToggleParameter {
  constructor(name, state = getToggleState(name)) {
    this.name = name;
    this.state = state;
    watchHostValue(state, this);
  }
  valueOr(fallback) { return this.hasHostValue ? !!this.state.getValue() : fallback; }
  get value() { return !!this.state.getValue(); }
  setValue(b) { this.state.setValue(!!b); }
  toggle() { this.state.setValue(!this.state.getValue()); }
  onChange(fn) { return subscribe(this.state.valueChangedEvent, fn); }
}

export class IndexParameter {
  constructor(name, state = getSliderState(name)) {
    this.name = name;
    this.state = state;
    watchHostValue(state, this);
  }
  get index() { return Math.round(this.state.getScaledValue()); }
  indexOr(fallback) { return this.hasHostValue ? this.index : fallback; }
  onChange(fn) { return subscribe(this.state.valueChangedEvent, fn); }
}

export class ChoiceParameter {
  constructor(name, state = getComboBoxState(name)) {
    this.name = name;
    this.state = state;
    watchHostValue(state, this);
  }
  get index() { return this.state.getChoiceIndex(); }
  indexOr(fallback) { return this.hasHostValue ? this.index : fallback; }
  get choices() { return this.state.properties.choices || []; }
  get label() { const c = this.choices[this.index]; return c === undefined ? '' : String(c); }
  setIndex(i) { this.state.setChoiceIndex(i); }
  onChange(fn) { return subscribe(this.state.valueChangedEvent, fn); }
}

// The plug-in's Linux web view hands each message to the plug-in with its length counted in
// characters but its UTF-8 bytes sent, so a message holding any non-ASCII character arrives cut
// short and is dropped (a native call then never settles). Messages are JSON text, whose strings
// read the same with \u escapes.
export function asciiJsonText(text) {
  return String(text).replace(/[\u0080-\uffff]/g, (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
}

export function installAsciiMessages(juce = juceGlobal()) {
  if (!juce || typeof juce.postMessage !== 'function' || juce.postMessage.marvaneAscii || !hasNativeIntegration() || isPairedDevice()) return;
  const post = juce.postMessage;
  const ascii = (message) => post.call(juce, typeof message === 'string' ? asciiJsonText(message) : message);
  ascii.marvaneAscii = true;
  juce.postMessage = ascii;
}

installAsciiMessages();

// Touch guards: no context menu, no double-tap zoom, no scrolling from the drawing surface.
export function installTouchGuards(doc = typeof document !== 'undefined' ? document : undefined) {
  if (!doc || doc.__marvaneTouchGuards) return;
  doc.__marvaneTouchGuards = true;
  let lastTouchEnd = -Infinity;
  doc.addEventListener('contextmenu', (e) => e.preventDefault());
  doc.addEventListener('touchend', (e) => {
    const now = e.timeStamp;
    if (now - lastTouchEnd < 300) e.preventDefault();
    lastTouchEnd = now;
  }, { passive: false });
  doc.addEventListener('touchstart', (e) => {
    const surface = doc.getElementById('surface');
    if (surface && e.target instanceof Node && surface.contains(e.target)) e.preventDefault();
  }, { passive: false });
}

installTouchGuards();
