// Plays the browser build by touch alone in Chromium's phone emulation, up to a stored name.
//
// usage: node touch_test.mjs --site DIR --sim PATH/zalke-sim
// Serves DIR on localhost. On a phone held sideways: the title, the choices by the on-screen
// keys, the right button by a two-finger tap and by its key, a drag that steers, taps that fire,
// Escape, and a name typed as a phone's keyboard types it, then read back from IndexedDB. The
// screens before play are compared with zalke-sim's snapshots. Exit status: 0 passed, 1 failed,
// 77 skipped (no Chromium or no Playwright here; the reason is printed).
// The browser comes from ZALKE_CHROMIUM, else the first chromium on PATH.
import {
  SHIP_X, SHIP_ROWS, STATUS_ROWS, SCORE_COLUMNS, LIGHT_GREEN, RECORD_SIZE, RECORD_SCORE_OFFSET,
  fail, check, readScreen, region, differences, sleep, isTitle, inPlay, onTable, shipX, shipImage,
  ringCentre, setHidden, storedFile, findBrowser, STEP_TIMEOUT_MS, serve, siteAndSim,
  simulate, waitForScreen, endMessage, replayDownloadedTape, runInBrowser, runTest,
} from './harness.mjs';

const PHONE = { viewport: { width: 844, height: 390 }, deviceScaleFactor: 2, isMobile: true,
  hasTouch: true };
const LANDSCAPE_PHONES = [{ width: 640, height: 360 }, PHONE.viewport];
const DESKTOP = { viewport: { width: 1280, height: 960 } };
const PICTURE_ASPECT = 4 / 3;
const MOUSE_SENSITIVITY = 0.5;  // ship pixels per page pixel of motion, the held mouse's
const SHIP_LIMITS = [24, 614];
// Typed as a phone types: "ZALKE", Backspace, "X7", then "QX" composed and corrected to "QU";
// then "!" from a real keyboard.
const NAME = 'ZALKX7QU!';
const DRAG_STEPS = 10;
const TAP_EVENT_GAP_S = 0.05;
const DRAGS = [[100, 50], [-60, -30]];  // page pixels dragged, ship pixels moved
// Where those drags leave the ship: no tap fires there, so a shot there came from a drag.
const DRAG_ENDS = [SHIP_X + 50, SHIP_X + 20];
const HUNT_MS = 40_000;  // within the first level of the longest duration

// Fingers on the emulated touch screen, through the DevTools protocol: Playwright's touchscreen
// only taps.
class Fingers {
  constructor(cdp) {
    this.cdp = cdp;
  }

  touch(type, touchPoints, timestamp) {
    return this.cdp.send('Input.dispatchTouchEvent', { type, touchPoints, timestamp });
  }

  async drag(from, dx) {
    await this.touch('touchStart', [from]);
    for (let i = 1; i <= DRAG_STEPS; ++i) {
      await this.touch('touchMove', [{ x: from.x + (dx * i) / DRAG_STEPS, y: from.y }]);
    }
    await this.touch('touchEnd', []);
  }

  // Its events carry their own times, TAP_EVENT_GAP_S apart however busy the machine is.
  async twoFingerTap(at) {
    const first = { x: at.x - 40, y: at.y, id: 1 };
    const second = { x: at.x + 40, y: at.y, id: 2 };
    const start = Date.now() / 1000;
    const steps = [['touchStart', [first]], ['touchStart', [first, second]],
      ['touchEnd', [second]], ['touchEnd', []]];
    for (const [i, [type, points]] of steps.entries()) {
      await this.touch(type, points, start + i * TAP_EVENT_GAP_S);
    }
  }
}

// Hidden during a wave, the page pauses it: a drag then moves nothing, and the tap that takes the
// game back resumes it without firing (a shot there would stand where the drags left the ship).
// The pause may fall within a beam's showing, which hides the ship, so the ship is read once the
// game is back: the drag came before the tap, so it has been taken by then.
async function pauseAndTapBack(page, fingers, picture, ship) {
  await setHidden(page, true);
  await page.waitForFunction(() => !document.getElementById('paused').hidden, null, { timeout: STEP_TIMEOUT_MS });
  await setHidden(page, false);
  await fingers.drag(picture, DRAGS[0][0]);
  await page.touchscreen.tap(picture.x, picture.y);
  await page.waitForFunction(() => document.getElementById('paused').hidden, null,
    { timeout: STEP_TIMEOUT_MS });
  console.log('ok - a tap takes the game back from a pause');
  const back = await waitForScreen(page, 'the ship after the pause', (s) => shipX(s) >= 0,
    { still: false });
  check(shipX(back) === ship, `a drag during the pause leaves the ship at ${ship} (${shipX(back)})`);
}

async function centre(page, selector) {
  const box = await page.locator(selector).boundingBox();
  if (!box) fail(`${selector} is not on the page`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

async function tapKey(page, label) {
  const at = await centre(page, `#touch-buttons button:text-is("${label}")`);
  await page.touchscreen.tap(at.x, at.y);
}

// Taps a key and waits for the screen to change from the one before.
async function tapKeyFor(page, label, before, what) {
  await tapKey(page, label);
  return waitForScreen(page, what, (s) => s !== before);
}

// Steers the ship to x by dragging a finger across the picture at the mouse's sensitivity.
async function steerTo(page, fingers, from, ship, x) {
  const dx = (x - ship) / MOUSE_SENSITIVITY;
  await fingers.drag(from, dx);
  return waitForScreen(page, `the ship at ${x}`, (s) => shipX(s) === x, { still: false });
}

// Steers under each ring and taps until a hit changes the score.
async function scoreHit(page, fingers, picture, playStart, shipStart) {
  const scoreBefore = region(playStart, STATUS_ROWS, SCORE_COLUMNS);
  let ship = shipStart;
  const deadline = Date.now() + HUNT_MS;
  while (Date.now() < deadline) {
    const screen = await readScreen(page);
    if (region(screen, STATUS_ROWS, SCORE_COLUMNS) !== scoreBefore) return screen;
    const target = ringCentre(screen);
    if (target < 0) {
      await sleep(50);
      continue;
    }
    let x = Math.min(SHIP_LIMITS[1], Math.max(SHIP_LIMITS[0], target));
    if (DRAG_ENDS.includes(x)) x += 1;
    if (x !== ship) {
      await steerTo(page, fingers, picture, ship, x);
      ship = x;
    }
    await page.touchscreen.tap(picture.x, picture.y);
    await sleep(200);
  }
  fail('no tap hit an enemy');
}

// Where the picture and the touch keys stand, and whether the page scrolls.
function layout(page) {
  return page.evaluate(() => {
    const box = (id) => {
      const e = document.getElementById(id);
      const r = e.getBoundingClientRect();
      return { shown: getComputedStyle(e).display !== 'none' && r.width > 0, x: r.x, y: r.y,
        right: r.right, bottom: r.bottom, width: r.width, height: r.height };
    };
    const root = document.documentElement;
    return { width: innerWidth, height: innerHeight, scrolls: root.scrollWidth > innerWidth ||
      root.scrollHeight > innerHeight, picture: box('screen'), keys: box('touch-keys') };
  });
}

// The desktop page keeps the whole window for the picture and shows no touch keys.
async function checkDesktop(browser, base) {
  const page = await browser.newPage(DESKTOP);
  await page.goto(base);
  await waitForScreen(page, 'the title', isTitle);
  const seen = await layout(page);
  check(!seen.keys.shown && seen.picture.width === DESKTOP.viewport.width &&
    seen.picture.height === DESKTOP.viewport.height,
    `with a mouse no touch keys show and the picture fills the page ` +
    `(${seen.picture.width}x${seen.picture.height})`);
  await page.close();
}

// On a phone held sideways the whole 4:3 picture stands at full height beside the keys.
async function checkPhoneLayout(page) {
  for (const viewport of LANDSCAPE_PHONES) {
    await page.setViewportSize(viewport);
    await page.waitForFunction((width) => innerWidth === width, viewport.width);
    // The page fits the picture in its resize handler, which runs before the next frame.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    const seen = await layout(page);
    const { picture, keys } = seen;
    check(keys.shown && !seen.scrolls && picture.height === seen.height &&
      Math.abs(picture.width - picture.height * PICTURE_ASPECT) < 1 && picture.x >= 0 &&
      picture.right <= keys.x && keys.right <= seen.width && keys.bottom <= seen.height,
      `on a ${seen.width}x${seen.height} phone the ${picture.width}x${picture.height} picture and ` +
      `the keys at x ${keys.x}..${keys.right} fit side by side without scrolling`);
  }
  await page.setViewportSize(PHONE.viewport);
}

async function main() {
  const { site, sim } = siteAndSim('node touch_test.mjs --site DIR --sim ZALKE_SIM');

  const launch = await findBrowser();

  const snapshots = simulate(sim, 'touch', [
    '200 key x', '300 key 9', '400 key 1', '500 snap choices.png', '600 press right',
    '700 snap controls.png', '800 press right', '900 snap play.png', '1000 end', '',
  ].join('\n'));

  const server = await serve(site, { '/snapshots/': snapshots });
  const base = `http://127.0.0.1:${server.address().port}/`;
  const browser = await launch(server);

  await runInBrowser('touch', browser, server, async () => {
  let page;
    await checkDesktop(browser, base);

    const context = await browser.newContext(PHONE);
    page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.addInitScript(() => {
      window.mouseDowns = 0;
      window.addEventListener('mousedown', (event) => {
        if (event.target.closest('main')) ++window.mouseDowns;
      }, true);
    });
    await page.goto(base);
    const expected = async (name) => readScreen(page, `${base}snapshots/${name}`);
    const fingers = new Fingers(await context.newCDPSession(page));

    const title = await waitForScreen(page, 'the title', isTitle);
    await checkPhoneLayout(page);
    const picture = await centre(page, '#screen');
    // A tap is a mouse click for the game only: the page's own mouse handling never sees it.
    await page.touchscreen.tap(picture.x, picture.y);

    // The title's any key, then the duration and the difficulty from the keypad.
    let shown = await tapKeyFor(page, 'Any key', title, 'the choices screen');
    shown = await tapKeyFor(page, '9', shown, 'the difficulty question');
    shown = await tapKeyFor(page, '1', shown, 'the right-button prompt');
    const choicesDiff = differences(shown, await expected('choices.png'));
    check(choicesDiff === 'none differ',
      `the keys Any key, 9 and 1 give the headless game's choices screen (${choicesDiff})`);

    // The right button: a two-finger tap, then the key that stands for it.
    const choices = shown;
    await fingers.twoFingerTap(picture);
    shown = await waitForScreen(page, 'the controls screen', (s) => s !== choices);
    const controlsDiff = differences(shown, await expected('controls.png'));
    check(controlsDiff === 'none differ',
      `a two-finger tap is the right button: the controls screen follows (${controlsDiff})`);
    const controls = shown;
    await tapKey(page, 'Right button');
    const play = await waitForScreen(page, 'play', (s) => s !== controls && inPlay(s), { still: false });
    const simPlay = await expected('play.png');
    const statusDiff = differences(region(play, STATUS_ROWS), region(simPlay, STATUS_ROWS));
    check(statusDiff === 'none differ' && shipX(play) === SHIP_X,
      `the Right button key starts play, the ship at ${shipX(play)} (status bar: ${statusDiff})`);

    // Drags steer by their horizontal motion at the mouse's sensitivity, shape intact.
    let ship = SHIP_X;
    for (const [dx, moved] of DRAGS) {
      await fingers.drag(picture, dx);
      const settled = await waitForScreen(page, 'the ship to stop',
        (s) => shipX(s) >= 0 && shipX(s) !== ship,
        { view: (s) => region(s, SHIP_ROWS) });
      check(shipX(settled) === ship + moved &&
        shipImage(settled, ship + moved) === shipImage(simPlay, SHIP_X),
        `a ${dx} pixel drag moves the ship from ${ship} to ${shipX(settled)} (${moved} expected)`);
      ship += moved;
    }

    await pauseAndTapBack(page, fingers, picture, ship);
    await scoreHit(page, fingers, picture, play, ship);
    console.log('ok - a tap on the picture fires: a shot under a ring scores');

    await tapKey(page, 'Esc');
    const final = await waitForScreen(page, 'the final screen', (s) => !inPlay(s) && shipX(s) < 0);
    check(final.includes(LIGHT_GREEN.toString(16)), 'the Esc key ends the game on the final screen');
    await tapKey(page, 'Any key');
    await waitForScreen(page, 'the new entry table', onTable);
    await page.waitForFunction(() => document.activeElement?.id === 'touch-text', null,
      { timeout: STEP_TIMEOUT_MS });
    const typingShown = await page.evaluate(() =>
      document.getElementById('touch-buttons').hidden && !document.getElementById('touch-typing').hidden);
    check(typingShown, 'name entry focuses the text input, for the phone\'s keyboard, in place of the keys');

    // A phone's keyboard: text without key codes, a Backspace and an Enter that only name
    // themselves, and a composed word that the keyboard corrects before committing it.
    await page.keyboard.insertText('ZALKE');
    await fingers.cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key: 'Backspace',
      code: '', windowsVirtualKeyCode: 8 });
    await fingers.cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'Backspace', code: '',
      windowsVirtualKeyCode: 8 });
    await page.keyboard.insertText('X7');
    for (const text of ['Q', 'QX', 'QU']) {
      await fingers.cdp.send('Input.imeSetComposition', { text, selectionStart: text.length,
        selectionEnd: text.length });
    }
    await page.keyboard.insertText('QU');
    await page.keyboard.press('Shift+Digit1');
    const field = await page.inputValue('#touch-text');
    await fingers.cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key: 'Enter', code: '',
      windowsVirtualKeyCode: 13 });
    await endMessage(page);

    const table = await storedFile(page, 'zalke.dat');
    check(table !== null && table.length >= 10 * RECORD_SIZE, 'the top ten is kept in IndexedDB');
    const rows = Array.from({ length: 10 },
      (_, i) => table.slice(i * RECORD_SIZE, (i + 1) * RECORD_SIZE));
    const names = rows.map((r) => String.fromCharCode(...r.slice(0, r.indexOf(0))).trimEnd());
    const at = names.indexOf(NAME);
    const score = at < 0 ? undefined
      : new DataView(Uint8Array.from(rows[at]).buffer).getInt32(RECORD_SCORE_OFFSET, true);
    check(at >= 0 && score > 1,
      `the stored table holds ${NAME} with a score of ${score} (names: ${names.join(', ')})`);
    check(field === NAME, `the text input showed the name as the game took it: "${field}"`);

    // The game's tape, offered by the end message, replays in zalke-sim to the stored score; its
    // shots all came from taps.
    const { replay } = await replayDownloadedTape(page, sim, 'touch',
      () => page.tap('#download-replay'));
    const events = (name) => replay.stderr.split('\n').filter((line) => line.includes(` ${name} `));
    const replayedScore = Number((/score=(-?\d+)/.exec(events('final')[0] || '') || [])[1]);
    const shots = events('shot').map((line) => Number(/ x=(\d+)/.exec(line)[1]));
    check(replay.status === 1 && replayedScore === score,
      `the downloaded tape replays in zalke-sim to status 1 and the table's score ${score} ` +
      `(status ${replay.status}, score ${replayedScore})`);
    const fromDrags = shots.filter((x) => DRAG_ENDS.includes(x));
    check(shots.length > 0 && fromDrags.length === 0 && events('hit').length > 0,
      `taps fired the ${shots.length} shots at x ${shots.join(', ')}, a hit among them; ` +
      `no drag nor the tap that ended the pause fired (${fromDrags.length} shots where the ` +
      'drags left the ship)');
    const state = await page.evaluate(() => ({ downs: window.mouseDowns,
      locked: document.pointerLockElement !== null }));
    check(state.downs === 0 && !state.locked,
      `no touch on the picture became a mouse press (${state.downs} of them) nor took the ` +
      'pointer lock');
    check(errors.length === 0,
      `no script errors on the page${errors.length ? ': ' + errors.join('; ') : ''}`);
  });
}

runTest(main);
