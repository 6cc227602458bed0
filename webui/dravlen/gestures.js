// Pointer input on the grid's canvas as gesture batches: flat [pointerId, phase, u, v] groups in
// world units. Moves are coalesced to one group per pointer until the next animation frame;
// downs, ups and cancels go out at once with whatever is pending, so a pointer's phases keep
// their order. Animation frames are injectable for tests.
import { PHASE, clampWorld } from './grid.js';

const defaultRaf = (fn) => requestAnimationFrame(fn);
const defaultCaf = (h) => cancelAnimationFrame(h);

export function attachGestures({ element, toWorld, send, raf = defaultRaf, caf = defaultCaf }) {
  let batch = [];
  const active = new Map(); // pointerId -> {u, v}
  const movePlace = new Map(); // pointerId -> index of its move group in batch
  let frame = null;

  const position = (e) => {
    const p = toWorld(e.clientX, e.clientY);
    return { u: clampWorld(p.u), v: clampWorld(p.v) };
  };

  const flush = () => {
    if (frame !== null) { caf(frame); frame = null; }
    if (batch.length === 0) return;
    const out = batch;
    batch = [];
    movePlace.clear();
    send(out);
  };

  const requestFlush = () => {
    if (frame !== null) return;
    frame = raf(() => { frame = null; flush(); });
  };

  const release = (id) => {
    try {
      if (element.hasPointerCapture?.(id)) element.releasePointerCapture(id);
    } catch { /* the pointer is already gone */ }
  };

  const onDown = (e) => {
    e.preventDefault();
    try { element.setPointerCapture?.(e.pointerId); } catch { /* not capturable: moves still arrive over the canvas */ }
    const p = position(e);
    active.set(e.pointerId, p);
    movePlace.delete(e.pointerId);
    batch.push(e.pointerId, PHASE.down, p.u, p.v);
    flush();
  };

  const onMove = (e) => {
    if (!active.has(e.pointerId)) return;
    e.preventDefault();
    const p = position(e);
    active.set(e.pointerId, p);
    const at = movePlace.get(e.pointerId);
    if (at !== undefined) {
      batch[at + 2] = p.u;
      batch[at + 3] = p.v;
    } else {
      movePlace.set(e.pointerId, batch.length);
      batch.push(e.pointerId, PHASE.move, p.u, p.v);
    }
    requestFlush();
  };

  const end = (phase) => (e) => {
    if (!active.has(e.pointerId)) return;
    e.preventDefault();
    const p = position(e);
    active.delete(e.pointerId);
    movePlace.delete(e.pointerId);
    batch.push(e.pointerId, phase, p.u, p.v);
    flush();
    release(e.pointerId);
  };

  const listeners = [
    ['pointerdown', onDown],
    ['pointermove', onMove],
    ['pointerup', end(PHASE.up)],
    ['pointercancel', end(PHASE.cancel)],
    ['lostpointercapture', end(PHASE.cancel)],
  ];
  for (const [type, fn] of listeners) element.addEventListener(type, fn);

  const cancelAll = () => {
    if (active.size === 0) return;
    const ids = [...active.keys()];
    for (const [id, p] of active) batch.push(id, PHASE.cancel, p.u, p.v);
    active.clear();
    movePlace.clear();
    flush();
    for (const id of ids) release(id);
  };

  return {
    cancelAll,
    isPointerDown: () => active.size > 0,
    destroy() {
      cancelAll();
      for (const [type, fn] of listeners) element.removeEventListener(type, fn);
      if (frame !== null) { caf(frame); frame = null; }
    },
  };
}
