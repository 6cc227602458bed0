import { describe, expect, it } from 'vitest';
import { EMPTY, SlotAllocator, SpringArray } from '../../../../webui/fenox/motion.js';

describe('display slots and dot springs', () => {
  it('a voice keeps its slot while others come and go; a full set draws no extra voice', () => {
    const a = new SlotAllocator(3);
    const frame = (ids) => {
      a.beginFrame();
      const got = ids.map((id) => a.acquire(id));
      const gone = [];
      a.releaseUnclaimed((slot, id) => gone.push([slot, id]));
      return { got, gone };
    };
    expect(frame([10, 11]).got).toEqual([{ slot: 0, isNew: true }, { slot: 1, isNew: true }]);
    expect(frame([11]).gone).toEqual([[0, 10]]);
    const next = frame([12, 11, 13, 14]);
    expect(next.got).toEqual([{ slot: 0, isNew: true }, { slot: 1, isNew: false }, { slot: 2, isNew: true }, { slot: -1, isNew: false }]);
    expect([a.slotOf(13), a.idAt(1), a.slotOf(99)]).toEqual([2, 11, -1]);
    a.clear();
    expect(a.idAt(0)).toBe(EMPTY);
  });

  it('springs settle on their target, stay bounded after a long pause, and ignore a zero step', () => {
    const s = new SpringArray(2, 190, 0.6);
    s.setTarget(0, 1);
    s.impulse(1, 16);
    for (let i = 0; i < 120; ++i) s.step(1 / 60);
    expect(s.values[0]).toBeCloseTo(1, 3);
    expect(Math.abs(s.values[1])).toBeLessThan(1e-3);
    s.reset(0, 0);
    s.setTarget(0, 1);
    s.step(30);
    expect(Math.abs(s.values[0] - 1)).toBeLessThan(0.05);
    const before = Array.from(s.values);
    s.step(0);
    s.step(Number.NaN);
    expect(Array.from(s.values)).toEqual(before);
  });
});
