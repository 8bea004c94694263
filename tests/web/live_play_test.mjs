// A game played live from the page in Chromium, on a real zalke-hall: page A chooses Play live on
// hall.html with a name and plays a short game; page B finds it in the live list and watches it;
// when A's game ends, both end messages show the entry with the seal, and the hall lists it with
// the sealed games.
//
// usage: node live_play_test.mjs --site DIR --sim PATH/zalke-sim --hall PATH/zalke-hall
// Exit status: 0 passed, 1 failed, 77 skipped (no Chromium or no Playwright here; it says why).
import fs from 'node:fs';
import path from 'node:path';
import {
  fail, check, option, isTitle, inPlay, shipX, findBrowser, STEP_TIMEOUT_MS, siteAndSim, waitForScreen,
  endMessage, runInBrowser, runTest, startHall,
} from './harness.mjs';

const VIEWPORT = { width: 1280, height: 960 };
const NAME = 'LIVEPAGE';
// The watcher's replay behind the player, its waits at the final screen and the table included.
const WATCH_END_MS = 60_000;

async function main() {
  const { site, sim } = siteAndSim('node live_play_test.mjs --site DIR --sim PATH/zalke-sim --hall PATH/zalke-hall');
  const hallProgram = option('--hall') && path.resolve(option('--hall'));
  if (!hallProgram || !fs.existsSync(hallProgram)) fail(`no zalke-hall at ${hallProgram}`);
  const launch = await findBrowser();
  const hall = await startHall(hallProgram, sim, site);
  const server = { close: hall.close };
  const browser = await launch(server);
  await runInBrowser('live play', browser, server, async () => {
    // Two windows of their own, so that neither hides the other and pauses its game.
    const player = await (await browser.newContext({ viewport: VIEWPORT })).newPage();
    const watcher = await (await browser.newContext({ viewport: VIEWPORT })).newPage();
    const errors = [];
    for (const page of [player, watcher]) page.on('pageerror', (error) => errors.push(error.message));

    await player.goto(hall.base + 'hall.html');
    await player.fill('#play-live-name', NAME);
    await player.click('#play-live button');
    await player.waitForURL(/index\.html\?play=live&name=/, { timeout: STEP_TIMEOUT_MS });
    const title = await waitForScreen(player, 'the title', isTitle);
    await player.keyboard.press('x');
    let shown = await waitForScreen(player, 'the choices', (s) => s !== title);
    for (const key of ['1', '1']) {
      const before = shown;
      await player.keyboard.press(key);
      shown = await waitForScreen(player, `the answer ${key}`, (s) => s !== before);
    }
    const choices = shown;
    await player.mouse.click(VIEWPORT.width / 2, VIEWPORT.height / 2, { button: 'right' });
    const controls = await waitForScreen(player, 'the controls', (s) => s !== choices);
    await player.mouse.click(VIEWPORT.width / 2, VIEWPORT.height / 2, { button: 'right' });
    await waitForScreen(player, 'play', (s) => s !== controls && inPlay(s), { still: false });

    // While A plays: B finds the game by its name and watches it.
    await watcher.goto(hall.base + 'hall.html');
    const row = watcher.locator('#live-games tbody tr', { hasText: NAME });
    await row.waitFor({ timeout: STEP_TIMEOUT_MS });
    await row.locator('a', { hasText: 'Watch live' }).click();
    await watcher.waitForSelector('#watching:not([hidden])', { timeout: STEP_TIMEOUT_MS });
    const line = await watcher.textContent('#watching-text');
    check(/^live\b/.test(line), `the watcher's line says live: "${line}"`);

    await player.keyboard.press('Escape');
    const final = await waitForScreen(player, 'the final screen', (s) => !inPlay(s) && shipX(s) < 0);
    await player.keyboard.press('x');
    await waitForScreen(player, 'the table', (s) => s !== final);
    await player.keyboard.press('x');
    await endMessage(player);
    await player.waitForFunction(() => /^(Played live|The hall did not)/.test(
      document.getElementById('post-result').textContent), null, { timeout: STEP_TIMEOUT_MS });
    const result = await player.textContent('#post-result');
    const href = await player.getAttribute('#post-entry', 'href');
    const id = /#([0-9a-f]+)$/.exec(href || '');
    check(id !== null, `the player's end links the entry: "${result}"`);
    const sealed = await (await fetch(`${hall.base}api/games?live=1`)).json();
    const entry = sealed.games.find((game) => game.id === id[1]);
    check(entry && entry.name === NAME && entry.live === true, `the entry carries the seal: ${JSON.stringify(sealed)}`);
    check(result === `Played live: rank ${entry.rank} on the hall of fame, as ${NAME}: ${entry.score} points, played live.`,
      `the player's end shows the entry and its seal: "${result}"`);

    await watcher.waitForSelector('#ended:not([hidden])', { timeout: WATCH_END_MS });
    const watched = await watcher.textContent('#ended-message');
    check(watched === `The live game has ended: ${entry.score} points, level ${entry.level}, played live.`,
      `the watcher's end shows the entry and its seal: "${watched}"`);
    check(errors.length === 0, `no errors on the pages: ${errors.join('; ')}`);
  });
}

runTest(main);
