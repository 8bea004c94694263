// The page's side of watching a replay: a tape from the file picker, a drop or ?replay=URL, put
// where the program finds it before it starts; or a live game's, ?live=ID, from the hall's stream
// of its pieces as they are played, the tape in the program's files growing with each; the line
// that says how the replay plays; the end.
//
// Runs inside the program's script after page.js (emcc --pre-js). A tape picked or dropped is
// kept in an IndexedDB database of its own and the page loads again to play it: the game may be
// running, and only a fresh program replays. While a replay plays, the player's save folder is
// never opened, so no part of a replay can reach the stored top ten.
var zalkeWatch = (() => {
  const tapePath = '/watch.ztape';
  const maxTapeBytes = 16 << 20;  // far past any game's tape, well within the page's memory
  const urlParameter = 'replay';
  const liveParameter = 'live';
  const liveId = /^[0-9a-f]{32}$/;  // the hall's ids of live games
  const pickedParameter = 'picked-replay';
  const fromLevelParameter = 'from-level';  // ?replay=URL&from-level=N: run to level N, then play
  const lastLevel = 24;
  const pickedDatabase = 'zalke-replays';
  const pickedStore = 'tapes';
  const pickedKey = 'picked';
  const badTapeStatus = 4;  // the program's status for a tape that cannot be replayed
  const pageTitle = 'ORB of ZALKE';

  const parameters = new URLSearchParams(location.search);
  const live = parameters.get(liveParameter);
  const asked = parameters.has(urlParameter) || parameters.has(pickedParameter) || live !== null;
  let liveBytes = new Uint8Array(0);  // the live game's tape so far
  let liveOver = false;               // its stream ended: no more pieces will come
  let liveEnd = null;                 // how it ended, as the hall said
  let problem = '';    // why the tape could not be had
  let lastError = '';  // the program's last complaint, about the tape when it stops on one

  const element = (id) => document.getElementById(id);

  function tooLarge(size) {
    return size > maxTapeBytes ? `it is larger than ${maxTapeBytes >> 20} MB` : '';
  }

  // Only a tape of this page's own site: a link must not make the page fetch from elsewhere,
  // redirects included.
  async function fetchTape(address) {
    let url;
    try {
      url = new URL(address, location.href);
    } catch {
      throw new Error(`"${address}" is not a web address`);
    }
    if (url.origin !== location.origin) {
      throw new Error(`${url.origin} is another site than this page's`);
    }
    const response = await fetch(url, { mode: 'same-origin', credentials: 'same-origin' });
    if (!response.ok) throw new Error(`the site answered ${response.status} for ${url.pathname}`);
    const size = tooLarge(Number(response.headers.get('content-length') || 0));
    if (size) throw new Error(size);
    return new Uint8Array(await response.arrayBuffer());
  }

  function openPicked() {
    return new Promise((resolve, reject) => {
      const open = indexedDB.open(pickedDatabase, 1);
      open.onupgradeneeded = () => open.result.createObjectStore(pickedStore);
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => reject(open.error);
    });
  }

  async function pickedTape() {
    const db = await openPicked();
    return new Promise((resolve, reject) => {
      const get = db.transaction(pickedStore).objectStore(pickedStore).get(pickedKey);
      get.onsuccess = () => {
        if (get.result) resolve(get.result);
        else reject(new Error('the picked tape is no longer kept in this browser'));
      };
      get.onerror = () => reject(get.error);
    });
  }

  async function keepPicked(bytes) {
    const db = await openPicked();
    return new Promise((resolve, reject) => {
      const transaction = db.transaction(pickedStore, 'readwrite');
      transaction.objectStore(pickedStore).put(bytes, pickedKey);
      transaction.oncomplete = resolve;
      transaction.onerror = () => reject(transaction.error);
    });
  }

  function fromBase64(text) {
    const raw = atob(text);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
    return bytes;
  }

  // The live game's stream: each piece appended to the tape, which the program starts on once the
  // first is in, and plays behind as the rest come. A stream cut off is opened again by the
  // browser, from the last piece it heard.
  function followLive() {
    if (!liveId.test(live)) {
      problem = `"${live}" names no live game`;
      removeRunDependency('zalke-watch');
      return;
    }
    let started = false;
    const start = () => {
      if (started) return;
      started = true;
      removeRunDependency('zalke-watch');
    };
    const stream = new EventSource(`/api/live/${live}/stream`);
    stream.addEventListener('piece', (event) => {
      const piece = JSON.parse(event.data);
      if (piece.offset !== liveBytes.length) return;
      const bytes = fromBase64(piece.bytes);
      const grown = new Uint8Array(liveBytes.length + bytes.length);
      grown.set(liveBytes);
      grown.set(bytes, liveBytes.length);
      liveBytes = grown;
      if (tooLarge(liveBytes.length)) {
        stream.close();
        liveOver = true;
        problem = tooLarge(liveBytes.length);
      } else {
        FS.writeFile(tapePath, liveBytes);
      }
      start();
    });
    stream.addEventListener('end', (event) => {
      stream.close();
      liveOver = true;
      liveEnd = JSON.parse(event.data);
      if (liveBytes.length === 0) problem = 'the live game ended before it was watched';
      start();
    });
    stream.onerror = () => {
      // Closed for good: the hall refused it (no such game, too many watchers).
      if (stream.readyState === EventSource.CLOSED) {
        liveOver = true;
        if (!started) problem = 'the hall does not stream that live game now';
        start();
      }
    };
  }

  // Before the program starts: the tape asked for, in the program's memory.
  function prepare() {
    addRunDependency('zalke-watch');
    if (live !== null) {
      followLive();
      return;
    }
    const address = parameters.get(urlParameter);
    const bytes = address !== null ? fetchTape(address) : pickedTape();
    bytes.then((tape) => {
      const size = tooLarge(tape.length);
      if (size) throw new Error(size);
      FS.writeFile(tapePath, tape);
    }).catch((error) => {
      problem = error.message || String(error);
    }).finally(() => removeRunDependency('zalke-watch'));
  }

  // A tape the player chose: kept, and played by the page loaded afresh.
  async function watchFile(file) {
    try {
      const size = tooLarge(file.size);
      if (size) throw new Error(size);
      await keepPicked(new Uint8Array(await file.arrayBuffer()));
      location.assign(`${location.pathname}?${pickedParameter}`);
    } catch (error) {
      zalkePage.note(`${file.name} cannot be watched: ${error.message || error}\n`);
    }
  }

  function offerPicking() {
    const button = element('watch-replay');
    const picker = element('replay-file');
    if (button && picker) {
      button.addEventListener('click', () => picker.click());
      picker.addEventListener('change', () => {
        if (picker.files.length > 0) watchFile(picker.files[0]);
      });
    }
    const carriesFiles = (event) => event.dataTransfer && event.dataTransfer.types.includes('Files');
    document.addEventListener('dragover', (event) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = 'copy';
    });
    // A drop would end the game under way: the player is asked first. A game is under way until
    // its end message shows; a replay is no game.
    const gameUnderWay = () => {
      const ended = element('ended');
      return !asked && !(ended && !ended.hidden);
    };
    document.addEventListener('drop', (event) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      if (event.dataTransfer.files.length === 0) return;
      const file = event.dataTransfer.files[0];
      if (gameUnderWay() && !window.confirm(`A game is under way. Leave it to watch ${file.name}?`)) return;
      watchFile(file);
    });
  }

  // The line over the page's top: the speed, and buttons for the keys (for touch screens too).
  function showState(text) {
    document.title = `${pageTitle} - ${text}`;
    const line = element('watching');
    if (!line) return;
    element('watching-text').textContent = text;
    line.hidden = false;
  }

  function pressKey(key) {
    window.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
  }

  // (No array destructuring in the loop: emcc's minifier mangles it.)
  function offerKeys() {
    const keys = { 'watch-pause': ' ', 'watch-slower': '-', 'watch-faster': '+', 'watch-stop': 'Escape' };
    for (const id of Object.keys(keys)) {
      const button = element(id);
      if (!button) continue;
      button.addEventListener('click', (event) => {
        event.currentTarget.blur();
        pressKey(keys[id]);
      });
    }
  }

  // The level to watch the replay from; 0 for its start.
  function fromLevel() {
    const level = Number(parameters.get(fromLevelParameter));
    return Number.isInteger(level) && level >= 2 && level <= lastLevel ? level : 0;
  }

  function showEnd(status, stopped) {
    const line = element('watching');
    if (line) line.hidden = true;
    document.title = pageTitle;
    const why = problem || lastError.replace(/^tape [^:]*: /, '');
    let text = status === badTapeStatus ? `This replay cannot be played: ${why}.`
      : stopped ? 'The replay was stopped.' : 'The replay has ended.';
    if (live !== null && !stopped) {
      const entry = liveEnd && liveEnd.answer;
      if (liveEnd && liveEnd.state === 'abandoned') text = 'The live game was abandoned by its player.';
      else if (entry && entry.id) text = `The live game has ended: ${entry.score} points, level ${entry.level}${entry.live ? ', played live' : ''}.`;
      else if (status !== badTapeStatus) text = 'The live game has ended.';
    }
    zalkePage.showEndMessage(text, 'Play a game', () => location.assign(location.pathname));
  }

  function noteError(text) {
    console.warn(text);
    lastError = text;
  }

  return {
    asked,
    prepare,
    offerPicking,
    offerKeys,
    tapePath: () => (asked ? tapePath : ''),
    fromLevel,
    tapeGrows: () => live !== null && !liveOver,
    showState,
    showEnd,
    noteError,
  };
})();

Module['printErr'] = zalkeWatch.noteError;
if (zalkeWatch.asked) Module['preRun'] = [zalkeWatch.prepare];
zalkeWatch.offerPicking();
zalkeWatch.offerKeys();
