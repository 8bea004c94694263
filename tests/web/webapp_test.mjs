// The browser build as an installed page and as a replay viewer, in Chromium.
//
// usage: node webapp_test.mjs --site DIR --sim PATH/zalke-sim
// Serves DIR on localhost. Offline: after one visit the service worker keeps the page, which
// then loads and plays with the network off; a new build's worker replaces its cache. Replays:
// a tape recorded by zalke-sim plays in the page, from ?replay=URL, from the file picker and
// from a drop, to zalke-sim's own final screen, and leaves the stored top ten alone.
// Exit status: 0 passed, 1 failed, 77 skipped (no Chromium or no Playwright here; it says why).
// The browser comes from ZALKE_CHROMIUM, else the first chromium on PATH.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import {
  RECORD_SIZE, fail, check, readScreen, differences, isTitle, storedFile, findBrowser,
  STEP_TIMEOUT_MS, serve, siteAndSim, waitForScreen, endMessage, runInBrowser, runTest, until,
} from './harness.mjs';

const VIEWPORT = { width: 1280, height: 960 };
const FASTEST_STEPS = 3;  // + from 1x to 8x
const MIN_INSTALL_ICON = 144;  // the smallest icon Chromium installs a page with
// The first seconds of the aimed game in docs/play.txt score, then the game ends with a name.
const AIMED_MS = 5000;
const GAME_END = ['5000 key Esc', '8000 key x', '8100 key Z', '8200 key A', '8300 key Enter'];
const TAPE_HEADER_LINES = 3;
const BOMB_BYTES = 200 << 20;  // past the browser's limit on a body
// The tape's channels: how many values, and whether a text and bytes follow (machine/tape/format.h).
const TAPE_SHAPES = [[2, 0, 0], [1, 0, 0], [1, 0, 0], [1, 0, 0], [2, 0, 0], [1, 1, 0], [3, 0, 0],
  [1, 0, 0], [3, 0, 0], [1, 0, 0], [2, 0, 0], [1, 0, 0], [3, 0, 0], [3, 0, 0], [3, 0, 0], [1, 0, 0],
  [2, 0, 0], [1, 0, 0], [1, 1, 1], [1, 0, 0], [1, 0, 0], [1, 0, 0]];
const IDLE_CHANNEL = 3;
const STALL_US = 10n * 3600n * 1000000n;  // an idle wait of ten hours
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// The site, the simulator's files under /sim/, and every path asked for in served.paths. With
// served.nextBuild set, the service worker is served as a build whose files all changed would
// write it: the same worker under another version.
async function serveWithLog(site, simDir) {
  const served = { paths: [], nextBuild: false };
  const server = await serve(site, { '/sim/': simDir }, {
    seen: (pathname) => served.paths.push(pathname),
    rewrite: (pathname, data) => (served.nextBuild && pathname === '/sw.js'
      ? data.toString().replace(/\$\{cachePrefix\}(\w+)/, '${cachePrefix}$1next')
      : data),
  });
  return [server, served];
}

function runSim(sim, dir, args) {
  return spawnSync(sim, args, { cwd: dir, encoding: 'utf8' });
}

function pngSize(file) {
  const bytes = fs.readFileSync(file);
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

// The manifest the page links: installable in full screen, landscape, with the built icons.
async function checkManifest(page, site) {
  const href = await page.evaluate(() => document.querySelector('link[rel="manifest"]')?.href);
  check(href !== undefined && new URL(href).pathname === '/manifest.webmanifest',
    `the page links its manifest (${href})`);
  const manifest = JSON.parse(fs.readFileSync(path.join(site, 'manifest.webmanifest'), 'utf8'));
  check(manifest.name === 'ORB of ZALKE' && manifest.display === 'fullscreen' &&
    manifest.orientation === 'landscape',
    `the manifest names the game, full screen, landscape (${manifest.name}, ${manifest.display}, ` +
    `${manifest.orientation})`);
  const wrong = [];
  let largest = 0;
  for (const icon of manifest.icons || []) {
    const file = path.join(site, icon.src);
    if (!fs.existsSync(file)) {
      wrong.push(`${icon.src} is missing`);
    } else if (icon.type === 'image/png') {
      const [w, h] = pngSize(file);
      if (icon.sizes !== `${w}x${h}`) wrong.push(`${icon.src} is ${w}x${h}, not ${icon.sizes}`);
      largest = Math.max(largest, w);
    }
  }
  check(wrong.length === 0 && largest >= MIN_INSTALL_ICON,
    `the manifest's ${(manifest.icons || []).length} icons are the built ones, the largest ` +
    `${largest} px${wrong.length ? ': ' + wrong.join('; ') : ''}`);
  // The tab's icon is the game's too.
  const favicons = await page.evaluate(() => Promise.all(
    [...document.querySelectorAll('link[rel="icon"]')].map(async (link) => {
      const response = await fetch(link.href);
      return `${new URL(link.href).pathname} ${response.status} ${response.headers.get('content-type')}`;
    })));
  check(favicons.length === 2 && favicons.every((f) => / 200 image\//.test(f)),
    `the page's favicons are served: ${favicons.join(', ')}`);
}

async function cacheState(page) {
  return page.evaluate(async () => {
    const keys = await caches.keys();
    const files = [];
    for (const key of keys) {
      for (const request of await (await caches.open(key)).keys()) {
        files.push(new URL(request.url).pathname);
      }
    }
    return { keys, files };
  });
}

async function offline(browser, base, site, served, expected) {
  const context = await browser.newContext({ viewport: VIEWPORT });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(base);
  await waitForScreen(page, `the title (${errors.join('; ') || 'no script errors'})`, isTitle);
  await checkManifest(page, site);
  await until('the service worker to control the page',
    () => page.evaluate(() => navigator.serviceWorker.controller !== null));
  const version = /\$\{cachePrefix\}(\w+)/.exec(fs.readFileSync(path.join(site, 'sw.js'), 'utf8'))[1];
  const kept = await until('the cache to hold the site', async () => {
    const state = await cacheState(page);
    return state.files.includes('/zalke.wasm') ? state : null;
  });
  const wanted = ['/index.html', '/zalke.js', '/zalke.wasm', '/manifest.webmanifest'];
  check(kept.keys.length === 1 && kept.keys[0] === `zalke-${version}` &&
    wanted.every((f) => kept.files.includes(f)),
    `one cache, named after the build (${kept.keys.join(', ')}), keeps ${kept.files.join(' ')}`);

  await context.setOffline(true);
  const asked = served.paths.length;
  await page.reload();
  const title = await waitForScreen(page, 'the title offline', isTitle);
  const titleDiff = differences(title, expected.title);
  check(titleDiff === 'none differ' && served.paths.length === asked,
    `offline, the reloaded page draws the title as zalke-sim does (${titleDiff}), asking the ` +
    `server for nothing (${served.paths.length - asked} requests)`);
  await page.keyboard.press('x');
  const choices = await waitForScreen(page, 'the choices offline', (s) => s !== title);
  const choicesDiff = differences(choices, expected.choices);
  check(choicesDiff === 'none differ', `offline, a key goes on to the choices (${choicesDiff})`);

  // Online again, a new build: its worker takes over and its cache is the only one left.
  await context.setOffline(false);
  served.nextBuild = true;
  await page.reload();
  const next = await until('the new build\'s cache alone', async () => {
    const state = await cacheState(page);
    return state.keys.length === 1 && state.keys[0] !== `zalke-${version}` ? state : null;
  });
  served.nextBuild = false;
  check(next.keys[0] === `zalke-${version}next` && next.files.includes('/zalke.wasm'),
    `a new build replaces the cache: ${next.keys[0]} with ${next.files.length} files, the old one gone`);
  check(errors.length === 0, `no script errors offline${errors.length ? ': ' + errors.join('; ') : ''}`);
  await context.close();
}

// A tape playing in the page: paused, then at 8x to the end. (That a paused replay stands is
// the policy's, tested in-process.)
async function watchToEnd(page, { pauseFirst = false } = {}) {
  await page.waitForSelector('#watching:not([hidden])', { timeout: STEP_TIMEOUT_MS });
  if (pauseFirst) {
    await page.keyboard.press('Space');
    await until('the paused title', async () => /\(paused\)/.test(await page.title()));
    check(await page.isHidden('#ended'), 'Space pauses the replay before its end');
    await page.click('#watch-pause');  // the line's button does what Space does
  }
  for (let i = 0; i < FASTEST_STEPS; ++i) await page.keyboard.press('+');
  const title = await page.title();
  check(/replay 8x - Space pauses/.test(title), `+ three times plays at 8x: "${title}"`);
  return endMessage(page);
}

// A tape dropped on the page as a file manager drops one.
async function dropTape(page, bytes, name) {
  await page.evaluate(([content, fileName]) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([Uint8Array.from(content)], fileName));
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true,
      cancelable: true }));
  }, [bytes, name]);
}

async function replays(browser, base, served, simDir, expected, tapeFile) {
  const context = await browser.newContext({ viewport: VIEWPORT });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));

  // The player's own top ten, unlike the tape's: a replay that read or wrote it would show.
  await page.goto(base);
  await waitForScreen(page, 'the title', isTitle);
  const table = Array.from(fs.readFileSync(path.join(simDir, 'zalke.dat')));
  for (let i = 0; i < 10; ++i) table[i * RECORD_SIZE] = 'Q'.charCodeAt(0);
  await page.evaluate((bytes) => FS.writeFile('/zalke/zalke.dat', Uint8Array.from(bytes)), table);
  await until('the player\'s table in IndexedDB',
    async () => JSON.stringify(await storedFile(page, 'zalke.dat')) === JSON.stringify(table));

  // A tape dropped while a game is under way asks first: declined, the game goes on; taken, the
  // tape plays.
  const bytes = Array.from(fs.readFileSync(tapeFile));
  const questions = [];
  page.once('dialog', (dialog) => { questions.push(dialog.message()); dialog.dismiss(); });
  await dropTape(page, bytes, 'declined.ztape');
  await page.keyboard.press('x');
  const onward = await waitForScreen(page, 'the choices after a declined drop',
    (screen) => differences(screen, expected.choices) === 'none differ');
  check(questions.length === 1 && /under way.*declined\.ztape/.test(questions[0]) && page.url() === base &&
      onward !== null,
    `a drop during a game asks first, and the game goes on when declined: ${JSON.stringify(questions)}`);
  page.once('dialog', (dialog) => { questions.push(dialog.message()); dialog.accept(); });
  await dropTape(page, bytes, 'taken.ztape');
  await page.waitForURL(/\?picked-replay$/, { timeout: STEP_TIMEOUT_MS });
  await page.waitForSelector('#watching:not([hidden])', { timeout: STEP_TIMEOUT_MS });
  check(questions.length === 2, 'a drop taken when asked plays its tape');

  await page.goto(`${base}?replay=/sim/game.ztape`);
  const message = await watchToEnd(page, { pauseFirst: true });
  const final = await readScreen(page);
  const finalDiff = differences(final, expected.final);
  check(message === 'The replay has ended.' && finalDiff === 'none differ',
    `zalke-sim's tape from ?replay= plays to zalke-sim's final screen (${finalDiff}): "${message}"`);
  check(JSON.stringify(await storedFile(page, 'zalke.dat')) === JSON.stringify(table),
    'the stored top ten is as the player left it');

  // Another site's tape is not fetched at all.
  const foreign = `http://localhost:${new URL(base).port}/sim/game.ztape`;
  const asked = served.paths.length;
  await page.goto(`${base}?replay=${encodeURIComponent(foreign)}`);
  const refused = await endMessage(page);
  const tapeAsked = served.paths.slice(asked).filter((p) => p.startsWith('/sim/')).length;
  check(/cannot be played: .*another site/.test(refused) && tapeAsked === 0,
    `a tape on another site is refused unfetched: "${refused}"`);

  // A tape that inflates without end is refused with a message, the page going on.
  const bombStart = Date.now();
  await page.goto(`${base}?replay=/sim/bomb.ztape`);
  const bomb = await endMessage(page);
  check(/cannot be played: corrupt: its body inflates past/.test(bomb),
    `a ${fs.statSync(path.join(simDir, 'bomb.ztape')).size}-byte tape of ${BOMB_BYTES >> 20} MB ` +
    `of zeros is refused in ${Date.now() - bombStart} ms: "${bomb}"`);

  // A tape that waits ten hours on a screen: the line's Stop ends it there.
  await page.goto(`${base}?replay=/sim/stalled.ztape`);
  await page.waitForSelector('#watching:not([hidden])', { timeout: STEP_TIMEOUT_MS });
  await page.click('#watch-stop');
  const stalled = await endMessage(page);
  check(stalled === 'The replay was stopped.', `Stop ends a replay that waits ten hours: "${stalled}"`);

  // The end message's Watch a replay: the file picker.
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#watch-replay')]);
  await chooser.setFiles(tapeFile);
  await page.waitForURL(/\?picked-replay$/, { timeout: STEP_TIMEOUT_MS });
  const pickedMessage = await watchToEnd(page);
  const pickedDiff = differences(await readScreen(page), expected.final);
  check(pickedMessage === 'The replay has ended.' && pickedDiff === 'none differ',
    `the picked tape plays to the same final screen (${pickedDiff})`);

  // A tape dropped on the page, paused so that it cannot end by itself, then stopped with Escape.
  // The replay before it has ended: no game is under way, so nothing is asked.
  page.once('dialog', (dialog) => { questions.push(dialog.message()); dialog.dismiss(); });
  await dropTape(page, bytes, 'dropped.ztape');
  await page.waitForURL(/\?picked-replay$/, { timeout: STEP_TIMEOUT_MS });
  await page.waitForSelector('#watching:not([hidden])', { timeout: STEP_TIMEOUT_MS });
  await page.keyboard.press('Space');
  await page.keyboard.press('Escape');
  const stopped = await endMessage(page);
  check(stopped === 'The replay was stopped.' && (await readScreen(page)) !== expected.final &&
      questions.length === 2,
    `a dropped tape plays, unasked after a replay, and Escape stops it before its end: "${stopped}"`);
  check(JSON.stringify(await storedFile(page, 'zalke.dat')) === JSON.stringify(table),
    'after three replays the stored top ten is still the player\'s');
  check(errors.length === 0, `no script errors in replays${errors.length ? ': ' + errors.join('; ') : ''}`);
  await context.close();
}

// The body with its first unfolded idle wait made to last STALL_US.
function stalledBody(body) {
  const varint = (at) => {
    let value = 0n;
    let shift = 0n;
    for (;;) {
      const byte = body[at++];
      value |= BigInt(byte & 0x7f) << shift;
      shift += 7n;
      if (byte < 0x80) return [value, at];
    }
  };
  const put = (value) => {
    const out = [];
    for (; value >= 0x80n; value >>= 7n) out.push(Number(value & 0x7fn) | 0x80);
    out.push(Number(value));
    return Buffer.from(out);
  };
  for (let at = 0; at < body.length;) {
    let head;
    [head, at] = varint(at);
    if (head & 1n) [, at] = varint(at);
    const shape = TAPE_SHAPES[Number(head >> 1n)];
    const valuesAt = at;
    for (let i = 0; i < shape[0]; ++i) [, at] = varint(at);
    for (const carried of shape.slice(1)) {
      if (!carried) continue;
      let length;
      [length, at] = varint(at);
      at += Number(length);
    }
    if (Number(head >> 1n) === IDLE_CHANNEL && !(head & 1n)) {
      return Buffer.concat([body.subarray(0, valuesAt), put(STALL_US * 2n), body.subarray(at)]);
    }
  }
  fail('the tape holds no idle wait to stall');
}

// The tape, made by zalke-sim from a scripted game that reaches the table, and the screens the
// page must match: the title and the choices, and the replay's last screen.
function makeTape(sim) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zalke-webapp-'));
  const aimed = fs.readFileSync(path.join(root, 'docs/play.txt'), 'utf8').split('\n')
    .filter((line) => /^\d+ /.test(line) && Number(line.split(' ')[0]) < AIMED_MS);
  fs.writeFileSync(path.join(dir, 'game.txt'), [...aimed, ...GAME_END, ''].join('\n'));
  const recorded = runSim(sim, dir, ['--trace', '--record', 'game.ztape', 'game.txt']);
  const exit = /t=(\d+) exit status=1/.exec(recorded.stderr);
  check(recorded.status === 1 && exit && /rank row=\d/.test(recorded.stderr),
    `zalke-sim records a game that ends in the table with a name (status ${recorded.status})`);
  fs.writeFileSync(path.join(dir, 'screens.txt'),
    ['100 snap title.png', '200 key x', '300 snap choices.png', '400 end', ''].join('\n'));
  const screens = runSim(sim, dir, ['screens.txt']);
  if (screens.status !== 3) fail(`zalke-sim's screens ended with ${screens.status}: ${screens.stderr}`);
  // The game's last screen is the one it showed when it exited.
  const replayed = runSim(sim, dir, ['--replay', 'game.ztape', '--snap', `${exit[1]}:final.png`]);
  check(replayed.status === 1 && fs.existsSync(path.join(dir, 'final.png')),
    `zalke-sim replays the tape to status 1 and snaps its last screen at ${exit[1]} ms`);
  // Compressed, as a zlib build writes it: the browser build must inflate it.
  const tape = fs.readFileSync(path.join(dir, 'game.ztape'));
  let at = 0;
  for (let line = 0; line < TAPE_HEADER_LINES; ++line) at = tape.indexOf(0x0a, at) + 1;
  const body = zlib.inflateSync(tape.subarray(at));
  check(body.length > 2 * (tape.length - at),
    `the tape's body is compressed: ${tape.length - at} bytes inflate to ${body.length}`);
  fs.writeFileSync(path.join(dir, 'stalled.ztape'),
    Buffer.concat([tape.subarray(0, at), zlib.deflateSync(stalledBody(body))]));
  fs.writeFileSync(path.join(dir, 'bomb.ztape'),
    Buffer.concat([tape.subarray(0, at), zlib.deflateSync(Buffer.alloc(BOMB_BYTES), { level: 9 })]));
  return dir;
}

async function main() {
  const { site, sim } = siteAndSim('node webapp_test.mjs --site DIR --sim ZALKE_SIM',
    ['index.html', 'sw.js', 'manifest.webmanifest']);

  const launch = await findBrowser();

  const simDir = makeTape(sim);
  const [server, log] = await serveWithLog(site, simDir);
  const base = `http://127.0.0.1:${server.address().port}/`;
  const browser = await launch(server);

  await runInBrowser('webapp', browser, server, async () => {
    const reader = await browser.newPage();
    await reader.goto(`${base}sim/title.png`);
    const expected = {};
    for (const name of ['title', 'choices', 'final']) {
      expected[name] = await readScreen(reader, `${base}sim/${name}.png`);
    }
    await reader.close();
    await offline(browser, base, site, log, expected);
    await replays(browser, base, log, simDir, expected, path.join(simDir, 'game.ztape'));
  });
}

runTest(main);
