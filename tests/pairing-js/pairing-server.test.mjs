// The pairing server as a browser-like client sees it: real HTTP over fetch and a real
// WebSocket client (ws), against the fixture server on a loopback port.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import WebSocket from 'ws';

let child;
let port;
let base;
const logLines = [];
const key = 'Rml4dHVyZS1wYWlyaW5nLWtleS0wMDAx';

before(async () => {
  const binary = process.env.PAIRING_FIXTURE_SERVER;
  assert.ok(binary, 'PAIRING_FIXTURE_SERVER names the fixture server');
  child = spawn(binary, [key], { stdio: ['pipe', 'pipe', 'inherit'] });
  port = await new Promise((resolve, reject) => {
    let pending = '';
    const timer = setTimeout(() => reject(new Error('fixture server did not start')), 5000);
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
          logLines.push(line.slice(4));
        }
      }
    });
    child.on('exit', (code) => reject(new Error(`fixture server exited with ${code}`)));
  });
  base = `http://127.0.0.1:${port}`;
});

after(async () => {
  child.stdin.end();
  const [code] = await once(child, 'exit');
  assert.equal(code, 0, 'the server stops cleanly');
});

const open = (options = {}, query = `?key=${key}`) =>
  new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/${query}`, options);
    ws.once('open', () => resolve(ws));
    ws.once('unexpected-response', (_req, res) => reject(Object.assign(new Error('refused'), { status: res.statusCode })));
    ws.once('error', reject);
  });

const nextMessage = (ws) =>
  new Promise((resolve) => ws.once('message', (data, isBinary) => resolve(isBinary ? data : data.toString())));

const closed = (ws) => new Promise((resolve) => ws.once('close', (code) => resolve(code)));

const waitFor = async (predicate, ms = 2000) => {
  const until = Date.now() + ms;
  while (!predicate()) {
    if (Date.now() > until) return false;
    await new Promise((r) => setTimeout(r, 10));
  }
  return true;
};

test('HTTP routes as a browser sees them', async () => {
  const page = await fetch(`${base}/`);
  assert.equal(page.status, 200);
  assert.equal(page.headers.get('content-type'), 'text/html; charset=utf-8');
  assert.equal(page.headers.get('cache-control'), 'no-store');
  assert.equal(page.headers.get('access-control-allow-origin'), null);
  assert.match(await page.text(), /fixture/);

  const script = await fetch(`${base}/app.js?v=1`);
  assert.equal(script.status, 200);
  assert.equal(await script.text(), "console.log('fixture');");

  const instance = await fetch(`${base}/__marvane_instance`);
  assert.equal(instance.headers.get('access-control-allow-origin'), '*');
  assert.deepEqual(await instance.json(), { plugin: 'fixture', name: 'FIXTURE' });

  assert.equal((await fetch(`${base}/missing.js`)).status, 404);
  assert.equal((await fetch(`${base}/`, { method: 'POST', body: 'x' })).status, 405);

  const beacon = await fetch(`${base}/__marvane_log?m=${encodeURIComponent('boot \u00e9tape 1\n[pair] forged')}`);
  assert.equal(beacon.status, 204);
  assert.ok(await waitFor(() => logLines.includes('[page] early: boot \u00e9tape 1[pair] forged')));
});

test('session: handshake, text both ways, ping and large frames', async () => {
  const ws = await open({ origin: `http://127.0.0.1:${port}` });
  ws.send('hello');
  assert.equal(await nextMessage(ws), 'echo:hello');

  ws.ping('x');
  const [pong] = await once(ws, 'pong');
  assert.equal(pong.toString(), 'x');

  const big = 'b'.repeat(200000); // 64-bit lengths both ways
  ws.send(big);
  assert.equal(await nextMessage(ws), `echo:${big}`);

  const limit = 'l'.repeat(1048576); // exactly the limit is accepted
  ws.send(limit);
  assert.equal((await nextMessage(ws)).length, 5 + limit.length);

  const gone = closed(ws);
  ws.send('o'.repeat(1048577));
  assert.equal(await gone, 1009, 'a frame above 1 MiB ends the session with close 1009');
});

test('latest-state frames replace one another, queued ones keep order', async () => {
  const ws = await open();
  const got = [];
  ws.on('message', (data) => got.push(data.toString()));
  ws.send('1');
  ws.send('latest:s');
  ws.send('2');
  assert.ok(await waitFor(() => got.length >= 3));
  assert.deepEqual(got.filter((m) => m.startsWith('echo:')), ['echo:1', 'echo:2']);
  assert.ok(got.includes('s'));
  ws.close();
  await closed(ws);
});

test('a fragmented message arrives whole, and a close is answered with its code', async () => {
  const ws = await open();
  ws.send('frag', { fin: false });
  ws.ping('between');
  ws.send('mented', { fin: true });
  assert.equal(await nextMessage(ws), 'echo:fragmented');
  const gone = closed(ws);
  ws.close(1000);
  assert.equal(await gone, 1000);
});

test('a newer session replaces the live one with close 1001', async () => {
  const first = await open();
  const firstClosed = closed(first);
  const second = await open();
  assert.equal(await firstClosed, 1001);
  second.send('still');
  assert.equal(await nextMessage(second), 'echo:still');
  second.close();
  await closed(second);
});

test('upgrades without the key or from another site are refused', async () => {
  const live = await open();
  for (const query of ['', '?key=', `?key=${key.slice(0, -1)}`, `?key=${key}x`, `?key=${key.slice(0, -1)}A`]) {
    await assert.rejects(open({}, query), (e) => e.status === 403, query);
  }
  await assert.rejects(open({ origin: 'http://evil.example' }), (e) => e.status === 403);
  await assert.rejects(open({ origin: 'http://127.0.0.1:9999' }), (e) => e.status === 403);
  await assert.rejects(open({ headers: { Host: `rebound.example:${port}` } }, ''), (e) => e.status === 403);
  assert.ok(logLines.includes('[pair] refused websocket upgrade from origin http://evil.example'));
  assert.ok(logLines.includes('[pair] refused websocket upgrade from origin http://127.0.0.1:9999'));
  assert.ok(logLines.includes('[pair] refused websocket upgrade without the pairing key'));
  assert.ok(logLines.includes('[pair] refused websocket upgrade with a wrong pairing key'));
  assert.ok(logLines.every((line) => !line.includes(key.slice(0, 12))), 'no log line holds the key');

  // the live session was never replaced
  live.send('still');
  assert.equal(await nextMessage(live), 'echo:still');
  live.close();
  await closed(live);

  // with the key, a page opened by a host name pairs
  const named = await open({ origin: `http://phone.local:${port}`, headers: { Host: `phone.local:${port}` } });
  named.close();
  await closed(named);
});
