// Pointer input on the play surface turned into gesture batches: a flat array
// [pointerId, phase, x, y, ...] with x and y in 0..1 (y = 0 at the top). Downs, ups and cancels
// leave at once; moves are coalesced to one per pointer per animation frame, so a batch goes out
// at most once a frame for moves and nothing waits on the instrument to draw.

export const PHASE = Object.freeze({ down: 0, move: 1, up: 2, cancel: 3 });

export const clampNormalised = (v) => {
  const n = Number(v);
  if (Number.isNaN(n)) return 0;
  return Math.min(1, Math.max(0, n));
};

// Client coordinates to 0..1 of the element's bounding box (a zero size counts as 1).
export function surfaceMapper(element) {
  return (clientX, clientY) => {
    const r = element.getBoundingClientRect();
    return { x: (clientX - r.left) / (r.width || 1), y: (clientY - r.top) / (r.height || 1) };
  };
}

// The batching half on its own, so coalescing can be driven without a browser.
export class GestureBatcher {
  constructor(send, { raf = (fn) => requestAnimationFrame(fn), caf = (h) => cancelAnimationFrame(h) } = {}) {
    this.send = send;
    this.raf = raf;
    this.caf = caf;
    this.batch = [];
    this.moveIndex = new Map();
    this.active = new Map();
    this.frame = null;
  }

  flush() {
    if (this.frame !== null) this.caf(this.frame);
    this.frame = null;
    if (this.batch.length === 0) return;
    const out = this.batch;
    this.batch = [];
    this.moveIndex.clear();
    this.send(out);
  }

  schedule() {
    if (this.frame === null) this.frame = this.raf(() => { this.frame = null; this.flush(); });
  }

  down(id, x, y) {
    const p = { x: clampNormalised(x), y: clampNormalised(y) };
    this.active.set(id, p);
    this.batch.push(id, PHASE.down, p.x, p.y);
    this.flush();
  }

  move(id, x, y) {
    const p = this.active.get(id);
    if (!p) return false;
    p.x = clampNormalised(x);
    p.y = clampNormalised(y);
    const at = this.moveIndex.get(id);
    if (at !== undefined) {
      this.batch[at + 2] = p.x;
      this.batch[at + 3] = p.y;
    } else {
      this.moveIndex.set(id, this.batch.length);
      this.batch.push(id, PHASE.move, p.x, p.y);
    }
    this.schedule();
    return true;
  }

  // Up or cancel of an active pointer; a pointer that is not down ends nothing.
  end(id, phase, x, y) {
    if (!this.active.has(id)) return false;
    this.active.delete(id);
    this.moveIndex.delete(id);
    this.batch.push(id, phase, clampNormalised(x), clampNormalised(y));
    this.flush();
    return true;
  }

  cancelAll() {
    for (const [id, p] of this.active) this.batch.push(id, PHASE.cancel, p.x, p.y);
    this.active.clear();
    this.flush();
  }

  get activeCount() { return this.active.size; }
}

export function attachGestures({ element, toSurface = surfaceMapper(element), send, raf, caf, win = typeof window !== 'undefined' ? window : undefined }) {
  const batcher = new GestureBatcher(send, { ...(raf ? { raf } : {}), ...(caf ? { caf } : {}) });
  const at = (e) => toSurface(e.clientX, e.clientY);
  const onDown = (e) => {
    try { element.setPointerCapture?.(e.pointerId); } catch { /* a synthetic pointer cannot be captured */ }
    const p = at(e);
    batcher.down(e.pointerId, p.x, p.y);
    e.preventDefault();
  };
  const onMove = (e) => {
    const p = at(e);
    if (batcher.move(e.pointerId, p.x, p.y)) e.preventDefault();
  };
  const ender = (phase) => (e) => {
    const p = at(e);
    if (!batcher.end(e.pointerId, phase, p.x, p.y)) return;
    try { if (element.hasPointerCapture?.(e.pointerId)) element.releasePointerCapture(e.pointerId); } catch { /* already gone */ }
    e.preventDefault();
  };
  const onUp = ender(PHASE.up);
  const onCancel = ender(PHASE.cancel);
  const onHide = () => batcher.cancelAll();
  element.addEventListener('pointerdown', onDown);
  element.addEventListener('pointermove', onMove);
  element.addEventListener('pointerup', onUp);
  element.addEventListener('pointercancel', onCancel);
  element.addEventListener('lostpointercapture', onCancel);
  win?.addEventListener('pagehide', onHide);
  return {
    cancelAll: () => batcher.cancelAll(),
    get activeCount() { return batcher.activeCount; },
    destroy() {
      batcher.cancelAll();
      element.removeEventListener('pointerdown', onDown);
      element.removeEventListener('pointermove', onMove);
      element.removeEventListener('pointerup', onUp);
      element.removeEventListener('pointercancel', onCancel);
      element.removeEventListener('lostpointercapture', onCancel);
      win?.removeEventListener('pagehide', onHide);
      batcher.flush();
    },
  };
}
