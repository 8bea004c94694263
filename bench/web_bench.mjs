// The browser page's cost: the renderer's CPU in headless Chromium for an empty page, the title
// and play, each over a few seconds of wall time.
//
// usage: node web_bench.mjs SITE_DIR
// Prints one line per figure, "NAME: PERCENT". Exit status 77 when Chromium or Playwright is
// not there, or the page is not built (the reason is printed).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { findBrowser, serve, skip, sleep } from '../tests/web/harness.mjs';

const SECONDS = 10;
const SETTLE_MS = 1500;  // for the page to load, or a screen to finish drawing
const VIEWPORT = { width: 1280, height: 960 };
const CLOCK_TICKS = Number(execFileSync('getconf', ['CLK_TCK']).toString());

function stat(pid) {
  return fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(')').pop().trim().split(' ');
}

// CPU seconds of this browser's renderer processes: those descended from the browser process,
// which alone carries the marker flag.
function rendererSeconds() {
  const pids = fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p));
  const parent = new Map(), cmdline = new Map();
  for (const pid of pids) {
    try {
      cmdline.set(pid, fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8'));
      parent.set(pid, stat(pid)[1]);
    } catch {
      // a process that ended meanwhile
    }
  }
  const ours = (pid) => {
    for (let p = pid; p && p !== '0' && p !== '1'; p = parent.get(p)) {
      const line = cmdline.get(p) || '';
      if (line.includes('--zalke-bench') && !line.includes('--type=')) return true;
    }
    return false;
  };
  let total = 0;
  for (const [pid, line] of cmdline) {
    if (!line.includes('--type=renderer') || !ours(pid)) continue;
    try {
      const fields = stat(pid);
      total += (Number(fields[11]) + Number(fields[12])) / CLOCK_TICKS;
    } catch {
      // ended meanwhile
    }
  }
  return total;
}

async function rendererShare() {
  const c0 = rendererSeconds();
  const t0 = Date.now();
  await sleep(SECONDS * 1000);
  return (100 * (rendererSeconds() - c0)) / ((Date.now() - t0) / 1000);
}

async function main() {
  const site = process.argv[2] && path.resolve(process.argv[2]);
  if (!site || !fs.existsSync(path.join(site, 'index.html'))) {
    skip(`no built page in ${site} (make web builds it)`);
  }
  // The marker flag reaches the renderers' command lines, so only this browser's are counted.
  const launch = await findBrowser(['--zalke-bench']);
  const server = await serve(site);
  const browser = await launch(server);
  try {
    const empty = await browser.newPage({ viewport: VIEWPORT });
    await empty.setContent('<!doctype html><title>empty</title>');
    await sleep(SETTLE_MS);
    console.log(`empty page: ${(await rendererShare()).toFixed(2)}`);
    await empty.close();

    const page = await browser.newPage({ viewport: VIEWPORT });
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await sleep(2 * SETTLE_MS);
    console.log(`title: ${(await rendererShare()).toFixed(2)}`);
    for (const key of ['x', '1', '1']) {
      await page.keyboard.press(key);
      await sleep(SETTLE_MS / 3);
    }
    for (let i = 0; i < 2; ++i) {
      await page.mouse.click(VIEWPORT.width / 2, VIEWPORT.height / 2, { button: 'right' });
      await sleep(SETTLE_MS / 3);
    }
    await sleep(SETTLE_MS);
    console.log(`play, level 1: ${(await rendererShare()).toFixed(2)}`);
  } finally {
    await browser.close();
    server.close();
  }
}

main();
