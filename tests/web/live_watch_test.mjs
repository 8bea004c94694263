// A live game watched in Chromium from a real zalke-hall: a live client sends a short game's pieces
// at its pace; hall.html lists it with a Watch live link; the page plays it behind its player,
// says "live" over the picture, and ends on the game's final screen, zalke-sim's, with its entry.
//
// usage: node live_watch_test.mjs --site DIR --sim PATH/zalke-sim --hall PATH/zalke-hall
// Exit status: 0 passed, 1 failed, 77 skipped (no Chromium or no Playwright here; it says why).
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import {
  fail, check, option, readScreen, differences, findBrowser, STEP_TIMEOUT_MS, siteAndSim, endMessage,
  runInBrowser, runTest,
} from './harness.mjs';

const VIEWPORT = { width: 1280, height: 960 };
const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
// The live game's whole length, its waits at the final screen and the table included, and more.
const LIVE_GAME_MS = 60_000;

function startHall(hall, sim, site) {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'zalke-live-web-'));
  const served = path.join(scratch, 'site');
  fs.cpSync(site, served, { recursive: true });
  const process_ = spawn(hall, ['--listen', '127.0.0.1:0', '--data', path.join(scratch, 'data'), '--site', served,
    '--sim', sim], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    process_.stdout.on('data', (chunk) => {
      out += chunk;
      const port = /serving http:\/\/127\.0\.0\.1:(\d+)\//.exec(out);
      if (port) resolve({ process: process_, port: Number(port[1]), base: `http://127.0.0.1:${port[1]}/`, served,
        close: () => process_.kill() });
    });
    process_.on('exit', (status) => reject(new Error(`zalke-hall ended with ${status}: ${out}`)));
  });
}

// The live client: its lines as they come, the game's id first and the entry last.
function startSender(port, sim) {
  const sender = spawn('python3', [path.join(root, 'tests/hall/live_send.py'), '--port', String(port), '--sim', sim],
    { stdio: ['ignore', 'pipe', 'inherit'],
      env: { ...process.env, PYTHONPATH: path.join(root, 'tests/support') } });
  const lines = readline.createInterface({ input: sender.stdout })[Symbol.asyncIterator]();
  return {
    next: async () => {
      const { value, done } = await lines.next();
      if (done) fail('the live client ended before it said what was asked');
      return JSON.parse(value);
    },
    close: () => sender.kill(),
  };
}

// zalke-sim's last screen of the tape's replay, in the site as final.png.
function replayedFinalScreen(sim, dir, tape) {
  fs.writeFileSync(path.join(dir, 'live.ztape'), tape);
  const shot = spawnSync(sim, ['--replay', 'live.ztape', '--snap-end', 'final.png'], { cwd: dir, encoding: 'utf8' });
  if (shot.status !== 1) fail(`zalke-sim --snap-end ended with ${shot.status}: ${shot.stderr}`);
}

async function main() {
  const { site, sim } = siteAndSim('node live_watch_test.mjs --site DIR --sim PATH/zalke-sim --hall PATH/zalke-hall');
  const hallProgram = option('--hall') && path.resolve(option('--hall'));
  if (!hallProgram || !fs.existsSync(hallProgram)) fail(`no zalke-hall at ${hallProgram}`);
  const launch = await findBrowser();
  const hall = await startHall(hallProgram, sim, site);
  let sender = null;
  const server = { close: () => { if (sender) sender.close(); hall.close(); } };
  const browser = await launch(server);
  await runInBrowser('live watch', browser, server, async () => {
    const context = await browser.newContext({ viewport: VIEWPORT });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));

    await page.goto(hall.base + 'hall.html');
    await page.waitForSelector('body[data-live-loaded="yes"]', { timeout: STEP_TIMEOUT_MS });
    check(/No game is being played live/.test(await page.textContent('#live-status')), 'no live game at first');

    sender = startSender(hall.port, sim);
    const { id } = await sender.next();
    const row = page.locator(`#live-games tbody tr[data-id="${id}"]`);
    await row.waitFor({ timeout: STEP_TIMEOUT_MS });
    const link = row.locator('a', { hasText: 'Watch live' });
    check(await link.getAttribute('href') === `index.html?live=${id}`, 'the live game has its Watch live link');
    await link.click();
    await page.waitForSelector('#watching:not([hidden])', { timeout: STEP_TIMEOUT_MS });
    const line = await page.textContent('#watching-text');
    check(/^live\b/.test(line), `the line over the picture says live: "${line}"`);

    const { entry } = await sender.next();
    await page.waitForSelector('#ended:not([hidden])', { timeout: LIVE_GAME_MS });
    const message = await endMessage(page);
    // Whether it kept the seal is the hall's live test's matter: a machine loaded enough may lose it.
    const seal = entry.live ? ', played live' : '';
    check(message === `The live game has ended: ${entry.score} points, level ${entry.level}${seal}.`,
      `the end says the entry and its seal: "${message}"`);
    const tape = Buffer.from(await (await fetch(`${hall.base}tapes/${entry.id}.ztape`)).arrayBuffer());
    replayedFinalScreen(sim, hall.served, tape);
    const d = differences(await readScreen(page), await readScreen(page, '/final.png'));
    check(d === 'none differ', `the watched game ends on zalke-sim's final screen: ${d}`);
    check(errors.length === 0, `no errors on the page: ${errors.join('; ')}`);
  });
}

runTest(main);
