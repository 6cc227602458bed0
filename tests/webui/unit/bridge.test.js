// The page bridge: snapshot decoding, native functions, console forwarding, and the parameter
// wrappers driven through JUCE's own page-side relay states.
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import {
  Bridge, ChoiceParameter, colour, initValue, SliderParameter, SnapshotBuffer, ToggleParameter, IndexParameter,
} from '../../../webui/shared/bridge.js';

const juce = () => window.__JUCE__;
let sent;
let savedInit;

beforeEach(() => {
  sent = [];
  savedInit = juce().initialisationData;
  juce().initialisationData = { __juce__platform: [], __juce__functions: [], __juce__sliders: [], __juce__toggles: [], __juce__comboBoxes: [] };
  juce().postMessage = (text) => sent.push(JSON.parse(text));
});
afterEach(() => {
  juce().initialisationData = savedInit;
  juce().postMessage = () => {};
});

const floatsBase64 = (values) => Buffer.from(new Float32Array(values).buffer).toString('base64');
const hostSends = (eventId, payload) => juce().backend.emitByBackend(eventId, JSON.stringify(payload));

describe('snapshot decoding', () => {
  test('record counts follow the count key, the buffer size and the data present', () => {
    const cases = [
      { wire: { seq: 5, enc: 'json', e: [1, 2, 3, 4, 5, 6, 7, 8], en: 2 }, elements: 1 },
      { wire: { seq: 5, enc: 'json', e: [1, 2, 3, 4, 5, 6, 7, 8], en: 0 }, elements: 0 },
      { wire: { seq: 5, e: [1, 2, 3, 4, 5, 6, 7], en: 1 }, elements: 1, encoding: 'json' },
      { wire: { seq: 5, enc: 'none', e: [1, 2, 3, 4, 5, 6, 7], en: 1, p: [1, 2, 3, 4], pn: 1 }, elements: 0, particles: 0 },
      { wire: { seq: 5, e: [1, 2, 3, 4, 5, 6, 7], en: -3 }, elements: 0 },
      { wire: { seq: 5, en: 3 }, elements: 0 },
      { wire: { seq: 5, e: Array.from({ length: 7 * 80 }, (_, i) => i), en: 80 }, elements: 64 },
      { wire: { seq: 5, p: [1, 2, 3, 4, 5, 6, 7, 8, 9], pn: 3 }, particles: 2 },
    ];
    for (const c of cases) {
      const s = new SnapshotBuffer().decode(c.wire);
      expect(s.elementCount, JSON.stringify(c.wire)).toBe(c.elements ?? 0);
      expect(s.particleCount, JSON.stringify(c.wire)).toBe(c.particles ?? 0);
      if (c.encoding) expect(s.encoding).toBe(c.encoding);
    }
  });

  test('defaults, skipped snapshots and records kept beyond the count', () => {
    const buffer = new SnapshotBuffer();
    expect(buffer.snapshot.encoding).toBe('none');
    let s = buffer.decode({ seq: 5, enc: 'json', ppq: 2.5, bpm: 120, playing: true, e: [9, 1, 2, 3, 4, 5, 6, 8, 1, 2, 3, 4, 5, 6], en: 2 });
    expect([s.skipped, s.heldNotes, s.rxNoteChannels, s.sustainDown, s.ppq, s.bpm, s.playing]).toEqual([0, 0, 0, false, 2.5, 120, true]);
    s = buffer.decode({ seq: 9, held: 3, rxch: 5, sus: true, e: [7, 0, 0, 0, 0, 0, 0], en: 1 });
    expect([s.skipped, s.heldNotes, s.rxNoteChannels, s.sustainDown, s.elementCount]).toEqual([3, 3, 5, true, 1]);
    expect(buffer.element(0).id).toBe(7);
    expect(buffer.element(1).id).toBe(8); // from the earlier snapshot
    expect(buffer.element(99).size).toBe(0);
    expect(s.wire).toEqual({ seq: 9, held: 3, rxch: 5, sus: true, e: [7, 0, 0, 0, 0, 0, 0], en: 1 });
    expect(buffer.decode({ seq: 4 }).skipped).toBe(0); // a restart never counts negative
  });

  test('Base64 records fill the bytes they carry, up to the buffer', () => {
    const three = Array.from({ length: 21 }, (_, i) => i + 0.5);
    const buffer = new SnapshotBuffer({ maxElements: 4 });
    buffer.kinds.e.data.fill(-1);
    const s = buffer.decode({ seq: 1, enc: 'b64', e: floatsBase64(three), en: 5 });
    expect(s.elementCount).toBe(4);
    expect(Array.from(s.elements.slice(0, 21))).toEqual(three);
    expect(Array.from(s.elements.slice(21))).toEqual(Array(7).fill(-1));
    const cut = new SnapshotBuffer({ maxElements: 4 }).decode({ seq: 1, enc: 'b64', e: floatsBase64(three), en: 1 });
    expect(Array.from(cut.elements.slice(0, 8))).toEqual([...three.slice(0, 7), 0]);
  });
});

test('colour parsing', () => {
  expect(colour(' #ABCDEF ')).toEqual({ hex: '#abcdef', value: 0xabcdef });
  for (const bad of ['#abc', 'abcdef', '#abcdeg', '#abcdef0', ''])
    expect(() => colour(bad)).toThrow('colour: expected #rrggbb, got "' + bad + '"');
});

test('initialisation values', () => {
  juce().initialisationData.pluginName = ['ZIRRA'];
  juce().initialisationData.empty = [];
  juce().initialisationData.plain = 7;
  expect([initValue('pluginName', 'x'), initValue('missing', 'x'), initValue('empty', 'x'), initValue('plain', 'x')]).toEqual(['ZIRRA', 'x', 'x', 7]);
});

describe('Bridge', () => {
  test('native functions: undeclared ones answer nothing, local ones win, declared ones reach JUCE', async () => {
    juce().initialisationData.__juce__functions = ['pairingInfo', 'panic'];
    const bridge = new Bridge({ captureConsole: false, functions: { panic: (x) => 'local ' + x } });
    expect(await bridge.nativeFunction('nothing')(1)).toBeUndefined();
    expect(await bridge.nativeFunction('panic')('now')).toBe('local now');
    const answer = bridge.nativeFunction('pairingInfo')(3);
    const invoke = sent.find((m) => m.eventId === '__juce__invoke');
    expect(invoke.payload).toMatchObject({ name: 'pairingInfo', params: [3] });
    hostSends('__juce__complete', { promiseId: invoke.payload.resultId, result: { port: 1 } });
    expect(await answer).toEqual({ port: 1 });
    bridge.dispose();
  });

  test('snapshot and simulation events reach listeners until disposed', () => {
    const bridge = new Bridge({ captureConsole: false });
    const seen = [];
    bridge.onSnapshot((s) => seen.push(['snap', s.seq, s.elementCount]));
    const off = bridge.onEvent((p) => seen.push(['sim', p]));
    hostSends('snapshot', { seq: 3, e: [1, 2, 3, 4, 5, 6, 7], en: 1 });
    hostSends('simEvent', { kind: 'x' });
    off();
    hostSends('simEvent', { kind: 'y' });
    bridge.dispose();
    hostSends('snapshot', { seq: 4 });
    expect(seen).toEqual([['snap', 3, 1], ['sim', { kind: 'x' }]]);
  });

  test('console output and uncaught errors are forwarded as text; a failing forward is swallowed', async () => {
    juce().initialisationData.__juce__functions = ['logToHost'];
    const quiet = { log: console.log, warn: console.warn, error: console.error, info: console.info };
    for (const k of Object.keys(quiet)) console[k] = () => {};
    const bridge = new Bridge();
    const circular = {};
    circular.self = circular;
    console.log('a', 1, { b: [2] });
    console.warn(new TypeError('bad'));
    console.error(circular);
    console.info(undefined);
    window.dispatchEvent(Object.assign(new Event('error'), { message: 'boom', filename: 'app.js', lineno: 3, colno: 9 }));
    bridge.dispose();
    console.log('after dispose');
    for (const k of Object.keys(quiet)) console[k] = quiet[k];
    const logs = sent.filter((m) => m.eventId === '__juce__invoke').map((m) => m.payload.params);
    expect(logs).toEqual([
      ['log', 'a 1 {"b":[2]}'], ['warn', 'TypeError: bad'], ['error', '[object Object]'], ['info', 'undefined'],
      ['error', 'uncaught: boom (app.js:3:9)'],
    ]);
    juce().postMessage = () => { throw new Error('socket gone'); };
    const again = new Bridge();
    console.info = () => {};
    expect(() => console.info('still fine')).not.toThrow();
    again.dispose();
    console.info = quiet.info;
  });
});

describe('parameter wrappers over JUCE relay states', () => {
  const properties = (id, p) => hostSends(id, { eventType: 'propertiesChanged', ...p });
  const value = (id, v) => hostSends(id, { eventType: 'valueChanged', value: v });
  const sentValues = (id) => sent.filter((m) => m.eventId === id).map((m) => m.payload);

  test('slider: host value, plain values through range and skew, one gesture', () => {
    const p = new SliderParameter('harpLength');
    const id = '__juce__sliderharpLength';
    expect(p.valueOr(42)).toBe(42);
    properties(id, { start: 100, end: 2100, skew: 0.5, interval: 1, numSteps: 0, name: 'Harp', label: 'ms', parameterIndex: 3 });
    value(id, 600);
    expect([p.hasHostValue, p.valueOr(42), p.value]).toEqual([true, 600, 600]);
    sent = [];
    p.setValue(1100); // u = 0.5, normalised 0.5^0.5
    p.setValue(99999);
    p.setNormalisedGesture(0);
    expect(sentValues(id)).toEqual([
      { eventType: 'valueChanged', value: 1100 }, { eventType: 'valueChanged', value: 2100 },
      { eventType: 'sliderDragStarted' }, { eventType: 'valueChanged', value: 100 }, { eventType: 'sliderDragEnded' },
    ]);
    const flat = new SliderParameter('flat');
    properties('__juce__sliderflat', { start: 5, end: 5, skew: 1, interval: 0 });
    sent = [];
    flat.setValue(7);
    expect(sentValues('__juce__sliderflat')).toHaveLength(1);
  });

  test('choice, index and toggle', () => {
    const choice = new ChoiceParameter('mode');
    properties('__juce__comboBoxmode', { name: 'Mode', parameterIndex: 1, choices: ['Slide', 'Pressure', 'Mod'] });
    value('__juce__comboBoxmode', 0.5);
    expect([choice.index, choice.label, choice.indexOr(9)]).toEqual([1, 'Pressure', 1]);
    sent = [];
    choice.setIndex(2);
    expect(sentValues('__juce__comboBoxmode')).toEqual([{ eventType: 'valueChanged', value: 1 }]);

    const index = new IndexParameter('scale');
    expect(index.indexOr(4)).toBe(4);
    value('__juce__sliderscale', 6.6);
    expect(index.indexOr(4)).toBe(7);

    const toggle = new ToggleParameter('latch');
    const changes = [];
    const off = toggle.onChange(() => changes.push(toggle.value));
    expect(toggle.valueOr(true)).toBe(true);
    value('__juce__togglelatch', true);
    off();
    value('__juce__togglelatch', false);
    sent = [];
    toggle.toggle();
    expect(changes).toEqual([true]);
    expect(sentValues('__juce__togglelatch')).toEqual([{ eventType: 'valueChanged', value: true }]);
  });
});
