// DRAVLEN's page in headless Chromium against a real DRAVLEN.vst3 in the command-line host, over
// the phone path (pairing server on loopback): touches sound chords on member channels, drags
// change them, lifts end them, a second finger takes over, a dialog over the grid ends the touch,
// the header's chord-map menu changes CHORDMAP, and a host change of a relayed parameter shows.
// Screenshots with a chord sounding go to MARVANE_WEBUI_ARTEFACTS (dravlen-page-*.png).
//   MARVANE_HOST=<marvane-vst3host> DRAVLEN_BUNDLE=<DRAVLEN.vst3> NODE_PATH=node_modules \
//   node --test tests/webui/browser/dravlen-page.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { FALLBACK_LAYOUT, HEIGHT, HEX_WIDTH, ROW_SPACING, WIDTH, centreOf, gridScale, scrollBounds, scrollTo } from '../../../webui/dravlen/grid.js';
import { artefacts, browserPath, chromiumArgs, EDITOR, PHONE_LANDSCAPE } from './common.mjs';
import { bundles, startInstance } from './host.mjs';

const shot = (name) => path.join(artefacts, 'dravlen-page-' + name + '.png');

const waitFor = async (predicate, ms = 8000) => {
  const until = Date.now() + ms;
  for (;;) {
    if (await predicate()) return true;
    if (Date.now() > until) return false;
    await new Promise((r) => setTimeout(r, 20));
  }
};

// The host's MIDI, cut into the phases that the script's echo lines close.
function phasesOf(stdout) {
  const phases = {};
  let current = [];
  for (const line of stdout.split('\n')) {
    const out = line.match(/^1 out \d+ \d+ ([0-9A-F ]+)$/);
    if (out) current.push(out[1].trim().split(/\s+/).map((h) => parseInt(h, 16)));
    const echo = line.match(/^echo (\S+)/);
    if (echo) { phases[echo[1]] = current; current = []; }
  }
  return phases;
}

// Notes sounding after each phase, as (channel, note) pairs.
function soundingAfter(phases, order) {
  const on = new Map();
  const result = {};
  for (const name of order) {
    for (const [status, note, velocity] of phases[name] || []) {
      const kind = status & 0xf0, channel = (status & 0x0f) + 1;
      if (kind === 0x90 && velocity > 0) on.set(channel + ':' + note, { channel, note });
      else if (kind === 0x80 || (kind === 0x90 && velocity === 0)) on.delete(channel + ':' + note);
    }
    result[name] = [...on.values()];
  }
  return result;
}

const pcs = (notes) => [...new Set(notes.map((n) => n.note % 12))].sort((a, b) => a - b);

// Where a cell's centre is on the screen, from the surface's own geometry.
async function cellPoint(page, row, col, layout = FALLBACK_LAYOUT) {
  const box = await page.locator('#surface canvas').boundingBox();
  const fit = Math.min(box.width / WIDTH, box.height / HEIGHT);
  const ox = (box.width - WIDTH * fit) / 2, oy = (box.height - HEIGHT * fit) / 2;
  const scale = gridScale(layout.rowCount);
  const scroll = scrollTo(((layout.columnCount - 1) / 2) * HEX_WIDTH, scrollBounds(layout.columnCount, scale));
  const centreY = ((layout.rowCount - 1) * ROW_SPACING) / 2;
  const c = centreOf(layout, row, col);
  return { x: box.x + ox + fit * (WIDTH / 2 + (c.x - scroll) * scale), y: box.y + oy + fit * (HEIGHT / 2 + (c.y - centreY) * scale) };
}

const statusText = (page) => page.locator('.mv-display-status').first().textContent({ timeout: 200 }).catch(() => '');

test('DRAVLEN played from its page on a phone and at the editor size', { skip: !fs.existsSync(bundles.DRAVLEN), timeout: 120000 }, async () => {
  fs.mkdirSync(artefacts, { recursive: true });
  const step = (n) => 'step' + n;
  const names = ['touchA', 'dragB', 'lift', 'twoA', 'twoB', 'liftFirst', 'liftSecond', 'spreadShown', 'dialogEnds', 'shots', 'mapChanged', 'touchAfterMap'];
  const script = [];
  names.forEach((n, i) => {
    script.push(`rununtil ${step(i)} 60000`, `echo ${n}`);
    if (n === 'liftSecond') script.push('set SPREAD 60');
  });
  script.push('print param CHORDMAP');
  const host = await startInstance(bundles.DRAVLEN, script, { prelude: ['set GLIDE 0', 'run 1'], timeoutMs: 15000 });
  let stepsDone = 0;
  const next = () => host.gate(step(stepsDone++));

  const browser = await chromium.launch({ executablePath: browserPath, args: chromiumArgs() });
  const pageErrors = [];
  const watch = (page) => {
    page.on('pageerror', (e) => pageErrors.push(e.message));
    page.on('console', (m) => {
      if (m.type() === 'error' && !/^Failed to load resource: (the server responded with a status of 404|net::ERR_CONNECTION_REFUSED)/.test(m.text())) pageErrors.push(m.text());
    });
  };
  try {
    const url = host.url;

    const phone = await browser.newContext({ viewport: PHONE_LANDSCAPE, hasTouch: true, isMobile: true, deviceScaleFactor: 2 });
    const page = await phone.newPage();
    watch(page);
    await page.goto(url);
    await page.locator('#surface canvas').waitFor({ timeout: 15000 });
    const cdp = await phone.newCDPSession(page);
    const touch = (type, points) => cdp.send('Input.dispatchTouchEvent', {
      type, touchPoints: points.map((p) => ({ x: p.x, y: p.y, id: p.id, radiusX: 2, radiusY: 2, force: 1 })),
    });
    const shows = async (name) => waitFor(async () => (await statusText(page)) === name);

    // Glasshouse: (2, 12) is A major, (3, 12) G6, (1, 12) Gbm7.
    const a = { ...(await cellPoint(page, 2, 12)), id: 1 };
    const b = { ...(await cellPoint(page, 3, 12)), id: 1 };
    await touch('touchStart', [a]);
    assert.ok(await shows('A'), 'the header names the touched chord');
    await page.waitForTimeout(300);
    await page.screenshot({ path: shot('phone-light') });
    next();
    for (let i = 1; i <= 4; ++i) await touch('touchMove', [{ ...b, x: a.x + ((b.x - a.x) * i) / 4, y: a.y + ((b.y - a.y) * i) / 4 }]);
    assert.ok(await shows('G6'), 'a drag changes the chord');
    next();
    await touch('touchEnd', []);
    assert.ok(await shows(''), 'a lift ends the chord');
    await page.locator('button[title="Switch to dark mode"]').click();
    assert.ok(await waitFor(async () => (await page.locator('html').getAttribute('data-mv-theme')) === 'dark'));
    next();

    // Two fingers: the second takes the chord over; the first lifting changes nothing.
    const f1 = { ...(await cellPoint(page, 2, 12)), id: 1 };
    const f2 = { ...(await cellPoint(page, 1, 12)), id: 2 };
    await touch('touchStart', [f1]);
    assert.ok(await shows('A'));
    next();
    await touch('touchStart', [f1, f2]);
    assert.ok(await shows('Gbm7'));
    await page.waitForTimeout(300);
    await page.screenshot({ path: shot('phone-dark') });
    next();
    await touch('touchEnd', [f1]); // Chromium ends the points a touchEnd lists
    await new Promise((r) => setTimeout(r, 150));
    assert.equal(await statusText(page), 'Gbm7', 'the first finger lifting leaves the second one\'s chord');
    next();
    await touch('touchEnd', []);
    assert.ok(await shows(''));
    next();

    // A host change of a relayed parameter shows on the page.
    const spread = page.getByRole('slider', { name: 'Spread' });
    assert.ok(await waitFor(async () => (await spread.getAttribute('aria-valuenow')) === '60'), 'Spread follows the host');
    next();

    // A dialog opened over the surface by another finger ends the touch that holds the chord.
    await touch('touchStart', [f1]);
    assert.ok(await shows('A'));
    const pairButton = await page.locator('button[title="Pair touch device"]').boundingBox();
    const tapper = { x: pairButton.x + pairButton.width / 2, y: pairButton.y + pairButton.height / 2, id: 5 };
    await touch('touchStart', [f1, tapper]);
    await touch('touchEnd', [tapper]);
    await page.locator('.mv-modal--open').waitFor({ timeout: 5000 });
    assert.ok(await shows(''), 'the dialog ended the chord');
    await touch('touchEnd', []);
    await page.locator('.mv-modal--open button[aria-label="Close"]').click();
    next();
    await phone.close();

    // The editor's size with a mouse: screenshots in both themes with a chord sounding.
    const desk = await browser.newContext({ viewport: EDITOR });
    const editor = await desk.newPage();
    watch(editor);
    await editor.goto(url);
    await editor.locator('#surface canvas').waitFor({ timeout: 15000 });
    const m = await cellPoint(editor, 2, 11);
    await editor.mouse.move(m.x, m.y);
    await editor.mouse.down();
    assert.ok(await waitFor(async () => (await statusText(editor)) === 'E'), 'a click plays E major');
    const themeName = async () => (await editor.locator('html').getAttribute('data-mv-theme')) || 'light';
    await editor.waitForTimeout(400);
    await editor.screenshot({ path: shot('editor-' + (await themeName())) });
    await editor.mouse.up();
    assert.ok(await waitFor(async () => (await statusText(editor)) === ''));
    const before = await themeName();
    await editor.locator('.mv-header__buttons button').nth(1).click();
    assert.ok(await waitFor(async () => (await themeName()) !== before), 'the theme toggles');
    await editor.mouse.move(m.x, m.y);
    await editor.mouse.down();
    assert.ok(await waitFor(async () => (await statusText(editor)) === 'E'));
    await editor.waitForTimeout(400);
    await editor.screenshot({ path: shot('editor-' + (await themeName())) });
    await editor.mouse.up();
    assert.ok(await waitFor(async () => (await statusText(editor)) === ''));
    // Chord names on: every cell is labelled at once.
    await editor.locator('button[title="Settings"]').click();
    await editor.getByRole('checkbox', { name: /Show chord names/ }).click();
    await editor.locator('button[aria-label="Close settings"]').click();
    await editor.mouse.move(m.x, m.y);
    await editor.mouse.down();
    assert.ok(await waitFor(async () => (await statusText(editor)) === 'E'));
    await editor.waitForTimeout(300);
    await editor.screenshot({ path: shot('editor-names') });
    await editor.mouse.up();
    assert.ok(await waitFor(async () => (await statusText(editor)) === ''));
    // The wheel scrolls the grid two columns on: the same point now plays (2, 13), D major.
    await editor.mouse.wheel(2 * HEX_WIDTH * gridScale(6), 0);
    await editor.waitForTimeout(100);
    await editor.mouse.down();
    assert.ok(await waitFor(async () => (await statusText(editor)) === 'D'), 'a touch after scrolling plays the cell now under it');
    await editor.mouse.up();
    assert.ok(await waitFor(async () => (await statusText(editor)) === ''));
    next();

    // Another chord map from the header: CHORDMAP changes and the grid is built again.
    await editor.evaluate(() => { document.querySelector('#surface canvas').dataset.old = '1'; });
    await editor.locator('#header select[aria-label="Chord map"]').selectOption('1');
    assert.ok(await waitFor(() => editor.evaluate(() => {
      const c = document.querySelector('#surface canvas');
      return !!c && !c.dataset.old;
    })), 'the grid is redrawn');
    assert.equal(await editor.locator('#header select[aria-label="Chord map"]').inputValue(), '1');
    next();
    // Vespers' row 1 is a minor chord over its fifth: (1, 12) plays Gb, A and Db, without E.
    const v = await cellPoint(editor, 1, 12);
    await editor.mouse.move(v.x, v.y);
    await editor.mouse.down();
    assert.ok(await waitFor(async () => (await statusText(editor)) !== ''));
    await editor.mouse.up();
    assert.ok(await waitFor(async () => (await statusText(editor)) === ''));
    next();
    await desk.close();
  } finally {
    await browser.close();
    while (stepsDone < names.length) next();
  }
  const code = await host.exitCode();
  const stdout = host.out.join('\n');
  await host.stop();
  assert.equal(code, 0, host.err.join('\n'));
  assert.deepEqual(pageErrors, []);

  const phases = phasesOf(stdout);
  const sounding = soundingAfter(phases, names);
  const members = (list) => list.every((n) => n.channel >= 2 && n.channel <= 16);
  assert.ok(sounding.touchA.length >= 3 && members(sounding.touchA), 'A major sounds on member channels');
  assert.deepEqual(pcs(sounding.touchA), [1, 4, 9]);
  // Keep voice count holds the first chord's four voices: a bigger chord drops its least
  // important tone, so check the tones against the chord rather than all of them.
  const partOf = (list, tones, root) => pcs(list).length >= 3 && pcs(list).every((t) => tones.includes(t)) && pcs(list).includes(root);
  assert.ok(partOf(sounding.dragB, [2, 4, 7, 11], 7), 'G6 after the drag: ' + pcs(sounding.dragB));
  assert.deepEqual(sounding.lift, []);
  assert.deepEqual(pcs(sounding.twoA), [1, 4, 9]);
  assert.ok(partOf(sounding.twoB, [1, 4, 6, 9], 6), 'the second finger plays Gbm7: ' + pcs(sounding.twoB));
  assert.deepEqual(sounding.liftFirst, sounding.twoB);
  assert.deepEqual(sounding.liftSecond, []);
  assert.ok(phases.dialogEnds.some(([st, , vel]) => (st & 0xf0) === 0x90 && vel > 0), 'the chord sounded before the dialog');
  assert.deepEqual(sounding.dialogEnds, []);
  assert.ok(sounding.touchAfterMap.length === 0 || members(sounding.touchAfterMap));
  const mapTouch = soundingAfter(phases, ['mapChanged', 'touchAfterMap']);
  assert.deepEqual(mapTouch.touchAfterMap, [], 'the touch on the new map ended');
  const vespers = (phases.touchAfterMap || []).filter(([s, , vel]) => (s & 0xf0) === 0x90 && vel > 0).map(([, note]) => note % 12);
  assert.deepEqual([...new Set(vespers)].sort((x, y) => x - y), [1, 6, 9], 'the new map\'s chord sounded');
  assert.match(stdout, /param \d+ id=\d+ name="Chord Map".*text="Vespers"/);
});
