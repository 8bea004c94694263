// A game's own page on a real zalke-hall, in Chromium: a posted game of many levels shows its final
// screen, a chart with one point per level, and Watch from level N plays its replay from the
// start of level N.
//
// usage: node game_page_test.mjs --site DIR --sim PATH/zalke-sim --hall PATH/zalke-hall --tape TAPE
// Exit status: 0 passed, 1 failed, 77 skipped (no Chromium or no Playwright here; it says why).
import fs from 'node:fs';
import path from 'node:path';
import {
  fail, check, option, findBrowser, STEP_TIMEOUT_MS, siteAndSim, runInBrowser, runTest, startHall,
} from './harness.mjs';

const WATCHED_LEVEL = 3;
// A replay runs ahead to its level at the machine's speed: two levels of a long game.
const RUN_AHEAD_TIMEOUT_MS = 120_000;

async function main() {
  const usage = 'node game_page_test.mjs --site DIR --sim PATH/zalke-sim --hall PATH/zalke-hall --tape TAPE';
  const { site, sim } = siteAndSim(usage);
  const hallProgram = option('--hall') && path.resolve(option('--hall'));
  if (!hallProgram || !fs.existsSync(hallProgram)) fail(`no zalke-hall at ${hallProgram}`);
  const tapePath = option('--tape');
  if (!tapePath || !fs.existsSync(tapePath)) fail(`no tape at ${tapePath}`);
  const launch = await findBrowser();
  const hall = await startHall(hallProgram, sim, site);
  const server = { close: hall.close };
  const browser = await launch(server);
  await runInBrowser('game-page', browser, server, async () => {
    const posted = await fetch(`${hall.base}api/games?name=Long`, {
      method: 'POST', headers: { 'Content-Type': 'application/octet-stream' }, body: fs.readFileSync(tapePath),
    });
    const entry = await posted.json();
    check(posted.status === 201, `the long game is posted: ${posted.status} ${JSON.stringify(entry)}`);
    const levels = entry.level_scores ?? (await (await fetch(`${hall.base}api/games/${entry.id}`)).json()).level_scores;
    check(Array.isArray(levels) && levels.length > WATCHED_LEVEL, `the game has its scores by level: ${levels}`);

    const context = await browser.newContext();
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    page.on('console', (message) => {
      if (/Content.Security.Policy/i.test(message.text())) errors.push(message.text());
    });

    await page.goto(`${hall.base}hall.html`);
    await page.waitForSelector('body[data-loaded="yes"]', { timeout: STEP_TIMEOUT_MS });
    const thumbnail = page.locator(`#games tbody tr[data-id="${entry.id}"] td.screen img`);
    await page.waitForFunction((img) => img.complete && img.naturalWidth > 0, await thumbnail.elementHandle(),
      { timeout: STEP_TIMEOUT_MS });
    check(true, 'hall.html shows the final screen as a thumbnail');
    await thumbnail.click();

    await page.waitForSelector('body[data-loaded="yes"][data-screen="shown"]', { timeout: STEP_TIMEOUT_MS });
    check(new URL(page.url()).search === `?id=${entry.id}`, `the thumbnail leads to the game's page: ${page.url()}`);
    const size = await page.$eval('#screen', (img) => [img.naturalWidth, img.naturalHeight]);
    check(size[0] === 640 && size[1] === 350, `the page shows the final screen, ${size.join('x')}`);
    const points = await page.$$eval('#chart svg circle.level-point',
      (all) => all.map((c) => [Number(c.dataset.level), Number(c.dataset.score)]));
    check(JSON.stringify(points) === JSON.stringify(levels.map((s, i) => [i + 1, s])),
      `the chart has one point per level at its score (${points.length} for ${levels.length})`);
    check(await page.isHidden('#seal'), 'a game not played live shows no seal');

    await page.click(`a.watch-from[data-level="${WATCHED_LEVEL}"]`);
    await page.waitForFunction((level) => / replay 1x from level \d+ - /.test(document.title) &&
      document.title.includes(`from level ${level} `), WATCHED_LEVEL, { timeout: RUN_AHEAD_TIMEOUT_MS });
    check(true, `then plays from level ${WATCHED_LEVEL}'s start at the recorded pace: "${await page.title()}"`);
    check(errors.length === 0, `no page errors, no policy refusals: ${errors.join('; ')}`);
  });
  fs.rmSync(hall.scratch, { recursive: true, force: true });
}

runTest(main);
