#!/usr/bin/env python3
"""Three zalke-hall processes on one real PostgreSQL server that the test starts as an ordinary
user: 200 posts spread across them, duplicates at two halls at once, one table ranked alike by
every hall, its lists' pages and ranks the table's, a read held by a lock past the statement
timeout; then a hall killed mid-post, the server restarted mid-load, the server gone for 10 s,
a full verification queue, and a duplicate at two halls at the same moment. After each, every post
answered 201 is in the table exactly once, and every row's tape is there and is its id's."""
import collections
import concurrent.futures
import hashlib
import http.client
import itertools
import json
import os
import signal
import subprocess
import tempfile
import threading
import time

import zalke_test
import zalke_test.hall
from zalke_test.hall import (REQUEST_TIMEOUT_S, HallProcess, Postgres, aimed_script, check, check_keyed, check_status,
                             held_worker, old_hall_rows, old_hall_score, release, verified_line)
from zalke_test.hall_lists import bad_cursors, chosen_tapes, far_rows, lists_by_key
from zalke_test.outcomes import Failure

HALLS = 3
POSTERS = 12
RETRY_PAUSE_S = 0.1  # a poster's pause before it sends a refused tape again
LOAD_TAPES = 400  # more than a load gets through before the test stops it
RECOVERY_TIMEOUT_S = 60
OUTAGE_S = 10  # the fault's own length, not a wait for a state
OPEN = ("--rate", "100000", "--connections", "128", "--connections-per-address", "64")


class Hall(HallProcess):
    def all_games(self):
        out, after = [], ""
        while True:
            status, _, body = self.request("GET", "/api/games?limit=100" + after)
            check_status(status, 200, "the list")
            page = json.loads(body)
            out += page["games"]
            if "next" not in page:
                return out
            after = "&after=" + page["next"]


class Cluster:
    def __init__(self, args, scratch, site, pg):
        self.args, self.scratch, self.site, self.pg = args, scratch, site, pg
        self.halls = [None] * HALLS
        self.count = itertools.count(1)

    def start_hall(self, i, *options):
        extra = (("--worker-memory", "0") if self.args.sanitized else ()) + OPEN + options
        data = os.path.join(self.scratch, f"hall{i}-{next(self.count)}")
        self.halls[i] = Hall(self.args.hall, self.args.sim, self.pg.url, data, self.site, data + ".log", *extra)
        return self.halls[i]

    def start_all(self):
        """Every hall at once on the database, so that their migrations meet."""
        with concurrent.futures.ThreadPoolExecutor(HALLS) as pool:
            list(pool.map(self.start_hall, range(HALLS)))

    def stop(self):
        for h in self.halls:
            if h is not None:
                h.stop()


class Tapes:
    """Distinct recordings from zalke-sim, made in parallel: each game starts at its own minute."""

    def __init__(self, args, scratch):
        self.args, self.root, self.made = args, os.path.join(scratch, "tapes"), 0

    def make(self, n):
        first, self.made = self.made, self.made + n

        def one(i):
            start = f"2026-{1 + i // 40000 % 12:02d}-{1 + i // 1440 % 28:02d} {i // 60 % 24:02d}:{i % 60:02d}:00"
            return zalke_test.hall.Tapes(self.args.sim, os.path.join(self.root, str(i))).record(
                aimed_script(3000 + 250 * (i % 7), start=start))

        with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
            tapes = list(pool.map(one, range(first, first + n)))
        check(len({hashlib.sha256(t).digest() for t in tapes}) == n, f"{n} different tapes")
        return tapes


def tape_id(tape):
    return hashlib.sha256(tape).hexdigest()


class Load:
    """Posters sending tapes round the halls until the tapes run out or the test stops them, keeping
    every answer. A tape refused with 503, or whose post found no hall (a killed one: None), goes
    back in the line for another hall after a pause."""

    def __init__(self, cluster, tapes, posters=POSTERS):
        self.cluster = cluster
        self.left = collections.deque(tapes)
        self.answers = {}  # the tape's id: [status, ...]
        self.lock = threading.Lock()
        self.progress = threading.Condition(self.lock)
        self.acknowledged = 0
        self.stopping = False
        self.threads = [threading.Thread(target=self.poster, args=(i,)) for i in range(posters)]

    def poster(self, n):
        for k in itertools.count():
            with self.lock:
                if self.stopping or not self.left:
                    return
                tape = self.left.popleft()
            hall = self.cluster.halls[(n + k) % HALLS]
            try:
                status, headers, _ = hall.post(tape, "Load")
                if status == 503 and int(headers.get("Retry-After", 0)) <= 0:
                    status = "503 without Retry-After"
            except (OSError, http.client.HTTPException):
                status = None
            with self.lock:
                self.answers.setdefault(tape_id(tape), []).append(status)
                self.acknowledged += status == 201
                if status in (503, None):
                    self.left.append(tape)
                self.progress.notify_all()
            if status in (503, None):
                time.sleep(RETRY_PAUSE_S)

    def start(self):
        for t in self.threads:
            t.start()
        return self

    def wait_for(self, more, what):
        """Until more posts than now have been answered 201."""
        with self.lock:
            wanted = self.acknowledged + more
            self.progress.wait_for(lambda: self.acknowledged >= wanted, RECOVERY_TIMEOUT_S)
            check(self.acknowledged >= wanted, f"{self.acknowledged} posts answered 201 {what}")

    def stop(self):
        with self.lock:
            self.stopping = True
        for t in self.threads:
            t.join()
        return self.answers

    def ids_answered(self, wanted):
        return {gid for gid, statuses in self.answers.items() if wanted in statuses}


def await_halls(cluster):
    """Polls every hall until it serves the table again."""
    deadline = time.monotonic() + RECOVERY_TIMEOUT_S
    for h in cluster.halls:
        while True:
            try:
                if h.request("GET", "/api/games?limit=1")[0] == 200:
                    break
            except (OSError, http.client.HTTPException):
                pass
            if time.monotonic() > deadline:
                raise Failure(f"hall on port {h.port} does not serve the table again")
            time.sleep(0.1)


def table(pg):
    return {row[0]: int(row[1]) for row in pg.query("SELECT id, count(*) FROM games GROUP BY id")}


def nothing_torn(pg, acknowledged, what):
    """Every post answered 201 in the table once, each row's tape present and its id's."""
    rows = table(pg)
    check(acknowledged <= set(rows), f"{what}: all {len(acknowledged)} games answered 201 are in the table")
    check(all(n == 1 for n in rows.values()), f"{what}: each exactly once")
    torn = pg.query("SELECT count(*) FROM games WHERE tape IS NULL OR length(tape) = 0"
                    " OR encode(sha256(tape), 'hex') <> id")
    check(torn == [["0"]], f"{what}: no entry without its whole tape, no tape without its entry")
    return rows


def same_everywhere(cluster, what):
    """Every hall lists the same games with the same ranks, best first."""
    lists = [h.all_games() for h in cluster.halls]
    check(all(one == lists[0] for one in lists), f"{what}: every hall lists the same {len(lists[0])} games alike")
    scores = [g["score"] for g in lists[0]]
    check(scores == sorted(scores, reverse=True) and [g["rank"] for g in lists[0]] == list(range(1, len(scores) + 1)),
          f"{what}: best first, ranked 1 to {len(scores)}")
    return lists[0]


def post_the_rest(cluster, load, tapes, what):
    """Once the cluster is whole again, the tapes whose posts the fault cut off are posted again and
    taken; then every tape tried is in the table."""
    cut_off = [t for t in tapes if tape_id(t) in load.answers and tape_id(t) not in load.ids_answered(201)]
    with concurrent.futures.ThreadPoolExecutor(POSTERS) as pool:
        statuses = list(pool.map(lambda it: cluster.halls[it[0] % HALLS].post(it[1], "Load")[0], enumerate(cut_off)))
    check(set(statuses) <= {200, 201}, f"{what}: the {len(cut_off)} tapes cut off, posted again, are taken")
    rows = nothing_torn(cluster.pg, set(load.answers), f"{what}, posted again")
    check(set(load.answers) <= set(rows), f"{what}: every tape the load tried is in the table")


def at_once_on_two(cluster, tape):
    """The tape posted to halls 0 and 1 at the same moment; both answers."""
    together = threading.Barrier(2)

    def post(h):
        together.wait()
        return h.post(tape, "Twice")

    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        return list(pool.map(post, cluster.halls[:2]))


# --- the tests ----------------------------------------------------------------------------------

def three_halls(cluster, tapes):
    """200 posts across three halls: 160 tapes once, 20 tapes at two halls at once."""
    once, twice = tapes.make(160), tapes.make(20)
    with concurrent.futures.ThreadPoolExecutor(POSTERS) as pool:
        singles = pool.map(lambda it: cluster.halls[it[0] % HALLS].post(it[1], "Crowd")[0], enumerate(once))
        doubles = pool.map(lambda t: [a[0] for a in at_once_on_two(cluster, t)], twice)
        singles, doubles = list(singles), list(doubles)
    check(singles == [201] * len(once), f"160 tapes posted once: all 201 ({sorted(set(singles))})")
    check(all(sorted(d) == [200, 201] for d in doubles), f"20 tapes at two halls at once: one 201, one 200 each")
    listed = same_everywhere(cluster, "three halls")
    wanted = {tape_id(t) for t in once + twice}
    check({g["id"] for g in listed} == wanted and len(listed) == 180, "exactly the 180 unique tapes")
    nothing_torn(cluster.pg, wanted, "three halls")
    for g in listed[:3]:
        for h in cluster.halls:
            status, _, one = h.request("GET", "/api/games/" + g["id"])
            check(status == 200 and json.loads(one)["rank"] == g["rank"], f"hall {h.port} ranks {g['id'][:8]} alike")


def lists(cluster, scratch):
    """Games at several choices with runs of equal scores beside the 180, and rows written far on
    in the order of posting: each hall's lists and ranks are the table's (see hall_lists)."""
    record = zalke_test.hall.Tapes(cluster.args.sim, os.path.join(scratch, "chosen")).record
    for i, tape in enumerate(chosen_tapes(record)):
        status, _, _ = cluster.halls[i % HALLS].post(tape, "Chooser")
        check_status(status, 201, "a game at its choices")
    def shown():
        return [(r[0], *map(int, r[1:])) for r in
                cluster.pg.query("SELECT id, score, seq, duration, difficulty FROM games WHERE NOT hidden")]
    # Their tapes are their seqs' bytes, so that each id is its tape's; later posts go past them.
    far = ", ".join(f"({seq}, '{hashlib.sha256(seq.to_bytes(8, 'big')).hexdigest()}', {score}, {duration},"
                    f" {difficulty}, int8send({seq}::bigint))" for seq, _, score, duration, difficulty in far_rows(shown()))
    cluster.pg.query("INSERT INTO games (seq, id, name, score, level, lives, duration, difficulty, date, version, tape)"
                     " OVERRIDING SYSTEM VALUE SELECT seq, id, 'Far', score, 1, 0, duration, difficulty, '2026-03-01',"
                     f" 'zalke', tape FROM (VALUES {far}) AS far (seq, id, score, duration, difficulty, tape)")
    cluster.pg.query("SELECT setval(pg_get_serial_sequence('games', 'seq'), (SELECT max(seq) FROM games))")
    rows = shown()
    for h in cluster.halls[:2]:
        lists_by_key(h, rows, f"PostgreSQL, hall {h.port}")
    bad_cursors(cluster.halls[0], "PostgreSQL")


def stalled(cluster):
    """A read the table's lock holds past the statement timeout is answered 503 with Retry-After,
    and served once the lock is let go."""
    pg = cluster.pg
    holder = subprocess.Popen(pg.as_user + ["psql", "-h", pg.socket, "-p", str(zalke_test.hall.SOCKET_PORT), "-U",
                                            zalke_test.hall.SUPERUSER, "-d", zalke_test.hall.DATABASE, "-X", "-q"],
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True,
                              cwd="/")
    try:
        holder.stdin.write("BEGIN; LOCK TABLE games IN ACCESS EXCLUSIVE MODE;\n")
        holder.stdin.flush()
        deadline = time.monotonic() + RECOVERY_TIMEOUT_S
        while pg.query("SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation"
                       " WHERE c.relname = 'games' AND l.mode = 'AccessExclusiveLock' AND l.granted") != [["1"]]:
            if time.monotonic() > deadline:
                raise Failure("the lock on the table was never granted")
            time.sleep(0.1)
        status, headers, _ = cluster.halls[0].request("GET", "/api/games?limit=1")
        check(status == 503 and int(headers.get("Retry-After", 0)) > 0,
              f"a read held past the statement timeout: 503 with Retry-After ({status})")
    finally:
        holder.stdin.write("ROLLBACK;\n")
        holder.stdin.close()
        holder.wait(RECOVERY_TIMEOUT_S)
    status, _, _ = cluster.halls[0].request("GET", "/api/games?limit=1")
    check_status(status, 200, "the read once the lock is let go")


def hall_killed(cluster, tapes):
    made = tapes.make(LOAD_TAPES)
    load = Load(cluster, made).start()
    load.wait_for(10, "before the kill")
    cluster.halls[0].stop(signal.SIGKILL)
    load.wait_for(10, "by the other halls after the kill")
    answers = load.stop()
    check(any(None in s for s in answers.values()), "posts to the killed hall were cut off")
    check(all(set(s) <= {200, 201, None} for s in answers.values()), "the halls alive answered every post 201 or 200")
    cluster.start_hall(0)
    acknowledged = load.ids_answered(201)
    nothing_torn(cluster.pg, acknowledged, "a hall killed mid-post")
    post_the_rest(cluster, load, made, "a hall killed mid-post")
    same_everywhere(cluster, "a hall killed mid-post")


def server_restarted(cluster, tapes):
    made = tapes.make(LOAD_TAPES)
    load = Load(cluster, made).start()
    load.wait_for(10, "before the restart")
    cluster.pg.stop("immediate")
    cluster.pg.start()
    load.wait_for(10, "after the restart")
    answers = load.stop()
    seen = set(itertools.chain.from_iterable(answers.values()))
    check(seen <= {200, 201, 503}, f"the posts across the restart were answered 201, 200 or 503, never 500: {sorted(map(str, seen))}")
    await_halls(cluster)
    nothing_torn(cluster.pg, load.ids_answered(201), "PostgreSQL restarted mid-load")
    post_the_rest(cluster, load, made, "PostgreSQL restarted mid-load")
    same_everywhere(cluster, "PostgreSQL restarted mid-load")


def server_gone(cluster, tapes):
    before, during = tapes.make(3), tapes.make(HALLS)
    for h, t in zip(cluster.halls, before):
        check_status(h.post(t, "Before")[0], 201, "a post before the outage")
    gone_at = time.monotonic()
    cluster.pg.stop("fast")
    for h, t in zip(cluster.halls, during):
        for what, (status, headers, _) in (("a post", h.request("POST", "/api/games?name=Gone", t,
                                                                        {"Content-Type": "application/octet-stream"})),
                                           ("the list", h.request("GET", "/api/games")),
                                           ("an entry", h.request("GET", "/api/games/" + tape_id(before[0]))),
                                           ("a tape", h.request("GET", f"/tapes/{tape_id(before[0])}.ztape"))):
            check(status == 503 and int(headers.get("Retry-After", 0)) > 0,
                  f"hall {h.port}, the database gone: {what} is answered 503 with Retry-After ({status})")
    time.sleep(max(0.0, OUTAGE_S - (time.monotonic() - gone_at)))
    cluster.pg.start()
    await_halls(cluster)
    for h, t in zip(cluster.halls, during):
        check_status(h.post(t, "After")[0], 201, f"hall {h.port} takes posts again once the database is back")
    nothing_torn(cluster.pg, {tape_id(t) for t in before + during}, "PostgreSQL gone for 10 s")
    same_everywhere(cluster, "PostgreSQL gone for 10 s")


def queue_full(cluster, tapes, scratch):
    """A hall with one worker and no queue, its worker held until the test lets it go: the full queue
    is refused, the other halls take the post."""
    # Its workers and queue from a configuration file; the command line's rate wins over the file's.
    config = os.path.join(scratch, "held.conf")
    with open(config, "w") as f:
        f.write("# the held hall\nworkers=1\n\n  queue 0\nrate = 1\n")
    cluster.halls[0].stop()
    held = cluster.start_hall(0, "--config", config, "--sim", cluster.args.probe)
    first, second = tapes.make(2)
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        waiting = pool.submit(held.post, first, "Held")
        worker = held_worker(held.data_dir)  # the probe holds the one place
        status, headers, answer = held.post(second, "Full")
        check(status == 503 and int(headers.get("Retry-After", 0)) > 0,
              f"a full queue: 503 with Retry-After ({answer['error']})")
        check_status(cluster.halls[1].post(second, "Elsewhere")[0], 201, "another hall takes the post")
        release(worker, verified_line(cluster.args.sim, first, scratch))
        check_status(waiting.result(REQUEST_TIMEOUT_S)[0], 201, "the held post, let go with its replay's line, is taken")
    check_status(held.post(second, "Elsewhere")[0], 200, "the refused post, sent again, finds its entry")
    nothing_torn(cluster.pg, {tape_id(first), tape_id(second)}, "a full verification queue")
    held.stop()
    cluster.start_hall(0)


def duplicates_at_once(cluster, tapes):
    made = tapes.make(10)
    for tape in made:
        answers = at_once_on_two(cluster, tape)
        check(sorted(a[0] for a in answers) == [200, 201] and answers[0][2] == answers[1][2],
              f"{tape_id(tape)[:8]} at two halls at once: one 201, one 200, the same entry")
    rows = nothing_torn(cluster.pg, {tape_id(t) for t in made}, "duplicates at the same moment")
    check(len(rows) == len(same_everywhere(cluster, "duplicates at the same moment")), "and listed once")


# The schema of the halls before entries held their games: version 1.
OLD_SCHEMA = ("CREATE TABLE hall_schema (version integer NOT NULL); INSERT INTO hall_schema VALUES (1);"
              "CREATE TABLE games (seq bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, id text NOT NULL UNIQUE,"
              " name text NOT NULL, score bigint NOT NULL, level integer NOT NULL, lives integer NOT NULL,"
              " duration integer NOT NULL, difficulty integer NOT NULL, date text NOT NULL, version text NOT NULL,"
              " posted timestamptz NOT NULL DEFAULT now(), hidden boolean NOT NULL DEFAULT false,"
              " tape bytea NOT NULL CHECK (encode(sha256(tape), 'hex') = id));"
              "ALTER TABLE games ALTER COLUMN tape SET STORAGE EXTERNAL;"
              "CREATE INDEX games_by_rank ON games (score DESC, seq) WHERE NOT hidden;")
OLD_DATABASE = "old"


def migrated(args, pg, scratch, site):
    """An old hall's database, its entries keyed by their tapes' bytes, opened by three halls at
    once: migrated once, each entry keyed with its game by a replay."""
    pg.run(zalke_test.hall.postgres_bin("createdb"), "-h", pg.socket, "-p", str(zalke_test.hall.SOCKET_PORT),
           "-U", zalke_test.hall.SUPERUSER, OLD_DATABASE)

    def sql(text):
        out = pg.run("psql", "-h", pg.socket, "-p", str(zalke_test.hall.SOCKET_PORT), "-U", zalke_test.hall.SUPERUSER,
                     "-d", OLD_DATABASE, "-X", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-c", text).stdout
        return [line.split("|") for line in out.splitlines() if line]

    sql(OLD_SCHEMA)
    rows = old_hall_rows(zalke_test.hall.Tapes(args.sim, os.path.join(scratch, "old-tapes")))
    for tape, name, hide in rows:
        sql(f"INSERT INTO games (id, name, score, level, lives, duration, difficulty, date, version, hidden, tape)"
            f" VALUES ('{tape_id(tape)}', '{name}', {old_hall_score(name)}, 1, 10, 1, 1, '2026-05-01', 'zalke 1.0.0', {bool(hide)},"
            f" decode('{tape.hex()}', 'hex'))")
    url = pg.url.replace(f"/{zalke_test.hall.DATABASE}?", f"/{OLD_DATABASE}?")
    logs = [os.path.join(scratch, f"old{i}.log") for i in range(HALLS)]
    extra = (("--worker-memory", "0") if args.sanitized else ()) + OPEN
    with concurrent.futures.ThreadPoolExecutor(HALLS) as pool:
        halls = list(pool.map(lambda i: Hall(args.hall, args.sim, url, os.path.join(scratch, f"old{i}"), site, logs[i],
                                             *extra), range(HALLS)))
    try:
        check(sql("SELECT version FROM hall_schema") == [["10"]], "three halls at once migrate the old database once")

        def log():
            text = ""
            for path in logs:
                with open(path) as f:
                    text += f.read()
            return text
        ids = check_keyed(halls[0], rows, log, "PostgreSQL")
        check(all(h.games() == halls[0].games() for h in halls), "every hall lists the keyed table alike")
    finally:
        for h in halls:
            h.stop()
    copies = sorted(r[0] for r in sql("SELECT id FROM copies WHERE encode(sha256(tape), 'hex') = id"))
    check(copies == sorted([ids[2], ids[3]]), "the two copies are kept among the copies with their tapes")
    check(sql("SELECT count(*) FROM games WHERE length(game) = 64") == [["2"]], "the first and the hidden game hold their games")


def main(args):
    with tempfile.TemporaryDirectory(prefix="zalke-pg-") as scratch:
        os.chmod(scratch, 0o755)  # the server's own user passes through to its directory
        site = os.path.join(scratch, "site")
        os.makedirs(site)
        with open(os.path.join(site, "index.html"), "w") as f:
            f.write("the site's page\n")
        pg = Postgres(os.path.join(scratch, "pg")).ensure()
        cluster = Cluster(args, scratch, site, pg)
        try:
            migrated(args, pg, scratch, site)
            cluster.start_all()
            check(pg.query("SELECT version FROM hall_schema") == [["10"]], "three halls at once migrate once")
            tapes = Tapes(args, scratch)
            three_halls(cluster, tapes)
            lists(cluster, scratch)
            stalled(cluster)
            hall_killed(cluster, tapes)
            server_restarted(cluster, tapes)
            server_gone(cluster, tapes)
            queue_full(cluster, tapes, scratch)
            duplicates_at_once(cluster, tapes)
        finally:
            cluster.stop()
            if pg.running():
                pg.stop("immediate")
    print("PostgreSQL hall test passed")


if __name__ == "__main__":
    # PROBE: the sandbox probe, which holds a post for the test.
    # --sanitized: the programs are a sanitizer's build.
    zalke_test.main("--hall HALL --sim SIM --probe PROBE [--sanitized]", main, RuntimeError)
