// Playing live on the hall that serves the page, as ?play=live (and &name=NAME) asks: the hall
// opens the game before the program starts and gives the clock the game starts from; the tape's
// new bytes go to the hall every second as the recording writes them, from the hall's offset;
// the last piece ends the game, and the end message shows the entry and its seal.
//
// Runs inside the program's script after page.js and watch.js (emcc --pre-js). A replay asked
// for is no game: it wins over play=live.
var zalkeLive = (() => {
  const sendEveryMs = 1000;
  const lastPieceTries = 5;
  const parameters = new URLSearchParams(location.search);
  const asked = parameters.get('play') === 'live' && !zalkeWatch.asked;
  const name = parameters.get('name') || '';
  let game = null;      // the hall's {id, token, clock} once opened
  let tapePath = '';    // the recording, once it runs
  let sent = 0;         // the bytes of the tape the hall holds
  let sending = null;   // the piece on its way
  let timer = null;

  const element = (id) => document.getElementById(id);
  const nameQuery = (first) => (name ? (first ? '?' : '&') + 'name=' + encodeURIComponent(name) : '');

  async function reason(answer) {
    try {
      return (await answer.json()).error || `the hall answered ${answer.status}`;
    } catch {
      return `the hall answered ${answer.status}`;
    }
  }

  function prepare() {
    addRunDependency('zalke-live');
    fetch('api/live' + nameQuery(true), { method: 'POST' }).then(async (answer) => {
      if (!answer.ok) throw new Error(await reason(answer));
      game = await answer.json();
    }).catch((error) => {
      zalkePage.note(`No live game: ${error.message || error}. This game is played as any other.\n`);
    }).finally(() => removeRunDependency('zalke-live'));
  }

  // What the recording holds past the hall's copy, sent; a gap or a difference takes the hall's
  // offset, for the next piece to resume from. The answer and its reply.
  async function sendPiece(end) {
    const bytes = FS.readFile(tapePath);
    const query = `?offset=${sent}` + (end ? '&end=1' + nameQuery(false) : '');
    const answer = await fetch(`api/live/${game.id}${query}`, {
      method: 'PUT', body: bytes.subarray(Math.min(sent, bytes.length)),
      headers: { 'Content-Type': 'application/octet-stream', Authorization: 'Bearer ' + game.token } });
    const reply = await answer.json();
    if ((answer.ok && !end) || answer.status === 409) sent = reply.offset;
    return { answer, reply };
  }

  function tick() {
    if (sending) return;
    sending = sendPiece(false).catch((error) => console.warn('zalke: a live piece was not sent', error))
      .finally(() => { sending = null; });
  }

  function started(path) {
    tapePath = path;
    document.title = 'ORB of ZALKE - playing live';
    timer = setInterval(tick, sendEveryMs);
  }

  function show(text) {
    const result = element('post-result');
    result.textContent = text;
    result.hidden = false;
  }

  // The last piece, tried again on a failure of the network; what the hall did not take is
  // offered as an ordinary post.
  async function finish(bytes, named) {
    clearInterval(timer);
    if (sending) await sending;
    let why = '';
    for (let attempt = 0; attempt < lastPieceTries; ++attempt) {
      try {
        const { answer, reply } = await sendPiece(true);
        if (answer.ok) {
          show(`Played live: rank ${reply.rank} on the hall of fame, as ${reply.name}: ${reply.score} points`
            + `${reply.live ? ', played live' : ''}.`);
          const link = element('post-entry');
          link.href = 'hall.html#' + reply.id;
          link.hidden = false;
          return;
        }
        why = reply.error || `the hall answered ${answer.status}`;
        if (answer.status !== 409) break;
      } catch (error) {
        why = error.message || String(error);
      }
    }
    show('The hall did not take the live game: ' + why);
    zalkePost.offer(bytes, named);
  }

  return {
    asked,
    prepare,
    // The hall's clock for the game, in UTC seconds; -1 when no live game is open.
    clock: () => (game ? game.clock : -1),
    started,
    playing: () => tapePath !== '',
    finish,
  };
})();

if (zalkeLive.asked) Module['preRun'].push(zalkeLive.prepare);
