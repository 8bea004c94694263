// The hall of fame's page: the list of games from /api/games, filled in as text, never as markup.
'use strict';

const pageSize = 50;
// Where the next page starts, as the hall gave it with the last one.
let next = null;

function cell(row, text, className) {
  const td = document.createElement('td');
  td.textContent = String(text);
  if (className) td.className = className;
  row.appendChild(td);
  return td;
}

function addGame(body, game) {
  const row = document.createElement('tr');
  row.dataset.id = game.id;
  // The game the page has just posted, which it links to as hall.html#ID.
  if (location.hash === '#' + game.id) row.className = 'posted';
  cell(row, game.rank);
  cell(row, game.name, 'name');
  cell(row, game.score);
  cell(row, game.level);
  cell(row, game.date);
  cell(row, game.duration);
  cell(row, game.difficulty);
  const seal = cell(row, game.live ? 'played live' : '', 'seal');
  if (game.live) seal.title = 'sent to the hall as it was played, from the hall\'s start, at the pace of real time';
  const watch = document.createElement('a');
  watch.textContent = 'Watch';
  watch.href = 'index.html?replay=' + game.tape;
  cell(row, '').appendChild(watch);
  // The final screen, linked to the game's page; a game posted before the hall kept pictures
  // shows the link alone.
  const page = document.createElement('a');
  page.href = 'game.html?id=' + game.id;
  const thumbnail = document.createElement('img');
  thumbnail.alt = 'Game';
  thumbnail.loading = 'lazy';
  thumbnail.addEventListener('error', () => { page.textContent = 'Game'; });
  thumbnail.src = game.screen;
  page.appendChild(thumbnail);
  cell(row, '', 'screen').appendChild(page);
  body.appendChild(row);
}

function choice(id) {
  return document.getElementById(id).value;
}

async function load(more) {
  const body = document.querySelector('#games tbody');
  const status = document.getElementById('status');
  if (!more) {
    next = null;
    body.replaceChildren();
  }
  const query = new URLSearchParams({ limit: pageSize });
  for (const id of ['duration', 'difficulty']) if (choice(id)) query.set(id, choice(id));
  if (document.getElementById('live').checked) query.set('live', '1');
  if (next) query.set('after', next);
  try {
    const answer = await fetch('/api/games?' + query);
    const list = await answer.json();
    if (!answer.ok) throw new Error(list.error || answer.statusText);
    for (const game of list.games) addGame(body, game);
    next = list.next || null;
    document.getElementById('more').hidden = !next;
    status.textContent = body.children.length === 0 ? 'No games yet.' : '';
  } catch (error) {
    status.textContent = 'The hall cannot be read: ' + error.message;
  }
  document.body.dataset.loaded = 'yes';
}

function fillChoices(id) {
  const select = document.getElementById(id);
  const all = document.createElement('option');
  all.value = '';
  all.textContent = 'all';
  select.appendChild(all);
  for (let n = 1; n <= 9; ++n) {
    const o = document.createElement('option');
    o.value = o.textContent = String(n);
    select.appendChild(o);
  }
  select.addEventListener('change', () => load(false));
}

fillChoices('duration');
fillChoices('difficulty');
document.getElementById('live').addEventListener('change', () => load(false));
document.getElementById('more').addEventListener('click', () => load(true));
load(false);

// The games played live now, each with a link that watches it a few seconds behind its player.
const liveRefreshMs = 5000;

async function loadLive() {
  const body = document.querySelector('#live-games tbody');
  const status = document.getElementById('live-status');
  try {
    const answer = await fetch('/api/live');
    const list = await answer.json();
    if (!answer.ok) throw new Error(list.error || answer.statusText);
    body.replaceChildren();
    for (const game of list.games) {
      const row = document.createElement('tr');
      row.dataset.id = game.id;
      cell(row, game.name === null ? 'a player' : game.name, 'name');
      cell(row, `${Math.floor(game.seconds / 60)} min ${game.seconds % 60} s`);
      const watch = document.createElement('a');
      watch.textContent = 'Watch live';
      watch.href = 'index.html?live=' + game.id;
      cell(row, '').appendChild(watch);
      body.appendChild(row);
    }
    status.textContent = list.games.length === 0 ? 'No game is being played live now.' : '';
  } catch (error) {
    status.textContent = 'The hall\'s live games cannot be read: ' + error.message;
  }
  document.body.dataset.liveLoaded = 'yes';
}

loadLive();
setInterval(loadLive, liveRefreshMs);
