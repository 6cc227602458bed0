// The built ZIRRA.vst3 in the command-line host: pairing starts with the first prepare, a client
// without the user's pairing key is refused and changes nothing, and a WebSocket client on
// loopback with the key gets the hello, calls functions and moves a parameter.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';

// A masked client text frame (RFC 6455), short payloads only.
const maskedText = (text) => {
  const payload = Buffer.from(text);
  assert.ok(payload.length < 126);
  const mask = Buffer.from([0x11, 0x22, 0x33, 0x44]);
  return Buffer.concat([Buffer.from([0x81, 0x80 | payload.length]), mask, payload.map((b, i) => b ^ mask[i % 4])]);
};

// An upgrade request for the target with frames right behind it; resolves with all the server
// sent until it closed.
const rawUpgrade = (port, target, behind) =>
  new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    const chunks = [];
    socket.setTimeout(5000, () => socket.destroy(new Error('no answer')));
    socket.on('connect', () => {
      socket.write(Buffer.concat([Buffer.from(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\n`
        + 'Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n'), behind]));
    });
    socket.on('data', (d) => chunks.push(d));
    socket.on('close', () => resolve(Buffer.concat(chunks).toString('latin1')));
    socket.on('error', reject);
  });

const invoke = (name, params, resultId) =>
  JSON.stringify({ t: 'msg', p: JSON.stringify({ eventId: '__juce__invoke', payload: { name, params, resultId } }) });

const waitFor = async (predicate, ms = 5000) => {
  const until = Date.now() + ms;
  while (!predicate()) {
    if (Date.now() > until) return false;
    await new Promise((r) => setTimeout(r, 10));
  }
  return true;
};

test('a phone pairs with ZIRRA loaded in a VST3 host', async () => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'marvane-pairing-'));
  const done = path.join(scratch, 'done');
  const env = { ...process.env, HOME: scratch, XDG_CONFIG_HOME: scratch, XDG_DATA_HOME: scratch, LOCALAPPDATA: scratch };
  const library = path.join(scratch, 'MARVANE', 'zirra-user-scales.xml');
  fs.mkdirSync(path.dirname(library), { recursive: true });
  fs.writeFileSync(library, '<ZirraUserScales version="2" revision="1"><Scale name="First" degrees="0,100" id="first"/>'
    + '<Scale name="Second" degrees="0,200" id="second"/></ZirraUserScales>');
  const seeded = fs.readFileSync(library);
  const host = spawn(process.env.MARVANE_HOST, [process.env.ZIRRA_BUNDLE, '-'], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  host.stdin.end(`run 1\nwaitfile ${done} 15000\nrun 1\nprint param HARPLEN\n`);
  let stdout = '';
  let stderr = '';
  host.stdout.on('data', (d) => { stdout += d; });
  host.stderr.on('data', (d) => { stderr += d; });
  const exited = once(host, 'exit');
  let key = '';

  try {
    assert.ok(await waitFor(() => /\[pair\] listening on port (\d+)/.test(stderr)), `no listening line in:\n${stderr}`);
    const port = Number(stderr.match(/\[pair\] listening on port (\d+)/)[1]);

    key = fs.readFileSync(path.join(scratch, 'MARVANE', 'pairing.key'), 'utf8');

    // Without the key (or with another), "deleteScale" right behind the upgrade never runs.
    const deleteFirst = maskedText(invoke('deleteScale', [46], 1));
    for (const target of ['/', '/?key=', `/?key=${key.slice(0, -1)}`, `/?key=${key.slice(0, -1)}${key.endsWith('A') ? 'B' : 'A'}`]) {
      const answer = await rawUpgrade(port, target, deleteFirst);
      assert.match(answer, /^HTTP\/1\.1 403 Forbidden\r\n/, target);
    }

    const ws = new WebSocket(`ws://127.0.0.1:${port}/?key=${key}`);
    const frames = [];
    ws.on('message', (data) => frames.push(JSON.parse(data.toString())));
    await once(ws, 'open');
    assert.ok(await waitFor(() => frames.length >= 1));
    assert.equal(frames[0].t, 'hello');
    assert.deepEqual(frames[0].init.pluginName, ['ZIRRA']);
    assert.ok(frames[0].init.__juce__sliders.includes('harpLength'));

    const post = (message) => ws.send(JSON.stringify({ t: 'msg', p: JSON.stringify(message) }));
    const emitted = (id) => frames.filter((f) => f.t === 'emit' && f.e === id).map((f) => JSON.parse(f.p));

    post({ eventId: '__juce__invoke', payload: { name: 'performancePort', params: [], resultId: 5 } });
    assert.ok(await waitFor(() => emitted('__juce__complete').some((c) => c.promiseId === 5)));

    post({ eventId: '__juce__sliderharpLength', payload: { eventType: 'sliderDragStarted' } });
    post({ eventId: '__juce__sliderharpLength', payload: { eventType: 'valueChanged', value: 1200 } });
    post({ eventId: '__juce__sliderharpLength', payload: { eventType: 'sliderDragEnded' } });
    assert.ok(await waitFor(() => emitted('__juce__sliderharpLength').some((e) => e.value === 1200)));

    // The refused clients changed nothing; the paired phone's own "deleteScale" does.
    assert.ok(fs.readFileSync(library).equals(seeded), 'the library is as it was seeded');
    ws.send(invoke('deleteScale', [46], 6));
    assert.ok(await waitFor(() => emitted('__juce__complete').some((c) => c.promiseId === 6)));
    assert.equal(emitted('__juce__complete').find((c) => c.promiseId === 6).result, true);
    assert.ok(await waitFor(() => !fs.readFileSync(library, 'latin1').includes('name="First"')));
    assert.match(fs.readFileSync(library, 'latin1'), /name="Second"/);

    ws.close();
    await once(ws, 'close');
  } finally {
    fs.writeFileSync(done, '');
  }
  const [code] = await exited;
  assert.equal(code, 0, stderr);
  assert.match(stdout, /param 9 .*text="1200 ms"/);
  assert.match(stderr, /\[pair\] refused websocket upgrade without the pairing key/);
  assert.match(stderr, /\[pair\] refused websocket upgrade with a wrong pairing key/);
  assert.ok(!stderr.includes(key), 'no log line holds the key');
  fs.rmSync(scratch, { recursive: true, force: true });
});
