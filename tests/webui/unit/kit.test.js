// The kit's decisions that do not need a browser: theme preference, slider arithmetic, the
// update button, pairing information, QR matrix and the octave range.
import { afterEach, expect, test } from 'vitest';
import { KIMBIE, SPECTRUM, resolveInitialThemeDark } from '../../../webui/shared/theme.js';
import { formatSliderValue, sliderValueAt, starPoints, updateButtonText } from '../../../webui/shared/kit.jsx';
import { octaveDragStep, qrModules, toPairingInfo } from '../../../webui/shared/dialogs.jsx';

afterEach(() => { delete globalThis.localStorage; });

test('themes: accents wrap either way, ink tints', () => {
  expect([SPECTRUM.accent(7).hex, SPECTRUM.accent(-1.9).hex, KIMBIE.accent(4).hex]).toEqual(['#7fd13b', '#7fd13b', '#d93c65']);
  expect(SPECTRUM.inko(0.5)).toBe('rgba(239, 239, 239, 0.5)');
  expect([KIMBIE.dark, KIMBIE.ground.hex, SPECTRUM.dark, SPECTRUM.groundAlt.hex]).toEqual([false, '#f0ede8', true, '#181818']);
});

test('the initial theme comes from the plug-in first, then from browser storage', async () => {
  const storage = (item) => ({ getItem: (k) => (k === 'marvane-theme' ? item : null) });
  const cases = [
    [async () => ({ dark: true }), storage('light'), true],
    [async () => ({ dark: false }), storage('dark'), false],
    [async () => undefined, storage('dark'), true],
    [async () => ({ dark: null }), storage('dark'), true],
    [async () => { throw new Error('gone'); }, storage('dark'), true],
    [async () => undefined, storage(null), false],
    [async () => undefined, { getItem: () => { throw new Error('private mode'); } }, false],
  ];
  for (const [call, store, dark] of cases) {
    globalThis.localStorage = store;
    expect(await resolveInitialThemeDark(call)).toBe(dark);
  }
});

test('slider rows: pointer fraction to a stepped, clamped value; value text', () => {
  expect([sliderValueAt(0.43, 0, 10, 1), sliderValueAt(1.4, 0, 10, 1), sliderValueAt(-1, 0, 10, 1)]).toEqual([4, 10, 0]);
  expect(sliderValueAt(0.5, 0, 1, 0.1)).toBe(0.5);
  expect(sliderValueAt(0.26, -12, 12, 6)).toBe(-6);
  expect([formatSliderValue(0.25, 0.1), formatSliderValue(4.6, 1, 'st'), formatSliderValue(3, 1, 'x', (v) => 'v' + v)]).toEqual(['0.3', '5 st', 'v3 x']);
});

test('update button text by status', () => {
  const cases = [
    [undefined, 'CHECK FOR UPDATES'],
    [{ checking: false, checked: false }, 'CHECK FOR UPDATES'],
    [{ checking: true, checked: true, updateAvailable: true }, 'CHECKING…'],
    [{ checked: true, updateAvailable: false, notice: 'Check for updates from the computer running this plugin.' }, 'TRY AGAIN'],
    [{ checked: true, updateAvailable: true, latestVersion: '0.2.0' }, 'CHECK AGAIN'],
    [{ checked: true, updateAvailable: false, notice: '' }, 'UP TO DATE ✓'],
  ];
  for (const [state, text] of cases) expect(updateButtonText(state), JSON.stringify(state)).toBe(text);
});

test('star points start straight up, alternate radii, three decimals', () => {
  const points = starPoints(12).split(' ');
  expect(points).toHaveLength(10);
  expect(points[0]).toBe('6.000,0.000');
  expect(points[5]).toBe('6.000,8.520'); // inner radius 0.42 of 6, straight down
});

test('pairing information from the answer', () => {
  const none = { listening: false, port: 0, addresses: [] };
  const cases = [
    [undefined, none], ['text', none], [[1], none],
    [{ listening: true, port: 47821, addresses: [] }, { listening: true, port: 47821, addresses: [] }],
    [{ listening: true, port: 0, addresses: ['a'] }, { listening: false, port: 0, addresses: ['a'] }],
    [{ listening: 1, port: '47821', addresses: ['10.0.0.2', '', 7, '192.168.1.5'] }, { listening: false, port: 0, addresses: ['10.0.0.2', '192.168.1.5'] }],
  ];
  for (const [answer, info] of cases) expect(toPairingInfo(answer), JSON.stringify(answer)).toEqual(info);
});

test('QR matrix: smallest version that fits, level M', () => {
  const small = qrModules('http://192.168.1.5:47821/');
  expect([small.length, small[0].length]).toEqual([25, 25]); // version 2
  expect(small[0].slice(0, 7).every(Boolean)).toBe(true); // finder pattern
  expect(qrModules('x'.repeat(120)).length).toBeGreaterThan(25);
});

test('octave range drags', () => {
  const base = { low: 2, span: 2, octaves: 9, minOctaves: 1, maxOctaves: 4, offset: 0 };
  const cases = [
    [{ hold: 'high', position: 7.4 }, { low: 2, span: 4 }],
    [{ hold: 'high', position: 2.2 }, { low: 2, span: 1 }],
    [{ hold: 'body', position: 50, offset: 0.5 }, { low: 7, span: 2 }],
    [{ hold: 'body', position: -3, offset: 0.5 }, { low: 0, span: 2 }],
    [{ hold: 'low', position: -2 }, { low: 0, span: 4 }],
    [{ hold: 'low', position: 3.9 }, { low: 3, span: 1 }],
  ];
  for (const [drag, result] of cases) expect(octaveDragStep({ ...base, ...drag }), JSON.stringify(drag)).toEqual(result);
});
