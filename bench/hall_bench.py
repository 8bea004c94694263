#!/usr/bin/env python3
"""The hall of fame's costs: tapes verified per CPU second by zalke-sim --verify (a short game and
all 24 levels), and the latency and CPU of posts to a real zalke-hall on loopback with 8 posters at
once, each post's CPU (the hall's and its workers') beside its tape's bare replay."""
import concurrent.futures
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

import zalke_test
from zalke_test.hall import Attack, Hall, Tapes, aimed_script, make_site, raise_descriptor_limit

here = os.path.dirname(os.path.abspath(__file__))

VERIFY_RUNS = 20
POSTERS = 8
POSTS = 160
POST_ROUNDS = 7  # halls posted the same tapes afresh, for medians of their CPU
LONG_GAME_MS = 900_000  # generators/gen_play_script.py's aimed game plays all 24 levels by then
HONEST_READS = 400
SHARE = 16  # the hall's connections per address
SLOW_BODY = 30_000


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def verified_per_cpu_second(sim, tape, root, *extra):
    with tempfile.TemporaryDirectory(dir=root) as here_:
        path = os.path.join(here_, "game.ztape")
        with open(path, "wb") as f:
            f.write(tape)
        before = children_cpu()
        for _ in range(VERIFY_RUNS):
            result = subprocess.run([sim, "--verify", "game.ztape", *extra], cwd=here_, capture_output=True)
            if result.returncode != 0:
                raise SystemExit(f"zalke-sim --verify ended with {result.returncode}: {result.stdout[-300:]}")
        return VERIFY_RUNS / (children_cpu() - before)


def process_cpu(pid):
    """A live process's CPU seconds, its own and its reaped children's."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return sum(int(t) for t in fields[11:15]) / os.sysconf("SC_CLK_TCK")


def bare_replays_cpu(sim, tapes, root):
    """The CPU seconds of each tape's replay as a worker runs it (its final screen as well), one
    after another."""
    with tempfile.TemporaryDirectory(dir=root) as here_:
        before = children_cpu()
        for tape in tapes:
            with open(os.path.join(here_, "game.ztape"), "wb") as f:
                f.write(tape)
            result = subprocess.run([sim, "--verify", "game.ztape", "--snap-end", "screen.png"], cwd=here_,
                                    capture_output=True)
            if result.returncode != 0:
                raise SystemExit(f"zalke-sim --verify ended with {result.returncode}: {result.stdout[-300:]}")
        return children_cpu() - before


def posts_round(args, data_dir, site, tapes):
    """The tapes posted to a new hall by POSTERS at once: their latencies, the time on the clock and
    the hall's CPU seconds, its workers' with it."""
    hall = Hall(args, data_dir, site, "--rate", "100000")
    try:
        def timed(tape):
            start = time.perf_counter()
            status, _, _ = hall.post(tape, "Bench")
            if status != 201:
                raise SystemExit(f"a post was answered {status}")
            return time.perf_counter() - start
        cpu_before = process_cpu(hall.process.pid)
        start = time.perf_counter()
        with concurrent.futures.ThreadPoolExecutor(POSTERS) as pool:
            latencies = sorted(pool.map(timed, tapes))
        wall = time.perf_counter() - start
        cpu = process_cpu(hall.process.pid) - cpu_before
    finally:
        hall.stop()
    return latencies, wall, cpu


def long_tape(sim, root):
    with tempfile.TemporaryDirectory(dir=root) as here_:
        script = os.path.join(here_, "long.txt")
        subprocess.run([sys.executable, os.path.join(here, "..", "generators", "gen_play_script.py"), "--end-ms",
                        str(LONG_GAME_MS), script], check=True)
        subprocess.run([sim, "--record", "long.ztape", "long.txt"], cwd=here_, capture_output=True)
        with open(os.path.join(here_, "long.ztape"), "rb") as f:
            return f.read()


def main(args):
    hall_program, sim = args.hall, args.sim
    with tempfile.TemporaryDirectory(prefix="zalke-hall-bench-") as root:
        tapes = Tapes(sim, root)
        short = tapes.record(aimed_script(5000))
        print("hall: verification by replay (zalke-sim --verify, each its own process)")
        print(f"  short game (5 s of level 1):  {verified_per_cpu_second(sim, short, root):7.1f} tapes per CPU second")
        long = long_tape(sim, root)
        print(f"  whole game (24 levels):       {verified_per_cpu_second(sim, long, root):7.1f} "
              "tapes per CPU second")
        # What the hall's worker runs: the final screen written as a PNG as well.
        for what, tape in (("short game", short), ("whole game", long)):
            plain = 1 / verified_per_cpu_second(sim, tape, root)
            pictured = 1 / verified_per_cpu_second(sim, tape, root, "--snap-end", "screen.png")
            print(f"  {what} with its final screen:  {(pictured - plain) * 1000:+6.2f} ms CPU a post "
                  f"({plain * 1000:.2f} ms without, {pictured * 1000:.2f} ms with)")

        made = [tapes.record(aimed_script(3000 + 250 * (i % 8), start=f"2026-04-{1 + i % 28:02d} "
                                                    f"{8 + i // 60:02d}:{i % 60:02d}:00")) for i in range(POSTS)]
        site = os.path.join(root, "site")
        make_site(site)

        args.sanitized = False
        rounds = [posts_round(args, os.path.join(root, f"data-{r}"), site, made) for r in range(POST_ROUNDS)]
        bare = statistics.median(bare_replays_cpu(sim, made, root) for _ in range(POST_ROUNDS)) / POSTS
        latencies, wall, _ = rounds[0]
        post_cpu = statistics.median(cpu for _, _, cpu in rounds) / POSTS
        p99 = latencies[min(len(latencies) - 1, int(len(latencies) * 0.99))]
        print(f"hall: {POSTS} posts of short games, {POSTERS} posters at once, {os.cpu_count()} workers, "
              "SQLite with full sync")
        print(f"  latency median {statistics.median(latencies) * 1000:6.1f} ms, p99 {p99 * 1000:6.1f} ms; "
              f"{POSTS / wall:6.1f} posts per second")
        print(f"  CPU per post {post_cpu * 1000:5.2f} ms (the hall's and its worker's, the median of {POST_ROUNDS} "
              f"halls), its bare replay {bare * 1000:5.2f} ms: {post_cpu / bare:4.2f}x")
        under_attack(args, root, site)


def loopback(first, count):
    return [f"127.0.{(n >> 8) & 255}.{n & 255}" for n in range(first, first + count)]


def honest_reads(hall):
    """An honest client's reads of the list one after another: their median and p99, in ms."""
    times = []
    for _ in range(HONEST_READS):
        start = time.perf_counter()
        status, _, _ = hall.request("GET", "/api/games?limit=10")
        if status != 200:
            raise SystemExit(f"an honest read was answered {status}")
        times.append((time.perf_counter() - start) * 1000)
    times.sort()
    return statistics.median(times), times[int(len(times) * 0.99)]


def under_attack(args, root, site):
    """The honest client's latency with no attack, then while each attack holds its connections."""
    raise_descriptor_limit()
    slow_headers = (b"GET /api/games HTTP/1.1\r\nHost: 127.0.0.1\r\n", b"X-Slow: " + b"s" * 100_000)
    slow_body = (f"POST /api/games?name=Slow HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream"
                 f"\r\nContent-Length: {SLOW_BODY}\r\n\r\n").encode(), b"ZALKETAPE 1\n" + b"x" * (SLOW_BODY - 12)
    attacks = [("slow headers, 4 addresses x 16", loopback(2, 4), slow_headers),
               ("slow headers, 64 addresses x 16", loopback(2, 64), slow_headers),
               ("idle, reopened, 8 addresses x 16", loopback(200, 8), (b"", b"")),
               ("slow bodies, 4 addresses x 16", loopback(300, 4), slow_body)]
    hall = Hall(args, os.path.join(root, "attacked"), site, "--rate", "100000")
    try:
        print(f"hall: an honest client's {HONEST_READS} reads of the list, one at a time, during each attack")
        median, p99 = honest_reads(hall)
        print(f"  {'no attack':34s} median {median:6.2f} ms, p99 {p99:6.2f} ms")
        for what, sources, (opening, trickle) in attacks:
            attack = Attack(hall.port, sources, SHARE, opening, trickle)
            try:
                while attack.held() < len(attack.wanted) * 3 // 4:
                    time.sleep(0.05)
                median, p99 = honest_reads(hall)
                print(f"  {what:34s} median {median:6.2f} ms, p99 {p99:6.2f} ms, {attack.held()} connections held")
            finally:
                attack.stop()
    finally:
        hall.stop()


if __name__ == "__main__":
    zalke_test.main("HALL SIM", main)
