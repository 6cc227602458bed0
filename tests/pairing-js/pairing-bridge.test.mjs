// A ZIRRA instance as a phone sees it: its page with the pairing script, which runs here in a
// bare script context, and its pairing session through a real WebSocket client (ws).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';
import WebSocket from 'ws';

let fixture;
let port;
let base;
let key;
let logLines;
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'marvane-pairing-js-'));

// A ZIRRA fixture process whose per-user folders are the given scratch folder.
const startFixture = (folder) => {
  const binary = process.env.ZIRRA_PAIRING_FIXTURE;
  assert.ok(binary, 'ZIRRA_PAIRING_FIXTURE names the fixture');
  const env = { ...process.env, HOME: folder, XDG_CONFIG_HOME: folder, XDG_DATA_HOME: folder, LOCALAPPDATA: folder };
  const child = spawn(binary, [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  const started = new Promise((resolve, reject) => {
    let pending = '';
    const timer = setTimeout(() => reject(new Error('fixture did not start')), 10000);
    child.stdout.on('data', (chunk) => {
      pending += chunk.toString();
      let nl;
      while ((nl = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, nl);
        pending = pending.slice(nl + 1);
        if (line.startsWith('PORT ')) {
          clearTimeout(timer);
          resolve(Number(line.slice(5)));
        } else if (line.startsWith('LOG ')) {
          lines.push(line.slice(4));
        }
      }
    });
    child.on('exit', (code) => reject(new Error(`fixture exited with ${code}`)));
  });
  const stop = async () => {
    child.stdin.end();
    const [code] = await once(child, 'exit');
    assert.equal(code, 0, 'the fixture stops cleanly');
  };
  return { started, lines, stop };
};

const keyFileOf = (folder) => path.join(folder, 'MARVANE', 'pairing.key');

before(async () => {
  fixture = startFixture(scratch);
  port = await fixture.started;
  logLines = fixture.lines;
  base = `http://127.0.0.1:${port}`;
  key = fs.readFileSync(keyFileOf(scratch), 'utf8');
});

after(async () => {
  await fixture.stop();
  fs.rmSync(scratch, { recursive: true, force: true });
});

const waitFor = async (predicate, ms = 3000) => {
  const until = Date.now() + ms;
  while (!predicate()) {
    if (Date.now() > until) return false;
    await new Promise((r) => setTimeout(r, 10));
  }
  return true;
};

const pairingScriptOf = (html) => {
  const blocks = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].filter((m) => m[1].includes('__MARVANE_PAIR__'));
  assert.equal(blocks.length, 1, 'the page carries the pairing script once');
  return blocks[0][1];
};

// Runs the script with a stand-in window; returns the window and the beacon texts.
const runScript = (source, { protocol = 'http:', host = 'phone.test:47821', fetchImpl } = {}) => {
  const listeners = {};
  const beacons = [];
  const window = {
    addEventListener: (type, fn) => (listeners[type] ??= []).push(fn),
    fire: (type, event) => (listeners[type] ?? []).forEach((fn) => fn(event)),
  };
  const fetch = (url) => {
    beacons.push(decodeURIComponent(url.slice('/__marvane_log?m='.length)));
    assert.ok(url.startsWith('/__marvane_log?m='));
    return fetchImpl ? fetchImpl(url) : Promise.resolve({});
  };
  vm.runInNewContext(source, { window, location: { protocol, host }, fetch });
  return { window, beacons };
};

test('the pairing script points the page at its own server and beacons quietly', async () => {
  const page = await fetch(`${base}/`);
  assert.equal(page.headers.get('content-type'), 'text/html;charset=utf-8');
  const html = await page.text();
  const source = pairingScriptOf(html);
  assert.ok(html.indexOf('</head>') === html.indexOf(source) + source.length + '</script>'.length);

  const plain = runScript(source);
  assert.equal(plain.window.__MARVANE_PAIR__, 'ws://phone.test:47821');
  assert.deepEqual(plain.beacons, ['page loaded, awaiting bundle']);
  assert.equal(runScript(source, { protocol: 'https:', host: 'h:1' }).window.__MARVANE_PAIR__, 'wss://h:1');

  plain.window.fire('error', { message: 'boom', filename: 'http://x/app.js', lineno: 12 });
  plain.window.fire('error', {});
  plain.window.fire('unhandledrejection', { reason: new Error('nope') });
  plain.window.fire('unhandledrejection', { reason: 'plain' });
  plain.window.fire('error', { message: 'é'.repeat(500) });
  assert.deepEqual(plain.beacons.slice(1, 5), ['boom @http://x/app.js:12', 'error @?:0', 'rejection: nope', 'rejection: plain']);
  assert.equal(plain.beacons[5], 'é'.repeat(400));

  // A server that is gone: neither a throwing nor a failing request raises anything.
  let unhandled = 0;
  const count = () => unhandled++;
  process.on('unhandledRejection', count);
  const failing = runScript(source, { fetchImpl: () => Promise.reject(new Error('offline')) });
  failing.window.fire('unhandledrejection', { reason: 'x' });
  assert.doesNotThrow(() => runScript(source, { fetchImpl: () => { throw new TypeError('no fetch'); } }));
  await new Promise((r) => setTimeout(r, 50));
  process.off('unhandledRejection', count);
  assert.equal(unhandled, 0);
  assert.equal(failing.beacons.length, 2);

  // A real beacon reaches the plug-in's log.
  const live = runScript(source, { host: `127.0.0.1:${port}`, fetchImpl: (url) => fetch(base + url) });
  assert.equal(live.window.__MARVANE_PAIR__, `ws://127.0.0.1:${port}`);
  assert.ok(await waitFor(() => logLines.includes('[page] early: page loaded, awaiting bundle')));
});

test('a phone session: hello, calls, relays and the heartbeat', async () => {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/?key=${key}`);
  const frames = [];
  ws.on('message', (data) => frames.push(JSON.parse(data.toString())));
  await once(ws, 'open');
  assert.ok(await waitFor(() => frames.length >= 1));

  const hello = frames[0];
  assert.equal(hello.t, 'hello');
  assert.deepEqual(Object.keys(hello.init), [
    '__juce__platform', '__juce__functions', '__juce__sliders', '__juce__toggles', '__juce__comboBoxes',
    '__juce__registeredGlobalEventIds', 'devServer', 'pluginName', 'version',
  ]);
  assert.deepEqual(hello.init.pluginName, ['ZIRRA']);
  assert.equal(hello.init.__juce__functions.length, 39);
  assert.deepEqual(hello.init.__juce__toggles, ['sendPort']);

  const post = (message) => ws.send(JSON.stringify({ t: 'msg', p: JSON.stringify(message) }));
  const emitted = (id, from = 0) => frames.slice(from).filter((f) => f.t === 'emit' && f.e === id).map((f) => JSON.parse(f.p));

  post({ eventId: '__juce__invoke', payload: { name: 'performancePort', params: [], resultId: 11 } });
  post({ eventId: '__juce__invoke', payload: { name: 'getUpdateStatus', params: [], resultId: 12 } });
  assert.ok(await waitFor(() => emitted('__juce__complete').length === 2));
  const answers = Object.fromEntries(emitted('__juce__complete').map((c) => [c.promiseId, c.result]));
  assert.deepEqual(answers[11], { open: false, name: '', supported: false });
  assert.deepEqual(answers[12], { checking: false, checked: false, currentVersion: '' });

  const mark = frames.length;
  const slider = (eventType, value) => post({ eventId: '__juce__sliderharpLength', payload: { eventType, value } });
  slider('sliderDragStarted');
  slider('valueChanged', 120);
  slider('valueChanged', 1e9);
  slider('sliderDragEnded');
  assert.ok(await waitFor(() => emitted('__juce__sliderharpLength', mark).length === 2));
  assert.deepEqual(emitted('__juce__sliderharpLength', mark).map((e) => e.value), [120, 4000]);

  ws.send('{"t":"ping"}');
  assert.ok(await waitFor(() => frames.some((f) => f.t === 'pong')));

  const instance = await (await fetch(`${base}/__marvane_instance`)).json();
  assert.deepEqual(Object.keys(instance), ['plugin', 'name', 'instance', 'port', 'paired', 'version']);
  assert.equal(instance.paired, true);
  assert.equal(instance.port, port);

  ws.close();
  await once(ws, 'close');
  assert.ok(await waitFor(() => logLines.includes('[pair] device gone')));
});

// Opens a session; resolves with the first frame, or rejects with the refusal's status.
const firstFrame = (p, k) =>
  new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://127.0.0.1:${p}/${k === undefined ? '' : `?key=${k}`}`);
    ws.once('message', (data) => {
      resolve(JSON.parse(data.toString()));
      ws.close();
    });
    ws.once('unexpected-response', (_req, res) => reject(Object.assign(new Error('refused'), { status: res.statusCode })));
    ws.once('error', reject);
  });

test('two instances started at once on a fresh folder share one private key', async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'marvane-pairing-pair-'));
  const both = [startFixture(folder), startFixture(folder)];
  try {
    const ports = await Promise.all(both.map((f) => f.started));
    const shared = fs.readFileSync(keyFileOf(folder), 'utf8');
    assert.match(shared, /^[A-Za-z0-9_-]{22,}$/, 'URL-safe text of at least 128 bits');
    assert.equal(fs.statSync(keyFileOf(folder)).mode & 0o777, 0o600);
    assert.deepEqual(fs.readdirSync(path.join(folder, 'MARVANE')).filter((n) => n.startsWith('pairing')), ['pairing.key']);
    assert.notEqual(shared, key, 'each user folder has its own key');
    for (const p of ports) {
      assert.equal((await firstFrame(p, shared)).t, 'hello');
      await assert.rejects(firstFrame(p), (e) => e.status === 403);
      await assert.rejects(firstFrame(p, key), (e) => e.status === 403);
    }
  } finally {
    await Promise.all(both.map((f) => f.stop()));
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

test('no log line holds the key, even when the page quotes its own address', async () => {
  const address = `http://127.0.0.1:${port}/?key=${key}`;
  await fetch(`${base}/__marvane_log?m=${encodeURIComponent(`opened ${address}`)}`);
  const ws = new WebSocket(`ws://127.0.0.1:${port}/?key=${key}`);
  await once(ws, 'open');
  ws.send(JSON.stringify({ t: 'msg', p: JSON.stringify({ eventId: '__juce__invoke',
    payload: { name: 'logToHost', params: ['info', `at ${address}`], resultId: 1 } }) }));
  assert.ok(await waitFor(() => logLines.includes(`[page] info: at http://127.0.0.1:${port}/?key=<key>`)));
  assert.ok(logLines.includes(`[page] early: opened http://127.0.0.1:${port}/?key=<key>`));
  ws.close();
  await once(ws, 'close');
  assert.ok(logLines.length > 10);
  assert.deepEqual(logLines.filter((line) => line.includes(key)), []);
});
