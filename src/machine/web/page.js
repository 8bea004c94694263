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

  let screen = null;
  let screenContext = null;
  let memory = null;  // the 640x350 screen as the game left it, in the page for anyone to read
  let memoryContext = null;
  let image = null;
  let upscaled = null;
  let upscaledContext = null;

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

  function fitPicture() {
    const ratio = window.devicePixelRatio || 1;
    const cssWidth = Math.min(window.innerWidth, window.innerHeight * pictureAspect);
    const cssHeight = cssWidth / pictureAspect;
    screen.style.width = cssWidth + 'px';
    screen.style.height = cssHeight + 'px';
    const width = Math.max(1, Math.round(cssWidth * ratio));
    const height = Math.max(1, Math.round(cssHeight * ratio));
    if (screen.width !== width) screen.width = width;
    if (screen.height !== height) screen.height = height;
    // The smallest integer multiple of the screen that covers the picture, so the linear
    // filter after it only ever shrinks.
    const factor = (picture, size) => Math.min(maxUpscale, Math.max(1, Math.ceil(picture / size)));
    const upWidth = screenWidth * factor(width, screenWidth);
    const upHeight = screenHeight * factor(height, screenHeight);
    if (upscaled.width !== upWidth) upscaled.width = upWidth;
    if (upscaled.height !== upHeight) upscaled.height = upHeight;
  }

  // Nearest-neighbour to an integer multiple, then linear to the picture's size.
  function paint() {
    fitPicture();
    upscaledContext.imageSmoothingEnabled = false;
    upscaledContext.drawImage(memory, 0, 0, upscaled.width, upscaled.height);
    screenContext.imageSmoothingEnabled = true;
    screenContext.imageSmoothingQuality = 'low';
    screenContext.drawImage(upscaled, 0, 0, screen.width, screen.height);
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
    window.addEventListener('resize', paint);
    screen.focus();
    return true;
  }

  function drawScreen(rgba) {
    image.data.set(HEAPU8.subarray(rgba, rgba + screenWidth * screenHeight * 4));
    memoryContext.putImageData(image, 0, 0);
    paint();
  }

  function writeConsole(text) {
    console.log(text);
    note(text);
  }

  // The game's tape as a file to download, named after the moment the game ended.
  function offerTape(tapePath) {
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
    link.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    link.download = 'zalke-' + stamp + '.ztape';
    link.hidden = false;
  }

  function showEnd(tapePath) {
    offerTape(tapePath);
    const ended = element('ended');
    const message = element('ended-message');
    if (!ended || !message) return;
    message.textContent = saveFailed
      ? 'The game has ended. This browser could not keep the top ten.'
      : 'The game has ended.';
    ended.hidden = false;
    const again = element('play-again');
    if (again) {
      again.addEventListener('click', () => location.reload());
      again.focus();
    }
  }

  return {
    mountSaves,
    openScreen,
    drawScreen,
    writeConsole,
    savesSettled: () => !saving && !saveAgain,
    showEnd,
  };
})();

Module['preRun'] = [zalkePage.mountSaves];
