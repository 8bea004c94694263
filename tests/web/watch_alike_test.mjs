// The window and the page watch a tape alike: the same tapes of the corpus, watched at 8x in the
// native window on a private Xvfb and in the page in Chromium, present the same frames in the same
// order at the game's waits (ZALKE_FRAME_LOG in the window, window.zalkeFrameLog in the page).
//
// usage: node watch_alike_test.mjs --site DIR --window PATH/zalke
// Exit status: 0 passed, 1 failed, 77 skipped (no Xvfb, xdotool, Chromium or Playwright here).
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  check, skip, option, serve, findBrowser, findOnPath, endMessage, runInBrowser, runTest,
  until, STEP_TIMEOUT_MS,
} from './harness.mjs';

// One recorded in the window and one in the page, so that neither plays only its own.
const TAPES = ['window-game', 'page-game'];
const FASTEST_STEPS = 3;  // + from 1x to 8x
const ENDED_TITLE = 'The replay has ended \u2014 Escape closes';
const tapesDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../tapes');

// A private X server on the first free display, which it names on the descriptor given.
async function startXvfb() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1400x1050x24', '-nolisten', 'tcp',
    '-noreset'], { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let said = '';
  server.stdio[3].on('data', (chunk) => { said += chunk; });
  const number = await until('Xvfb to name its display',
    () => (said.endsWith('\n') ? said.trim() : server.exitCode !== null && 'gone'));
  if (!/^\d+$/.test(number)) skip('Xvfb could not start');
  return { server, name: `:${number}` };
}

function xdotool(env, ...args) {
  const run = spawnSync('xdotool', args.map(String), { env, encoding: 'utf8' });
  return run.status === 0 ? run.stdout.trim() : '';
}

// The tape watched in the window: sped up to 8x, watched to its end, closed with Escape.
async function watchInWindow(zalke, display, tape) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zalke-alike-window-'));
  const log = path.join(dir, 'frames.txt');
  fs.copyFileSync(path.join(tapesDir, `${tape}.ztape`), path.join(dir, 'watched.ztape'));
  const env = { ...process.env, DISPLAY: display, XDG_CONFIG_HOME: dir, ZALKE_FRAME_LOG: log };
  delete env.SDL_VIDEODRIVER;
  const game = spawn(zalke, ['--replay', 'watched.ztape'], { cwd: dir, env, stdio: 'ignore' });
  const ended = new Promise((resolve) => game.on('exit', (code) => resolve(code)));
  try {
    const id = await until('the replay\'s window',
      () => xdotool(env, 'search', '--onlyvisible', '--name', 'ORB of ZALKE').split('\n')[0]);
    // The focus follows the pointer on a display without a window manager. + until the title
    // says 8x: a key pressed before the focus came is lost, and one past 8x stays at 8x.
    xdotool(env, 'mousemove', '--window', id, 100, 100);
    const title = () => xdotool(env, 'getwindowname', id);
    await until('the window at 8x', () => {
      xdotool(env, 'key', 'plus');
      return / replay 8x/.test(title()) || title().includes(ENDED_TITLE);
    });
    await until('the window\'s end of the replay', () => title().includes(ENDED_TITLE));
    xdotool(env, 'key', 'Escape');
    const status = await ended;
    check(status === 1, `${tape}: the window watched it to its end and closed on Escape (${status})`);
    return fs.readFileSync(log, 'utf8').split('\n').filter(Boolean);
  } finally {
    game.kill();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The tape watched in the page: sped up to 8x and watched to its end.
async function watchInPage(browser, base, tape) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.addInitScript(() => { window.zalkeFrameLog = []; });
  await page.goto(`${base}?replay=/tapes/${tape}.ztape`);
  await page.waitForSelector('#watching:not([hidden])', { timeout: STEP_TIMEOUT_MS });
  for (let i = 0; i < FASTEST_STEPS; ++i) await page.keyboard.press('+');
  await until('the page at 8x or at its end',
    async () => / replay 8x/.test(await page.title()) || page.isVisible('#ended'));
  const message = await endMessage(page);
  check(message === 'The replay has ended.', `${tape}: the page watched it to its end: "${message}"`);
  const frames = await page.evaluate(() => window.zalkeFrameLog);
  await context.close();
  return frames;
}

async function main() {
  const site = option('--site') && path.resolve(option('--site'));
  const zalke = option('--window') && path.resolve(option('--window'));
  if (!site || !zalke) {
    console.log('usage: node watch_alike_test.mjs --site DIR --window PATH/zalke');
    process.exit(1);
  }
  if (!fs.existsSync(zalke)) skip(`no native window build at ${zalke}`);
  for (const tool of ['Xvfb', 'xdotool']) if (!findOnPath(tool)) skip(`${tool} is not installed`);
  const launch = await findBrowser();
  const server = await serve(site, { '/tapes/': tapesDir });
  const browser = await launch(server);
  const x = await startXvfb();
  const base = `http://127.0.0.1:${server.address().port}/`;
  try {
    await runInBrowser('watch-alike', browser, server, async () => {
      for (const tape of TAPES) {
        const inWindow = await watchInWindow(zalke, x.name, tape);
        const inPage = await watchInPage(browser, base, tape);
        const first = inWindow.findIndex((hash, i) => hash !== inPage[i]);
        check(inWindow.length > 1 && first < 0 && inWindow.length === inPage.length,
          `${tape}: the window and the page present the same ${inWindow.length} frames in the same ` +
          `order (page ${inPage.length}, first difference at ${first})`);
      }
    });
  } finally {
    x.server.kill();
  }
}

runTest(main);
