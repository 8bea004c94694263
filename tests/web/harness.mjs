// What the browser tests share: the screen's facts, their outcomes, reading the page's screen,
// zalke-sim's runs, a zalke-hall serving the site, and Chromium under Playwright.
//
// Exit status of a test: 0 passed, 1 failed, 77 skipped (no Chromium or no Playwright here; the
// reason is printed). The browser comes from ZALKE_CHROMIUM, else the first chromium on PATH.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const SKIPPED = 77;
export const SETTLE_MS = 250;  // a screen that has not changed for this long is done drawing
export const STEP_TIMEOUT_MS = 30_000;
const POLL_MS = 50;  // how often a wait looks again
export const WIDTH = 640;
export const HEIGHT = 350;
export const SHIP_X = 320;  // where the game places the ship
export const SHIP_ROWS = [299, 314];  // the ship's shape above its row 315
export const STATUS_ROWS = [0, 29];  // the status bar above the field
export const GROUND_ROWS = [316, 349];
export const FIELD_ROWS = [30, 298];
export const SCORE_COLUMNS = [300, 410];
export const GROUND = 8;
export const WHITE = 15;
export const LIGHT_GREEN = 10;
export const TABLE_BACKGROUND = 8;
export const RECORD_SIZE = 26;
export const RECORD_SCORE_OFFSET = 11;
export const CHROMIUM_FLAGS = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];
export const PALETTE = [0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
  0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF];

export function skip(reason) {
  console.log(`SKIPPED: ${reason}`);
  process.exit(SKIPPED);
}

export function fail(message) {
  console.log(`FAILED: ${message}`);
  process.exitCode = 1;
  throw new Error(message);
}

export function check(condition, message) {
  if (!condition) fail(message);
  console.log(`ok - ${message}`);
}

export function option(name) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : undefined;
}

// The first program of that name on PATH that may be run, or undefined.
export function findOnPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not in this directory
    }
  }
  return undefined;
}

export function findChromium() {
  return process.env.ZALKE_CHROMIUM || findOnPath('chromium');
}

// Runs zalke-sim on a script in a directory of its own, optionally with a top-ten file; returns
// the directory, which holds the script's snapshots.
export function simulate(sim, name, script, table) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `zalke-${name}-`));
  if (table) fs.writeFileSync(path.join(dir, 'zalke.dat'), table);
  fs.writeFileSync(path.join(dir, 'script.txt'), script);
  const run = spawnSync(sim, ['script.txt'], { cwd: dir, encoding: 'utf8' });
  if (run.status !== 3) fail(`zalke-sim ${name} ended with ${run.status}: ${run.stderr}`);
  return dir;
}

// The page's 640x350 screen, or a served snapshot, as one hex digit per pixel ('?' off-palette).
const MIME = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm',
  '.png': 'image/png', '.svg': 'image/svg+xml', '.webmanifest': 'application/manifest+json' };

// Serves the site on localhost, and the files of each directory of extra under its URL prefix
// ({ '/sim/': dir }); seen hears every path asked for, and rewrite may change a file's body.
export function serve(site, extra = {}, { seen = () => {}, rewrite = (pathname, data) => data } = {}) {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://localhost');
    seen(url.pathname);
    const prefix = Object.keys(extra).find((p) => url.pathname.startsWith(p));
    const file = prefix
      ? path.join(extra[prefix], path.basename(url.pathname))
      : path.join(site, url.pathname === '/' ? 'index.html' : path.normalize(url.pathname));
    fs.readFile(file, (error, data) => {
      if (error) {
        response.writeHead(404);
        response.end();
        return;
      }
      response.writeHead(200, { 'content-type': MIME[path.extname(file)] || 'application/octet-stream',
        'cache-control': 'no-store' });
      response.end(rewrite(url.pathname, data));
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The test's --site and --sim, with the files it needs checked; exits with its usage without them.
export function siteAndSim(usage, siteFiles = ['index.html']) {
  const site = option('--site') && path.resolve(option('--site'));
  const sim = option('--sim') && path.resolve(option('--sim'));
  if (!site || !sim) {
    console.log(`usage: ${usage}`);
    process.exit(1);
  }
  for (const file of siteFiles) {
    if (!fs.existsSync(path.join(site, file))) fail(`no built ${file} in ${site}`);
  }
  if (!fs.existsSync(sim)) fail(`no simulator at ${sim}`);
  return { site, sim };
}

export function readScreen(page, snapshotUrl) {
  return page.evaluate(async ({ url, palette, width, height }) => {
    let data;
    if (url) {
      const blob = await (await fetch(url)).blob();
      const bitmap = await createImageBitmap(blob, { colorSpaceConversion: 'none',
        premultiplyAlpha: 'none' });
      const canvas = new OffscreenCanvas(width, height);
      const context = canvas.getContext('2d');
      context.drawImage(bitmap, 0, 0);
      data = context.getImageData(0, 0, width, height).data;
    } else {
      const memory = document.getElementById('screen-memory');
      data = memory.getContext('2d').getImageData(0, 0, width, height).data;
    }
    const index = new Map(palette.map((rgb, i) => [rgb, i.toString(16)]));
    let out = '';
    for (let i = 0; i < data.length; i += 4) {
      out += index.get((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]) ?? '?';
    }
    return out;
  }, { url: snapshotUrl, palette: PALETTE, width: WIDTH, height: HEIGHT });
}

export const pixel = (screen, x, y) => parseInt(screen[y * WIDTH + x], 16);

export function region(screen, [top, bottom], [left, right] = [0, WIDTH - 1]) {
  let out = '';
  for (let y = top; y <= bottom; ++y) out += screen.slice(y * WIDTH + left, y * WIDTH + right + 1);
  return out;
}

// How many pixels of two screens differ, with the first few as x,y:shown/expected.
export function differences(a, b) {
  let n = 0;
  const first = [];
  for (let i = 0; i < a.length; ++i) {
    if (a[i] === b[i]) continue;
    if (++n <= 5) first.push(`${i % WIDTH},${Math.floor(i / WIDTH)}:${a[i]}/${b[i]}`);
  }
  return n === 0 ? 'none differ' : `${n} differ: ${first.join(' ')}`;
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits, polling, until test gives a value, which it returns; fails with what was awaited past
// the step's time.
export async function until(what, test) {
  const deadline = Date.now() + STEP_TIMEOUT_MS;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > deadline) fail(`timed out waiting for ${what}`);
    await sleep(POLL_MS);
  }
}

// Waits for the screen to satisfy a test and, for a still screen, to stop changing (in the part
// that view picks out); returns it.
export async function waitForScreen(page, what, test, { still = true, view = (s) => s } = {}) {
  const deadline = Date.now() + STEP_TIMEOUT_MS;
  let last = null;
  let since = 0;
  while (Date.now() < deadline) {
    const screen = await readScreen(page);
    if (!still && test(screen)) return screen;
    if (view(screen) !== last) {
      last = view(screen);
      since = Date.now();
    } else if (test(screen) && Date.now() - since >= SETTLE_MS) {
      return screen;
    }
    await sleep(POLL_MS);
  }
  fail(`timed out waiting for ${what}`);
}

// The ship's rows and columns when it stands at x, to compare its shape wherever it is.
export const shipImage = (screen, x) => region(screen, SHIP_ROWS, [x - 9, x + 6]);

export const isTitle = (s) => pixel(s, 5, 5) === 0 && s.includes(LIGHT_GREEN.toString(16));

export const inPlay = (s) =>
  region(s, GROUND_ROWS) === GROUND.toString(16).repeat((GROUND_ROWS[1] - GROUND_ROWS[0] + 1) * WIDTH);

export const onTable = (s) => pixel(s, 5, 5) === TABLE_BACKGROUND;

// The ship's x: its tip stands one column left of the pointer.
export function shipX(screen) {
  const row = region(screen, [SHIP_ROWS[0], SHIP_ROWS[0]]);
  const tip = row.indexOf(WHITE.toString(16));
  return tip < 0 ? -1 : tip + 1;
}

// The enemy ring's centre column in the field, or -1 while none is drawn.
export function ringCentre(screen) {
  let left = WIDTH;
  let right = -1;
  for (let y = FIELD_ROWS[0]; y <= FIELD_ROWS[1]; ++y) {
    for (let x = 0; x < WIDTH; ++x) {
      const c = pixel(screen, x, y);
      if (c !== 0 && c !== WHITE) {
        left = Math.min(left, x);
        right = Math.max(right, x);
      }
    }
  }
  return right - left >= 8 ? Math.round((left + right) / 2) : -1;
}

// Hides the page as another tab or a minimised window would, or shows it again.
export function setHidden(page, hidden) {
  return page.evaluate((on) => {
    if (on) {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    } else {
      delete document.hidden;
      delete document.visibilityState;
    }
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

// The message the page shows once the game has ended, when it shows.
export async function endMessage(page) {
  await page.waitForSelector('#ended:not([hidden])', { timeout: STEP_TIMEOUT_MS });
  return page.textContent('#ended-message');
}

// Downloads the tape the end message offers, by the click given, and replays it with its trace
// in zalke-sim in a directory of its own: returns the run and the directory.
export async function replayDownloadedTape(page, sim, name, click = () => page.click('#download-replay')) {
  const [download] = await Promise.all([page.waitForEvent('download'), click()]);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `zalke-${name}-tape-`));
  await download.saveAs(path.join(dir, 'game.ztape'));
  const replay = spawnSync(sim, ['--trace', '--replay', 'game.ztape'], { cwd: dir, encoding: 'utf8' });
  return { replay, dir };
}

// A file of the save folder as IndexedDB holds it, or null.
export function storedFile(page, name) {
  return page.evaluate((key) => new Promise((resolve, reject) => {
    const open = indexedDB.open('/zalke');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      if (!db.objectStoreNames.contains('FILE_DATA')) {
        resolve(null);
        return;
      }
      const get = db.transaction('FILE_DATA').objectStore('FILE_DATA').get(key);
      get.onerror = () => reject(get.error);
      get.onsuccess = () => resolve(get.result ? Array.from(get.result.contents) : null);
    };
  }), `/zalke/${name}`);
}

// zalke-hall on a port it picks, over a copy of the site that the test may add files to; resolves
// with the process, its address and the copy.
export function startHall(hall, sim, site) {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'zalke-hall-web-'));
  const served = path.join(scratch, 'site');
  fs.cpSync(site, served, { recursive: true });
  const process_ = spawn(hall, ['--listen', '127.0.0.1:0', '--data', path.join(scratch, 'data'), '--site', served,
    '--sim', sim], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    process_.stdout.on('data', (chunk) => {
      out += chunk;
      const port = /serving http:\/\/127\.0\.0\.1:(\d+)\//.exec(out);
      if (port) resolve({ process: process_, base: `http://127.0.0.1:${port[1]}/`, served, scratch,
        close: () => process_.kill() });
    });
    process_.on('exit', (status) => reject(new Error(`zalke-hall ended with ${status}: ${out}`)));
  });
}

const here = path.dirname(fileURLToPath(import.meta.url));

// Playwright's Chromium with CHROMIUM_FLAGS and the extra ones, or a skip where either is missing;
// the launcher it gives skips too where the browser does not start, closing the server first.
export async function findBrowser(extraFlags = []) {
  let chromium;
  try {
    ({ chromium } = await import(path.join(here, 'node_modules/playwright-core/index.mjs')));
  } catch (error) {
    skip(`playwright-core is not installed in ${here} (scripts/setup-web.sh installs it)`);
  }
  const executablePath = findChromium();
  if (!executablePath) skip('no chromium on PATH and ZALKE_CHROMIUM is not set');
  const args = [...CHROMIUM_FLAGS, ...extraFlags];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return async (server) => {
    try {
      return await chromium.launch({ executablePath, args });
    } catch (error) {
      server.close();
      skip(`chromium at ${executablePath} does not start: ${error.message.split('\n')[0]}`);
    }
  };
}

// Runs a test's body with the browser, keeps a screenshot of its newest page when it fails, and
// closes the browser and the server; the process fails with the error.
export async function runInBrowser(name, browser, server, body) {
  try {
    await body();
  } catch (error) {
    const shot = path.join(os.tmpdir(), `zalke-${name}-failure.png`);
    const page = browser.contexts().flatMap((context) => context.pages()).at(-1);
    await page?.screenshot({ path: shot }).catch(() => {});
    console.log(`the page at the failure: ${shot}`);
    throw error;
  } finally {
    await browser.close();
    server.close();
  }
}

export function runTest(main) {
  main().catch((error) => {
    if (!process.exitCode) console.log(`FAILED: ${error.stack || error}`);
    process.exitCode = 1;
  });
}
