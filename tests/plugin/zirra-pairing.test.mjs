// The built ZIRRA.vst3 in the command-line host: pairing starts with the first prepare, and a
// WebSocket client on loopback gets the hello, calls a function and moves a parameter.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';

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
  const host = spawn(process.env.MARVANE_HOST, [process.env.ZIRRA_BUNDLE, '-'], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  host.stdin.end(`run 1\nwaitfile ${done} 15000\nrun 1\nprint param HARPLEN\n`);
  let stdout = '';
  let stderr = '';
  host.stdout.on('data', (d) => { stdout += d; });
  host.stderr.on('data', (d) => { stderr += d; });
  const exited = once(host, 'exit');

  try {
    assert.ok(await waitFor(() => /\[pair\] listening on port (\d+)/.test(stderr)), `no listening line in:\n${stderr}`);
    const port = Number(stderr.match(/\[pair\] listening on port (\d+)/)[1]);

    const ws = new WebSocket(`ws://127.0.0.1:${port}/`);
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

    ws.close();
    await once(ws, 'close');
  } finally {
    fs.writeFileSync(done, '');
  }
  const [code] = await exited;
  assert.equal(code, 0, stderr);
  assert.match(stdout, /param 9 .*text="1200 ms"/);
  fs.rmSync(scratch, { recursive: true, force: true });
});
