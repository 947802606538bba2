// Browser test: Debian's Chromium, driven by playwright-core, walks the demo site through
// htmx navigation. Usage: node site.test.mjs DAVSITE_BINARY ARTIFACT_DIR
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync, mkdtempSync, readFileSync, existsSync } from 'node:fs';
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

// Content servers over the demo folder.
const dev = spawn('bash', [path.join(root, 'scripts/dev-servers.sh'), path.join(root, 'examples/content')], {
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
const tmp = mkdtempSync(path.join(os.tmpdir(), 'davsite-browser-'));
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
  const page = await browser.newPage({ viewport: { width: 1200, height: 900 }, locale: 'de-DE' });
  // Nothing leaves the machine: the CDN copy of the preload extension is answered locally.
  await page.route(/^https:\/\/cdn\.jsdelivr\.net\//, (route) => route.fulfill({ status: 200, contentType: 'text/javascript', body: '' }));
  const htmxRequests = [];
  page.on('request', (req) => {
    if (req.headers()['hx-request'] === 'true') htmxRequests.push(req.url());
  });

  await page.goto(`http://127.0.0.1:${port}/`, { waitUntil: 'load' });
  expect(new URL(page.url()).pathname === '/de/', `landed on ${page.url()}, want /de/`);
  expect((await page.title()) === 'hello', 'document title');
  // Mark the header so that a full reload would lose the mark.
  await page.evaluate(() => { document.querySelector('header').dataset.marker = 'kept'; });
  const tile = page.locator('main a[href="/de/reisen"]');
  expect((await tile.count()) === 1, 'tile link to /de/reisen');
  await tile.click();
  await page.waitForURL('**/de/reisen');
  await page.waitForSelector('main section.prose h1');
  expect((await page.evaluate(() => document.querySelector('header').dataset.marker)) === 'kept',
    'htmx swapped only the main element (the header stayed)');
  expect(htmxRequests.some((u) => new URL(u).pathname === '/de/reisen'), 'the navigation carried HX-Request');
  const heading = await page.locator('main section.prose h1').textContent();
  expect(heading.includes('Lissabon'), `German page heading: ${heading}`);
  const tram = page.locator('main section.prose img');
  expect((await tram.getAttribute('srcset')).includes('?w=2100 2100w'), 'attachment image carries the source set');

  // Switch to English with the header link (a boosted link as well). The header was built
  // for the page first loaded (/de/), and htmx kept it, so the link leads to /en.
  await page.locator('header nav a[hreflang="en"]').click();
  await page.waitForURL((u) => new URL(u).pathname === '/en');
  await page.waitForFunction(() => [...document.querySelectorAll('main h2')].some((h) => h.textContent.includes('Travel: Lisbon')));
  expect((await page.evaluate(() => document.querySelector('header').dataset.marker)) === 'kept', 'the header stayed again');
  await page.locator('main a[href="/en/reisen"]').click();
  await page.waitForURL('**/en/reisen');
  await page.waitForFunction(() => document.querySelector('main section.prose h1')?.textContent.includes('Lisbon'));
  await page.waitForTimeout(500);
  await page.screenshot({ path: path.join(artifacts, 'browser-en-reisen.png'), fullPage: false });
  console.log('PASS: htmx navigation, language switch; screenshot in ' + artifacts);
} catch (e) {
  console.error(e.message);
  console.error(siteLog.split('\n').slice(-30).join('\n'));
  process.exitCode = 1;
} finally {
  await browser.close();
  children.forEach((c) => c.kill('SIGTERM'));
}
