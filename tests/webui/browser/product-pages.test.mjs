// DRAVLEN's and FENOX's pages, each served by a real instance in the command-line host, load in
// headless Chromium, pair and show the shared frame under their own name, in both themes.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { artefacts, browserPath, chromiumArgs, EDITOR, PHONE_LANDSCAPE, openPageIn, pageAddressFromLog, screenshotSettled, waitFor } from './common.mjs';

const products = [['DRAVLEN', process.env.DRAVLEN_BUNDLE], ['FENOX', process.env.FENOX_BUNDLE]];
let browser;
const hosts = [];

before(async () => {
  fs.mkdirSync(artefacts, { recursive: true });
  browser = await chromium.launch({ executablePath: browserPath, args: chromiumArgs() });
});

after(async () => {
  await browser?.close();
  for (const h of hosts) {
    fs.writeFileSync(h.done, '');
    if (h.child.exitCode === null)
      await new Promise((r) => { h.child.once('exit', r); setTimeout(() => { h.child.kill('SIGKILL'); r(); }, 10000); });
    fs.rmSync(h.scratch, { recursive: true, force: true });
  }
});

function startHost(bundle) {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'marvane-webui-'));
  const done = path.join(scratch, 'done');
  const env = { ...process.env, HOME: scratch, XDG_CONFIG_HOME: scratch, XDG_DATA_HOME: scratch, LOCALAPPDATA: scratch };
  const child = spawn(process.env.MARVANE_HOST, [bundle, '-'], { env, stdio: ['pipe', 'ignore', 'pipe'] });
  child.stdin.end(`run 1\nrununtil ${done} 60000\n`);
  const h = { child, scratch, done, log: '' };
  child.stderr.on('data', (d) => { h.log += d; });
  hosts.push(h);
  return h;
}

for (const [product, bundle] of products) {
  test(product + "'s page pairs and shows the frame under its name", { skip: !bundle }, async () => {
    const h = startHost(bundle);
    const address = await waitFor('the pairing address', () => pageAddressFromLog(h.log));
    for (const [viewport, phone, name] of [[PHONE_LANDSCAPE, true, 'phone-landscape'], [EDITOR, false, 'editor']]) {
      const { context, page, problems } = await openPageIn(browser, viewport, { phone });
      await page.goto(address);
      await page.waitForFunction(() => window.__JUCE__?.initialisationData?.__juce__platform?.[0] === 'paired');
      await page.waitForSelector('.mv-header', { state: 'attached' });
      assert.equal(await page.title(), product);
      assert.equal(await page.textContent('.mv-header__name'), product);
      await page.locator('button[title="Switch to dark mode"]').click();
      await page.waitForSelector('html[data-mv-theme="dark"]');
      await screenshotSettled(page, path.join(artefacts, product.toLowerCase() + '-' + name + '-dark.png'));
      assert.deepEqual(problems, []);
      await context.close();
    }
  });
}
