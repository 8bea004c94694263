// The service worker of ORB of ZALKE: keeps the page's files, so that after one visit the game
// loads and plays with no network at all.
//
// The build writes its own version into the cache's name (a hash of the files it made). A new
// build's worker fills its cache, takes over at once and deletes the caches of the builds
// before it, so the next load is the new build, whole.
const cachePrefix = 'zalke-';
const cacheName = `${cachePrefix}@ZALKE_SITE_VERSION@`;
const siteFiles = [@ZALKE_SITE_FILES@];
const pageFile = 'index.html';

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(cacheName);
    // Past the browser's own HTTP cache, which may still hold the previous build's files.
    await cache.addAll(siteFiles.map((file) => new Request(file, { cache: 'reload' })));
    await self.skipWaiting();
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name.startsWith(cachePrefix) && name !== cacheName) await caches.delete(name);
    }
    await self.clients.claim();
  })());
});

// The page, whatever its query (a replay's address), and the site's files come from the cache;
// anything else, a replay's tape among them, from the network.
self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  if (url.origin !== self.location.origin) return;
  const scope = new URL(self.registration.scope).pathname;
  const isPage = request.mode === 'navigate' &&
    (url.pathname === scope || url.pathname === scope + pageFile);
  event.respondWith((async () => {
    const cache = await caches.open(cacheName);
    const kept = await cache.match(isPage ? pageFile : request);
    return kept || fetch(request);
  })());
});
