// Plays the browser build in Chromium and checks its screens against the headless machine's.
//
// usage: node web_test.mjs --site DIR --sim PATH/zalke-sim
// Serves DIR on localhost, plays two games in one browser profile and compares the page's
// 640x350 screen with zalke-sim's snapshots of the same moments. Exit status: 0 passed, 1 failed,
// 77 skipped (no Chromium or no Playwright here; the reason is printed).
// The browser comes from ZALKE_CHROMIUM, else the first chromium on PATH.
import fs from 'node:fs';
import path from 'node:path';
import {
  WIDTH, HEIGHT, SHIP_X, SHIP_ROWS, STATUS_ROWS, GROUND_ROWS, SCORE_COLUMNS, WHITE, LIGHT_GREEN,
  RECORD_SIZE, RECORD_SCORE_OFFSET, PALETTE, fail, check, readScreen, pixel, region, differences,
  sleep, isTitle, inPlay, onTable, shipX, shipImage, ringCentre, setHidden, storedFile, findBrowser,
  STEP_TIMEOUT_MS, serve, siteAndSim, simulate, waitForScreen, endMessage, replayDownloadedTape,
  runInBrowser, runTest,
} from './harness.mjs';

// The page's size: a 4:3 picture at twice the screen's width, so columns scale by exactly 2.
const VIEWPORT = { width: 1280, height: 960 };
const MOUSE_SENSITIVITY = 0.5;  // ship pixels per pixel of pointer motion
const NAME = 'ZALKE7';
const LOCK_ATTEMPTS = 3;
const LOCK_WAIT_MS = 3_000;
const HUNT_MS = 15_000;  // shorter than a level, so no bonus screen comes in between
const PAUSED_TEXT = 'Paused \u2014 click to go on';
const HIDDEN_MS = 5_000;  // how long the page is hidden in the paused level
const LEVEL_S = 20;  // a level of the shortest duration, on the game's clock
// A level ends with the first wave that ends once its seconds have passed, on a whole second of
// the clock: up to a second early, or a wave (at most about 2.5 s at level 1) late.
const LEVEL_EARLY_S = 1;
const LEVEL_LATE_S = 4;
// What the wall adds to the level around the pause: the test's own reading of the screens.
const WALL_SLACK_S = 2;

// Whether rows of the screen match the same rows of the expected one, and how they differ.
function sameRows(shown, expected, rows) {
  const d = differences(region(shown, rows), region(expected, rows));
  return [d === 'none differ', d];
}

// Moves the held mouse so that the ship goes to x; the pointer stays at twice the ship's x.
async function steer(page, pointer, x) {
  pointer.x += (x - pointer.ship) / MOUSE_SENSITIVITY;
  pointer.ship = x;
  await page.mouse.move(pointer.x, pointer.y);
}

// The title, the two choices and the two right-button screens, up to the first frame of play.
async function startGame(page, onTitle = async () => {}) {
  const title = await waitForScreen(page, 'the title', isTitle);
  await onTitle(title);
  await page.keyboard.press('x');
  let shown = await waitForScreen(page, 'the choices screen', (s) => s !== title);
  for (const [key, what] of [['1', 'the difficulty question'], ['1', 'the right-button prompt']]) {
    const before = shown;
    await page.keyboard.press(key);
    shown = await waitForScreen(page, what, (s) => s !== before);
  }
  const choices = shown;
  await page.mouse.click(VIEWPORT.width / 2, VIEWPORT.height / 2, { button: 'right' });
  const controls = await waitForScreen(page, 'the controls screen', (s) => s !== choices);
  await page.mouse.click(VIEWPORT.width / 2, VIEWPORT.height / 2, { button: 'right' });
  const play = await waitForScreen(page, 'play', (s) => s !== controls && inPlay(s), { still: false });
  return [title, play];
}

// A right click on the screen takes the pointer lock without firing. A browser may turn a
// request down (it counts refusals in lockRefusals); the next click asks again. The lock counts
// as held once its change event has been dispatched (lockHeard): the browser shows the lock in
// document.pointerLockElement a turn before that, and a lock ended in between is one the page
// never hears of, so its end would be no Escape.
async function holdMouse(page) {
  const pointer = { x: SHIP_X / MOUSE_SENSITIVITY, y: VIEWPORT.height / 2, ship: SHIP_X };
  await page.mouse.move(pointer.x, pointer.y);
  for (let attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
    await page.mouse.click(pointer.x, pointer.y, { button: 'right' });
    const held = await page.waitForFunction(() => window.lockHeard,
      null, { timeout: LOCK_WAIT_MS }).then(() => true, () => false);
    if (held) return pointer;
  }
  const state = await page.evaluate(() =>
    `focus ${document.hasFocus()}, ${window.lockRefusals} refusals`);
  fail(`${LOCK_ATTEMPTS} clicks on the ship's screen took no pointer lock (${state})`);
}

// The visible canvas: light green, unblended, where the title's vertical strokes stand, and
// black far from any stroke. Columns scale by exactly 2 at this size; rows by 960/350.
async function checkVisibleTitle(page, title) {
  const size = await page.evaluate(() => {
    const c = document.getElementById('screen');
    return [c.width, c.height];
  });
  check(size[0] === VIEWPORT.width && size[1] === VIEWPORT.height,
    `the canvas fills the 4:3 page at ${size[0]}x${size[1]}`);
  const row = (y) => Math.floor((y + 0.5) * VIEWPORT.height / HEIGHT);
  const probes = [];  // [visible x, visible y, expected colour, what]
  for (let y = 2; y < HEIGHT - 2; ++y) {
    for (let x = 2; x < WIDTH - 2; ++x) {
      const c = pixel(title, x, y);
      const vertical = [-2, -1, 0, 1, 2].every((d) => pixel(title, x, y + d) === LIGHT_GREEN);
      const empty = [-2, -1, 0, 1, 2].every((dy) =>
        [-2, -1, 0, 1, 2].every((dx) => pixel(title, x + dx, y + dy) === 0));
      if (c === LIGHT_GREEN && vertical) {
        const green = PALETTE[LIGHT_GREEN];
        probes.push([2 * x, row(y), green, 'stroke'], [2 * x + 1, row(y), green, 'stroke']);
      } else if (empty && (x + y) % 7 === 0) {
        probes.push([2 * x, row(y), 0, 'blank']);
      }
    }
  }
  const seen = await page.evaluate((points) => {
    const c = document.getElementById('screen');
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    return points.map(([x, y]) => {
      const i = (y * c.width + x) * 4;
      return (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    });
  }, probes.map(([x, y]) => [x, y]));
  const strokes = probes.filter((p) => p[3] === 'stroke').length / 2;
  const blank = probes.length - 2 * strokes;
  const wrong = probes.filter((p, i) => seen[i] !== p[2]).map(([x, y, , what]) => `${x},${y} ${what}`);
  check(strokes > 500 && blank > 1000 && wrong.length === 0,
    `the visible canvas shows 55FF55 on ${strokes} title stroke pixels and black on ${blank} ` +
    `empty ones (${wrong.length} wrong${wrong.length ? ': ' + wrong.slice(0, 5).join(' ') : ''})`);
}

// Fires at each ring until a hit changes the score.
async function scoreHit(page, pointer, playStart) {
  const scoreBefore = region(playStart, STATUS_ROWS, SCORE_COLUMNS);
  const deadline = Date.now() + HUNT_MS;
  while (Date.now() < deadline) {
    const screen = await readScreen(page);
    if (region(screen, STATUS_ROWS, SCORE_COLUMNS) !== scoreBefore) return screen;
    const target = ringCentre(screen);
    if (target >= 0) {
      await steer(page, pointer, Math.min(614, Math.max(24, target)));
      await sleep(50);
      await page.mouse.down();
      await page.mouse.up();
      await sleep(200);
    } else {
      await sleep(50);
    }
  }
  fail('no shot hit an enemy');
}

// The visible canvas's pixels that a whole repaint (the page's resize) changes, both read in one
// turn of the page so that the game draws nothing in between.
async function repaintDifferences(page) {
  return page.evaluate(() => {
    const c = document.getElementById('screen');
    const context = c.getContext('2d');
    const drawn = context.getImageData(0, 0, c.width, c.height).data;
    window.dispatchEvent(new Event('resize'));
    const whole = context.getImageData(0, 0, c.width, c.height).data;
    let differ = 0;
    for (let i = 0; i < drawn.length; i += 4) {
      differ += drawn[i] !== whole[i] || drawn[i + 1] !== whole[i + 1] || drawn[i + 2] !== whole[i + 2];
    }
    return differ;
  });
}

const pausedLine = (page) => page.evaluate(() => {
  const line = document.getElementById('paused');
  return line && !line.hidden ? line.textContent : null;
});

// A game whose level 1 is hidden for HIDDEN_MS, then loses the focus: the game and its clock stand
// still meanwhile, the line over the page says so until a click on the screen, which fires
// nothing, and the level ends as long after its start on the game's clock as an unpaused one, its
// end shifted on the wall.
async function pausedGame(page, sim) {
  await startGame(page);
  const started = Date.now();
  await holdMouse(page);
  await sleep(2_000);
  await setHidden(page, true);
  const hiddenAt = Date.now();
  await page.waitForFunction((text) => document.getElementById('paused')?.textContent === text &&
    !document.getElementById('paused').hidden, PAUSED_TEXT, { timeout: STEP_TIMEOUT_MS });
  const before = await readScreen(page);
  await sleep(HIDDEN_MS);
  const after = await readScreen(page);
  check(inPlay(after) && after === before, 'nothing changes on the screen while the page is ' +
    `hidden, the level, the lives and the score in the status bar with it (${differences(after, before)})`);
  await setHidden(page, false);
  check(await pausedLine(page) === PAUSED_TEXT, `shown again, the page still says "${PAUSED_TEXT}"`);
  await page.mouse.click(VIEWPORT.width / 2, VIEWPORT.height / 2);
  await page.waitForFunction(() => document.getElementById('paused').hidden && window.lockHeard,
    null, { timeout: STEP_TIMEOUT_MS });
  const hiddenS = (Date.now() - hiddenAt) / 1000;
  console.log(`ok - a click on the screen ends the pause after ${hiddenS.toFixed(2)} s`);
  // The page losing the focus pauses the level as well. The lock's end counts as let go once its
  // change event has been dispatched: a click before that asks for a lock still being ended, which
  // the browser turns down.
  await sleep(1_000);
  const blurredAt = Date.now();
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await page.waitForFunction(() => !document.getElementById('paused').hidden &&
    document.pointerLockElement === null && !window.lockHeard, null, { timeout: STEP_TIMEOUT_MS });
  await page.mouse.click(VIEWPORT.width / 2, VIEWPORT.height / 2);
  await page.waitForFunction(() => document.getElementById('paused').hidden && window.lockHeard,
    null, { timeout: STEP_TIMEOUT_MS });
  const blurredS = (Date.now() - blurredAt) / 1000;
  console.log(`ok - a blur pauses the level too and lets the mouse go, until a click ` +
    `${blurredS.toFixed(2)} s later takes it back`);
  const pausedS = hiddenS + blurredS;
  const bonus = await waitForScreen(page, 'the bonus screen after level 1', (s) => !inPlay(s));
  const wallS = (Date.now() - started) / 1000;
  check(bonus.includes(LIGHT_GREEN.toString(16)), 'level 1 ends on the bonus screen');
  await page.mouse.click(VIEWPORT.width / 2, VIEWPORT.height / 2, { button: 'right' });
  await waitForScreen(page, 'level 2', inPlay, { still: false });
  await page.keyboard.press('Escape');
  await waitForScreen(page, 'the final screen', (s) => !inPlay(s) && shipX(s) < 0);
  await page.keyboard.press('x');
  await waitForScreen(page, 'the top ten', onTable);
  await page.keyboard.press('x');
  await endMessage(page);

  const { replay } = await replayDownloadedTape(page, sim, 'web-paused');
  check(replay.status === 1, `the paused game's tape replays in zalke-sim (status ${replay.status})`);
  const events = replay.stderr.split('\n').map((line) => {
    const [t, name] = line.split(' ');
    return { t: Number(t.slice(2)) / 1000, name, line };
  });
  check(!events.some((e) => e.name === 'shot'), 'the click that ended the pause fired nothing');
  const start = events.find((e) => e.name === 'level').t;
  const end = events.find((e) => e.name === 'wait' && e.t > start).t;
  const gameS = end - start;
  check(LEVEL_S - LEVEL_EARLY_S <= gameS && gameS <= LEVEL_S + LEVEL_LATE_S,
    `level 1 lasted ${gameS.toFixed(2)} s on the game's clock, as an unpaused level`);
  const wallLessPause = wallS - pausedS;
  check(LEVEL_S - LEVEL_EARLY_S - WALL_SLACK_S <= wallLessPause &&
        wallLessPause <= LEVEL_S + LEVEL_LATE_S + WALL_SLACK_S,
    `level 1 lasted ${wallS.toFixed(2)} s on the wall, ${wallLessPause.toFixed(2)} s less the pause`);
}

async function main() {
  const { site, sim } = siteAndSim('node web_test.mjs --site DIR --sim ZALKE_SIM');

  const launch = await findBrowser();

  const snapshots = simulate(sim, 'web-first', [
    '100 snap title.png', '200 key x', '300 key 1', '400 key 1', '500 press right',
    '600 press right', '700 snap play.png', '800 key Esc', '9000 snap final.png', '9100 end', '',
  ].join('\n'));

  const server = await serve(site, { '/snapshots/': snapshots });
  const base = `http://127.0.0.1:${server.address().port}/`;
  const browser = await launch(server);

  await runInBrowser('web', browser, server, async () => {
    const page = await browser.newPage({ viewport: VIEWPORT });
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.addInitScript(() => {
      window.lockRefusals = 0;
      document.addEventListener('pointerlockerror', () => ++window.lockRefusals);
      window.lockHeard = false;
      document.addEventListener('pointerlockchange', () => {
        window.lockHeard = document.pointerLockElement?.id === 'screen';
      });
    });
    await page.goto(base);
    const expected = async (name) => readScreen(page, `${base}snapshots/${name}`);

    // The first game: the title, a hit, Escape, a name in the top ten.
    const [, play] = await startGame(page, async (title) => {
      const simTitle = await expected('title.png');
      const d = differences(title, simTitle);
      check(d === 'none differ', `the title matches the headless snapshot pixel for pixel (${d})`);
      await checkVisibleTitle(page, title);
    });

    const simPlay = await expected('play.png');
    const [statusSame, statusDiff] = sameRows(play, simPlay, STATUS_ROWS);
    check(statusSame, `the status bar matches the headless one (${statusDiff})`);
    const [groundSame, groundDiff] = sameRows(play, simPlay, [SHIP_ROWS[0], GROUND_ROWS[1]]);
    check(groundSame,
      `the ship stands at x 320 above the ground band as in the headless game (${groundDiff})`);
    check(pixel(play, SHIP_X - 1, SHIP_ROWS[0]) === WHITE && pixel(play, SHIP_X, 306) === WHITE,
      'the ship is white: its tip at (319, 299), its body across row 306');

    const pointer = await holdMouse(page);
    await steer(page, pointer, SHIP_X + 50);
    const moved = await waitForScreen(page, 'the ship at x 370',
      (s) => shipX(s) === SHIP_X + 50, { still: false });
    check(shipImage(moved, SHIP_X + 50) === shipImage(simPlay, SHIP_X),
      'the held mouse moves the ship 50 pixels right for 100 pixels of motion, shape intact');

    await scoreHit(page, pointer, play);
    console.log('ok - a shot under a ring scores');
    check(await repaintDifferences(page) === 0,
      'the visible canvas drawn from changed rectangles in play equals a whole repaint of it');

    await page.keyboard.press('Escape');
    const final = await waitForScreen(page, 'the final screen', (s) => !inPlay(s) && shipX(s) < 0);
    check(final.includes(LIGHT_GREEN.toString(16)), 'Escape ends the game on the final screen');
    await page.keyboard.press('x');
    await waitForScreen(page, 'the new entry table', onTable);
    await page.keyboard.type(NAME);
    await page.keyboard.press('Enter');
    const message = await endMessage(page);
    check(/ended/.test(message) && !/could not/.test(message), `the page says: "${message}"`);

    const table = await storedFile(page, 'zalke.dat');
    check(table !== null && table.length >= 10 * RECORD_SIZE, 'the top ten is kept in IndexedDB');
    const rows = Array.from({ length: 10 },
      (_, i) => table.slice(i * RECORD_SIZE, (i + 1) * RECORD_SIZE));
    const entry = rows.find((r) => String.fromCharCode(...r.slice(0, NAME.length)) === NAME);
    const entryScore =
      entry && new DataView(Uint8Array.from(entry).buffer).getInt32(RECORD_SCORE_OFFSET, true);
    check(entry !== undefined && entryScore > 1,
      `the stored table holds ${NAME} with a score of ${entryScore}`);

    // The end message offers the game's tape; zalke-sim replays it to the score the table kept.
    const { replay, dir: tapeDir } = await replayDownloadedTape(page, sim, 'web');
    const finalLine = replay.stderr.split('\n').find((line) => / final /.test(line)) || '';
    const replayedScore = Number((/score=(-?\d+)/.exec(finalLine) || [])[1]);
    check(replay.status === 1 && replayedScore === entryScore,
      `the downloaded tape replays in zalke-sim to status 1 and the table's score ${entryScore} ` +
      `(status ${replay.status}, score ${replayedScore})`);
    check(!fs.existsSync(path.join(tapeDir, 'zalke.dat')), 'the replay writes no top-ten file');

    // The second game, after a reload: no shot, the lock ended, the plain table with the name in it.
    await page.click('#play-again');
    await page.waitForLoadState('load');
    await startGame(page);
    await holdMouse(page);
    // A desktop browser takes Escape for itself and only ends the lock: that must end the game too.
    await page.evaluate(() => document.exitPointerLock());
    const secondFinal = await waitForScreen(page, 'the final screen',
      (s) => !inPlay(s) && shipX(s) < 0);
    const finalDiff = differences(secondFinal, await expected('final.png'));
    check(finalDiff === 'none differ',
      `the lock's end counts as Escape: the final screen of a game without a hit matches the ` +
      `headless one (${finalDiff})`);
    await page.keyboard.press('x');
    const shownTable = await waitForScreen(page, 'the top ten', onTable);

    const tableSnap = simulate(sim, 'web-table', [
      '200 key x', '300 key 1', '400 key 1', '500 press right', '600 press right', '700 key Esc',
      '9000 key x', '9500 snap table.png', '9600 end', '',
    ].join('\n'), Uint8Array.from(table));
    fs.copyFileSync(path.join(tableSnap, 'table.png'), path.join(snapshots, 'table.png'));
    const tableDiff = differences(shownTable, await expected('table.png'));
    check(tableDiff === 'none differ', `after the reload the top ten shows the stored table, ${NAME} ` +
      `in it, as the headless game does (${tableDiff})`);
    await page.keyboard.press('x');
    await endMessage(page);

    // The third game, hidden for a while in level 1, then without the focus.
    await page.click('#play-again');
    await page.waitForLoadState('load');
    await pausedGame(page, sim);

    // The game's own writer flushes with fsync; a plain write and close must be kept as well.
    await page.evaluate(() => FS.writeFile('/zalke/written-without-fsync', 'kept'));
    const deadline = Date.now() + STEP_TIMEOUT_MS;
    while (await storedFile(page, 'written-without-fsync') === null) {
      if (Date.now() > deadline) fail('a write in the save folder never reached IndexedDB');
      await sleep(50);
    }
    console.log('ok - a write in the save folder reaches IndexedDB without an fsync');
    check(errors.length === 0,
      `no script errors on the page${errors.length ? ': ' + errors.join('; ') : ''}`);
  });
}

runTest(main);
