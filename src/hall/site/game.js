// One game's page: the entry from /api/games/ID filled in as text, never as markup, and its chart
// drawn as SVG by the page.
'use strict';

const svgSpace = 'http://www.w3.org/2000/svg';
const chart = { width: 640, height: 240, margin: 48 };
const yTicks = 4;
const lastLevel = 24;  // a game that played every level counts one more

function element(id) {
  return document.getElementById(id);
}

function svg(name, attributes, text) {
  const e = document.createElementNS(svgSpace, name);
  for (const [key, value] of Object.entries(attributes)) e.setAttribute(key, String(value));
  if (text !== undefined) e.textContent = String(text);
  return e;
}

function fact(list, term, value) {
  const dt = document.createElement('dt');
  dt.textContent = term;
  const dd = document.createElement('dd');
  dd.textContent = String(value);
  list.append(dt, dd);
}

// A point for each level at its score as its play ended, joined by a line; the levels along the
// bottom, the scores up the side from the lowest (0 or below) to the highest.
function drawChart(scores) {
  const { width, height, margin } = chart;
  const top = Math.max(...scores, 1);
  const bottom = Math.min(...scores, 0);
  const x = (i) => margin + (scores.length === 1 ? 0.5 : i / (scores.length - 1)) * (width - 2 * margin);
  const y = (s) => height - margin - ((s - bottom) / (top - bottom)) * (height - 2 * margin);
  const picture = svg('svg', { viewBox: `0 0 ${width} ${height}`, width, height, role: 'img',
    'aria-label': 'the score at the end of each level' });
  picture.append(svg('line', { x1: margin, y1: y(bottom), x2: width - margin, y2: y(bottom), class: 'axis' }));
  picture.append(svg('line', { x1: margin, y1: margin, x2: margin, y2: height - margin, class: 'axis' }));
  for (let t = 0; t <= yTicks; ++t) {
    const s = Math.round(bottom + (t / yTicks) * (top - bottom));
    picture.append(svg('text', { x: margin - 6, y: y(s) + 4, 'text-anchor': 'end', class: 'tick' }, s));
  }
  picture.append(svg('polyline', { points: scores.map((s, i) => `${x(i)},${y(s)}`).join(' '), class: 'scores' }));
  scores.forEach((s, i) => {
    const point = svg('circle', { cx: x(i), cy: y(s), r: 4, class: 'level-point', 'data-level': i + 1,
      'data-score': s });
    point.append(svg('title', {}, `level ${i + 1}: ${s}`));
    picture.append(point);
    picture.append(svg('text', { x: x(i), y: height - margin + 16, 'text-anchor': 'middle', class: 'tick' }, i + 1));
  });
  element('chart').append(picture);
}

function watchLinks(game) {
  const line = element('watch');
  const from = (level) => {
    const a = document.createElement('a');
    a.href = 'index.html?' + new URLSearchParams(level > 1 ? { replay: game.tape, 'from-level': level }
      : { replay: game.tape });
    a.textContent = level > 1 ? String(level) : 'from the start';
    a.className = 'watch-from';
    a.dataset.level = level;
    return a;
  };
  line.append(from(1));
  const levels = Math.min(game.level, lastLevel);
  if (levels > 1) {
    line.append(document.createTextNode(' · from level '));
    for (let level = 2; level <= levels; ++level) line.append(from(level), document.createTextNode(' '));
  }
}

async function load() {
  const id = new URLSearchParams(location.search).get('id') || '';
  const status = element('status');
  try {
    if (!/^[0-9a-f]{64}$/.test(id)) throw new Error('this page names no game (game.html?id=ID)');
    const answer = await fetch('/api/games/' + id);
    const game = await answer.json();
    if (!answer.ok) throw new Error(game.error || answer.statusText);
    element('title').textContent = `${game.name}: ${game.score}`;
    document.title = `ORB of ZALKE — ${game.name}: ${game.score}`;
    const facts = element('facts');
    for (const [term, value] of [['Rank', game.rank], ['Name', game.name], ['Score', game.score],
      ['Level', game.level], ['Lives', game.lives], ['Duration', game.duration],
      ['Difficulty', game.difficulty], ['Date', game.date], ['Version', game.version]]) fact(facts, term, value);
    element('seal').hidden = game.live !== true;
    const screen = element('screen');
    screen.addEventListener('error', () => {
      screen.hidden = true;
      element('no-screen').hidden = false;
    });
    screen.addEventListener('load', () => { document.body.dataset.screen = 'shown'; });
    screen.src = game.screen;
    if (Array.isArray(game.level_scores) && game.level_scores.length > 0) drawChart(game.level_scores);
    else element('no-chart').hidden = false;
    watchLinks(game);
    element('game').hidden = false;
  } catch (error) {
    status.textContent = 'This game cannot be shown: ' + error.message;
  }
  document.body.dataset.loaded = 'yes';
}

load();
