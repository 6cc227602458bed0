// The pairing client against a WebSocket server of our own on loopback (package ws), with the
// client's timers and clock injected so the time limits are checked without waiting.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { once } from 'node:events';
import { WebSocket, WebSocketServer } from 'ws';
import {
  bootstrapPairing, disconnectPairing, discoverInstances, linkState, NetworkBackend, onLinkState, pair, PairingError, pairingFailureTexts,
  parseFrame, toInstance,
} from '../../../webui/shared/pairing.js';

// A timer queue driven by the test: advance(ms) runs what falls due, in time order.
function manualTimers() {
  let now = 1000;
  let next = 1;
  const timers = new Map();
  return {
    now: () => now,
    setTimeout: (fn, ms) => { timers.set(next, { fn, at: now + ms }); return next++; },
    clearTimeout: (h) => timers.delete(h),
    setInterval: (fn, ms) => { timers.set(next, { fn, at: now + ms, every: ms }); return next++; },
    clearInterval: (h) => timers.delete(h),
    advance(ms) {
      const end = now + ms;
      for (;;) {
        let due = null;
        for (const [id, t] of timers) if (t.at <= end && (!due || t.at < due[1].at)) due = [id, t];
        if (!due) break;
        const [id, t] = due;
        now = t.at;
        if (t.every) t.at += t.every; else timers.delete(id);
        t.fn();
      }
      now = end;
    },
  };
}

function fakeJuce() {
  const events = [];
  const original = () => events.push('original postMessage');
  return {
    events,
    original,
    postMessage: original,
    initialisationData: { pluginName: ['kept'], version: ['old'] },
    backend: { emitByBackend: (id, text) => events.push([id, JSON.parse(text)]) },
  };
}

const servers = [];
async function server(onConnection) {
  const wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  servers.push(wss);
  wss.on('connection', (ws) => {
    ws.received = [];
    ws.on('message', (d) => ws.received.push(JSON.parse(d.toString())));
    onConnection(ws);
  });
  await once(wss, 'listening');
  wss.url = 'ws://127.0.0.1:' + wss.address().port + '/';
  return wss;
}
afterEach(async () => {
  for (const s of servers.splice(0)) {
    for (const c of s.clients) c.terminate();
    await new Promise((r) => s.close(r));
  }
});

const backendFor = (url, extra = {}) => new NetworkBackend({ url, socketFactory: (u) => new WebSocket(u), ...extra });
const until = async (predicate) => { while (!predicate()) await new Promise((r) => setImmediate(r)); };
const hello = { t: 'hello', init: { __juce__platform: ['paired'], pluginName: ['ZIRRA'] } };

test('frames are validated by type', () => {
  const cases = [
    [JSON.stringify(hello), 'hello'], ['{"t":"hello"}', undefined], ['{"t":"hello","init":[]}', undefined],
    ['{"t":"msg","p":"x"}', 'msg'], ['{"t":"msg","p":1}', undefined],
    ['{"t":"emit","e":"snapshot","p":"{}"}', 'emit'], ['{"t":"emit","e":"snapshot","p":{}}', undefined],
    ['{"t":"ping"}', 'ping'], ['{"t":"pong"}', 'pong'], ['{"t":"other"}', undefined],
    ['[1]', undefined], ['not json', undefined], [42, undefined], ['null', undefined],
  ];
  for (const [data, type] of cases) expect(parseFrame(data)?.t, String(data)).toBe(type);
});

describe('NetworkBackend', () => {
  test('pairs on the first hello, routes posts and events through the socket, and gives postMessage back', async () => {
    const wss = await server((ws) => {
      ws.send(JSON.stringify({ t: 'emit', e: 'snapshot', p: '{"seq":1}' })); // before the hello: still delivered
      ws.send(JSON.stringify(hello));
      ws.send(JSON.stringify({ t: 'hello', init: { pluginName: ['SECOND'] } }));
      ws.send(JSON.stringify({ t: 'emit', e: 'snapshot', p: { seq: 2 } })); // payload not a string: ignored
      ws.send(JSON.stringify({ t: 'ping' }));
      ws.send(JSON.stringify({ t: 'emit', e: 'simEvent', p: '{"k":3}' }));
    });
    const juce = fakeJuce();
    const states = [];
    const b = backendFor(wss.url, { juce, onState: (s) => states.push(s) });
    await b.connect();
    expect(b.connectionState).toBe('paired');
    expect(juce.initialisationData).toEqual({ pluginName: ['ZIRRA'], version: ['old'], __juce__platform: ['paired'] });
    await until(() => juce.events.length >= 2);
    expect(juce.events).toEqual([['snapshot', { seq: 1 }], ['simEvent', { k: 3 }]]);
    juce.postMessage('{"eventId":"x"}');
    const [client] = wss.clients;
    await until(() => client.received.length >= 2);
    expect(client.received).toEqual([{ t: 'pong' }, { t: 'msg', p: '{"eventId":"x"}' }]);
    b.disconnect();
    expect(juce.postMessage).toBe(juce.original);
    expect(states).toEqual(['paired']);
  });

  test('a server that never greets fails with no-greeting at the time limit', async () => {
    const wss = await server(() => {});
    const timers = manualTimers();
    const juce = fakeJuce();
    const b = backendFor(wss.url, { juce, timers });
    const result = b.connect().catch((e) => e);
    await until(() => wss.clients.size === 1 && juce.postMessage !== juce.original);
    timers.advance(3999);
    timers.advance(1);
    const e = await result;
    expect(e).toBeInstanceOf(PairingError);
    expect([e.reason, e.message, b.connectionState]).toEqual(['no-greeting', 'NetworkBackend: timed out waiting for hello (' + wss.url + ')', 'lost']);
    expect(juce.postMessage).toBe(juce.original);
  });

  test('a refused connection is unreachable; a socket closed before the hello is closed-early', async () => {
    const gone = await server(() => {});
    const deadUrl = gone.url;
    await new Promise((r) => gone.close(r));
    servers.splice(servers.indexOf(gone), 1);
    const unreachable = await backendFor(deadUrl, { juce: fakeJuce() }).connect().catch((e) => e);
    expect([unreachable.reason, unreachable.message]).toEqual(['unreachable', 'NetworkBackend: could not reach ' + deadUrl]);

    const wss = await server((ws) => ws.close());
    const juce = fakeJuce();
    const early = await backendFor(wss.url, { juce }).connect().catch((e) => e);
    expect([early.reason, early.message]).toEqual(['closed-early', 'NetworkBackend: socket closed before hello (' + wss.url + ')']);
    expect(juce.postMessage).toBe(juce.original);
  });

  test('heartbeat silence turns the state lost at the first tick more than twice the period after the last message', async () => {
    const wss = await server((ws) => ws.send(JSON.stringify(hello)));
    const timers = manualTimers();
    const states = [];
    const b = backendFor(wss.url, { juce: fakeJuce(), timers, onState: (s) => states.push(s) });
    await b.connect();
    const [client] = wss.clients;
    timers.advance(2000); // tick 1: 2000 ms of silence
    timers.advance(2000); // tick 2: 4000 ms, not more than twice the period
    expect(b.connectionState).toBe('paired');
    timers.advance(2000); // tick 3: 6000 ms
    expect(states).toEqual(['paired', 'lost']);
    await until(() => client.received.length >= 3);
    expect(client.received).toEqual([{ t: 'ping' }, { t: 'ping' }, { t: 'ping' }]);
    b.disconnect();
  });

  test('link listeners hear the active pairing only, until they unsubscribe', async () => {
    const wss = await server((ws) => ws.send(JSON.stringify(hello)));
    const heard = [];
    const off = onLinkState((s) => heard.push(s));
    const first = { juce: fakeJuce(), timers: manualTimers() };
    await pair({ url: wss.url, socketFactory: (u) => new WebSocket(u), ...first });
    expect(linkState()).toBe('paired');
    const second = { juce: fakeJuce(), timers: manualTimers() };
    await pair({ url: wss.url, socketFactory: (u) => new WebSocket(u), ...second });
    first.timers.advance(6000); // the replaced pairing goes silent: nobody is told
    expect(heard).toEqual(['paired', 'paired']);
    second.timers.advance(6000);
    expect(heard).toEqual(['paired', 'paired', 'lost']);
    expect(linkState()).toBe('lost');
    off();
    disconnectPairing();
    expect(linkState()).toBe(null);
    expect(heard).toEqual(['paired', 'paired', 'lost']);
  });
});

test('the bootstrap tries three times, waiting 250 ms then 500 ms, then shows the failure and stops the page', async () => {
  window.__MARVANE_PAIR__ = 'ws://192.168.1.5:47821';
  globalThis.location = { search: '?key=a b', reload() {} };
  const lines = [];
  const log = (t) => lines.push(t);
  const sleep = async (ms) => lines.push('wait ' + ms);
  const urls = [];
  const pairWith = async ({ url }) => { urls.push(url); throw new PairingError('unreachable', url, 'could not reach ' + urls.length); };
  let shown;
  const error = await bootstrapPairing({ log, sleep, pairWith, showFailure: (e, u) => { shown = [e.message, u]; } }).catch((e) => e);
  expect(lines).toEqual([
    'pair bootstrap entered', 'pair attempt 1 failed: could not reach 1', 'wait 250',
    'pair attempt 2 failed: could not reach 2', 'wait 500', 'pair attempt 3 failed: could not reach 3',
  ]);
  expect(urls).toEqual(Array(3).fill('ws://192.168.1.5:47821/?key=a%20b'));
  expect(shown).toEqual(['could not reach 3', 'ws://192.168.1.5:47821/?key=a%20b']);
  expect(error.message).toBe('could not reach 3');

  lines.length = 0;
  const ok = await bootstrapPairing({ log, sleep, pairWith: async () => (lines.length === 1 ? Promise.reject('not an error') : 'backend') });
  expect(ok).toBe('backend');
  expect(lines).toEqual(['pair bootstrap entered', 'pair attempt 1 failed: not an error', 'wait 250', 'pair hello received (attempt 2)']);
  delete window.__MARVANE_PAIR__;
  expect(await bootstrapPairing({ log: () => { throw new Error('not on a phone'); } })).toBeNull();
});

test('failure texts name the product and the host by reason', () => {
  const url = 'ws://192.168.1.5:47821/';
  const t = (reason, title = 'ZIRRA') => pairingFailureTexts(reason ? new PairingError(reason, url, 'm') : new Error('m'), url, title);
  expect(t('unreachable')).toEqual({
    headline: 'Can\u2019t reach ZIRRA',
    detail: 'Nothing answered at 192.168.1.5:47821. Check this device and the computer are on the same Wi-Fi network, that the ZIRRA window is still open, and that the computer is awake.',
  });
  expect(t('closed-early').headline).toBe('ZIRRA closed the connection');
  expect(t('no-greeting').headline).toBe('ZIRRA didn\u2019t respond');
  expect(t(undefined, '  ')).toMatchObject({ headline: 'Pairing failed' });
  expect(t(undefined, '  ').detail).toContain('that the the plugin window');
  expect(pairingFailureTexts(new Error(), 'not a url', 'Z').detail).toContain('Could not pair with not a url.');
});

test('discovery probes every port at once, keeps the answers that name an instance, sorted, with the page key', async () => {
  vi.useFakeTimers();
  try {
    const answers = {
      47821: { plugin: 'ZIRRA', name: 'ZIRRA 2', instance: 'b', paired: true, version: '0.1.4' },
      47823: { plugin: 'ZIRRA', name: 'ZIRRA 1' },
      47824: {},
      47825: 'hang',
      47826: 'fail',
      47827: 'status',
    };
    const asked = [];
    const fetch = (url, { signal }) => {
      const port = Number(new URL(url).port);
      asked.push(port);
      const a = answers[port];
      if (a === undefined || a === 'fail') return Promise.reject(new TypeError('refused'));
      if (a === 'status') return Promise.resolve({ ok: false, json: async () => ({ plugin: 'X', name: 'Y' }) });
      if (a === 'hang') return new Promise((_, reject) => signal.addEventListener('abort', () => reject(new Error('aborted'))));
      return Promise.resolve({ ok: true, json: async () => a });
    };
    const found = discoverInstances({ host: '192.168.1.5', ownPort: 47823, fetch, key: 'k1' });
    await vi.advanceTimersByTimeAsync(1500);
    const list = await found;
    expect(asked).toHaveLength(16);
    expect(list.map((i) => [i.port, i.name, i.paired, i.current, i.url])).toEqual([
      [47821, 'ZIRRA 2', true, false, 'http://192.168.1.5:47821/?key=k1'],
      [47823, 'ZIRRA 1', false, true, 'http://192.168.1.5:47823/?key=k1'],
    ]);
    expect(list[1]).toMatchObject({ instance: '', version: '' });
  } finally {
    vi.useRealTimers();
  }
  expect(toInstance({ plugin: 'ZIRRA', name: '' }, 'h', 1, 2)).toBeUndefined();
  expect(toInstance({ plugin: 'ZIRRA', name: 'Z' }, 'h', 1, 2).url).toBe('http://h:1/');
});
