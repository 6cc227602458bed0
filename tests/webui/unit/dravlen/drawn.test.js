import { describe, expect, test } from 'vitest';
import { glideCurve, percentAfterClick, rippleDelays, rippleMarks, spreadLines } from '../../../../webui/dravlen/drawn.js';
import { native } from './native.js';

describe('ripple', () => {
  test('the delays equal the processor\'s roll offsets for every amount, voice count and seed in the table', () => {
    const wrong = native.ripple.filter((r) => {
      const d = rippleDelays(r.amount, r.voices, r.seed);
      return d.length !== r.delays.length || d.some((v, i) => v !== r.delays[i]);
    });
    expect(wrong.slice(0, 3)).toEqual([]);
    expect(native.ripple.length).toBeGreaterThan(400);
  });

  test('the picture: together at 0, a rising roll at 1/3, a falling roll at 1', () => {
    expect(rippleMarks(0).map((m) => m.x)).toEqual([18, 18, 18, 18]);
    const rising = rippleMarks(100 / 3).map((m) => m.x);
    expect(rising[0]).toBe(18);
    expect(rising[3]).toBeCloseTo(18 + 94, 9);
    expect([...rising].sort((a, b) => a - b)).toEqual(rising);
    const falling = rippleMarks(100).map((m) => m.x);
    expect([...falling].sort((a, b) => b - a)).toEqual(falling);
    expect(falling[3]).toBe(18);
  });
});

describe('drawn controls', () => {
  test.each([[100, 0], [90, 100], [30, 50], [0, 20], [120, 0]])('a click at %s%% sets %s%%', (from, to) => {
    expect(percentAfterClick(from)).toBe(to);
  });

  test('spread lines open from 4 to 30 apart and fade', () => {
    const closed = spreadLines(0), open = spreadLines(100);
    expect(closed.xs[1] - closed.xs[0]).toBeCloseTo(4, 12);
    expect(open.xs[5] - open.xs[4]).toBeCloseTo(30, 12);
    expect((open.xs[0] + open.xs[5]) / 2).toBeCloseTo(80, 12);
    expect(open.opacity).toBeCloseTo(0.15, 12);
    expect(spreadLines(500)).toEqual(open);
  });

  test('glide below 2% is a step in the middle; higher values are ever gentler curves', () => {
    const step = glideCurve(1);
    expect(step.length).toBe(61);
    expect(step[29][1]).toBe(30);
    expect(step[30][1]).toBe(70);
    const slope = (v) => { const c = glideCurve(v); return c[31][1] - c[29][1]; };
    expect(slope(10)).toBeGreaterThan(slope(50));
    expect(slope(50)).toBeGreaterThan(slope(100));
    expect(glideCurve(50, 14)[0][1] - glideCurve(50)[0][1]).toBeCloseTo(14, 12);
  });
});
