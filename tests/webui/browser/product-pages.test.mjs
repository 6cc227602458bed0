// DRAVLEN's and FENOX's pages, each served by a real instance in the command-line host, load in
// headless Chromium, pair and show the shared frame under their own name, in both themes.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { artefacts, browserPath, chromiumArgs, EDITOR, PHONE_LANDSCAPE, PHONE_PORTRAIT, openPageIn, screenshotSettled } from './common.mjs';
import { bundles, startInstance } from './host.mjs';

const products = ['DRAVLEN', 'FENOX'].map((p) => [p, process.env[p + '_BUNDLE'] && bundles[p]]);
let browser;
const hosts = [];

before(async () => {
  fs.mkdirSync(artefacts, { recursive: true });
  browser = await chromium.launch({ executablePath: browserPath, args: chromiumArgs() });
});

after(async () => {
  await browser?.close();
  for (const h of hosts) { h.gate('done'); await h.stop(); }
});

// The header's floating buttons sit under an open dialog's scrim on a phone: what a tap at their
// middle reaches is the scrim.
const scrimOverHeader = (page) => page.evaluate(() => {
  const r = document.querySelector('.mv-header__right').getBoundingClientRect();
  return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.classList.contains('mv-scrim--open') === true;
});

for (const [product, bundle] of products) {
  test(product + "'s page pairs and shows the frame under its name", { skip: !bundle }, async () => {
    const h = await startInstance(bundle, ['rununtil done 60000']);
    hosts.push(h);
    const address = h.url;
    const sizes = [[PHONE_LANDSCAPE, true, 'phone-landscape'], [PHONE_PORTRAIT, true, 'phone-portrait'], [EDITOR, false, 'editor']];
    for (const [viewport, phone, name] of sizes) {
      const { context, page, problems } = await openPageIn(browser, viewport, { phone });
      const shot = (theme) => screenshotSettled(page, path.join(artefacts, product.toLowerCase() + '-' + name + '-' + theme + '.png'));
      await page.goto(address);
      await page.waitForFunction(() => window.__JUCE__?.initialisationData?.__juce__platform?.[0] === 'paired');
      await page.waitForSelector('.mv-header', { state: 'attached' });
      assert.equal(await page.title(), product);
      assert.equal(await page.textContent('.mv-header__name'), product);
      await page.locator('#surface canvas').waitFor();
      await shot('light');
      if (phone) {
        await page.locator('button[title="Pair touch device"]').tap();
        await page.locator('.mv-modal--open').waitFor();
        await page.waitForFunction(() => getComputedStyle(document.querySelector('.mv-scrim--open')).opacity === '1');
        assert.ok(await scrimOverHeader(page), 'the open dialog darkens the header buttons too');
        await page.screenshot({ path: path.join(artefacts, product.toLowerCase() + '-' + name + '-dialog.png') });
        // A touch held long enough that the browser makes no click of it still closes the dialog.
        await page.evaluate(() => {
          const close = document.querySelector('.mv-modal--open button[aria-label="Close"]');
          const r = close.getBoundingClientRect();
          const at = { bubbles: true, pointerId: 7, pointerType: 'touch', isPrimary: true, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 };
          close.dispatchEvent(new PointerEvent('pointerdown', at));
          close.dispatchEvent(new PointerEvent('pointerup', at));
        });
        await page.locator('.mv-modal--open').waitFor({ state: 'detached' });
      }
      await page.locator('button[title="Switch to dark mode"]').click();
      await page.waitForSelector('html[data-mv-theme="dark"]');
      await shot('dark');
      assert.deepEqual(problems, []);
      await context.close();
    }
  });
}
