// Browser test: Debian's Chromium, driven by playwright-core, walks the demo site through
// htmx navigation: titles, language links and lang, math, missing pages, and no request to
// any other origin; then, on a phone, a tablet and a desktop, the demo and a fixture page
// (a long title, a wide table, a long code line, no cover): no sideways scrolling, a
// legible header, image widths that fit the screen, no failed request, and the focus on
// main after a navigation. Usage: node site.test.mjs DAVSITE_BINARY ARTIFACT_DIR
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { chmodSync, cpSync, mkdirSync, mkdtempSync, existsSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const [binary, artifacts] = process.argv.slice(2);
mkdirSync(artifacts, { recursive: true });

function fail(msg) {
  console.error('FAIL: ' + msg);
  process.exitCode = 1;
  throw new Error(msg);
}
function expect(cond, msg) {
  if (process.env.TRACE) console.log("check: " + msg);
  if (!cond) fail(msg);
}

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function waitPort(port) {
  for (let i = 0; i < 300; i++) {
    const ok = await new Promise((resolve) => {
      const c = net.connect(port, '127.0.0.1', () => { c.end(); resolve(true); });
      c.on('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  fail(`nothing listens on ${port}`);
}

function findChromium() {
  if (process.env.CHROMIUM && existsSync(process.env.CHROMIUM)) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      if (existsSync(p)) return p;
    }
  }
  fail('chromium not found on PATH (set CHROMIUM)');
}

const children = [];
process.on('exit', () => children.forEach((c) => c.kill('SIGTERM')));

// The demo folder and one fixture page that tries to widen the page: a title of one long
// word, a long URL, a wide table, a long code line, and no cover.
const longWord = 'Donaudampfschifffahrtsgesellschaftskapit\u00e4nsm\u00fctzen';
const content = mkdtempSync(path.join(os.tmpdir(), 'davsite-browser-content-'));
cpSync(path.join(root, 'examples/content'), content, { recursive: true });
mkdirSync(path.join(content, 'zz-breit'));
const wideRow = (cell) => '| ' + Array.from({ length: 12 }, (_, i) => `${cell}${i}`).join(' | ') + ' |';
writeFileSync(path.join(content, 'zz-breit', 'index.md'), [
  `# ${longWord}`, '',
  `Ein Absatz mit ${longWord}fabrik und https://example.org/ein/sehr/langer/pfad/${longWord}/ohne/ende.`, '',
  wideRow('Kopf'), '|' + ' --- |'.repeat(12), wideRow('Spaltenbreiteninhalt'), '',
  '```', 'const zeile = "' + 'x'.repeat(400) + '";', '```', '',
].join('\n'));
chmodSync(content, 0o755);

// Content servers over that folder.
const dev = spawn('bash', [path.join(root, 'scripts/dev-servers.sh'), content], {
  stdio: ['ignore', 'pipe', 'inherit'],
});
children.push(dev);
let envText = '';
while (envText.split('\n').filter(Boolean).length < 3) {
  const [chunk] = await once(dev.stdout, 'data');
  envText += chunk.toString();
}
const env = { ...process.env };
for (const line of envText.split('\n').filter(Boolean)) {
  const i = line.indexOf('=');
  env[line.slice(0, i)] = line.slice(i + 1);
}
const port = await freePort();
const site = spawn(binary, [], {
  env: { ...env, PORT: String(port), LISTEN_HOST: '127.0.0.1' },
  stdio: ['ignore', 'ignore', 'pipe'],
});
children.push(site);
let siteLog = '';
site.stderr.on('data', (d) => { siteLog += d.toString(); });
await waitPort(port);

const browser = await chromium.launch({
  executablePath: findChromium(),
  args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
});
try {
  const origin = `http://127.0.0.1:${port}`;
  // Every request of every page must go to the site itself.
  const foreign = [];
  const ownOrigins = new Set([origin]);
  const watch = (page) => page.on('request', (req) => {
    if (!ownOrigins.has(new URL(req.url()).origin)) foreign.push(req.url());
  });
  const requests = [];
  const page = await browser.newPage({ viewport: { width: 1200, height: 900 }, locale: 'de-DE' });
  watch(page);
  const htmxRequests = [];
  page.on('request', (req) => {
    requests.push(new URL(req.url()).pathname);
    if (req.headers()['hx-request'] === 'true') htmxRequests.push(req.url());
  });
  const lang = () => page.evaluate(() => document.documentElement.lang);
  const navLinks = () => page.evaluate(() => Object.fromEntries([...document.querySelectorAll('header nav a')]
    .map((a) => [a.hreflang, { href: new URL(a.href).pathname, current: a.getAttribute('aria-current') }])));

  await page.goto(`${origin}/`, { waitUntil: 'load' });
  expect(new URL(page.url()).pathname === '/de/', `landed on ${page.url()}, want /de/`);
  const brand = (await page.locator('header #brand').textContent()).trim();
  expect((await page.title()) === brand, `home title: ${await page.title()}, want the brand ${brand}`);
  expect((await lang()) === 'de', 'lang of the first page');
  // Mark the header so that a full reload would lose the mark.
  await page.evaluate(() => { document.querySelector('header').dataset.marker = 'kept'; });
  const tile = page.locator('main a[href="/de/reisen"]');
  expect((await tile.count()) === 1, 'tile link to /de/reisen');
  expect((await page.locator('main img[alt=""]').count()) > 0, 'cover images are marked as decoration');
  await tile.click();
  await page.waitForURL('**/de/reisen');
  await page.waitForSelector('main section.prose h1');
  expect((await page.evaluate(() => document.querySelector('header').dataset.marker)) === 'kept',
    'htmx swapped the main element (the header element stayed)');
  expect(htmxRequests.some((u) => new URL(u).pathname === '/de/reisen'), 'the navigation carried HX-Request');
  const heading = await page.locator('main section.prose h1').textContent();
  expect(heading.includes('Lissabon'), `German page heading: ${heading}`);
  expect((await page.title()) === `${heading.trim()} \u00b7 ${brand}`, `title after navigation: ${await page.title()}`);
  const tram = page.locator('main section.prose img').first();
  expect((await tram.getAttribute('srcset')).includes('?w=2100 2100w'), 'attachment image carries the source set');
  let links = await navLinks();
  expect(links.de.href === '/de/reisen' && links.en.href === '/en/reisen',
    `language links follow the page shown: ${JSON.stringify(links)}`);
  expect(links.de.current === 'page' && links.en.current === null, `the current language is marked: ${JSON.stringify(links)}`);
  expect(!requests.some((p) => p.startsWith('/katex/')), 'KaTeX is not loaded on pages without math');

  // Switch to English with the header link: the same page in the other language.
  await page.locator('header nav a[hreflang="en"]').click();
  await page.waitForURL('**/en/reisen');
  await page.waitForFunction(() => document.querySelector('main section.prose h1')?.textContent.includes('Lisbon'));
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  expect((await page.title()).startsWith('Travel: Lisbon'), `English title: ${await page.title()}`);
  links = await navLinks();
  expect(links.de.href === '/de/reisen' && links.en.current === 'page', `links on the English page: ${JSON.stringify(links)}`);
  expect(new URL(await page.locator('header #brand').evaluate((a) => a.href)).pathname === '/en', 'brand leads home in English');
  // And back to German.
  await page.locator('header nav a[hreflang="de"]').click();
  await page.waitForURL('**/de/reisen');
  await page.waitForFunction(() => document.documentElement.lang === 'de');
  expect((await page.evaluate(() => document.querySelector('header').dataset.marker)) === 'kept', 'the header stayed throughout');
  // The browser's back and forward buttons restore the language with the page.
  await page.goBack();
  await page.waitForURL('**/en/reisen');
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  expect((await page.title()).startsWith('Travel: Lisbon'), `title after going back: ${await page.title()}`);
  await page.goForward();
  await page.waitForURL('**/de/reisen');
  await page.waitForFunction(() => document.documentElement.lang === 'de');

  // Math: the notes page is typeset by KaTeX, after an htmx navigation as on a full load.
  await page.locator('header #brand').click();
  await page.waitForURL((u) => new URL(u).pathname === '/de');
  await page.locator('main a[href="/de/notizen"]').click();
  await page.waitForURL('**/de/notizen');
  await page.waitForSelector('main span.math.inline .katex', { timeout: 10000 });
  await page.waitForSelector('main span.math.display .katex-display');
  await page.goto(`${origin}/en/notizen`, { waitUntil: 'load' });
  await page.waitForSelector('main span.math.inline .katex', { timeout: 10000 });
  expect((await lang()) === 'en', 'lang of a full English page');

  // A missing page by address: 404 inside the layout, with a way home.
  const missing = await page.goto(`${origin}/de/gibt-es-nicht`, { waitUntil: 'load' });
  expect(missing.status() === 404, `status by address: ${missing.status()}`);
  expect((await page.locator('main h1').textContent()).includes('nicht gefunden'), 'not-found message by address');
  expect((await page.title()).startsWith('Seite nicht gefunden'), `not-found title: ${await page.title()}`);
  expect((await page.locator('main a[href="/de"]').count()) === 1, 'link to the home page');
  // ... and by a link inside the site: htmx swaps the 404 answer in and the address changes.
  await page.goto(`${origin}/de/`, { waitUntil: 'load' });
  await page.evaluate(() => {
    const a = document.createElement('a');
    a.href = '/de/verschoben';
    a.id = 'dead-link';
    a.textContent = 'dead';
    document.querySelector('main').append(a);
    htmx.process(a);
  });
  await page.evaluate(() => { document.querySelector('header').dataset.marker = 'kept'; });
  await page.locator('#dead-link').click();
  await page.waitForURL('**/de/verschoben');
  await page.waitForFunction(() => document.querySelector('main h1')?.textContent.includes('nicht gefunden'));
  expect((await page.evaluate(() => document.querySelector('header').dataset.marker)) === 'kept', 'the 404 came as a fragment');
  expect((await page.title()).startsWith('Seite nicht gefunden'), `not-found title after a link: ${await page.title()}`);
  await page.locator('main a[href="/de"]').click();
  await page.waitForURL((u) => new URL(u).pathname === '/de');
  await page.waitForSelector('main a[href="/de/reisen"]');

  await page.goto(`${origin}/en/reisen`, { waitUntil: 'load' });
  await page.waitForTimeout(300);
  await page.screenshot({ path: path.join(artifacts, 'browser-en-reisen.png'), fullPage: false });

  // A phone: the home page and a page of text.
  const phone = await browser.newPage({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true,
    hasTouch: true, locale: 'de-DE' });
  watch(phone);
  await phone.goto(`${origin}/de/notizen`, { waitUntil: 'load' });
  await phone.waitForSelector('main span.math.inline .katex', { timeout: 10000 });
  const overflow = await phone.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  expect(overflow <= 0, `the phone page scrolls sideways by ${overflow}px`);
  await phone.screenshot({ path: path.join(artifacts, 'browser-phone-notizen.png'), fullPage: true });
  await phone.goto(`${origin}/de/`, { waitUntil: 'load' });
  await phone.screenshot({ path: path.join(artifacts, 'browser-phone-home.png'), fullPage: false });


  // The viewport table: every page at every size, each size in a context of its own (its own
  // cache, so an image chosen for one size is not reused for another).
  const viewports = [
    { name: 'phone', width: 390, height: 844, dpr: 3, mobile: true },
    { name: 'tablet', width: 768, height: 1024, dpr: 2, mobile: true },
    { name: 'desktop', width: 1440, height: 900, dpr: 1, mobile: false },
  ];
  const tablePages = ['/de/', '/de/reisen', '/de/wanderung', '/de/garten', '/en/notizen', '/de/zz-breit'];
  // Relative luminance of an sRGB colour, and the largest one among an area's pixels.
  const maxLuminance = (png) => page.evaluate(async (dataUrl) => {
    const img = new Image();
    img.src = dataUrl;
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const g = canvas.getContext('2d');
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, canvas.width, canvas.height).data;
    const lin = (c) => { c /= 255; return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
    let max = 0;
    for (let i = 0; i < d.length; i += 4) {
      max = Math.max(max, 0.2126 * lin(d[i]) + 0.7152 * lin(d[i + 1]) + 0.0722 * lin(d[i + 2]));
    }
    return max;
  }, 'data:image/png;base64,' + png.toString('base64'));
  await page.goto(`${origin}/de/`, { waitUntil: 'load' });  // a page for the canvas work above

  const measured = [];
  for (const vp of viewports) {
    const context = await browser.newContext({ viewport: { width: vp.width, height: vp.height },
      deviceScaleFactor: vp.dpr, isMobile: vp.mobile, hasTouch: vp.mobile, locale: 'de-DE' });
    const tab = await context.newPage();
    watch(tab);
    const failed = [];
    // The sources this test loads itself to learn their width (no "w") may be cancelled when
    // it moves on; anything the pages ask for must arrive.
    tab.on('requestfailed', (req) => {
      const probe = !new URL(req.url()).searchParams.has('w') && req.url().includes('/images/');
      if (!(probe && req.failure()?.errorText === 'net::ERR_ABORTED')) failed.push(`${req.url()} (${req.failure()?.errorText})`);
    });
    tab.on('response', (res) => { if (res.status() >= 400) failed.push(`${res.url()} answered ${res.status()}`); });
    for (const address of tablePages) {
      const where = `${vp.name} ${address}`;
      await tab.goto(`${origin}${address}`, { waitUntil: 'load' });
      await tab.evaluate(() => document.fonts.ready);
      // Bring every image into view (tiles below the first screen load lazily) and wait for it.
      await tab.evaluate(async () => {
        for (const img of document.querySelectorAll('main img')) {
          img.scrollIntoView({ block: 'center' });
          if (!img.complete) await new Promise((r) => { img.onload = img.onerror = r; });
          await img.decode().catch(() => {});
        }
        window.scrollTo(0, 0);
      });
      const overflow = await tab.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      expect(overflow <= 0, `${where}: the page scrolls sideways by ${overflow}px`);

      // Every image: the width the browser fetched against the width it is drawn at.
      const images = await tab.evaluate(async () => Promise.all([...document.querySelectorAll('main img')].map(async (img) => {
        const box = img.getBoundingClientRect();
        const cover = getComputedStyle(img).objectFit === 'cover';
        // object-cover draws the picture at the larger of the box's two scales.
        const drawn = cover ? Math.max(box.width, box.height * img.naturalWidth / img.naturalHeight) : box.width;
        // Pixels of the fetched file and of the source (the endpoint without a width); the
        // element's own natural width is in CSS px, divided by the candidate's density.
        const pixels = async (src) => { const i = new Image(); i.src = src; await i.decode(); return i.naturalWidth; };
        return { src: img.currentSrc, natural: await pixels(img.currentSrc), drawn,
          source: await pixels(img.currentSrc.split('?')[0]) };
      })));
      for (const im of images) {
        const ideal = im.drawn * vp.dpr;
        const low = Math.min(ideal, im.source);
        measured.push(`${where} ${new URL(im.src).search} drawn ${Math.round(im.drawn)} css px, fetched ${im.natural} px, ` +
          `${(im.natural / ideal).toFixed(2)} x the need`);
        expect(im.natural >= Math.floor(low) - 1, `${where}: ${im.src} is ${im.natural} px wide, drawn at ${ideal.toFixed(0)} device px`);
        expect(im.natural <= 1.3 * ideal + 1, `${where}: ${im.src} is ${im.natural} px wide, more than 1.3 x ${ideal.toFixed(0)} device px`);
      }

      // The header's links against what lies behind them: the links made invisible, the
      // lightest pixel of the area under them must leave white text at 4.5:1 or more.
      for (const scroll of [0, 250]) {
        await tab.evaluate((y) => window.scrollTo(0, y), scroll);
        await tab.addStyleTag({ content: 'header a { color: transparent !important; text-shadow: none !important; text-decoration-color: transparent !important; }' });
        for (const selector of ['header #brand', 'header nav']) {
          const box = await tab.locator(selector).boundingBox();
          const png = await tab.screenshot({ clip: box });
          const contrast = 1.05 / ((await maxLuminance(png)) + 0.05);
          expect(contrast >= 4.5, `${where} scrolled ${scroll}px: contrast under ${selector} is ${contrast.toFixed(2)}:1`);
        }
        await tab.evaluate(() => document.querySelectorAll('style').forEach((s) => s.remove()));
      }
      if (address === '/de/') await tab.screenshot({ path: path.join(artifacts, `browser-${vp.name}-home.png`) });
      if (address === '/de/zz-breit') await tab.screenshot({ path: path.join(artifacts, `browser-${vp.name}-fixture.png`), fullPage: true });
    }
    // The fixture page has no cover: its tile is a plain box with no img, and nothing is asked for it.
    await tab.goto(`${origin}/de/`, { waitUntil: 'load' });
    const fixtureTile = tab.locator('main .grid:has(a[href="/de/zz-breit"])');
    expect((await fixtureTile.count()) === 1 && (await fixtureTile.locator('img').count()) === 0,
      `${vp.name}: the tile of a page without a cover holds no image`);
    expect((await tab.locator('main h1').textContent()).trim() === brand, `${vp.name}: the home page's h1 is the site name`);
    // A tile click: htmx swaps main and the focus goes to it.
    await tab.locator('main a[href="/de/reisen"]').click();
    await tab.waitForURL('**/de/reisen');
    await tab.waitForFunction(() => document.activeElement && document.activeElement.tagName === 'MAIN');
    expect(failed.length === 0, `${vp.name}: failed requests: ${failed.join(', ')}`);
    await context.close();
  }
  console.log(measured.join('\n'));

  // The live preview: the same content as a local folder; a save under the open page's
  // folder reloads it (the time it took is printed; the wait allows for a slow machine).
  const livePort = await freePort();
  const live = spawn(binary, [], {
    env: { ...process.env, PORT: String(livePort), LISTEN_HOST: '127.0.0.1', WEBDAV_URL: `file://${content}`,
      VALKEY_ADDR: env.VALKEY_ADDR },
    stdio: ['ignore', 'ignore', 'ignore'],
  });
  children.push(live);
  await waitPort(livePort);
  const owner = await browser.newPage({ viewport: { width: 1200, height: 900 }, locale: 'de-DE' });
  watch(owner);
  const liveOrigin = `http://127.0.0.1:${livePort}`;
  ownOrigins.add(liveOrigin);
  await owner.goto(`${liveOrigin}/de/zz-breit`, { waitUntil: 'load' });
  await owner.waitForTimeout(300);  // the event stream connects
  const saved = Date.now();
  writeFileSync(path.join(content, 'zz-breit', 'index.md'), '# Gespeichert\n\nNeu.\n');
  await owner.waitForFunction(() => document.querySelector('main section.prose h1')?.textContent === 'Gespeichert',
    null, { timeout: 5000 });
  console.log(`live preview: the saved page showed ${Date.now() - saved} ms after the save`);
  await owner.close();
  live.kill('SIGTERM');

  expect(foreign.length === 0, `requests to other origins: ${foreign.join(', ')}`);
  console.log('PASS: htmx navigation, titles, language switch, math, 404s, viewports (overflow, contrast, image widths, focus), no foreign or failed requests; screenshots in ' + artifacts);
} catch (e) {
  console.error(e.message);
  console.error(siteLog.split('\n').slice(-30).join('\n'));
  process.exitCode = 1;
} finally {
  await browser.close();
  children.forEach((c) => c.kill('SIGTERM'));
}
