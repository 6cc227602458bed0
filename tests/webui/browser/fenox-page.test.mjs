// FENOX's page in headless Chromium against a real FENOX in the command-line host, over the
// phone path (page and pairing socket on loopback): touches become voices, the controls move the
// parameters, a host change shows on the page. Screenshots land in build/webui-artefacts.
//   node --test tests/webui/browser/fenox-page.test.mjs
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { chromium } from 'playwright-core';
import { artefacts, bundles, channelOf, isNoteOff, isNoteOn, startInstance } from './host.mjs';
import { browserPath, chromiumArgs, EDITOR as EDITOR_SIZE, PHONE_LANDSCAPE } from './common.mjs';

const PHONE = { viewport: PHONE_LANDSCAPE, hasTouch: true, isMobile: true, deviceScaleFactor: 2 };
// The editor's size; touch on as well, for the several-voice pictures.
const EDITOR = { viewport: EDITOR_SIZE, hasTouch: true };

let browser;
before(async () => {
  fs.mkdirSync(artefacts, { recursive: true });
  browser = await chromium.launch({ executablePath: browserPath, args: chromiumArgs() });
});
after(async () => { await browser?.close(); });

async function openPage(host, options) {
  const context = await browser.newContext(options);
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.goto(host.url);
  await page.waitForFunction(() => window.__JUCE__?.initialisationData?.__juce__platform?.[0] === 'paired'
    && document.querySelector('#surface canvas') && document.querySelector('.fx-snap'), null, { timeout: 15000 });
  const cdp = await context.newCDPSession(page);
  const box = await page.locator('#surface canvas').boundingBox();
  // Surface point (0..1) to page coordinates.
  const at = (x, y) => ({ x: box.x + x * box.width, y: box.y + y * box.height });
  const touch = (type, points) => cdp.send('Input.dispatchTouchEvent', {
    type, touchPoints: points.map(([id, x, y]) => ({ id, ...at(x, y), radiusX: 1, radiusY: 1, force: 1 })),
  });
  return { context, page, cdp, box, at, touch, problems };
}

const press = (page, selector) => page.evaluate((s) => { document.querySelector(s).focus(); }, selector).then(() => page.keyboard.press('Enter'));
const shot = (page, name) => page.screenshot({ path: path.join(artefacts, name) });
const settle = (page, ms = 400) => page.waitForTimeout(ms);

describe('FENOX page on the phone path', { timeout: 120000 }, () => {
  it('a finger is a voice: centre plays 60, moves bend and send CC74 on its channel, lift ends it; three fingers on three channels', async () => {
    const host = await startInstance(bundles.FENOX, ['rununtil done 90000']);
    const { page, touch, context, problems } = await openPage(host, PHONE);
    try {
      let from = host.midi.length;
      await touch('touchStart', [[1, 0.5, 0.5]]);
      const [on] = await host.waitFor(() => { const s = host.since(from, isNoteOn); return s.length ? s : null; }, 5000, 'a note-on');
      assert.equal(on.bytes[1], 60);
      const ch = channelOf(on.bytes);
      assert.ok(ch >= 2 && ch <= 16);
      // Defaults: the centre is exactly C4, no bend.
      const startBend = host.since(from, (b) => (b[0] & 0xf0) === 0xe0 && channelOf(b) === ch).at(-1).bytes;
      assert.equal(startBend[1] | (startBend[2] << 7), 8192);

      from = host.midi.length;
      await touch('touchMove', [[1, 0.56, 0.2]]);
      const bends = await host.waitFor(() => { const s = host.since(from, (b) => (b[0] & 0xf0) === 0xe0); return s.length ? s : null; }, 5000, 'a pitch bend');
      assert.ok(bends.every((m) => channelOf(m.bytes) === ch), 'the bend stays on the voice channel');
      assert.ok((bends.at(-1).bytes[1] | (bends.at(-1).bytes[2] << 7)) > 8192, 'moving right bends up');
      const cc = await host.waitFor(() => host.since(from, (b) => (b[0] & 0xf0) === 0xb0 && b[1] === 74).at(-1), 5000, 'CC74');
      assert.equal(channelOf(cc.bytes), ch);
      assert.ok(cc.bytes[2] > 90, 'near the top the controller is high');
      assert.equal(host.since(from, isNoteOn).length, 0, 'a move starts no note');

      await settle(page, 300);
      await shot(page, 'fenox-phone-one-voice.png');
      from = host.midi.length;
      await touch('touchEnd', []);
      const off = await host.waitFor(() => host.since(from, isNoteOff)[0], 5000, 'the note-off');
      assert.equal(off.bytes[1], 60);
      assert.equal(channelOf(off.bytes), ch);

      from = host.midi.length;
      await touch('touchStart', [[11, 0.15, 0.3], [12, 0.5, 0.7], [13, 0.85, 0.45]]);
      const ons = await host.waitFor(() => { const s = host.since(from, isNoteOn); return s.length >= 3 ? s : null; }, 5000, 'three note-ons');
      assert.equal(ons.length, 3);
      assert.equal(new Set(ons.map((m) => channelOf(m.bytes))).size, 3, 'three voices on three channels');
      await touch('touchMove', [[11, 0.2, 0.25], [12, 0.45, 0.75], [13, 0.8, 0.5]]);
      await settle(page);
      // The header names the three sounding notes.
      await page.waitForFunction(() => (document.querySelector('.mv-header__status')?.textContent || '').split(' \u00b7 ').length === 3, null, { timeout: 5000 });
      await shot(page, 'fenox-phone-light-voices.png');
      await press(page, 'button[title="Switch to dark mode"]');
      await settle(page);
      await shot(page, 'fenox-phone-dark-voices.png');
      await touch('touchEnd', []);
      const offs = await host.waitFor(() => { const s = host.since(from, isNoteOff); return s.length >= 3 ? s : null; }, 5000, 'three note-offs');
      assert.deepEqual(new Set(offs.map((m) => channelOf(m.bytes))), new Set(ons.map((m) => channelOf(m.bytes))));

      // The window hidden (the editor's event, or the phone's document) with a finger down: the
      // voice ends at once; the later lift adds nothing.
      const hides = [
        ['the editor hidden', () => window.__JUCE__.backend.emitByBackend('visibility', false), () => window.__JUCE__.backend.emitByBackend('visibility', true)],
        ['the document hidden', () => { Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true }); document.dispatchEvent(new Event('visibilitychange')); },
          () => { delete document.visibilityState; document.dispatchEvent(new Event('visibilitychange')); }],
      ];
      for (const [what, hide, show] of hides) {
        from = host.midi.length;
        await touch('touchStart', [[41, 0.7, 0.5]]);
        await host.waitFor(() => host.since(from, isNoteOn)[0], 5000, 'a note-on');
        await page.evaluate(hide);
        await host.waitFor(() => host.since(from, isNoteOff)[0], 5000, 'the note-off with ' + what);
        await touch('touchEnd', []);
        await page.evaluate(show);
        await settle(page, 300);
        assert.equal(host.since(from, isNoteOff).length, 1, what);
      }

      // Settings opened over a finger that is down: the voice ends at once, the later lift adds nothing.
      from = host.midi.length;
      await touch('touchStart', [[21, 0.3, 0.5]]);
      await host.waitFor(() => host.since(from, isNoteOn)[0], 5000, 'a note-on');
      await press(page, 'button[title="Settings"]');
      await host.waitFor(() => host.since(from, isNoteOff)[0], 5000, 'the note-off when the settings open');
      await touch('touchEnd', []);
      await settle(page, 300);
      assert.equal(host.since(from, isNoteOff).length, 1);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      host.gate('done');
      await host.stop();
    }
  });

  it('Range, Y Axis and Snap move their parameters; a host change shows on the page', async () => {
    const host = await startInstance(bundles.FENOX, [
      'rununtil controlled 90000',
      'print param BASENOTE', 'print param SPAN', 'print param YAXIS', 'print param SNAPAMT',
      'set SNAPAMT 20', 'setn YAXIS 0.5',
      'rununtil done 90000',
    ]);
    const { page, touch, context, problems } = await openPage(host, EDITOR);
    try {
      // A mouse pointer is a voice too.
      let from = host.midi.length;
      const c = await page.locator('#surface canvas').boundingBox();
      await page.mouse.move(c.x + c.width / 2, c.y + c.height * 0.6);
      await settle(page, 200);
      await shot(page, 'fenox-editor-light-hover.png');
      await page.mouse.down();
      const on = await host.waitFor(() => host.since(from, isNoteOn)[0], 5000, 'a note-on');
      assert.equal(on.bytes[1], 60);
      await page.mouse.up();
      await host.waitFor(() => host.since(from, isNoteOff)[0], 5000, 'the note-off');

      // Snap: a tap steps 50 -> 70.
      const snap = page.locator('.fx-snap');
      const sb = await snap.boundingBox();
      await page.mouse.click(sb.x + sb.width / 2, sb.y + sb.height / 2);
      await page.waitForFunction(() => document.querySelector('.fx-snap').getAttribute('aria-valuenow') === '70', null, { timeout: 5000 });
      // Y Axis: the list window, then Modulation.
      await page.locator('.fx-picker').click();
      await settle(page, 300);
      await shot(page, 'fenox-editor-light-y-axis.png');
      await page.locator('.mv-list-row', { hasText: 'modulation' }).click();
      await page.waitForFunction(() => document.querySelector('.fx-picker__value').textContent === 'modulation', null, { timeout: 5000 });
      // Range: drag the box one octave up (48 -> 60, span kept).
      const track = await page.locator('.mv-octave__track').boundingBox();
      const octave = track.width / 9;
      const boxLeft = track.x + 3 * octave;
      await page.mouse.move(boxLeft + octave, track.y + track.height / 2);
      await page.mouse.down();
      await page.mouse.move(boxLeft + 1.5 * octave, track.y + track.height / 2, { steps: 4 });
      await page.mouse.move(boxLeft + 2 * octave, track.y + track.height / 2, { steps: 4 });
      await page.mouse.up();
      await page.waitForFunction(() => document.querySelectorAll('.mv-octave__label--in')[0]?.textContent === 'C4', null, { timeout: 5000 });
      // In Modulation the vertical axis is CC1 on channel 1.
      from = host.midi.length;
      await touch('touchStart', [[31, 0.5, 0.1]]);
      const on2 = await host.waitFor(() => host.since(from, isNoteOn)[0], 5000, 'a note-on');
      assert.equal(on2.bytes[1], 72, 'the range moved up an octave');
      await touch('touchMove', [[31, 0.5, 0.5]]);
      const mod = await host.waitFor(() => host.since(from, (b) => b[0] === 0xb0 && b[1] === 1).at(-1), 5000, 'CC1');
      assert.ok(mod.bytes[2] > 0);
      await touch('touchStart', [[31, 0.5, 0.5], [32, 0.2, 0.3], [33, 0.75, 0.8], [34, 0.9, 0.2]]);
      await settle(page);
      await shot(page, 'fenox-editor-light-voices.png');
      await press(page, 'button[title="Switch to dark mode"]');
      await settle(page);
      await shot(page, 'fenox-editor-dark-voices.png');
      await touch('touchEnd', []);
      await host.waitFor(() => host.since(from, isNoteOff).length >= 4, 5000, 'four note-offs');

      host.gate('controlled');
      const params = await host.waitFor(() => {
        const lines = host.out.filter((l) => / param \d+ /.test(l));
        return lines.length >= 4 ? lines : null;
      }, 10000, 'the parameter lines');
      const text = (name) => /text="([^"]*)"/.exec(params.find((l) => l.includes('name="' + name + '"')) || '')?.[1];
      assert.deepEqual([text('Lowest Note'), text('Range (semitones)'), text('Snap')], ['60', '24', '70%']);
      assert.match(text('Y Axis Sends'), /Modulation/);
      // The host's own change reaches the page.
      await page.waitForFunction(() => document.querySelector('.fx-snap').getAttribute('aria-valuenow') === '20'
        && document.querySelector('.fx-picker__value').textContent === 'pressure', null, { timeout: 10000 });
      await settle(page, 600);
      await shot(page, 'fenox-editor-dark-after-host.png');
      await press(page, 'button[title="Settings"]');
      await settle(page, 400);
      await shot(page, 'fenox-editor-dark-settings.png');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      host.gate('controlled');
      host.gate('done');
      await host.stop();
    }
  });
});
