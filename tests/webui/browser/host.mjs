// A real instance in the command-line host, serving its page on loopback, with its MIDI output
// read line by line. The script is fed on standard input; `rununtil` steps wait for files the test
// touches, so the test decides when the host moves on (a host-side parameter change, the end).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { pageAddressFromLog } from './common.mjs';

// CTest passes the host, the bundle and the artefacts folder; run by hand, the build tree's.
const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(here, '..', '..', '..', 'build');
export const hostExe = process.env.MARVANE_HOST || path.join(build, 'tools/vst3host/marvane-vst3host_artefacts/Release/marvane-vst3host');
export const bundles = {
  FENOX: process.env.FENOX_BUNDLE || path.join(build, 'fenox/FENOX_artefacts/Release/VST3/FENOX.vst3'),
  DRAVLEN: process.env.DRAVLEN_BUNDLE || path.join(build, 'dravlen/DRAVLEN_artefacts/Release/VST3/DRAVLEN.vst3'),
};
export const artefacts = process.env.MARVANE_WEBUI_ARTEFACTS || path.join(build, 'webui-artefacts');

// "<i> out <block> <offset> <HEX BYTES>" as bytes.
export function parseMidi(line) {
  const m = /^1 out (\d+) (\d+) ([0-9A-F ]+)$/.exec(line.trim());
  if (!m) return null;
  return { block: Number(m[1]), bytes: m[3].trim().split(/\s+/).map((h) => parseInt(h, 16)) };
}

export const isNoteOn = (b) => (b[0] & 0xf0) === 0x90 && b[2] > 0;
export const isNoteOff = (b) => (b[0] & 0xf0) === 0x80 || ((b[0] & 0xf0) === 0x90 && b[2] === 0);
export const channelOf = (b) => (b[0] & 0x0f) + 1;

// Starts the host with `bundle` on `prelude` (by default a first block, which starts pairing)
// and then `lines`, and resolves once the pairing server listens. The script's rununtil steps
// name files in the host's folder, made with gate(name).
export async function startInstance(bundle, lines, { timeoutMs = 20000, prelude = ['run 1'] } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'marvane-host-'));
  const env = { ...process.env, HOME: dir, XDG_CONFIG_HOME: dir, XDG_DATA_HOME: dir, XDG_CACHE_HOME: dir, LOCALAPPDATA: dir };
  const child = spawn('stdbuf', ['-oL', '-eL', hostExe, bundle, '-'], { cwd: dir, env, stdio: ['pipe', 'pipe', 'pipe'] });
  const midi = [];
  const out = [];
  const err = [];
  const waiters = new Set();
  const poke = () => { for (const w of [...waiters]) w(); };
  const reader = (stream, sink, onLine) => {
    let rest = '';
    stream.setEncoding('utf8');
    stream.on('data', (chunk) => {
      rest += chunk;
      const parts = rest.split('\n');
      rest = parts.pop();
      for (const line of parts) { sink.push(line); onLine?.(line); }
      poke();
    });
  };
  reader(child.stdout, out, (line) => { const m = parseMidi(line); if (m) midi.push({ ...m, at: performance.now() }); });
  reader(child.stderr, err);
  let exited = null;
  child.on('exit', (code) => { exited = code; poke(); });
  child.stdin.write([...prelude, ...lines, ''].join('\n'));
  child.stdin.end();

  const waitFor = (test, ms = 5000, what = 'condition') => new Promise((resolve, reject) => {
    const check = () => {
      const v = test();
      if (v) { waiters.delete(check); clearTimeout(timer); resolve(v); return true; }
      if (exited !== null) { waiters.delete(check); clearTimeout(timer); reject(new Error('host exited (' + exited + ') waiting for ' + what + '\n' + err.join('\n'))); return true; }
      return false;
    };
    const timer = setTimeout(() => { waiters.delete(check); reject(new Error('timed out waiting for ' + what)); }, ms);
    if (!check()) waiters.add(check);
  });

  // The address the instance tells a phone to open (with its key), on loopback.
  const url = await waitFor(() => (err.some((l) => l.includes('open this on a phone')) ? pageAddressFromLog(err.join('\n'), dir) : undefined),
    timeoutMs, 'the pairing address');
  return {
    url, midi, out, err, waitFor, dir,
    gate(name) { fs.writeFileSync(path.join(dir, name), ''); },
    // The MIDI messages after index `from` that pass `test`.
    since(from, test = () => true) { return midi.slice(from).filter((m) => test(m.bytes)); },
    // The host's exit code once it has run its script to the end.
    exitCode(ms = 10000) { return waitFor(() => exited !== null, ms, 'the host to exit').then(() => exited); },
    async stop() {
      if (exited === null) {
        child.kill('SIGTERM');
        await waitFor(() => exited !== null, 5000, 'the host to exit').catch(() => child.kill('SIGKILL'));
      }
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}
