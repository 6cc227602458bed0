// DRAVLEN's and FENOX's pages, each served by a real instance in the command-line host, load in
// headless Chromium, pair and show the shared frame under their own name, in both themes.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { artefacts, browserPath, chromiumArgs, EDITOR, PHONE_LANDSCAPE, openPageIn, screenshotSettled } from './common.mjs';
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

for (const [product, bundle] of products) {
  test(product + "'s page pairs and shows the frame under its name", { skip: !bundle }, async () => {
    const h = await startInstance(bundle, ['rununtil done 60000']);
    hosts.push(h);
    const address = h.url;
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
