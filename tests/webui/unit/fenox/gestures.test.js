import { describe, expect, it } from 'vitest';
import { attachGestures, PHASE } from '../../../../webui/fenox/gestures.js';

// A surface 200 x 100 at the origin, animation frames run by hand.
function rig() {
  const element = new EventTarget();
  const sent = [];
  const frames = new Map();
  let next = 1;
  const win = new EventTarget();
  const g = attachGestures({
    element,
    toSurface: (cx, cy) => ({ x: cx / 200, y: cy / 100 }),
    send: (batch) => sent.push(batch),
    raf: (fn) => { frames.set(next, fn); return next++; },
    caf: (h) => frames.delete(h),
    win,
  });
  const fire = (type, pointerId, clientX, clientY) => {
    const e = new Event(type, { cancelable: true });
    Object.assign(e, { pointerId, clientX, clientY });
    element.dispatchEvent(e);
    return e.defaultPrevented;
  };
  const frame = () => { const due = [...frames.values()]; frames.clear(); due.forEach((fn) => fn()); };
  return { g, sent, fire, frame, frames, win };
}

describe('gesture batches', () => {
  it('downs leave at once; five moves in one frame send one move with the last position', () => {
    const r = rig();
    r.fire('pointerdown', 7, 100, 50);
    expect(r.sent).toEqual([[7, PHASE.down, 0.5, 0.5]]);
    for (let i = 1; i <= 5; ++i) r.fire('pointermove', 7, 100 + 10 * i, 50 - i);
    r.fire('pointerdown', 8, 20, 10);
    r.fire('pointermove', 8, 40, 10);
    expect(r.sent).toHaveLength(2);
    // The second down carried the first pointer's pending move with it.
    expect(r.sent[1]).toEqual([7, PHASE.move, 0.75, 0.45, 8, PHASE.down, 0.1, 0.1]);
    r.fire('pointermove', 7, 180, 40);
    r.fire('pointermove', 8, 60, 20);
    r.fire('pointermove', 7, 190, 30);
    expect(r.frames.size).toBe(1);
    r.frame();
    expect(r.sent[2]).toEqual([8, PHASE.move, 0.3, 0.2, 7, PHASE.move, 0.95, 0.3]);
    r.frame();
    expect(r.sent).toHaveLength(3);
  });

  it('an up outside the surface is clamped; ends flush the pending move; unknown pointers send nothing', () => {
    const r = rig();
    r.fire('pointerdown', 1, 50, 50);
    r.fire('pointermove', 1, 60, 50);
    expect(r.fire('pointerup', 1, 450, -30)).toBe(true);
    expect(r.sent.at(-1)).toEqual([1, PHASE.move, 0.3, 0.5, 1, PHASE.up, 1, 0]);
    r.frame();
    expect(r.sent).toHaveLength(2);
    r.fire('pointermove', 1, 70, 50);
    r.fire('pointerup', 1, 70, 50);
    r.fire('pointercancel', 9, 70, 50);
    r.frame();
    expect(r.sent).toHaveLength(2);
    r.fire('pointerdown', 2, Number.NaN, 20);
    expect(r.sent.at(-1)).toEqual([2, PHASE.down, 0, 0.2]);
    r.fire('lostpointercapture', 2, 30, 20);
    expect(r.sent.at(-1)).toEqual([2, PHASE.cancel, 0.15, 0.2]);
  });

  it('cancelAll, page hide and destroy cancel every finger at its last position, once', () => {
    const r = rig();
    r.fire('pointerdown', 3, 20, 20);
    r.fire('pointerdown', 4, 100, 80);
    r.fire('pointermove', 4, 120, 90);
    r.g.cancelAll();
    expect(r.sent.at(-1)).toEqual([4, PHASE.move, 0.6, 0.9, 3, PHASE.cancel, 0.1, 0.2, 4, PHASE.cancel, 0.6, 0.9]);
    expect(r.g.activeCount).toBe(0);
    r.fire('pointerdown', 5, 40, 40);
    r.win.dispatchEvent(new Event('pagehide'));
    expect(r.sent.at(-1)).toEqual([5, PHASE.cancel, 0.2, 0.4]);
    r.fire('pointerdown', 6, 40, 40);
    const before = r.sent.length;
    r.g.destroy();
    r.g.destroy();
    expect(r.sent.slice(before)).toEqual([[6, PHASE.cancel, 0.2, 0.4]]);
    r.fire('pointerdown', 7, 40, 40);
    expect(r.sent.length).toBe(before + 1);
  });
});
