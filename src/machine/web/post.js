// Posting the game to a hall of fame, when a hall (zalke-hall) serves the page: its end message
// offers the post, asks for a name when the game typed none, and shows the rank or the refusal.
//
// Runs inside the program's script (emcc --pre-js). Served by any other server, the page finds no
// hall at api/hall and offers nothing.
var zalkePost = (() => {
  const element = (id) => document.getElementById(id);
  const tooLarge = 413;
  const kilobytes = (size) => `${Math.ceil(size / 1024).toLocaleString('en')} KB`;
  const hall = fetch('api/hall', { cache: 'no-store' })
    .then((answer) => answer.ok && answer.headers.get('Content-Type') === 'application/json')
    .catch(() => false);

  function show(text) {
    const result = element('post-result');
    result.textContent = text;
    result.hidden = false;
  }

  async function post(bytes, name) {
    const button = element('post-hall');
    button.disabled = true;
    const query = name === undefined ? '' : '?name=' + encodeURIComponent(name);
    try {
      const answer = await fetch('api/games' + query, { method: 'POST', body: bytes,
        headers: { 'Content-Type': 'application/octet-stream' } });
      // A proxy before the hall may answer in other words than the hall's JSON.
      const reply = await answer.json().catch(() => ({}));
      if (answer.status === tooLarge) {
        show(`This game's tape (${kilobytes(bytes.length)}) is too large to post: ` +
          (reply.error || 'it is over the hall\'s limit.'));
        button.hidden = true;
        return;
      }
      if (answer.ok) {
        element('post-name-line').hidden = true;
        button.hidden = true;
        show(`Rank ${reply.rank} on the hall of fame, as ${reply.name}: ${reply.score} points.`);
        const link = element('post-entry');
        link.href = 'hall.html#' + reply.id;
        link.hidden = false;
        return;
      }
      if (reply.name_needed) {
        element('post-name-line').hidden = false;
        element('post-name').focus();
        show(name === undefined ? 'The game typed no name: give one for the hall.' : reply.error);
      } else {
        show('The hall refused the game: ' + (reply.error || `it answered ${answer.status}.`));
      }
    } catch (error) {
      show('The hall cannot be reached: ' + error.message);
    }
    button.disabled = false;
  }

  // Called with the tape's bytes once the end message offers its download; named tells whether
  // the game typed a name of its own, without which the hall needs one with the first post.
  async function offer(bytes, named) {
    if (!(await hall)) return;
    const button = element('post-hall');
    if (!button) return;
    const name = element('post-name');
    button.hidden = false;
    if (!named) {
      element('post-name-line').hidden = false;
      show('The game typed no name: give one for the hall.');
    }
    button.addEventListener('click', () =>
      post(bytes, element('post-name-line').hidden ? undefined : name.value));
    name.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') button.click();
    });
  }

  return { offer };
})();
