// The ZIRRA page in headless Chromium against a real ZIRRA in the command-line host, reached over
// the pairing server on loopback: phone size with touch, and the editor's size with the editor's
// layout. Screenshots go to MARVANE_WEBUI_ARTEFACTS (default build/webui-artefacts).
//   node --test tests/webui/browser/zirra-play.test.mjs
// Environment as for zirra-page.test.mjs: MARVANE_HOST, ZIRRA_BUNDLE, MARVANE_CHROMIUM (defaults: the build tree, /usr/bin/chromium).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { browserPath, chromiumArgs } from './common.mjs';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const HOST = process.env.MARVANE_HOST || path.join(top, 'build/tools/vst3host/marvane-vst3host_artefacts/Release/marvane-vst3host');
const BUNDLE = process.env.ZIRRA_BUNDLE || path.join(top, 'build/zirra/ZIRRA_artefacts/Release/VST3/ZIRRA.vst3');
const SHOTS = process.env.MARVANE_WEBUI_ARTEFACTS || path.join(top, 'build/webui-artefacts');
const CORPUS = path.join(top, '..', 'shared', 'data', 'scala-corpus');
const LIMIT_MS = 15000;

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'zirra-page-'));
const flag = (name) => path.join(scratch, name);
let host, browser, port, pageKey;
let stdout = '';

// Waits for a condition by polling the page (no fixed sleeps); fails after LIMIT_MS.
async function until(page, fn, arg, what) {
  try {
    return await page.waitForFunction(fn, arg, { timeout: LIMIT_MS, polling: 50 });
  } catch (e) {
    throw new Error('timed out waiting for ' + what + ': ' + e.message);
  }
}
async function untilHost(pattern, from, what) {
  const end = Date.now() + LIMIT_MS;
  while (Date.now() < end) {
    const m = stdout.slice(from).match(pattern);
    if (m) return m;
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error('the host printed no ' + what);
}
const surfaceState = (page) => page.evaluate(() => window.__zirraSurface?.state());

// The canvas point of a logical surface point (the surface is letterboxed into #surface).
async function toScreen(page, x, y) {
  return page.evaluate(([lx, ly]) => {
    const canvas = document.querySelector('#surface canvas');
    const r = canvas.getBoundingClientRect();
    const W = 656, H = 560;
    const s = Math.min(r.width / W, r.height / H);
    return { x: r.left + (r.width - W * s) / 2 + lx * s, y: r.top + (r.height - H * s) / 2 + ly * s };
  }, [x, y]);
}
const stringY = (i, count) => 24 + (1 - i / (count - 1)) * 512;

async function openPage({ phone, editorLayout = false, dark = false }) {
  const context = await browser.newContext(phone
    ? { viewport: { width: 390, height: 760 }, hasTouch: true, isMobile: true, deviceScaleFactor: 2 }
    : { viewport: { width: 1000, height: 720 } });
  if (editorLayout) {
    // The editor's layout over the phone transport: the platform reads as the desktop one.
    await context.addInitScript(() => {
      const fixPlatform = (d) => {
        if (d && typeof d === 'object') Object.defineProperty(d, '__juce__platform', { get: () => ['linux'], set: () => {}, enumerable: true, configurable: true });
      };
      const hook = (j) => {
        if (!j || typeof j !== 'object') return;
        let data = j.initialisationData;
        fixPlatform(data);
        Object.defineProperty(j, 'initialisationData', { configurable: true, enumerable: true, get: () => data, set: (d) => { data = d; fixPlatform(d); } });
      };
      let juce;
      Object.defineProperty(window, '__JUCE__', { configurable: true, get: () => juce, set: (v) => { juce = v; hook(v); } });
    });
  }
  await context.addInitScript((d) => { try { localStorage.setItem('marvane-theme', d ? 'dark' : 'light'); } catch { /* none */ } }, dark);
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  if (process.env.ZIRRA_CONSOLE) page.on('console', (m) => console.log('console:', m.text()));
  await page.goto('http://127.0.0.1:' + port + '/?key=' + encodeURIComponent(pageKey));
  await until(page, () => !!window.__zirraSurface?.state().tonic?.toString(), undefined, 'the surface');
  await until(page, () => document.querySelector('.mv-header__status')?.textContent.includes('/46'), undefined, 'the scale list');
  return page;
}

const home = path.join(scratch, 'home');

before(async () => {
  fs.mkdirSync(SHOTS, { recursive: true });
  fs.mkdirSync(path.join(home, 'run'), { recursive: true, mode: 0o700 });
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'share'), XDG_CONFIG_HOME: path.join(home, 'config'), XDG_RUNTIME_DIR: path.join(home, 'run') };
  delete env.DISPLAY;
  const script = [
    'run 2',
    `rununtil ${flag('tonic')} 120000`,
    'set TONIC 3',
    `rununtil ${flag('stop')} 120000`,
  ].join('\n') + '\n';
  fs.writeFileSync(flag('script'), script);
  // The host buffers its standard output; line buffering lets the MIDI it prints arrive as played.
  host = spawn('stdbuf', ['-oL', HOST, BUNDLE, flag('script')], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  host.stdout.on('data', (d) => { stdout += d; });
  port = await new Promise((resolve, reject) => {
    const t = setTimeout(() => reject(new Error('the host did not start listening: ' + stderr)), LIMIT_MS);
    host.stderr.on('data', (d) => {
      stderr += d;
      const m = stderr.match(/listening on port (\d+)/);
      if (m) { clearTimeout(t); resolve(Number(m[1])); }
    });
    host.on('exit', (code) => reject(new Error('the host ended (' + code + '): ' + stderr)));
  });
  // The address a phone opens carries the user's key, which the log leaves out.
  pageKey = fs.readFileSync(path.join(home, 'share', 'MARVANE', 'pairing.key'), 'utf8').trim();
  browser = await chromium.launch({ executablePath: browserPath, args: chromiumArgs() });
});

after(async () => {
  await browser?.close();
  fs.writeFileSync(flag('tonic'), '');
  fs.writeFileSync(flag('stop'), '');
  if (host && host.exitCode === null) {
    await new Promise((r) => { const t = setTimeout(() => { host.kill(); r(); }, 5000); host.on('exit', () => { clearTimeout(t); r(); }); });
  }
  fs.rmSync(scratch, { recursive: true, force: true });
});

describe('ZIRRA page on a phone', () => {
  let page;
  before(async () => { page = await openPage({ phone: true }); });
  after(async () => { await page?.context().close(); });

  it('lists the 46 built-in scales and choosing one changes SCALE', async () => {
    const title = await toScreen(page, 150, 28);
    await page.touchscreen.tap(title.x, title.y);
    await until(page, () => document.querySelectorAll('.zirra-scale-row').length >= 46, undefined, 'the library');
    assert.equal(await page.locator('.zirra-scale-row').count(), 46);
    await page.waitForFunction(() => getComputedStyle(document.querySelector('.mv-modal--open')).opacity === '1');
    await page.screenshot({ path: path.join(SHOTS, 'zirra-play-library-phone.png') });
    await page.locator('.zirra-scale-row', { hasText: 'Dorian' }).first().tap();
    await until(page, () => window.__zirraSurface.state().scale === 13, undefined, 'SCALE 13');
    assert.match(await page.locator('.mv-header__status').textContent(), /7 NOTES · 14\/46/);
    await until(page, () => !document.querySelector('.mv-modal--open .zirra-scale-picker'), undefined, 'the library closed');
  });

  it('a touch on a string sounds a note and the string vibrates', async () => {
    const st = await surfaceState(page);
    const from = stdout.length;
    const p = await toScreen(page, 560 + 48, stringY(7, st.strings));
    await page.touchscreen.tap(p.x, p.y);
    // String 7 of the default harp (lowest note 36) is key 48; Dorian keeps it a white-key note.
    await untilHost(/1 out \d+ \d+ 9[1-9A-F] [0-9A-F]{2} 64/, from, 'note-on');
    await until(page, () => window.__zirraSurface.state().amplitudes[7] > 0, undefined, 'string 7 vibrating');
  });

  it('two fingers play the harp and a bass note, and lifting them ends the bass note', async () => {
    const cdp = await page.context().newCDPSession(page);
    const st = await surfaceState(page);
    const harp = await toScreen(page, 560 + 48, stringY(3, st.strings));
    const circle = await toScreen(page, 280, 298 - 60);
    const from = stdout.length;
    // The bass finger lands first: the harp finger still plays.
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: circle.x, y: circle.y, id: 2 }] });
    await until(page, () => window.__zirraSurface.state().bassDegree === 0, undefined, 'the bass degree');
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: circle.x, y: circle.y, id: 2 }, { x: harp.x, y: harp.y, id: 1 }] });
    const harpTo = await toScreen(page, 560 + 48, stringY(6, st.strings));
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: harpTo.x, y: harpTo.y, id: 1 }, { x: circle.x, y: circle.y, id: 2 }] });
    await until(page, () => window.__zirraSurface.state().bassDegree === 0, undefined, 'the bass degree');
    // Strings 3 and 4, 5, 6 of the stroke, plus the bass note: five note-ons.
    await untilHost(/(1 out \d+ \d+ 9[1-9A-F] [0-9A-F]{2} (64)\n[^]*){5}/, from, 'five note-ons');
    const before = stdout.length;
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    await until(page, () => window.__zirraSurface.state().bassDegree === -1, undefined, 'the bass released');
    await untilHost(/1 out \d+ \d+ 8[1-9A-F] /, before, 'the bass note-off');
  });

  it('favourites add, recall and remove', async () => {
    const slots = page.locator('.mv-fav');
    await slots.nth(0).tap();
    await until(page, () => document.querySelectorAll('.mv-fav')[0].textContent.includes('Dorian'), undefined, 'slot 0 filled');
    // Choose another scale with the arrow, then recall the slot.
    const next = await toScreen(page, 78, 28);
    await page.touchscreen.tap(next.x, next.y);
    await until(page, () => window.__zirraSurface.state().scale === 14, undefined, 'the next scale');
    await slots.nth(0).tap();
    await until(page, () => window.__zirraSurface.state().scale === 13, undefined, 'the favourite recalled');
    await until(page, () => document.querySelector('.mv-fav--active') !== null, undefined, 'the slot active');
    // While a slot is active an empty slot cannot be filled.
    await slots.nth(1).tap();
    assert.match(await slots.nth(1).textContent(), /EMPTY/);
    // A click, not a tap: the page's double-tap guard swallows a second tap within 300 ms.
    await slots.nth(0).locator('.mv-fav__remove').dispatchEvent('click');
    await until(page, () => document.querySelectorAll('.mv-fav')[0].textContent.includes('EMPTY'), undefined, 'slot 0 emptied');
  });

  it('a host change of TONIC turns the circle', async () => {
    const before = await surfaceState(page);
    assert.equal(before.tonic, 0);
    fs.writeFileSync(flag('tonic'), '');
    await until(page, () => window.__zirraSurface.state().tonic === 3, undefined, 'tonic 3');
    await until(page, () => Math.abs(window.__zirraSurface.state().rotation - 300) < 0.01, undefined, 'the circle turned');
    const st = await surfaceState(page);
    // Degree 0 now sits at E♭ (a quarter turn less a semitone from the top).
    const c0 = st.corners[0];
    const angle = Math.atan2(c0.y - 298, c0.x - 280) * 180 / Math.PI;
    assert.ok(Math.abs(angle - 0) < 1, 'degree 0 at E♭, got ' + angle);
  });

  it('looks right with notes sounding, light and dark', async () => {
    for (const dark of [false, true]) {
      const p = dark ? await openPage({ phone: true, dark: true }) : page;
      const st = await surfaceState(p);
      for (const i of [2, 5, 9]) {
        const q = await toScreen(p, 560 + 48, stringY(i, st.strings));
        await p.touchscreen.tap(q.x, q.y);
      }
      await until(p, () => window.__zirraSurface.state().heldNotes > 0, undefined, 'notes sounding');
      await p.screenshot({ path: path.join(SHOTS, 'zirra-play-phone-' + (dark ? 'dark' : 'light') + '.png') });
      assert.deepEqual(p.errors, []);
      if (dark) await p.context().close();
    }
  });
});

describe('ZIRRA page at the editor size', () => {
  let page;
  before(async () => { page = await openPage({ phone: false, editorLayout: true }); });
  after(async () => { await page?.context().close(); });

  it('a scale edit changes a degree, undo restores it, save keeps it across a reload', async () => {
    await page.getByRole('button', { name: 'Edit scale' }).click();
    await until(page, () => document.querySelector('.zirra-scale-editor') !== null, undefined, 'the editor');
    // Editing a built-in scale works on a copy, the first user scale; the surface follows it
    // once a snapshot after the switch arrives.
    const copy = 46;
    await until(page, (c) => window.__zirraSurface.state().scale === c, copy, 'the copy in use');
    const input = page.getByLabel('Pitch 2 in cents');
    // The list shows one decimal place; the instrument keeps the full value.
    const original = Number(await input.inputValue());
    await input.fill(String(original + 37));
    await input.press('Enter');
    await until(page, (c) => Math.abs(window.__zirraSurface.state().cents[1] - c) < 0.06, original + 37, 'the degree moved');
    assert.match(await page.locator('.zirra-edit-header__status').textContent(), / \(1\)$/);
    await page.locator('.zirra-edit-header').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+z');
    await until(page, (c) => Math.abs(window.__zirraSurface.state().cents[1] - c) < 0.06, original, 'the degree restored');
    await until(page, (c) => document.querySelector('[aria-label="Pitch 2 in cents"]').value === String(c), original, 'the list restored');
    await input.fill(String(original + 37));
    await input.press('Enter');
    await until(page, (c) => Math.abs(window.__zirraSurface.state().cents[1] - c) < 0.06, original + 37, 'the degree moved again');
    await page.getByRole('button', { name: 'SAVE CHANGES' }).click();
    await until(page, () => document.querySelector('.zirra-scale-editor') === null, undefined, 'the editor closed');
    await page.reload();
    // The names can come before the first snapshot: wait for the snapshot's own scale and degree.
    await until(page, ([i, c]) => {
      const st = window.__zirraSurface?.state();
      return st?.tonic !== null && st?.scale === i && Math.abs(st.cents[1] - c) < 0.06;
    }, [copy, original + 37], 'the saved copy in use after the reload');
    await until(page, () => document.querySelector('.mv-header__status')?.textContent.includes('/47'), undefined, 'the saved scale listed');
    await until(page, () => /\(1\)/.test(window.__zirraSurface.state().title), undefined, 'the saved name');
  });

  it('a user scale: black keys from the list and the circle, redo, and save as new beside the original', async () => {
    await page.getByRole('button', { name: 'Edit scale' }).click();
    await until(page, () => window.__zirraSurface.state().editing, undefined, 'edit mode');
    await page.getByRole('button', { name: 'EDIT BLACK KEYS' }).click();
    // Gap 0 lies between pitch 1 (0) and pitch 2: a quarter of the way up is blend 0.25.
    const { cents: [, top], blends: [original] } = await surfaceState(page);
    const key = page.getByLabel('Black key after pitch 1 in cents');
    await key.fill(String(top / 4));
    await key.press('Enter');
    await until(page, () => Math.abs(window.__zirraSurface.state().blends[0] - 0.25) < 0.01, undefined, 'blend 0.25 from the list');

    // Drag the black-key point three quarters of the way from corner 0 to corner 1.
    const st = await surfaceState(page);
    assert.ok(st.blackKeys[0].shown, 'the black key is shown');
    const [c0, c1] = st.corners;
    let q = await toScreen(page, st.blackKeys[0].x, st.blackKeys[0].y);
    await page.mouse.move(q.x, q.y);
    await page.mouse.down();
    q = await toScreen(page, c0.x + 0.75 * (c1.x - c0.x), c0.y + 0.75 * (c1.y - c0.y));
    await page.mouse.move(q.x, q.y, { steps: 4 });
    await page.mouse.up();
    await until(page, () => Math.abs(window.__zirraSurface.state().blends[0] - 0.75) < 0.02, undefined, 'blend 0.75 from the drag');
    const dragged = (await surfaceState(page)).blends[0];

    // Undo takes the drag back as one step; redo brings it again, in the list as well.
    await page.keyboard.press('Control+z');
    await until(page, () => Math.abs(window.__zirraSurface.state().blends[0] - 0.25) < 0.01, undefined, 'the drag undone');
    await page.keyboard.press('Control+Shift+z');
    await until(page, (b) => Math.abs(window.__zirraSurface.state().blends[0] - b) < 0.001, dragged, 'the drag redone');
    await until(page, (c) => Math.abs(Number(document.querySelector('[aria-label="Black key after pitch 1 in cents"]')?.value) - c) < 0.06,
      dragged * top, 'the list redone');

    await page.getByRole('button', { name: 'SAVE AS NEW' }).click();
    await until(page, () => document.querySelector('.zirra-scale-editor') === null, undefined, 'the editor closed');
    await until(page, () => document.querySelector('.mv-header__status')?.textContent.includes('48/48'), undefined, 'the new scale listed and shown');
    await until(page, (b) => {
      const s = window.__zirraSurface.state();
      return s.scale === 47 && Math.abs(s.blends[0] - b) < 0.001;
    }, dragged, 'the new scale in use');
    // The scale it came from keeps its black key.
    const previous = await toScreen(page, 42, 42);
    await page.mouse.click(previous.x, previous.y);
    await until(page, (b) => {
      const s = window.__zirraSurface.state();
      return s.scale === 46 && Math.abs(s.blends[0] - b) < 0.001;
    }, original, 'the original unchanged');
  });

  it('pressing a pitch in the editor list sounds it until the button is released', async () => {
    await page.getByRole('button', { name: 'Edit scale' }).click();
    await until(page, () => document.querySelector('.zirra-scale-editor') !== null, undefined, 'the editor');
    const row = page.locator('.zirra-pitch-row').nth(2).locator('.zirra-pitch-row__index');
    const box = await row.boundingBox();
    const from = stdout.length;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    const on = await untilHost(/1 out \d+ \d+ 9([1-9A-F]) ([0-9A-F]{2}) 64\n/, from, 'audition note-on');
    assert.match(await page.locator('.zirra-pitch-row').nth(2).getAttribute('class'), /--selected/);
    const pressed = stdout.length;
    await page.mouse.up();
    await untilHost(new RegExp('1 out \\d+ \\d+ (8' + on[1] + ' ' + on[2] + ' |9' + on[1] + ' ' + on[2] + ' 00)'), pressed, 'audition note-off');
    await page.getByRole('button', { name: 'CANCEL' }).click();
    await until(page, () => !window.__zirraSurface.state().editing, undefined, 'the editor closed');
  });

  it('the library previews, exports and deletes a user scale', async () => {
    const title = await toScreen(page, 150, 42);
    await page.mouse.click(title.x, title.y);
    await until(page, () => !!document.querySelector('.mv-modal--open .zirra-scale-picker'), undefined, 'the library open');
    const row = page.locator('.zirra-scale-row[data-index="47"]');
    const name = await row.locator('.zirra-scale-row__name').textContent();
    const degrees = Number((await row.locator('.zirra-scale-row__detail').textContent()).match(/^(\d+) notes/)[1]);

    // The preview plays each degree once, then clears its mark.
    const from = stdout.length;
    await row.locator('.zirra-scale-row__preview').click();
    await until(page, () => !!document.querySelector('.zirra-scale-row__preview--playing'), undefined, 'the row marked playing');
    await untilHost(new RegExp('(1 out \\d+ \\d+ 9[0-9A-F] [0-9A-F]{2} 5C\\n[^]*){' + degrees + '}'), from, degrees + ' preview note-ons');
    await until(page, () => !document.querySelector('.zirra-scale-row__preview--playing'), undefined, 'the mark cleared');

    await row.click({ button: 'right' });
    await page.getByRole('menu', { name: 'Actions for ' + name }).getByRole('menuitem', { name: 'EXPORT' }).click();
    const folder = path.join(home, 'Documents', 'Marvane', 'Zirra', 'Scales');
    const end = Date.now() + LIMIT_MS;
    let files = [];
    while (Date.now() < end && files.length === 0) {
      files = fs.existsSync(folder) ? fs.readdirSync(folder).filter((f) => f.endsWith('.scl')) : [];
      if (files.length === 0) await new Promise((r) => setTimeout(r, 25));
    }
    assert.equal(files.length, 1, 'one exported file');
    assert.match(fs.readFileSync(path.join(folder, files[0]), 'utf8'), new RegExp('^\\s*' + degrees + '\\s*$', 'm'));

    await row.click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'DELETE' }).click();
    await until(page, () => !document.querySelector('.zirra-scale-row[data-index="47"]'), undefined, 'the row gone');
    await until(page, () => document.querySelector('.mv-header__status')?.textContent.includes('/47'), undefined, 'the count down by one');
    await page.locator('.mv-modal--open .mv-close').click();
  });

  it('imports a Scala file, and words a broken one by its line', async () => {
    await page.getByTitle('Settings').click();
    const file = page.locator('.mv-row--file input[type=file]');
    await file.setInputFiles(path.join(CORPUS, 'zeus22.scl'));
    await until(page, () => document.querySelector('.mv-settings').textContent.includes('22 degrees'), undefined, 'the imported scale shown');
    assert.equal(await page.locator('.mv-row__error').count(), 0);
    await file.setInputFiles(path.join(CORPUS, 'bad', 'badnote.scl'));
    await until(page, () => /^Line \d+: /.test(document.querySelector('.mv-row__error')?.textContent || ''), undefined, 'the line error');
    // The surface runs again once the settings close, on the imported scale.
    await page.keyboard.press('Escape');
    await until(page, () => window.__zirraSurface.state().count === 22, undefined, 'the imported scale in use');

  });

  it('edits on the circle: a click adds a pitch, a right click removes it, a drag moves one, corner 0 stays', async () => {
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Edit scale' }).click();
    await until(page, () => window.__zirraSurface.state().editing, undefined, 'edit mode');
    const start = await surfaceState(page);
    const at = (cents, radius) => {
      const a = ((-90 + ((((start.rotation + cents) % 1200) + 1200) % 1200) / 1200 * 360) * Math.PI) / 180;
      return toScreen(page, 280 + radius * Math.cos(a), 298 + radius * Math.sin(a));
    };
    const n = start.count;
    const added = (start.cents[5] + start.cents[6]) / 2;
    let q = await at(added, 60);
    await page.mouse.click(q.x, q.y);
    await until(page, (c) => window.__zirraSurface.state().count === c, n + 1, 'a pitch added');
    const withAdded = await surfaceState(page);
    assert.ok(Math.abs(withAdded.cents[6] - added) < 0.5, 'added at ' + withAdded.cents[6]);
    q = await toScreen(page, withAdded.corners[6].x, withAdded.corners[6].y);
    await page.mouse.click(q.x, q.y, { button: 'right' });
    await until(page, (c) => window.__zirraSurface.state().count === c, n, 'the pitch removed');

    // Drag degree 3 a little way round; it keeps its place among its neighbours.
    const target = start.cents[3] + (start.cents[4] - start.cents[3]) / 3;
    q = await toScreen(page, start.corners[3].x, start.corners[3].y);
    await page.mouse.move(q.x, q.y);
    await page.mouse.down();
    const to = await at(target, 175);
    await page.mouse.move(to.x, to.y, { steps: 4 });
    await page.mouse.up();
    await until(page, (c) => Math.abs(window.__zirraSurface.state().cents[3] - c) < 1, target, 'degree 3 moved');

    // Corner 0 does not move.
    q = await toScreen(page, start.corners[0].x, start.corners[0].y);
    await page.mouse.move(q.x, q.y);
    await page.mouse.down();
    const away = await at(150, 175);
    await page.mouse.move(away.x, away.y, { steps: 4 });
    await page.mouse.up();
    const after = await surfaceState(page);
    assert.equal(after.count, n);
    assert.equal(after.cents[0], 0);

    await page.getByRole('button', { name: 'CANCEL' }).click();
    await until(page, (c) => Math.abs(window.__zirraSurface.state().cents[3] - c) < 0.01, start.cents[3], 'the edit cancelled');
    assert.equal((await surfaceState(page)).editing, false);
  });

  it('shows a scale named in markup as its text', async () => {
    // A description written as markup is a name like any other: shown as its text, never run.
    const markup = '<img src=x onerror="window.__ran=1"><b>Bold</b>';
    const markupFile = path.join(scratch, 'markup.scl');
    fs.writeFileSync(markupFile, '! markup.scl\n' + markup + '\n 2\n!\n 700.0\n 2/1\n');
    await page.getByTitle('Settings').click();
    await page.locator('.mv-row--file input[type=file]').setInputFiles(markupFile);
    // Not '22 degrees' of the scale shown before.
    await until(page, () => /(^|\D)2 degrees/.test(document.querySelector('.mv-settings').textContent), undefined, 'the markup scale shown');
    await page.keyboard.press('Escape');
    await page.mouse.click(...Object.values(await toScreen(page, 150, 42)));
    await until(page, () => !!document.querySelector('.mv-modal--open .zirra-scale-picker'), undefined, 'the library open');
    const row = page.locator('.zirra-scale-row__name', { hasText: 'Bold' });
    await until(page, () => [...document.querySelectorAll('.zirra-scale-row__name')].some((e) => e.textContent.includes('<b>Bold</b>')), undefined, 'the row');
    assert.equal(await row.first().textContent(), markup);
    assert.equal(await page.locator('.zirra-scale-row img, .zirra-scale-row b').count(), 0);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    await until(page, () => window.__zirraSurface.state().title.startsWith('<img'), undefined, 'the title as text');
    await page.locator('.mv-modal--open .mv-close').click();
  });

  it('settings: the harp range, reference tuning and tuning bus rows reach the instrument', async () => {
    await page.getByTitle('Settings').click();
    // The shown values come back from the instrument: an out-of-range tuning shows its limit.
    const reference = page.getByLabel('Reference tuning in hertz');
    for (const [typed, shown] of [['432', '432'], ['1000', '622.3'], ['200', '311.1'], ['junk', '311.1'], ['440', '440']]) {
      await reference.fill(typed);
      await reference.press('Enter');
      await until(page, (v) => document.querySelector('[aria-label="Reference tuning in hertz"]').value === v, shown, 'A4 ' + shown + ' for ' + typed);
    }

    // The tuning bus row: a role other than Off offers the bus group.
    const bus = page.getByLabel('Tuning bus', { exact: true });
    await bus.selectOption('1');
    await until(page, () => [...document.querySelectorAll('.mv-row__label')].some((e) => e.textContent === 'Bus group'), undefined, 'the bus group row');
    await bus.selectOption('0');
    await until(page, () => ![...document.querySelectorAll('.mv-row__label')].some((e) => e.textContent === 'Bus group'), undefined, 'no bus group row');

    // Dragging the range's top end one octave up adds 7 strings to the harp.
    const label = () => page.evaluate(() => [...document.querySelectorAll('.mv-row__label')].find((e) => e.textContent.startsWith('Harp range'))?.textContent);
    const before = await label();
    const m = before.match(/C(\d) to C(\d) \((\d+) strings\)/);
    const [low, high] = [Number(m[1]), Number(m[2])];
    const range = page.getByRole('group', { name: 'Playable octave range' });
    // Clear of the panel's sticky header.
    await range.evaluate((e) => e.scrollIntoView({ block: 'center' }));
    const track = await range.boundingBox();
    const at = (octave) => track.x + (octave / 9) * track.width;
    await page.mouse.move(at(high) - 2, track.y + track.height / 2);
    await page.mouse.down();
    await page.mouse.move(at(high + 1) - 2, track.y + track.height / 2, { steps: 4 });
    await page.mouse.up();
    const strings = (high + 1 - low) * 7;
    await until(page, (t) => [...document.querySelectorAll('.mv-row__label')].some((e) => e.textContent === t),
      'Harp range — C' + low + ' to C' + (high + 1) + ' (' + strings + ' strings)', 'the wider range');
    await page.keyboard.press('Escape');
    await until(page, (n) => window.__zirraSurface.state().strings === n, strings, strings + ' strings on the harp');
  });

  it('looks right with notes sounding, light and dark, and in the editor', async () => {
    await page.keyboard.press('Escape');
    for (const dark of [false, true]) {
      if (dark) await page.getByTitle('Switch to dark mode').click();
      const st = await surfaceState(page);
      for (const i of [1, 4, 8, 12]) {
        const q = await toScreen(page, 560 + 48, stringY(i, st.strings));
        await page.mouse.click(q.x, q.y);
      }
      await until(page, () => window.__zirraSurface.state().heldNotes > 0, undefined, 'notes sounding');
      await page.screenshot({ path: path.join(SHOTS, 'zirra-play-editor-' + (dark ? 'dark' : 'light') + '.png') });
    }
    await page.getByRole('button', { name: 'Edit scale' }).click();
    await until(page, () => document.querySelector('.zirra-scale-editor') !== null, undefined, 'the editor');
    await page.screenshot({ path: path.join(SHOTS, 'zirra-play-editing-dark.png') });
    await page.getByRole('button', { name: 'CANCEL' }).click();
    assert.deepEqual(page.errors, []);
  });
});
