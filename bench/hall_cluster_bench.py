#!/usr/bin/env python3
"""Halls on one PostgreSQL server under load: real tapes of whole 24-level games posted by many
clients at once to 1, 2 and 3 halls on loopback, each hall with the same few workers (as if each
were a machine of that many cores), for a bounded count and time. Tapes verified per second,
post latency (median, p99), and what the database held afterwards."""
import concurrent.futures
import hashlib
import http.client
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import zalke_test
from zalke_test.hall import HallProcess, Postgres

here = os.path.dirname(os.path.abspath(__file__))

WORKERS_PER_HALL = 3
CLIENTS = 32
TAPES = 360          # per run: each run posts the same tapes to an empty table
RUN_LIMIT_S = 60     # a run stops here if its tapes are not all posted by then
LONG_GAME_MS = 900_000  # generators/gen_play_script.py's aimed game plays all 24 levels by then
START_EPOCH = 1767268800  # the start that script aims for, 2026-01-01 12:00:00 UTC
HALL_OPTIONS = ("--workers", str(WORKERS_PER_HALL), "--rate", "100000", "--connections", "128",
                "--connections-per-address", "128")


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def record(sim, root, i):
    """The aimed whole game, started 2^16 s later than the one before: the enemies draw from the
    clock's low 16 bits, so the game plays alike and only the tape's start differs."""
    work = os.path.join(root, f"tape{i}")
    os.makedirs(work)
    script = os.path.join(work, "game.txt")
    subprocess.run([sys.executable, os.path.join(here, "..", "generators", "gen_play_script.py"), "--end-ms",
                    str(LONG_GAME_MS), script], check=True)
    start = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(START_EPOCH + (i << 16)))
    with open(script) as f:
        text = f.read()
    with open(script, "w") as f:
        f.write(f"start {start}\n" + text)
    subprocess.run([sim, "--record", "game.ztape", "game.txt"], cwd=work, capture_output=True)
    with open(os.path.join(work, "game.ztape"), "rb") as f:
        return f.read()


def run(args, pg, root, tapes, halls_in_use):
    pg.query("DROP TABLE IF EXISTS games, hall_schema")
    halls = [HallProcess(args.hall, args.sim, pg.url, os.path.join(root, f"hall{i}"), args.site,
                         os.path.join(root, f"hall{i}.log"), *HALL_OPTIONS) for i in range(halls_in_use)]
    left = list(reversed(tapes))
    lock = threading.Lock()
    latencies, statuses = [], {}
    deadline = time.monotonic() + RUN_LIMIT_S

    def client(n):
        for k in range(len(tapes)):
            with lock:
                if not left or time.monotonic() > deadline:
                    return
                tape = left.pop()
            start = time.perf_counter()
            try:
                status = halls[(n + k) % halls_in_use].post(tape, "Bench")[0]
            except (OSError, http.client.HTTPException):
                status = None
            with lock:
                latencies.append(time.perf_counter() - start)
                statuses[status] = statuses.get(status, 0) + 1

    cpu_before = children_cpu()
    try:
        start = time.perf_counter()
        with concurrent.futures.ThreadPoolExecutor(CLIENTS) as pool:
            list(pool.map(client, range(CLIENTS)))
        wall = time.perf_counter() - start
    finally:
        for h in halls:
            h.stop()
    # The halls, once waited for, count with the workers they waited for.
    cpu = children_cpu() - cpu_before
    latencies.sort()
    rows, table_bytes, tape_bytes = pg.query(
        "SELECT count(*), pg_total_relation_size('games'), coalesce(sum(length(tape)), 0) FROM games")[0]
    return {"verified": statuses.get(201, 0), "statuses": statuses, "wall": wall,
            "median": statistics.median(latencies), "p99": latencies[min(len(latencies) - 1, len(latencies) * 99 // 100)],
            "cpu": cpu, "rows": int(rows), "table_bytes": int(table_bytes), "tape_bytes": int(tape_bytes)}


def main(args):
    with tempfile.TemporaryDirectory(prefix="zalke-cluster-bench-") as root:
        os.chmod(root, 0o755)  # the server's own user passes through to its directory
        args.site = os.path.join(root, "site")
        os.makedirs(args.site)
        with open(os.path.join(args.site, "index.html"), "w") as f:
            f.write("the site's page\n")
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
            tapes = list(pool.map(lambda i: record(args.sim, root, i), range(TAPES)))
        if len({hashlib.sha256(t).digest() for t in tapes}) != TAPES:
            raise SystemExit("the recorded tapes are not all different")
        pg = Postgres(os.path.join(root, "pg")).ensure()
        try:
            print(f"hall cluster: {TAPES} tapes of whole 24-level games ({sum(map(len, tapes)) // TAPES} bytes each), "
                  f"{CLIENTS} clients, {WORKERS_PER_HALL} workers a hall, one PostgreSQL, {os.cpu_count()} cores, "
                  f"load average {os.getloadavg()[0]:.1f}")
            for n in (1, 2, 3):
                r = run(args, pg, root, tapes, n)
                others = {k: v for k, v in r["statuses"].items() if k != 201}
                print(f"  {n} hall{'s' if n > 1 else ' '}: {r['verified'] / r['wall']:6.1f} tapes verified per second; "
                      f"post latency median {r['median'] * 1000:6.1f} ms, p99 {r['p99'] * 1000:6.1f} ms; "
                      f"{r['verified']} answered 201 in {r['wall']:.1f} s" + (f", others {others}" if others else ""))
                print(f"           the halls and their workers used {r['cpu']:.1f} CPU s, "
                      f"{r['cpu'] * 1000 / max(1, r['verified']):.0f} ms a tape")
                print(f"           the database held {r['rows']} entries, {r['tape_bytes'] // 1024} KiB of tapes, "
                      f"the table {r['table_bytes'] // 1024} KiB with its indexes")
        finally:
            pg.stop()


if __name__ == "__main__":
    zalke_test.main("HALL SIM", main)
