// The timing half of the render frame: a frame loop capped at a maximum rate, and a detector
// that tells whether the page is drawn at all.
// Clocks and animation frames are injectable so the loop can be tested without waiting.

const defaultNow = () => (typeof performance !== 'undefined' && performance.now ? performance.now() : Date.now());
const defaultRaf = (fn) => requestAnimationFrame(fn);
const defaultCaf = (h) => cancelAnimationFrame(h);

export class FrameLoop {
  constructor(onFrame, onStatsUpdate, maxFps = 60, maxDeltaSeconds = 1 / 15, { now = defaultNow, raf = defaultRaf, caf = defaultCaf } = {}) {
    this.onFrame = onFrame;
    this.onStatsUpdate = onStatsUpdate;
    this.minIntervalMs = 1000 / maxFps - 1;
    this.maxDeltaSeconds = maxDeltaSeconds;
    this.now = now; this.raf = raf; this.caf = caf;
    this.handle = null;
    this.started = false;
    this.visible = true;
    this.startTime = 0;
    this.lastFrame = 0;
    this.lastDraw = null;
    this.windowStart = 0; this.windowFrames = 0; this.windowTotal = 0; this.windowLongest = 0;
    this.totalFrames = 0;
    this.stats = { fps: 0, longestMs: 0, meanMs: 0, frames: 0 };
    this.step = () => {
      this.handle = null;
      if (!this.started || !this.visible) return;
      this.tick();
      this.request();
    };
  }

  get running() { return this.started && this.visible; }

  request() {
    if (this.handle === null && this.started && this.visible) this.handle = this.raf(this.step);
  }

  cancel() {
    if (this.handle !== null) this.caf(this.handle);
    this.handle = null;
  }

  start() {
    if (this.started) return;
    this.started = true;
    const t = this.now();
    this.startTime = t;
    this.lastFrame = t;
    this.windowStart = t;
    this.lastDraw = null;
    this.request();
  }

  stop() {
    this.started = false;
    this.cancel();
  }

  setVisible(visible) {
    this.visible = !!visible;
    if (!this.visible) { this.cancel(); return; }
    if (this.started) {
      this.lastFrame = this.now();
      this.request();
    }
  }

  tick() {
    const t = this.now();
    if (this.lastDraw !== null && t - this.lastDraw < this.minIntervalMs) return false;
    const delta = Math.min((t - this.lastFrame) / 1000, this.maxDeltaSeconds);
    this.lastFrame = t;
    this.lastDraw = t;
    this.onFrame(delta, (t - this.startTime) / 1000);
    const cost = this.now() - t;
    this.windowFrames += 1;
    this.totalFrames += 1;
    this.windowTotal += cost;
    this.windowLongest = Math.max(this.windowLongest, cost);
    const length = t - this.windowStart;
    if (length >= 1000) {
      this.stats = {
        fps: (this.windowFrames * 1000) / length,
        longestMs: this.windowLongest,
        meanMs: this.windowTotal / Math.max(1, this.windowFrames),
        frames: this.totalFrames,
      };
      if (this.onStatsUpdate) this.onStatsUpdate(this.stats);
      this.windowStart = t; this.windowFrames = 0; this.windowTotal = 0; this.windowLongest = 0;
    }
    return true;
  }
}

export class CompositedDetector {
  constructor({ thresholdMs = 250, pollMs = 500, onChange, now = defaultNow, raf = defaultRaf, caf = defaultCaf,
    setInterval: si = (fn, ms) => setInterval(fn, ms), clearInterval: ci = (h) => clearInterval(h) } = {}) {
    this.thresholdMs = thresholdMs;
    this.pollMs = pollMs;
    this.onChange = onChange;
    this.now = now; this.raf = raf; this.caf = caf; this.si = si; this.ci = ci;
    this.handle = null;
    this.timer = null;
    this.lastFrame = 0;
    this.frames = 0;
    this.lastPoll = 0;
    this.started = false;
    this.state = { composited: false, framesPerSecond: 0, sinceLastFrameMs: Infinity };
    this.frame = () => {
      this.lastFrame = this.now();
      this.frames += 1;
      this.handle = this.raf(this.frame);
    };
  }

  start() {
    if (this.started) return;
    this.started = true;
    const t = this.now();
    this.lastFrame = t;
    this.lastPoll = t;
    this.handle = this.raf(this.frame);
    this.timer = this.si(() => this.poll(), this.pollMs);
  }

  poll() {
    const t = this.now();
    const since = t - this.lastFrame;
    const elapsed = Math.max(1, t - this.lastPoll);
    const next = { composited: since < this.thresholdMs, framesPerSecond: (this.frames * 1000) / elapsed, sinceLastFrameMs: since };
    const changed = next.composited !== this.state.composited;
    this.state = next;
    this.frames = 0;
    this.lastPoll = t;
    if (changed && this.onChange) this.onChange(next);
  }

  stop() {
    if (this.handle !== null) this.caf(this.handle);
    if (this.timer !== null) this.ci(this.timer);
    this.handle = null;
    this.timer = null;
    this.started = false;
  }
}

// Where the logical area sits in its host: letterboxed ("contain") or filling it ("fill").
export function fitLayout(fit, width, height, hostWidth, hostHeight) {
  if (fit === 'fill') return { scale: 1, x: 0, y: 0, size: { width: hostWidth, height: hostHeight } };
  const s = Math.min(hostWidth / width, hostHeight / height);
  return { scale: s, x: (hostWidth - width * s) / 2, y: (hostHeight - height * s) / 2, size: { width: hostWidth, height: hostHeight } };
}

