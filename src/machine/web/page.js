// The page's half of the browser machine: the save folder in IndexedDB, the picture, the end.
//
// Runs inside the program's script (emcc --pre-js), beside FS and the heap. The game keeps
// zalke.dat in the current directory; that directory is a folder mounted from IndexedDB, loaded
// before the program starts and stored again after every write that closes, renames or removes
// a file in it, so the top ten survives a reload without the game knowing the browser.
var zalkePage = (() => {
  const screenWidth = 640;
  const screenHeight = 350;
  const pictureAspect = 640 / 480;  // the 4:3 of a 1990s monitor
  const maxUpscale = 8;  // beyond this integer upscale nothing sharpens
  const saveFolder = '/zalke';
  const accessModeMask = 3;  // O_ACCMODE: 0 read only
  const tapeHeaderLines = 3;  // the format, the version and the start, before the zlib stream
  const newline = 10;

  let screen = null;
  let screenContext = null;
  let memory = null;  // the 640x350 screen as the game left it, in the page for anyone to read
  let memoryContext = null;
  let image = null;
  let upscaled = null;
  let upscaledContext = null;
  // How far past a changed rectangle of the enlarged screen the linear filter may read: it
  // blends neighbours, and a shrink to half reads two of them on each side.
  const filterMargin = 4;

  let endWait = null;  // ends the game's wait for input, while it waits
  let waitTimer = null;

  let saving = false;
  let saveAgain = false;
  let saveFailed = false;

  const element = (id) => document.getElementById(id);

  function note(text) {
    const shown = element('console');
    if (shown) {
      shown.textContent += text;
      shown.hidden = false;
    }
  }

  function save() {
    if (saving) {
      saveAgain = true;
      return;
    }
    saving = true;
    FS.syncfs(false, (error) => {
      saving = false;
      saveFailed = !!error;
      if (error) console.warn('zalke: the top ten could not be stored', error);
      if (saveAgain) {
        saveAgain = false;
        save();
      }
    });
  }

  const inSaveFolder = (path) =>
    typeof path === 'string' && (path === saveFolder || path.startsWith(saveFolder + '/'));

  // Every change of the folder reaches FS through these three, whatever the C library did.
  function watchWrites() {
    const close = FS.close;
    FS.close = (stream) => {
      const wrote = (stream.flags & accessModeMask) !== 0 && inSaveFolder(stream.path);
      const result = close(stream);
      if (wrote) save();
      return result;
    };
    const rename = FS.rename;
    FS.rename = (from, to) => {
      rename(from, to);
      if (inSaveFolder(from) || inSaveFolder(to)) save();
    };
    const unlink = FS.unlink;
    FS.unlink = (path) => {
      unlink(path);
      if (inSaveFolder(path)) save();
    };
  }

  function mountSaves() {
    FS.mkdir(saveFolder);
    FS.mount(IDBFS, {}, saveFolder);
    FS.chdir(saveFolder);
    addRunDependency('zalke-saves');
    FS.syncfs(true, (error) => {
      if (error) {
        saveFailed = true;
        console.warn('zalke: no stored top ten could be read', error);
      }
      watchWrites();
      removeRunDependency('zalke-saves');
    });
  }

  // Fits the canvases to the page; true when any of their sizes changed, which clears them.
  function fitPicture() {
    const ratio = window.devicePixelRatio || 1;
    const room = screen.parentElement;  // what the touch keys leave of the page
    const cssWidth = Math.min(room.clientWidth, room.clientHeight * pictureAspect);
    const cssHeight = cssWidth / pictureAspect;
    screen.style.width = cssWidth + 'px';
    screen.style.height = cssHeight + 'px';
    const width = Math.max(1, Math.round(cssWidth * ratio));
    const height = Math.max(1, Math.round(cssHeight * ratio));
    // The smallest integer multiple of the screen that covers the picture, so the linear
    // filter after it only ever shrinks.
    const factor = (picture, size) => Math.min(maxUpscale, Math.max(1, Math.ceil(picture / size)));
    let changed = false;
    const fit = (canvas, w, h) => {
      if (canvas.width === w && canvas.height === h) return;
      canvas.width = w;
      canvas.height = h;
      changed = true;
    };
    fit(screen, width, height);
    fit(upscaled, screenWidth * factor(width, screenWidth),
      screenHeight * factor(height, screenHeight));
    return changed;
  }

  // Nearest-neighbour to an integer multiple, then linear to the picture's size: the whole
  // picture, or only what the screen's rectangles ({x, y, w, h} each) reach. Each stage draws
  // all its rectangles before the next reads them: a canvas drawn from is copied once per
  // change of its pixels.
  function paint(rects = null) {
    const whole = fitPicture() || !rects;
    upscaledContext.imageSmoothingEnabled = false;
    screenContext.imageSmoothingEnabled = true;
    screenContext.imageSmoothingQuality = 'low';
    if (whole) {
      upscaledContext.drawImage(memory, 0, 0, upscaled.width, upscaled.height);
      screenContext.drawImage(upscaled, 0, 0, screen.width, screen.height);
      return;
    }
    const fx = upscaled.width / screenWidth, fy = upscaled.height / screenHeight;
    for (const r of rects) {
      upscaledContext.drawImage(memory, r.x, r.y, r.w, r.h, r.x * fx, r.y * fy, r.w * fx, r.h * fy);
    }
    // Each enlarged rectangle with the filter's margin, drawn at the place the whole picture
    // puts it and clipped to the pixels that read the rectangle, so they come out the same.
    const kx = screen.width / upscaled.width, ky = screen.height / upscaled.height;
    for (const { x, y, w, h } of rects) {
      const ux0 = Math.max(0, x * fx - filterMargin), uy0 = Math.max(0, y * fy - filterMargin);
      const ux1 = Math.min(upscaled.width, (x + w) * fx + filterMargin);
      const uy1 = Math.min(upscaled.height, (y + h) * fy + filterMargin);
      const cx0 = Math.floor((x * fx - 1) * kx), cy0 = Math.floor((y * fy - 1) * ky);
      const cx1 = Math.ceil(((x + w) * fx + 1) * kx), cy1 = Math.ceil(((y + h) * fy + 1) * ky);
      screenContext.save();
      screenContext.beginPath();
      screenContext.rect(cx0, cy0, cx1 - cx0, cy1 - cy0);
      screenContext.clip();
      screenContext.drawImage(upscaled, ux0, uy0, ux1 - ux0, uy1 - uy0,
                              ux0 * kx, uy0 * ky, (ux1 - ux0) * kx, (uy1 - uy0) * ky);
      screenContext.restore();
    }
  }

  function openScreen() {
    screen = element('screen');
    memory = element('screen-memory');
    if (!screen || !memory) return false;
    screenContext = screen.getContext('2d', { alpha: false });
    memoryContext = memory.getContext('2d', { alpha: false, willReadFrequently: true });
    image = memoryContext.createImageData(screenWidth, screenHeight);
    upscaled = document.createElement('canvas');
    upscaledContext = upscaled.getContext('2d', { alpha: false });
    screen.addEventListener('contextmenu', (event) => event.preventDefault());
    window.addEventListener('resize', () => paint());
    screen.focus();
    return true;
  }

  function drawScreen(rgba, rectsAt, count) {
    const rects = [];
    for (let i = 0; i < count; ++i) {
      const field = rectsAt / 4 + 4 * i;
      const [x, y, w, h] = HEAP32.subarray(field, field + 4);
      rects.push({ x, y, w, h });
    }
    for (const r of rects) {
      for (let row = r.y; row < r.y + r.h; ++row) {
        const at = (row * screenWidth + r.x) * 4;
        image.data.set(HEAPU8.subarray(rgba + at, rgba + at + r.w * 4), at);
      }
      memoryContext.putImageData(image, 0, 0, r.x, r.y, r.w, r.h);
    }
    paint(rects);
  }

  // The game's wait for input: settles on the next input, or after ms when ms is not negative.
  function nextInput(ms) {
    return new Promise((resolve) => {
      endWait = resolve;
      if (ms >= 0) waitTimer = setTimeout(inputArrived, ms);
    });
  }

  // Ends the wait; the game resumes after the event's callbacks are done, as a settled
  // promise resumes its awaiting code only once the running script returns.
  function inputArrived() {
    if (!endWait) return;
    const resolve = endWait;
    endWait = null;
    clearTimeout(waitTimer);
    waitTimer = null;
    resolve();
  }

  function writeConsole(text) {
    console.log(text);
    note(text);
  }

  // The tape deflated by the browser, as the native builds write theirs: the recorder writes
  // stored blocks, which a 24-level game's tape would make too large for a hall. The three
  // header lines stay as they are; the body is inflated and deflated again whole, so the tape
  // plays as before. Where the browser cannot, the tape stays as it was written.
  async function compressed(tape) {
    let bodyStart = 0;
    for (let line = 0; line < tapeHeaderLines; ++line) {
      const end = tape.indexOf(newline, bodyStart);
      if (end < 0) return tape;
      bodyStart = end + 1;
    }
    try {
      const body = new Blob([tape.subarray(bodyStart)]).stream()
        .pipeThrough(new DecompressionStream('deflate'))
        .pipeThrough(new CompressionStream('deflate'));
      const deflated = new Uint8Array(await new Response(body).arrayBuffer());
      const out = new Uint8Array(bodyStart + deflated.length);
      out.set(tape.subarray(0, bodyStart));
      out.set(deflated, bodyStart);
      return out;
    } catch (error) {
      console.log('the replay is offered as it was recorded: ' + error);
      return tape;
    }
  }

  // The game's tape as a file to download, named after the moment the game ended; and to the
  // hall, as the live game's end or as a post, named tells whether the game typed a name of its
  // own.
  async function offerTape(tapePath, named) {
    const link = element('download-replay');
    if (!link || !tapePath) return;
    let bytes;
    try {
      bytes = FS.readFile(tapePath);
    } catch (error) {
      console.log('the replay cannot be offered: ' + error);
      return;
    }
    const stamp = new Date().toISOString().slice(0, 19).replace(/[-:]/g, '').replace('T', '-');
    bytes = await compressed(bytes);
    link.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    link.download = 'zalke-' + stamp + '.ztape';
    link.hidden = false;
    if (zalkeLive.playing()) zalkeLive.finish(bytes, named);
    else zalkePost.offer(bytes, named);
  }

  function showPaused(paused) {
    const line = element('paused');
    if (line) line.hidden = !paused;
  }

  // The message over the page when the program has ended, with its one button, given the focus.
  function showEndMessage(text, againLabel, onAgain) {
    const ended = element('ended');
    const message = element('ended-message');
    if (!ended || !message) return;
    message.textContent = text;
    ended.hidden = false;
    const again = element('play-again');
    if (again) {
      if (againLabel) again.textContent = againLabel;
      again.addEventListener('click', onAgain);
      again.focus();
    }
  }

  function showEnd(tapePath, named) {
    offerTape(tapePath, named);
    showEndMessage(saveFailed
      ? 'The game has ended. This browser could not keep the top ten.'
      : 'The game has ended.', null, () => location.reload());
  }

  return {
    mountSaves,
    openScreen,
    drawScreen,
    nextInput,
    inputArrived,
    writeConsole,
    note,
    savesSettled: () => !saving && !saveAgain,
    showPaused,
    showEnd,
    showEndMessage,
  };
})();

Module['preRun'] = [zalkePage.mountSaves];

// After one visit the service worker keeps the page's files: the game loads with no network.
if ('serviceWorker' in navigator) {
  window.addEventListener('load', () => navigator.serviceWorker.register('sw.js')
    .catch((error) => console.warn('zalke: this page cannot be kept for offline play', error)));
}
