// The render frame's timing (frame cap, time step, statistics, compositing) with an injected
// clock and animation frames, and the stage's letterbox arithmetic.
import { expect, test } from 'vitest';
import { CompositedDetector, fitLayout, FrameLoop } from '../../../webui/shared/frameloop.js';

function animationFrames() {
  let now = 0;
  let pending = new Map();
  let next = 1;
  return {
    now: () => now,
    raf: (fn) => { pending.set(next, fn); return next++; },
    caf: (h) => pending.delete(h),
    // One display refresh at time t: every requested callback runs once.
    frameAt(t) {
      now = t;
      const due = pending;
      pending = new Map();
      for (const fn of due.values()) fn(t);
    },
    pending: () => pending.size,
    set: (t) => { now = t; },
  };
}

test('the loop draws at most once per frame interval and caps the time step', () => {
  const af = animationFrames();
  const drawn = [];
  const loop = new FrameLoop((dt, t) => drawn.push([dt, t]), undefined, 60, 1 / 15, af);
  loop.start();
  af.frameAt(20);
  af.frameAt(30); // 10 ms later: under the 15.67 ms cap
  af.frameAt(36);
  af.frameAt(2036); // a 2-second stall
  expect(drawn.map(([dt]) => Number(dt.toFixed(4)))).toEqual([0.02, 0.016, 1 / 15].map((v) => Number(v.toFixed(4))));
  expect(drawn[2][1]).toBeCloseTo(2.036);

  loop.setVisible(false);
  expect([loop.running, af.pending()]).toEqual([false, 0]);
  af.set(9000);
  loop.setVisible(true); // the first step after a pause is small
  af.frameAt(9020);
  expect(drawn.at(-1)[0]).toBeCloseTo(0.02);
  loop.stop();
  expect(af.pending()).toBe(0);
});

test('statistics are published once a window of at least a second has passed', () => {
  const af = animationFrames();
  const stats = [];
  let cost = 0;
  const loop = new FrameLoop(() => af.set(af.now() + cost), (s) => stats.push(s), 60, 1 / 15, af);
  loop.start();
  for (let i = 1; i <= 60; ++i) { cost = i === 30 ? 5 : 1; af.frameAt(i * 20); }
  expect(stats).toHaveLength(1);
  expect(stats[0].frames).toBe(50);
  expect(stats[0].fps).toBeCloseTo(50);
  expect(stats[0].longestMs).toBe(5);
  expect(stats[0].meanMs).toBeCloseTo(54 / 50);
});

test('the compositing detector follows whether animation frames arrive', () => {
  const af = animationFrames();
  let poll = null;
  const changes = [];
  const d = new CompositedDetector({ ...af, onChange: (s) => changes.push(s.composited), setInterval: (fn) => { poll = fn; return 1; }, clearInterval: () => { poll = null; } });
  d.start();
  for (let t = 16; t <= 496; t += 16) af.frameAt(t);
  af.set(500);
  poll();
  expect(d.state.composited).toBe(true);
  expect(d.state.framesPerSecond).toBeCloseTo(62);
  af.set(1000); // no frames for 504 ms: hidden
  poll();
  expect([d.state.composited, d.state.sinceLastFrameMs]).toEqual([false, 504]);
  expect(changes).toEqual([true, false]);
  d.stop();
  expect([poll, af.pending()]).toEqual([null, 0]);
});

test('contain letterboxes the logical area; fill takes the host size', () => {
  expect(fitLayout('contain', 656, 560, 1312, 560)).toMatchObject({ scale: 1, x: 328, y: 0 });
  expect(fitLayout('contain', 100, 100, 300, 600)).toMatchObject({ scale: 3, x: 0, y: 150 });
  expect(fitLayout('fill', 656, 560, 1312, 560)).toEqual({ scale: 1, x: 0, y: 0, size: { width: 1312, height: 560 } });
});
