// A page view as a browser makes it: Debian's Chromium, driven by playwright-core, opens
// the home page at ORIGIN in a fresh profile for each viewport, and counts the requests and
// the bytes on the wire (heads and bodies as sent) of the first view (until the network is
// idle after load) and of the whole page (scrolled to the end, until idle again).
// Chromium fetches lazy images ahead of the screen (its lazy-load margin, about 1250 px on a
// fast network), so the first view also holds the requests and bytes of the tiles below the
// first screen; they are counted apart (an image request belongs to a tile by the picture's
// id, the last step of its path, before and after the redirect alike).
// Usage: node pageview.mjs ORIGIN; prints one line per viewport and view:
//   VIEWPORT<TAB>VIEW<TAB>REQUESTS<TAB>BYTES<TAB>IMAGE_REQUESTS<TAB>REDIRECTS<TAB>
//   BELOW_REQUESTS<TAB>BELOW_BYTES<TAB>BELOW_TILES
// where BELOW_* are the requests and bytes of pictures whose tile starts below the first
// screen (at the top of the page, before any scrolling) and BELOW_TILES how many such
// pictures were fetched.
import { existsSync } from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../tests/browser/package.json'));
const { chromium } = require('playwright-core');

function findChromium() {
  if (process.env.CHROMIUM && existsSync(process.env.CHROMIUM)) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      if (existsSync(p)) return p;
    }
  }
  throw new Error('chromium not found on PATH (set CHROMIUM)');
}

const origin = process.argv[2];
const viewports = [
  { name: '1440 px', width: 1440, height: 900, deviceScaleFactor: 1 },
  { name: '390 px DPR 3', width: 390, height: 844, deviceScaleFactor: 3 },
];
const browser = await chromium.launch({
  executablePath: findChromium(),
  args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
});
try {
  for (const vp of viewports) {
    const context = await browser.newContext({
      viewport: { width: vp.width, height: vp.height }, deviceScaleFactor: vp.deviceScaleFactor, locale: 'de-DE',
    });
    const page = await context.newPage();
    const seen = [];
    page.on('requestfinished', (req) => seen.push(req));
    const pictureId = (url) => new URL(url, origin).pathname.split('/').pop();
    let below = new Set();
    const tally = async () => {
      let bytes = 0, images = 0, redirects = 0, belowRequests = 0, belowBytes = 0;
      const belowFetched = new Set();
      for (const req of seen) {
        const s = await req.sizes();
        const size = s.requestHeadersSize + s.requestBodySize + s.responseHeadersSize + s.responseBodySize;
        bytes += size;
        const isImage = new URL(req.url()).pathname.includes('/images/');
        if (isImage) images++;
        if (isImage && below.has(pictureId(req.url()))) {
          belowRequests++;
          belowBytes += size;
          belowFetched.add(pictureId(req.url()));
        }
        const res = await req.response();
        if (res && res.status() >= 300 && res.status() < 400) redirects++;
      }
      return [seen.length, bytes, images, redirects, belowRequests, belowBytes, belowFetched.size];
    };
    await page.goto(`${origin}/de/`, { waitUntil: 'load' });
    await page.waitForLoadState('networkidle');
    // The pictures whose tile starts below the first screen, read before any scrolling.
    below = new Set((await page.evaluate(() => Array.from(document.images)
      .filter((img) => img.getBoundingClientRect().top >= window.innerHeight)
      .map((img) => img.getAttribute('src')))).map(pictureId));
    console.log([vp.name, 'first view', ...(await tally())].join('\t'));
    // Scroll a screen at a time, so that lazy images come into view as a reader's would.
    const height = await page.evaluate(() => document.documentElement.scrollHeight);
    for (let y = 0; y <= height; y += vp.height) {
      await page.evaluate((to) => window.scrollTo(0, to), y);
      await page.waitForTimeout(100);
    }
    await page.waitForLoadState('networkidle');
    await page.waitForTimeout(300);
    console.log([vp.name, 'whole page', ...(await tally())].join('\t'));
    await context.close();
  }
} finally {
  await browser.close();
}
