// Gesture capture with a fake canvas and hand-driven animation frames.
import { describe, expect, test } from 'vitest';
import { attachGestures } from '../../../../webui/dravlen/gestures.js';

function rig() {
  const listeners = {};
  const captured = new Set();
  const element = {
    addEventListener: (t, fn) => { listeners[t] = fn; },
    removeEventListener: (t, fn) => { if (listeners[t] === fn) delete listeners[t]; },
    setPointerCapture: (id) => captured.add(id),
    hasPointerCapture: (id) => captured.has(id),
    releasePointerCapture: (id) => captured.delete(id),
  };
  const frames = [];
  const sent = [];
  const gestures = attachGestures({
    element,
    toWorld: (x, y) => ({ u: x / 10, v: y / 10 }),
    send: (b) => sent.push(b),
    raf: (fn) => { frames.push(fn); return frames.length; },
    caf: (h) => { frames[h - 1] = null; },
  });
  let prevented = 0;
  const fire = (type, pointerId, clientX = 0, clientY = 0) => listeners[type]?.({ pointerId, clientX, clientY, preventDefault: () => { prevented += 1; } });
  const frame = () => { const fs = frames.splice(0); fs.forEach((f) => f && f()); };
  return { gestures, fire, frame, sent, captured, listeners, prevented: () => prevented };
}

describe('gesture batches', () => {
  test('five moves of one finger in a frame send one batch holding the latest position', () => {
    const r = rig();
    r.fire('pointerdown', 1, 10, 20);
    expect(r.sent).toEqual([[1, 0, 1, 2]]);
    for (let i = 1; i <= 5; ++i) r.fire('pointermove', 1, 10 + i * 10, 20);
    expect(r.sent.length).toBe(1);
    r.frame();
    expect(r.sent).toEqual([[1, 0, 1, 2], [1, 1, 6, 2]]);
    r.frame();
    expect(r.sent.length).toBe(2);
    expect(r.prevented()).toBe(6);
  });

  test('two fingers moving in one frame send one batch with one move group each', () => {
    const r = rig();
    r.fire('pointerdown', 1, 0, 0);
    r.fire('pointerdown', 2, 100, 0);
    r.fire('pointermove', 1, 10, 0);
    r.fire('pointermove', 2, 110, 0);
    r.fire('pointermove', 1, 20, 0);
    r.fire('pointermove', 2, 120, 0);
    r.frame();
    expect(r.sent.slice(2)).toEqual([[1, 1, 2, 0, 2, 1, 12, 0]]);
  });

  test('an up sends at once, after the moves still pending, and keeps the phases in order', () => {
    const r = rig();
    r.fire('pointerdown', 1, 0, 0);
    r.fire('pointermove', 1, 30, 40);
    r.fire('pointerup', 1, 50, 60);
    expect(r.sent[1]).toEqual([1, 1, 3, 4, 1, 2, 5, 6]);
    r.frame();
    r.fire('pointermove', 1, 70, 70);
    r.frame();
    expect(r.sent.length).toBe(2);
    expect(r.captured.has(1)).toBe(false);
  });

  test('a finger off the canvas keeps sending, clamped; losing the capture cancels it', () => {
    const r = rig();
    r.fire('pointerdown', 7, 0, 0);
    r.fire('pointermove', 7, 1e9, -1e9);
    r.frame();
    expect(r.sent[1]).toEqual([7, 1, 1000, -1000]);
    r.fire('lostpointercapture', 7, 5, 5);
    expect(r.sent[2]).toEqual([7, 3, 0.5, 0.5]);
    r.fire('pointercancel', 7, 5, 5);
    expect(r.sent.length).toBe(3);
  });

  test('cancelAll ends every finger at its last position; destroy cancels and detaches', () => {
    const r = rig();
    r.fire('pointerdown', 1, 10, 10);
    r.fire('pointerdown', 2, 20, 20);
    r.fire('pointermove', 2, 30, 30);
    expect(r.gestures.isPointerDown()).toBe(true);
    r.gestures.cancelAll();
    expect(r.sent[2]).toEqual([2, 1, 3, 3, 1, 3, 1, 1, 2, 3, 3, 3]);
    expect(r.gestures.isPointerDown()).toBe(false);
    r.gestures.cancelAll();
    expect(r.sent.length).toBe(3);
    r.fire('pointerdown', 3, 0, 0);
    r.gestures.destroy();
    expect(r.sent[4]).toEqual([3, 3, 0, 0]);
    expect(Object.keys(r.listeners)).toEqual([]);
  });

  test('moves of a finger that is not down send nothing', () => {
    const r = rig();
    r.fire('pointermove', 4, 1, 1);
    r.fire('pointerup', 4, 1, 1);
    r.frame();
    expect(r.sent).toEqual([]);
  });
});
