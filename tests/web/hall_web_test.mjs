// The page served by a real zalke-hall, in Chromium: a short game played, posted with the name the
// page asks for, found on hall.html and watched from its Watch link to zalke-sim's final screen;
// the longest game, a whole 24-level game at duration 9 as the page records it, deflated by the
// page and ranked; and a tape over the hall's cap, which the page says is too large.
//
// usage: node hall_web_test.mjs --site DIR --sim PATH/zalke-sim --hall PATH/zalke-hall
// Exit status: 0 passed, 1 failed, 77 skipped (no Chromium or no Playwright here; it says why).
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import crypto from 'node:crypto';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';
import {
  fail, check, option, readScreen, differences, isTitle, inPlay, shipX, findBrowser, STEP_TIMEOUT_MS,
  siteAndSim, waitForScreen, endMessage, runInBrowser, runTest, startHall,
} from './harness.mjs';

const VIEWPORT = { width: 1280, height: 960 };
const NAME = 'Chromium';
const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const TAPE_HEADER_LINES = 3;
const LARGEST_TAPE = 4 << 20;  // the hall's cap, largest_tape in src/hall/posting.h
// A whole 24-level game's replay takes the worker several seconds; under a sanitizer, more.
const WHOLE_GAME_TIMEOUT_MS = 120_000;

// The tape's three header lines and its inflated body.
function splitTape(tape) {
  let at = 0;
  for (let line = 0; line < TAPE_HEADER_LINES; ++line) at = tape.indexOf(0x0a, at) + 1;
  return [tape.subarray(0, at), zlib.inflateSync(tape.subarray(at))];
}

// A game's end given to the page with a tape of the test's, put where the page's recorder puts its
// own: the page offers it for download and posting as it offers a game it recorded.
async function endWithTape(page, base, file) {
  await page.goto(base);
  await waitForScreen(page, 'the title', isTitle);
  await page.evaluate(async (name) => {
    const bytes = new Uint8Array(await (await fetch(name)).arrayBuffer());
    FS.writeFile('/' + name, bytes);
    zalkePage.showEnd('/' + name);
  }, file);
  await endMessage(page);
  await page.waitForSelector('#post-hall:not([hidden])', { timeout: STEP_TIMEOUT_MS });
}

// zalke-sim's last screen of a tape's replay: the screen its last wait for a key showed.
function replayedFinalScreen(sim, dir, tape) {
  fs.writeFileSync(path.join(dir, 'posted.ztape'), tape);
  const traced = spawnSync(sim, ['--trace', '--replay', 'posted.ztape'], { cwd: dir, encoding: 'utf8' });
  const waits = traced.stderr.split('\n').filter((line) => / wait for=key/.test(line));
  if (traced.status !== 1 || waits.length === 0) fail(`zalke-sim --replay ended with ${traced.status}: ${traced.stderr}`);
  const at = Number(/^t=(\d+)/.exec(waits.at(-1))[1]) + 1;
  const shot = spawnSync(sim, ['--replay', 'posted.ztape', '--snap', `${at}:final.png`], { cwd: dir, encoding: 'utf8' });
  if (shot.status !== 1) fail(`zalke-sim --snap ended with ${shot.status}: ${shot.stderr}`);
  return traced.stderr;
}

async function main() {
  const { site, sim } = siteAndSim('node hall_web_test.mjs --site DIR --sim PATH/zalke-sim --hall PATH/zalke-hall');
  const hallProgram = option('--hall') && path.resolve(option('--hall'));
  if (!hallProgram || !fs.existsSync(hallProgram)) fail(`no zalke-hall at ${hallProgram}`);
  const launch = await findBrowser();
  const hall = await startHall(hallProgram, sim, site);
  const server = { close: hall.close };
  const browser = await launch(server);
  await runInBrowser('hall', browser, server, async () => {
    const context = await browser.newContext({ viewport: VIEWPORT });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    page.on('console', (message) => {
      if (/Content.Security.Policy/i.test(message.text())) errors.push(message.text());
    });

    // A short game: the choices, Escape in the first wave, the final score and the plain table.
    await page.goto(hall.base);
    const title = await waitForScreen(page, 'the title', isTitle);
    await page.keyboard.press('x');
    let shown = await waitForScreen(page, 'the choices', (s) => s !== title);
    for (const key of ['1', '1']) {
      const before = shown;
      await page.keyboard.press(key);
      shown = await waitForScreen(page, `the answer ${key}`, (s) => s !== before);
    }
    const choices = shown;
    await page.mouse.click(VIEWPORT.width / 2, VIEWPORT.height / 2, { button: 'right' });
    const controls = await waitForScreen(page, 'the controls', (s) => s !== choices);
    await page.mouse.click(VIEWPORT.width / 2, VIEWPORT.height / 2, { button: 'right' });
    await waitForScreen(page, 'play', (s) => s !== controls && inPlay(s), { still: false });
    await page.keyboard.press('Escape');
    const final = await waitForScreen(page, 'the final screen', (s) => !inPlay(s) && shipX(s) < 0);
    await page.keyboard.press('x');
    await waitForScreen(page, 'the table', (s) => s !== final);
    await page.keyboard.press('x');
    await endMessage(page);

    // The hall is found: the name the game did not type asked for before any post, then one post
    // and the rank.
    let posts = 0;
    page.on('request', (request) => {
      if (request.method() === 'POST' && /\/api\/games/.test(request.url())) posts += 1;
    });
    await page.waitForSelector('#post-hall:not([hidden])', { timeout: STEP_TIMEOUT_MS });
    check(await page.isVisible('#download-replay'), 'the end message offers the post beside the download');
    await page.waitForSelector('#post-name-line:not([hidden])', { timeout: STEP_TIMEOUT_MS });
    const asked = await page.textContent('#post-result');
    check(/typed no name/.test(asked) && posts === 0, `the page asks for a name before it posts: "${asked}"`);
    await page.fill('#post-name', NAME);
    await page.click('#post-hall');
    await page.waitForFunction(() => /Rank \d+/.test(document.getElementById('post-result').textContent), null,
      { timeout: STEP_TIMEOUT_MS });
    const ranked = await page.textContent('#post-result');
    check(/Rank 1 on the hall of fame, as Chromium/.test(ranked) && posts === 1,
      `the page shows the rank of its one post (${posts}): "${ranked}"`);

    // On hall.html, and watched from there.
    await page.goto(hall.base + 'hall.html');
    await page.waitForSelector('body[data-loaded="yes"]', { timeout: STEP_TIMEOUT_MS });
    const row = page.locator('#games tbody tr', { hasText: NAME });
    check(await row.count() === 1, 'hall.html lists the game under its name');
    check(await row.locator('td.seal').textContent() === '', 'a game posted whole carries no seal');
    await page.check('#live');
    await page.waitForFunction(() => document.getElementById('status').textContent === 'No games yet.', null,
      { timeout: STEP_TIMEOUT_MS });
    check(await row.count() === 0, 'played live only: the game posted whole is not listed');
    await page.uncheck('#live');
    await row.waitFor({ timeout: STEP_TIMEOUT_MS });
    const id = await row.getAttribute('data-id');
    const tape = Buffer.from(await (await fetch(`${hall.base}tapes/${id}.ztape`)).arrayBuffer());
    replayedFinalScreen(sim, hall.served, tape);
    const href = await row.locator('a', { hasText: 'Watch' }).getAttribute('href');
    check(href === `index.html?replay=/tapes/${id}.ztape`, `the Watch link plays the tape: ${href}`);
    await row.locator('a', { hasText: 'Watch' }).click();
    await page.waitForSelector('#watching:not([hidden])', { timeout: STEP_TIMEOUT_MS });
    const message = await endMessage(page);
    const watched = await readScreen(page);
    const expected = await readScreen(page, '/final.png');
    const d = differences(watched, expected);
    check(message === 'The replay has ended.' && d === 'none differ',
      `watched to zalke-sim --replay's final screen (${d}): "${message}"`);
    check(errors.length === 0, `no page errors, no policy refusals: ${errors.join('; ')}`);

    // The longest game the page can post. A whole 24-level game at duration 9 lasts 25 minutes, too
    // long for a test to play in the page; tools/whole_game.py gives the page's form of one: the
    // simulator's game with the page's own jitter on its time notes, in the stored blocks the
    // page's recorder writes.
    const made = fs.mkdtempSync(path.join(os.tmpdir(), 'zalke-whole-'));
    const written = spawnSync('python3', [path.join(ROOT, 'tools/whole_game.py'), 'tapes', sim,
      path.join(ROOT, 'tests/web/whole_game.dodges'), made],
    { encoding: 'utf8', env: { ...process.env, PYTHONPATH: path.join(ROOT, 'tests/support') } });
    if (written.status !== 0) fail(`tools/whole_game.py ended with ${written.status}: ${written.stderr}`);
    const recorded = fs.readFileSync(path.join(made, 'page-recorded.ztape'));
    const verified = JSON.parse(spawnSync(sim, ['--verify', 'page-recorded.ztape'], { cwd: made, encoding: 'utf8' })
      .stdout);
    check(verified.verified && verified.level === 25 && verified.duration === 9 && recorded.length > (1 << 20),
      `a whole 24-level game at duration 9, recorded as the page records: ${recorded.length} bytes`);
    fs.copyFileSync(path.join(made, 'page-recorded.ztape'), path.join(hall.served, 'whole.ztape'));
    const whole = await context.newPage();
    await endWithTape(whole, hall.base, 'whole.ztape');
    await whole.waitForSelector('#post-name-line:not([hidden])', { timeout: STEP_TIMEOUT_MS });
    await whole.fill('#post-name', 'Whole');
    await whole.click('#post-hall');
    await whole.waitForFunction(() => /Rank \d+/.test(document.getElementById('post-result').textContent), null,
      { timeout: WHOLE_GAME_TIMEOUT_MS });
    const rankedWhole = await whole.textContent('#post-result');
    check(rankedWhole === `Rank 1 on the hall of fame, as Whole: ${verified.score} points.`,
      `the whole game posts from the page and ranks first: "${rankedWhole}"`);
    const entry = await (await fetch(`${hall.base}api/games?limit=1`)).json();
    const posted = Buffer.from(await (await fetch(`${hall.base}${entry.games[0].tape.slice(1)}`)).arrayBuffer());
    check(Buffer.compare(splitTape(posted)[1], splitTape(recorded)[1]) === 0 && posted.length * 3 < recorded.length,
      `the page posted it deflated: ${posted.length} bytes for ${recorded.length}, the same body`);

    // A tape the page cannot make small enough: the hall's 413, and the page says so.
    const [header] = splitTape(recorded);
    const noise = crypto.randomBytes(LARGEST_TAPE);
    fs.writeFileSync(path.join(hall.served, 'huge.ztape'), Buffer.concat([header, zlib.deflateSync(noise, { level: 0 })]));
    const huge = await context.newPage();
    await endWithTape(huge, hall.base, 'huge.ztape');
    await huge.fill('#post-name', 'Huge');
    await huge.click('#post-hall');
    await huge.waitForFunction(() => /too large/.test(document.getElementById('post-result').textContent), null,
      { timeout: STEP_TIMEOUT_MS });
    const refused = await huge.textContent('#post-result');
    check(/^This game's tape \([\d,]+ KB\) is too large to post: .*at most 4 MiB/.test(refused),
      `a tape over the cap: the page says so: "${refused}"`);
    fs.rmSync(made, { recursive: true, force: true });
  });
  fs.rmSync(hall.scratch, { recursive: true, force: true });
}

runTest(main);
