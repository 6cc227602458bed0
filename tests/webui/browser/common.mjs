// What the browser tests share: the page address from an instance's log, the browser's
// arguments, viewports, bounded waits and pages with their errors collected.
import os from 'node:os';
import fs from 'node:fs';
import path from 'node:path';

export const artefacts = process.env.MARVANE_WEBUI_ARTEFACTS || path.join(os.tmpdir(), 'marvane-webui-artefacts');
export const browserPath = process.env.MARVANE_CHROMIUM || '/usr/bin/chromium';
export const EDITOR = { width: 940, height: 651 };
export const PHONE_LANDSCAPE = { width: 844, height: 390 };
export const PHONE_PORTRAIT = { width: 390, height: 844 };

// Software WebGL keeps the console free of GPU driver noise; the sandbox needs a non-root user.
export function chromiumArgs() {
  const args = ['--use-angle=swiftshader', '--enable-unsafe-swiftshader'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return args;
}

// Bounded polling on real events (log lines, page state); never a fixed sleep.
export async function waitFor(what, predicate, ms = 10000) {
  const until = Date.now() + ms;
  for (;;) {
    const v = await predicate();
    if (v) return v;
    if (Date.now() > until) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// The page's address on loopback, from the instance's own log: the address it tells a phone to
// open, with the host part replaced by 127.0.0.1 (path and query, if any, kept).
// The log shows the address without the pairing key (a secret); the key is read from the
// instance's per-user folder (the scratch LOCALAPPDATA the test gave it), as a user would scan it.
export function pageAddressFromLog(log, localFolder) {
  const phone = log.match(/\[pair\] open this on a phone: (\S+)/);
  const port = log.match(/\[pair\] listening on port (\d+)/);
  if (!phone && !port) return undefined;
  const url = new URL(phone ? phone[1] : 'http://127.0.0.1:' + port[1] + '/');
  url.hostname = '127.0.0.1';
  if (localFolder !== undefined) {
    const keyFile = path.join(localFolder, 'MARVANE', 'pairing.key');
    if (!fs.existsSync(keyFile)) return undefined;
    url.searchParams.set('key', fs.readFileSync(keyFile, 'utf8').trim());
  }
  return url.toString();
}

// A page with its errors collected: page errors and console errors, apart from the browser's
// own network lines (the icon it asks for on its own, and the instance list's probes of ports
// where nothing listens, or where another process's instance is just closing).
export async function openPageIn(browser, viewport, { phone = true, init } = {}) {
  const context = await browser.newContext(phone ? { viewport, hasTouch: true, isMobile: true } : { viewport });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push('pageerror: ' + e.message));
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    const probe = /\/__marvane_instance/.test(m.location()?.url || '') && /^Failed to load resource: net::/.test(m.text());
    if (!probe && !/^Failed to load resource: (the server responded with a status of 404|net::ERR_CONNECTION_REFUSED)/.test(m.text()))
      problems.push('console: ' + m.text());
  });
  if (init) await init(page, context);
  return { context, page, problems };
}


// A picture once the theme's colour transitions have finished: the card and its ground show
// the theme's own colours.
export async function screenshotSettled(page, file) {
  await page.waitForFunction(() => {
    const rgb = (hex) => 'rgb(' + [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ') + ')';
    const root = getComputedStyle(document.documentElement);
    const ground = rgb(root.getPropertyValue('--mv-ground').trim());
    const ink = rgb(root.getPropertyValue('--mv-ink').trim());
    const card = getComputedStyle(document.getElementById('card'));
    return getComputedStyle(document.getElementById('root')).backgroundColor === ground && card.backgroundColor === ground
      && (card.borderTopStyle === 'none' || card.borderTopWidth === '0px' || card.borderTopColor === ink);
  });
  await page.screenshot({ path: file });
}
