// Touch-to-note latency, a benchmark (read by people, never a pass/fail test): FENOX runs
// 5 ms blocks (240 samples at 48 kHz) one after another in the command-line host, its page is
// open in headless Chromium on loopback, and for each touch the time runs from handing the touch
// to the browser (DevTools protocol) to the note-on line leaving the host. One clock: this
// process's. Prints the median and the 99th percentile, split at the page's pointerdown handler
// (the page's clock, through performance.timeOrigin): the part before it is the browser's own
// input queue, the part after it is the page, the pairing socket and the audio block.
//   node tests/webui/browser/fenox-touch-latency.bench.mjs [touches]
import { chromium } from 'playwright-core';
import { bundles, isNoteOff, isNoteOn, startInstance } from './host.mjs';
import { browserPath, chromiumArgs, PHONE_LANDSCAPE } from './common.mjs';

const touches = Math.max(10, Number(process.argv[2]) || 300);
const host = await startInstance(bundles.FENOX, ['rate 48000', 'block 240', 'rununtil done 600000']);
const browser = await chromium.launch({ executablePath: browserPath, args: chromiumArgs() });
const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
try {
  const context = await browser.newContext({ viewport: PHONE_LANDSCAPE, hasTouch: true, isMobile: true });
  const page = await context.newPage();
  await page.goto(host.url);
  await page.waitForFunction(() => window.__JUCE__?.initialisationData?.__juce__platform?.[0] === 'paired' && document.querySelector('#surface canvas'), null, { timeout: 15000 });
  const cdp = await context.newCDPSession(page);
  const box = await page.locator('#surface canvas').boundingBox();
  const total = [];
  const toHandler = [];
  const queued = [];
  const afterHandler = [];
  await page.evaluate(() => {
    window.__downs = [];
    document.querySelector('#surface canvas').addEventListener('pointerdown', (e) => window.__downs.push([performance.timeOrigin + performance.now(), performance.now() - e.timeStamp]), { capture: true });
  });
  for (let i = 0; i < touches; ++i) {
    const x = box.x + box.width * (0.1 + 0.8 * ((i * 37) % 100) / 100);
    const y = box.y + box.height * 0.5;
    let from = host.midi.length;
    const t0 = performance.now();
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ id: 1, x, y }] });
    const on = await host.waitFor(() => host.since(from, isNoteOn)[0], 5000, 'note-on ' + i);
    const [down, waited] = await page.evaluate(() => window.__downs.at(-1));
    total.push(on.at - t0);
    toHandler.push(down - (performance.timeOrigin + t0));
    afterHandler.push(on.at + performance.timeOrigin - down);
    queued.push(waited);
    from = host.midi.length;
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    await host.waitFor(() => host.since(from, isNoteOff)[0], 5000, 'note-off ' + i);
  }
  const line = (name, list) => {
    const sorted = [...list].sort((a, b) => a - b);
    console.log(name + ': median ' + quantile(sorted, 0.5).toFixed(2) + ' ms, p99 ' + quantile(sorted, 0.99).toFixed(2) + ' ms');
  };
  console.log('touches ' + total.length + ', blocks of 5.0 ms');
  line('touch to note-on', total);
  line('  touch to the page\'s pointerdown handler', toHandler);
  line('    of which the event waited in the page\'s queue', queued);
  line('  pointerdown handler to note-on', afterHandler);
} finally {
  await browser.close();
  host.gate('done');
  await host.stop();
}
