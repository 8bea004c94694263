#!/usr/bin/env python3
"""The hall's reads and posts as its table grows, on SQLite and on PostgreSQL: distinct real tapes
of short games at every choice posted through the API and verified by the hall (8 posters: the
posts on an empty table), then their rows copied to reach each size of ZALKE_HALL_BENCH_SIZES
(10000 unless told, e.g. 10000,100000,1000000), and at each size, with 32 readers at once, the
first page, a deep page by its cursor, a filtered page, one entry with its rank and a tape file,
each with its rate, median and p99, and posts of new real tapes at 8 posters."""
import concurrent.futures
import hashlib
import http.client
import json
import multiprocessing
import os
import random
import sqlite3
import statistics
import tempfile
import time

import zalke_test
from zalke_test.hall import Hall, HallProcess, Postgres, Tapes, aimed_script

SIZES_VARIABLE = "ZALKE_HALL_BENCH_SIZES"
DEFAULT_SIZES = "10000"
REAL_GAMES = 400       # posted and verified through the API: the rows every copy comes from
READERS = 32
POSTERS = 8
POSTS_PER_SIZE = 96    # new real tapes posted at each size
READ_SECONDS = 3.0     # each request's load at each size
SAMPLES = 1000         # entries whose ranks and tapes the readers ask for, drawn at each size
DEEP_PAGES = 50        # cursors near the middle of the list
PAGE = 50
WALK_PAGE = 100        # the pages of the walk to the middle, the largest the hall gives
COPY_BATCH = 50_000    # rows a copying transaction inserts
HALL_OPTIONS = ("--rate", "1000000", "--connections", "256", "--connections-per-address", "256")
ENTRY_COLUMNS = "name, score, level, lives, duration, difficulty, date, version"


def record_all(sim, root, first, n):
    """n distinct short games, spread over the choices (1 to 3 each) and their lengths."""
    def one(i):
        start = f"2026-{1 + i // 40000 % 12:02d}-{1 + i // 1440 % 28:02d} {i // 60 % 24:02d}:{i % 60:02d}:00"
        script = aimed_script(1000 + 250 * (i % 11), start=start, duration=1 + i % 3, difficulty=1 + i // 3 % 3)
        return Tapes(sim, os.path.join(root, "tapes", str(i))).record(script)
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
        tapes = list(pool.map(one, range(first, first + n)))
    if len({hashlib.sha256(t).digest() for t in tapes}) != n:
        raise SystemExit("the recorded tapes are not all different")
    return tapes


def percentile(sorted_values, p):
    return sorted_values[min(len(sorted_values) - 1, len(sorted_values) * p // 100)]


def post_all(hall, tapes):
    """The tapes posted by POSTERS at once; their latencies, sorted."""
    def timed(tape):
        start = time.perf_counter()
        status, _, answer = hall.post(tape, "Bench")
        if status != 201:
            raise SystemExit(f"a post was answered {status}: {answer}")
        return time.perf_counter() - start
    with concurrent.futures.ThreadPoolExecutor(POSTERS) as pool:
        return sorted(pool.map(timed, tapes))


def read_for(job):
    """One reader: requests of the paths on one kept-alive connection for the seconds given; the
    latency of each."""
    port, paths, seconds, seed = job
    rng = random.Random(seed)
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    out = []
    end = time.perf_counter() + seconds
    while (start := time.perf_counter()) < end:
        connection.request("GET", rng.choice(paths))
        response = connection.getresponse()
        response.read()
        if response.status != 200:
            raise SystemExit(f"a read was answered {response.status}")
        out.append(time.perf_counter() - start)
    connection.close()
    return out


def read_load(readers, port, paths):
    """READERS readers at once on the paths; requests a second, median and p99 in ms."""
    jobs = [(port, paths, READ_SECONDS, i) for i in range(READERS)]
    start = time.perf_counter()
    latencies = sorted(x for one in readers.map(read_for, jobs) for x in one)
    wall = time.perf_counter() - start
    return len(latencies) / wall, statistics.median(latencies) * 1000, percentile(latencies, 99) * 1000


class SqliteTable:
    """The hall's own SQLite file, copied into beside the running hall (WAL: its reads go on)."""
    name = "SQLite"

    def __init__(self, data_dir):
        self.data_dir = data_dir
        self.db = sqlite3.connect(os.path.join(data_dir, "hall.sqlite"), timeout=60)

    def count(self):
        return self.db.execute("SELECT count(*) FROM games WHERE hidden = 0").fetchone()[0]

    def copy_to(self, size, real):
        """Copies of the real rows under new ids, each id's tape file a link to its original's."""
        originals = self.db.execute(f"SELECT id, {ENTRY_COLUMNS} FROM games WHERE seq <= ?", (real,)).fetchall()
        have = self.count()
        tapes = os.path.join(self.data_dir, "tapes")
        while have < size:
            batch = []
            for k in range(have, min(size, have + COPY_BATCH)):
                row = originals[k % len(originals)]
                new = hashlib.sha256(f"{row[0]} copy {k}".encode()).hexdigest()
                os.link(os.path.join(tapes, row[0] + ".ztape"), os.path.join(tapes, new + ".ztape"))
                batch.append((new,) + tuple(row[1:]))
            self.db.executemany(f"INSERT INTO games (id, {ENTRY_COLUMNS}, posted) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0)",
                                batch)
            self.db.commit()
            have += len(batch)

    def rows(self, sql):
        return self.db.execute(sql.replace("NOT hidden", "hidden = 0")).fetchall()

    def close(self):
        self.db.close()


class PostgresTable:
    """The hall's PostgreSQL table, copied into by the server itself, each copy's tape its
    original's with the copy's number appended, so that the id stays the tape's hash."""
    name = "PostgreSQL"

    def __init__(self, pg):
        self.pg = pg

    def count(self):
        return int(self.pg.query("SELECT count(*) FROM games WHERE NOT hidden")[0][0])

    def copy_to(self, size, real):
        have = self.count()
        while have < size:
            n = min(size, have + COPY_BATCH) - have
            self.pg.query(
                f"INSERT INTO games (id, {ENTRY_COLUMNS}, tape)"
                f" SELECT encode(sha256(t), 'hex'), {ENTRY_COLUMNS}, t FROM"
                f" (SELECT g.*, g.tape || int8send(k::bigint) AS t FROM generate_series({have}, {have + n - 1}) k"
                f"  JOIN games g ON g.seq = 1 + k % {real}) c")
            have += n
        self.pg.query("VACUUM ANALYZE games, game_tally, score_tally")

    def rows(self, sql):
        return [tuple(r) for r in self.pg.query(sql)]

    def close(self):
        pass


def deep_cursors(hall, n, rng):
    """Cursors the hall gives near the middle of its list, reached page by page as a client would."""
    low, high = n // 2 - n // 10, n // 2 + n // 10
    found, after, seen = [], "", 0
    connection = http.client.HTTPConnection("127.0.0.1", hall.port, timeout=60)
    while seen < high:
        connection.request("GET", f"/api/games?limit={WALK_PAGE}{after}")
        response = connection.getresponse()
        page = json.loads(response.read())
        if response.status != 200 or "next" not in page:
            raise SystemExit(f"the walk to the middle stopped at {seen}: {response.status}")
        seen += len(page["games"])
        after = "&after=" + page["next"]
        if seen >= low:
            found.append(page["next"])
    connection.close()
    return rng.sample(found, min(DEEP_PAGES, len(found)))


def read_paths(table, hall, rng):
    """Each request's paths at the table's size, drawn from its rows."""
    n = table.count()
    ids = [r[0] for r in table.rows(f"SELECT id FROM games WHERE NOT hidden ORDER BY random() LIMIT {SAMPLES}")]
    deep = [f"/api/games?limit={PAGE}&after={c}" for c in deep_cursors(hall, n, rng)]
    choices = [f"/api/games?limit={PAGE}&duration={d}&difficulty={f}" for d in (1, 2, 3) for f in (1, 2, 3)]
    return {"first page": [f"/api/games?limit={PAGE}"], "deep page": deep, "filter": choices,
            "one entry's rank": ["/api/games/" + i for i in ids], "a tape file": [f"/tapes/{i}.ztape" for i in ids]}


def measure(table, hall, readers, sim, root, sizes, tapes_made):
    """The storage's rows: (size, request, rate, median, p99)."""
    rng = random.Random(1)
    out = []
    real = record_all(sim, root, tapes_made, REAL_GAMES)
    tapes_made += REAL_GAMES
    posted = post_all(hall, real)
    out.append((0, f"posts at {POSTERS} posters", None, statistics.median(posted) * 1000,
                percentile(posted, 99) * 1000))
    for size in [REAL_GAMES] + sizes:
        started = time.perf_counter()
        table.copy_to(size, REAL_GAMES)
        filled = time.perf_counter() - started
        size = table.count()
        print(f"  {table.name}: {size} entries ({filled:.0f} s to copy)", flush=True)
        for request, paths in read_paths(table, hall, rng).items():
            out.append((size, request) + read_load(readers, hall.port, paths))
        new = record_all(sim, root, tapes_made, POSTS_PER_SIZE)
        tapes_made += POSTS_PER_SIZE
        posted = post_all(hall, new)
        out.append((size, f"posts at {POSTERS} posters", None, statistics.median(posted) * 1000,
                    percentile(posted, 99) * 1000))
    return out, tapes_made


def show(name, rows):
    print(f"hall at scale, {name}: {READERS} readers for {READ_SECONDS:.0f} s a request, {os.cpu_count()} cores"
          f" (requests a second · median · p99)")
    for size, request, rate, median, p99 in rows:
        at = "empty" if size == 0 else f"{size:>7}"
        rate_text = f"{rate:8.0f} req/s" if rate is not None else " " * 14
        print(f"  {at:>7}  {request:<18} {rate_text}  {median:7.2f} ms  p99 {p99:7.2f} ms")


def main(args):
    hall_program, sim = args.hall, args.sim
    sizes = [int(s) for s in os.environ.get(SIZES_VARIABLE, DEFAULT_SIZES).split(",") if s]
    readers = multiprocessing.get_context("fork").Pool(READERS)
    with tempfile.TemporaryDirectory(prefix="zalke-hall-scale-") as root:
        os.chmod(root, 0o755)  # the PostgreSQL server's own user passes through to its directory
        site = os.path.join(root, "site")
        os.makedirs(site)
        with open(os.path.join(site, "index.html"), "w") as f:
            f.write("the site's page\n")

        args.sanitized = False
        made = 0
        hall = Hall(args, os.path.join(root, "sqlite"), site, *HALL_OPTIONS)
        table = SqliteTable(hall.data_dir)
        try:
            rows, made = measure(table, hall, readers, sim, root, sizes, made)
        finally:
            table.close()
            hall.stop()
        show("SQLite", rows)
        pg = Postgres(os.path.join(root, "pg")).ensure()
        try:
            hall = HallProcess(hall_program, sim, pg.url, os.path.join(root, "pg-hall"), site,
                               os.path.join(root, "pg-hall.log"), *HALL_OPTIONS)
            try:
                rows, made = measure(PostgresTable(pg), hall, readers, sim, root, sizes, made)
            finally:
                hall.stop()
        finally:
            pg.stop()
        show("PostgreSQL", rows)
    readers.close()


if __name__ == "__main__":
    zalke_test.main("HALL SIM", main)
