// ZIRRA's page in Debian's Chromium (headless, driven by playwright-core), served by a real
// ZIRRA running in the command-line host. Everything goes over loopback. Screenshots of the
// frame are kept in MARVANE_WEBUI_ARTEFACTS for a person to look at.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

import {
  artefacts, chromiumArgs, browserPath, EDITOR, PHONE_LANDSCAPE, PHONE_PORTRAIT, openPageIn, pageAddressFromLog, screenshotSettled, waitFor,
} from './common.mjs';

let scratch, host, log = '', out = '', browser, address;
const files = {};

before(async () => {
  fs.mkdirSync(artefacts, { recursive: true });
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'marvane-webui-'));
  for (const f of ['changed', 'done']) files[f] = path.join(scratch, f);
  const env = { ...process.env, HOME: scratch, XDG_CONFIG_HOME: scratch, XDG_DATA_HOME: scratch, LOCALAPPDATA: scratch };
  host = spawn(process.env.MARVANE_HOST, [process.env.ZIRRA_BUNDLE, '-'], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  host.stdin.end([
    'run 1',
    `rununtil ${files.changed} 90000`,
    'print param HARPLEN',
    'set HARPLEN 700',
    `rununtil ${files.done} 90000`,
  ].join('\n') + '\n');
  host.stderr.on('data', (d) => { log += d; });
  host.stdout.on('data', (d) => { out += d; });
  address = await waitFor('the pairing address in the log', () => pageAddressFromLog(log, scratch));
  browser = await chromium.launch({ executablePath: browserPath, args: chromiumArgs() });
});

after(async () => {
  await browser?.close();
  if (host && host.exitCode === null) {
    fs.writeFileSync(files.changed, '');
    fs.writeFileSync(files.done, '');
    await new Promise((r) => { host.once('exit', r); setTimeout(() => { host.kill('SIGKILL'); r(); }, 10000); });
  }
  fs.rmSync(scratch, { recursive: true, force: true });
});

const openPage = (viewport, options) => openPageIn(browser, viewport, options);
const paired = (page) => page.waitForFunction(() => window.__JUCE__?.initialisationData?.__juce__platform?.[0] === 'paired' && document.querySelector('.mv-header'));
const themeOf = (page) => page.evaluate(() => document.documentElement.getAttribute('data-mv-theme'));
const shot = (page, name) => screenshotSettled(page, path.join(artefacts, name + '.png'));
// Dialogs fade in; a picture is taken once the open one is fully shown.
const dialogShown = (page) => page.waitForFunction(() => getComputedStyle(document.querySelector('.mv-modal--open')).opacity === '1');

// The editor's web view, stood in for by the same page with JUCE's native integration carried
// over the instance's own socket: "pairingInfo" is answered by the real instance, and the theme
// preference functions by the test (the preference file is the editor's).
async function asEditor(page, context, preference) {
  await context.exposeBinding('__editorNative', (_, name, args) => {
    if (name === 'setThemePreference') { preference.calls.push(args[0]); preference.dark = !!args[0]; return true; }
    if (name === 'pairingInfo') return preference.pairingInfo;
    return { dark: preference.dark };
  });
  await page.addInitScript((answerPairingInfo) => {
    Object.defineProperty(window, '__MARVANE_PAIR__', { get: () => undefined, set: () => {} });
    const local = ['getThemePreference', 'setThemePreference', ...(answerPairingInfo ? ['pairingInfo'] : [])];
    window.__JUCE__ = {
      initialisationData: {
        __juce__platform: ['linux'], __juce__functions: ['pairingInfo', ...local], __juce__sliders: [], __juce__toggles: [],
        __juce__comboBoxes: [], __juce__registeredGlobalEventIds: [], pluginName: ['ZIRRA'], version: ['0.1.4.unknown'],
      },
    };
    const key = new URLSearchParams(location.search).get('key');
    const socket = new WebSocket('ws://' + location.host + '/' + (key ? '?key=' + encodeURIComponent(key) : ''));
    const queue = [];
    socket.onopen = () => { for (const m of queue.splice(0)) socket.send(m); };
    socket.onmessage = (e) => {
      const f = JSON.parse(e.data);
      if (f.t === 'emit' && window.__JUCE__.backend) window.__JUCE__.backend.emitByBackend(f.e, f.p);
    };
    window.__JUCE__.postMessage = (text) => {
      const m = JSON.parse(text);
      if (m.eventId === '__juce__invoke' && local.includes(m.payload.name)) {
        window.__editorNative(m.payload.name, m.payload.params).then((result) =>
          window.__JUCE__.backend.emitByBackend('__juce__complete', JSON.stringify({ promiseId: m.payload.resultId, result })));
        return;
      }
      const frame = JSON.stringify({ t: 'msg', p: text });
      if (socket.readyState === 1) socket.send(frame); else queue.push(frame);
    };
  }, 'pairingInfo' in preference);
}

test('a phone page loads, pairs with the early beacons in order, and carries parameters both ways', async () => {
  const { context, page, problems } = await openPage(PHONE_LANDSCAPE);
  await page.goto(address);
  await paired(page);
  // Each beacon travels on a connection of its own, which the instance serves alongside the
  // others: the log holds them all once the last has come, but not necessarily in the order they
  // were sent. Fixed are the causes: the page's own request before any beacon, and the socket's
  // lines before the beacon of the hello it brought.
  const beacons = ['[page] early: page loaded, awaiting bundle', '[page] early: pair bootstrap entered', '[page] early: pair hello received (attempt 1)'];
  const socket = ['[pair] websocket upgrade requested', '[pair] device connected'];
  const lines = await waitFor('the page\'s beacons and the socket in the log', () => {
    const l = log.split('\n');
    return ['[pair] http /', ...beacons, ...socket].every((text) => l.some((x) => x.includes(text))) && l;
  });
  const at = (text) => lines.findIndex((l) => l.includes(text));
  const chains = [
    ...beacons.map((beacon) => ['[pair] http /', beacon]),
    [...socket, '[page] early: pair hello received (attempt 1)'],
  ];
  for (const chain of chains) {
    const order = chain.map(at);
    assert.ok(order.every((i, n) => i >= 0 && (n === 0 || i > order[n - 1])), 'log order ' + order + ' of ' + chain.join(' < ') + ':\n' + log);
  }

  // Page to host: a relay gesture through the page's pairing transport.
  await page.evaluate(() => {
    window.__seen = [];
    const b = window.__JUCE__.backend;
    b.addEventListener('__juce__sliderharpLength', (e) => window.__seen.push(e));
    for (const payload of [{ eventType: 'sliderDragStarted' }, { eventType: 'valueChanged', value: 1200 }, { eventType: 'sliderDragEnded' }])
      b.emitEvent('__juce__sliderharpLength', payload);
  });
  await waitFor('the echo of the page value', () => page.evaluate(() => window.__seen.some((e) => e.value === 1200)));
  fs.writeFileSync(files.changed, '');
  // Host to page: the host's own change arrives as the relay's new value.
  await waitFor('the host value on the page', () => page.evaluate(() => window.__seen.some((e) => e.eventType === 'valueChanged' && e.value === 700)));
  await shot(page, 'zirra-phone-landscape-light');
  assert.equal(await page.isVisible('#rotateHint'), false);
  // The phone's settings panel covers the whole card, without the About section.
  await page.locator('button[title="Settings"]').tap();
  await page.waitForFunction(() => getComputedStyle(document.querySelector('.mv-settings')).opacity === '1');
  const panel = await page.locator('.mv-settings').boundingBox();
  assert.deepEqual([panel.y, panel.height, await page.isVisible('.mv-settings__about'), await page.isVisible('.mv-header__right')], [0, PHONE_LANDSCAPE.height, false, false]);
  await shot(page, 'zirra-phone-landscape-settings');
  await page.locator('button[aria-label="Close settings"]').tap();
  await page.waitForSelector('.mv-settings--open', { state: 'detached' });
  assert.deepEqual(problems, []);
  await context.close();
});

test('phone portrait shows the rotate hint and floats the header buttons; the instance list finds this instance', async () => {
  const { context, page, problems } = await openPage(PHONE_PORTRAIT);
  await page.goto(address);
  await paired(page);
  assert.equal(await page.isVisible('#rotateHint'), true);
  const box = await page.locator('.mv-header__right').boundingBox();
  assert.ok(box.x + box.width <= PHONE_PORTRAIT.width - 5 && box.y >= 8 && box.y < 60, JSON.stringify(box));
  await shot(page, 'zirra-phone-portrait-light');
  await page.locator('button[title="Pair touch device"]').tap();
  const row = page.locator('.mv-list-row--current');
  await row.waitFor({ timeout: 8000 });
  assert.equal(await row.locator('.mv-list-row__detail').textContent(), 'PLAYING');
  await dialogShown(page);
  await shot(page, 'zirra-phone-portrait-instances');
  assert.deepEqual(problems, []);
  await context.close();
});

test('the theme toggle writes the native preference and browser storage, and survives a reload', async () => {
  const preference = { dark: false, calls: [] };
  const { context, page, problems } = await openPage(EDITOR, { phone: false, init: (p, c) => asEditor(p, c, preference) });
  await page.goto(address);
  await page.waitForSelector('.mv-header');
  assert.equal(await themeOf(page), 'light');
  await shot(page, 'zirra-editor-light');
  await page.click('button[title="Switch to dark mode"]');
  await waitFor('the native write', () => preference.calls.length === 1);
  assert.deepEqual([preference.calls, await page.evaluate(() => localStorage.getItem('marvane-theme')), await themeOf(page)], [[true], 'dark', 'dark']);
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(17, 17, 17)');
  await page.reload();
  await page.waitForSelector('button[title="Switch to light mode"]');
  assert.equal(await themeOf(page), 'dark');
  await shot(page, 'zirra-editor-dark');
  await page.click('button[title="Settings"]');
  await page.waitForSelector('.mv-settings--open');
  await shot(page, 'zirra-editor-dark-settings');
  await page.keyboard.press('Escape');
  await page.click('button[title="Switch to light mode"]');
  await waitFor('the second native write', () => preference.calls.length === 2);
  assert.deepEqual([preference.calls, await page.evaluate(() => localStorage.getItem('marvane-theme'))], [[true, false], 'light']);
  assert.deepEqual(problems, []);
  await context.close();

  // A phone has no preference file: browser storage alone carries the choice over a reload.
  const phone = await openPage(PHONE_LANDSCAPE);
  await phone.page.goto(address);
  await paired(phone.page);
  await phone.page.locator('button[title="Switch to dark mode"]').tap();
  await phone.page.reload();
  await paired(phone.page);
  await phone.page.waitForSelector('button[title="Switch to light mode"]');
  await shot(phone.page, 'zirra-phone-landscape-dark');
  assert.deepEqual(phone.problems, []);
  await phone.context.close();
});

test('the pair dialog shows the address from the instance, and its QR code decodes to it', async () => {
  const preference = { dark: false, calls: [] };
  const { context, page, problems } = await openPage(EDITOR, { phone: false, init: (p, c) => asEditor(p, c, preference) });
  await page.goto(address);
  await page.click('button[title="Pair touch device"]');
  await page.waitForSelector('.mv-modal--open');
  await dialogShown(page);
  const phoneLine = log.match(/\[pair\] open this on a phone: (\S+)/);
  if (!phoneLine) {
    // No LAN address on this machine: the dialog says so instead of showing a code.
    await page.waitForSelector('.mv-nocode__title');
    assert.equal(await page.textContent('.mv-nocode__title'), 'NO NETWORK');
  } else {
    const shown = (await page.locator('.mv-pair__address-text').textContent()).trim();
    // The shown address is the logged one with the user's key, which the log never holds.
    const key = fs.readFileSync(path.join(scratch, 'MARVANE', 'pairing.key'), 'utf8').trim();
    assert.equal(shown, phoneLine[1] + '?key=' + key);
    assert.ok(!log.includes(key));
    const png = path.join(artefacts, 'zirra-editor-pair-qr.png');
    await page.locator('.mv-qr').screenshot({ path: png });
    const decoded = execFileSync('zbarimg', ['--quiet', '--raw', png], { encoding: 'utf8' }).trim();
    assert.equal(decoded, shown);
  }
  await shot(page, 'zirra-editor-pair-dialog');
  assert.deepEqual(problems, []);
  await context.close();
});

test('the pair dialog by pairing information: no answer, no address, several addresses', async () => {
  const decode = async (page, name) => {
    const png = path.join(artefacts, name + '.png');
    await page.locator('.mv-qr').screenshot({ path: png });
    return execFileSync('zbarimg', ['--quiet', '--raw', png], { encoding: 'utf8' }).trim();
  };
  const cases = [
    { info: undefined, title: 'NO LISTENER' },
    { info: { listening: true, port: 47821, addresses: [] }, title: 'NO NETWORK' },
    { info: { listening: true, port: 47830, addresses: ['10.1.2.3', '192.168.1.5'] } },
  ];
  for (const c of cases) {
    const preference = { dark: false, calls: [], pairingInfo: c.info };
    const { context, page, problems } = await openPage(EDITOR, { phone: false, init: (p, ctx) => asEditor(p, ctx, preference) });
    await page.goto(address);
    await page.click('button[title="Pair touch device"]');
    await page.waitForSelector('.mv-modal--open');
    if (c.title) {
      await page.waitForSelector('.mv-nocode__title');
      assert.equal(await page.textContent('.mv-nocode__title'), c.title);
      assert.equal(await page.locator('.mv-qr').count(), 0);
    } else {
      await page.waitForSelector('.mv-pair__note');
      assert.equal(await page.textContent('.mv-pair__note'), 'This machine has 2 addresses. If the url does not connect, try using another.');
      assert.equal(await decode(page, 'zirra-pair-qr-first'), 'http://10.1.2.3:47830/');
      await page.click('.mv-pair__choice >> text=192.168.1.5');
      assert.equal(await page.getAttribute('.mv-pair__choice--on', 'aria-pressed'), 'true');
      assert.equal((await page.textContent('.mv-pair__address-text')).trim(), 'http://192.168.1.5:47830/');
      assert.equal(await decode(page, 'zirra-pair-qr-second'), 'http://192.168.1.5:47830/');
      await dialogShown(page);
      await shot(page, 'zirra-editor-pair-two-addresses');
    }
    assert.deepEqual(problems, []);
    await context.close();
  }
});

test('after three failed attempts the page shows the failure notice with Retry', async () => {
  const { context, page } = await openPage(PHONE_LANDSCAPE, {
    init: (p) => p.routeWebSocket(/.*/, (ws) => ws.close()),
  });
  const before = log.length;
  await page.goto(address);
  await page.waitForSelector('#pairError', { timeout: 10000 });
  assert.equal(await page.textContent('#pairError div'), 'ZIRRA closed the connection');
  assert.equal(await page.locator('#pairError button').textContent(), 'Retry');
  assert.equal(await page.isVisible('#header .mv-header'), false);
  const attempts = await waitFor('three failure beacons', () => {
    const found = log.slice(before).match(/pair attempt \d failed/g);
    return found && found.length >= 3 && found;
  });
  assert.deepEqual(attempts, ['pair attempt 1 failed', 'pair attempt 2 failed', 'pair attempt 3 failed']);
  await shot(page, 'zirra-phone-pairing-failed');
  await context.close();
});

test('without WebGL the page shows its frame and says the surface cannot be drawn', async () => {
  const { context, page, problems } = await openPage(EDITOR, {
    phone: false,
    init: (p) => p.addInitScript(() => {
      const original = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
        return /webgl/.test(kind) ? null : original.call(this, kind, ...rest);
      };
    }),
  });
  await page.goto(address);
  await paired(page);
  const notice = page.locator('#surface .mv-surface-failure');
  await notice.waitFor({ timeout: 8000 });
  assert.match(await notice.textContent(), /cannot draw the instrument surface/);
  assert.equal(await page.isVisible('button[title="Settings"]'), true);
  assert.ok(problems.every((p) => /\[surface\] renderer failed/.test(p)), problems.join('\n'));
  await shot(page, 'zirra-editor-no-webgl');
  await context.close();
});

test('header buttons act on a whole tap or Enter; ALL NOTES OFF confirms once the instance answered', async () => {
  const { context, page, problems } = await openPage(EDITOR, { phone: false });
  await page.goto(address);
  await paired(page);
  const settings = page.locator('button[title="Settings"]');
  const b = await settings.boundingBox();
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
  await page.mouse.down();
  await page.mouse.move(b.x - 120, b.y + 200, { steps: 4 });
  await page.mouse.up();
  assert.equal(await page.locator('.mv-settings--open').count(), 0);
  await settings.focus();
  await page.keyboard.press('Enter');
  await page.waitForSelector('.mv-settings--open');
  await page.click('text=ALL NOTES OFF');
  await page.waitForSelector('text=RELEASED ✓');
  // On a phone the update functions answer fixed values: a check ends with a notice.
  await page.click('text=CHECK FOR UPDATES');
  await page.waitForSelector('text=TRY AGAIN');
  assert.equal(await page.textContent('.mv-update-notice'), 'Check for updates from the computer running this plugin.');
  await shot(page, 'zirra-editor-light-settings');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.mv-settings--open', { state: 'detached' });
  assert.deepEqual(problems, []);
  await context.close();
});

test('the host saw the page\'s value before its own change', async () => {
  fs.writeFileSync(files.changed, '');
  fs.writeFileSync(files.done, '');
  // A bounded wait whose timer does not keep the test process alive once the host is gone.
  let timer;
  const [code] = await Promise.race([
    host.exitCode !== null ? Promise.resolve([host.exitCode]) : new Promise((r) => host.once('exit', (...a) => r(a))),
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error('host did not finish')), 15000); }),
  ]).finally(() => clearTimeout(timer));
  assert.equal(code, 0, log);
  assert.match(out, /param \d+ .*text="1200 ms"/);
});
