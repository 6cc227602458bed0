import { describe, expect, it } from 'vitest';
import { clampYMax, clampYMin, percentAfterClick, snapCurvePath, snapDragValue } from '../../../../webui/fenox/model.js';

describe('strip controls', () => {
  it('Snap: a tap steps by 20 and wraps from full; a drag moves 100 points over its travel', () => {
    expect([0, 50, 85, 99, 100, 120].map(percentAfterClick)).toEqual([20, 70, 100, 100, 0, 0]);
    expect([[50, 85], [50, -200], [10, 1000], [30, 1.6]].map(([s, dx]) => snapDragValue(s, dx))).toEqual([100, 0, 100, 31]);
  });

  it('Snap picture: a smooth sweep at no snap, steps at full snap, white keys skip the black ones', () => {
    const ys = (d) => d.split(/[ML]/).filter(Boolean).map((p) => Number(p.split(' ')[1]));
    const free = ys(snapCurvePath(0, 200, 52, 240, false));
    expect(free).toHaveLength(241);
    expect(new Set(free).size).toBeGreaterThan(100);
    const hard = ys(snapCurvePath(1, 200, 52, 240, false));
    // Whole semitones 57..63 only: seven levels of 52 / 8 each.
    expect(new Set(hard).size).toBe(7);
    const white = new Set(ys(snapCurvePath(1, 200, 52, 240, true)));
    expect([...white].sort((a, b) => a - b).map((y) => Math.round(60 + (0.5 - y / 52) * 8))).toEqual([62, 60, 59, 57]);
    expect(snapCurvePath(0.5, 200, 52, 240, false).startsWith('M0.00 26.00L0.83 ')).toBe(true);
  });

  it('the Y window never crosses', () => {
    expect([clampYMin(90, 80), clampYMin(-4, 80), clampYMin(40, 80)]).toEqual([80, 0, 40]);
    expect([clampYMax(10, 20), clampYMax(200, 20), clampYMax(64, 20)]).toEqual([20, 127, 64]);
  });
});
