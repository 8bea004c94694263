#!/usr/bin/env python3
"""The hall's front against a real zalke-hall on loopback: attacks from several loopback addresses
(slow headers, idle connections opened again as they close, slow bodies) while an honest client is
served; a poster's share of the verification queue; forwarded addresses that cannot be forged;
strict HTTP; and the hall's own faults answered as the hall's, or refused at its start."""
import argparse
import concurrent.futures
import hashlib
import http.client
import os
import resource
import sqlite3
import subprocess
import tempfile
import threading
import time

import zalke_test
from zalke_test.hall import (REQUEST_TIMEOUT_S, Attack, Client, Hall, Tapes, aimed_script, check, check_status,
                             held_worker, make_site, raise_descriptor_limit, release, verified_line)
from zalke_test.outcomes import Failure

HONEST_GETS = 20
# Generous: the test shows the honest client is served, its speed is the bench's.
HONEST_BOUND_S = 10
STATE_WAIT_S = 60
SHARE = 16  # the hall's connections per address
SLOW_BODY = 30_000


def wait_for(condition, what, timeout=STATE_WAIT_S):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise Failure(f"waited {timeout} s for {what}")
        time.sleep(0.05)


def loopback(first, count):
    return [f"127.0.{(n >> 8) & 255}.{n & 255}" for n in range(first, first + count)]


def honest_served(hall, tapes, attack, what):
    """While the attack holds its connections, the honest client's reads are answered and its post
    is stored."""
    wanted = len(attack.wanted)
    wait_for(lambda: attack.held() >= wanted * 3 // 4, f"{what}: the attack to hold its connections")
    times = []
    for _ in range(HONEST_GETS):
        start = time.monotonic()
        status, _, _ = hall.request("GET", "/api/games?limit=10")
        times.append(time.monotonic() - start)
        check_status(status, 200, f"{what}: an honest read")
    tape = tapes.record(aimed_script(3000, start=f"2026-05-{1 + tapes.count % 28:02d} 10:00:00"))
    status, _, entry = hall.post(tape, "Honest")
    check(status == 201 and entry["id"] == hashlib.sha256(tape).hexdigest(), f"{what}: an honest post is stored")
    held = attack.held()
    check(max(times) < HONEST_BOUND_S and held >= wanted // 2,
          f"{what}: {HONEST_GETS} honest reads in {max(times) * 1000:.0f} ms at most, the attack holding "
          f"{held} of its {wanted} connections meanwhile")


def attacks(args, tapes, scratch, site):
    hall = Hall(args, os.path.join(scratch, "attacked"), site, "--rate", "100000")
    try:
        slow_headers = b"GET /api/games HTTP/1.1\r\nHost: 127.0.0.1\r\n", b"X-Slow: " + b"s" * 100_000
        for sources in (loopback(2, 4), loopback(2, 64)):
            attack = Attack(hall.port, sources, SHARE, *slow_headers)
            try:
                honest_served(hall, tapes, attack, f"slow headers from {len(sources)} addresses")
                # Its share taken, an address's next connection is closed at once.
                with Client.connect_from(hall.port, sources[0]) as extra:
                    check(extra.recv(1) == b"", f"a connection past {sources[0]}'s share is closed at once")
                # The headers' deadline counts from the accept, not from the last byte trickled.
                wait_for(lambda: attack.cut_off() >= len(attack.wanted),
                         "the trickling connections to be cut off at their deadline")
                print(f"ok - slow headers from {len(sources)} addresses: {attack.cut_off()} connections cut off "
                      "at their deadline, still trickling")
            finally:
                attack.stop()

        attack = Attack(hall.port, loopback(200, 8), SHARE)
        try:
            honest_served(hall, tapes, attack, "idle connections from 8 addresses, opened again as they close")
            wait_for(lambda: attack.cut_off() >= len(attack.wanted), "the idle connections to be cut off")
        finally:
            attack.stop()

        body = (b"ZALKETAPE 1\n" + b"x" * SLOW_BODY)[:SLOW_BODY]
        head = (f"POST /api/games?name=Slow HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n"
                f"Content-Length: {SLOW_BODY}\r\n\r\n").encode()
        attack = Attack(hall.port, loopback(300, 4), SHARE, head, body)
        try:
            honest_served(hall, tapes, attack, "slow bodies from 4 addresses")
            wait_for(lambda: attack.cut_off() >= len(attack.wanted), "the slow bodies to be cut off at their deadline")
            print(f"ok - slow bodies: {attack.cut_off()} cut off at their deadline, still trickling")
        finally:
            attack.stop()
    finally:
        hall.stop()


def queue_share(args, tapes, scratch, site):
    """With one worker and a small queue, one address holds one place and the others wait their turn."""
    probed = argparse.Namespace(**vars(args))
    probed.sim = args.probe
    hall = Hall(probed, os.path.join(scratch, "queue-share"), site, "--workers", "1", "--queue", "4", "--rate", "1000")
    made = [tapes.record(aimed_script(3000 + 250 * i)) for i in range(3)]
    try:
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            first = pool.submit(hall.post, made[0], "Heavy", None, "127.0.0.2")
            worker = held_worker(hall.data_dir)
            status, headers, answer = hall.post(made[1], "Heavy", source="127.0.0.2")
            check(status == 503 and int(headers.get("Retry-After", 0)) > 0,
                  f"one address past its share of the queue: 503 ({answer['error']})")
            other = pool.submit(hall.post, made[2], "Other", None, "127.0.0.3")
            release(worker, verified_line(args.sim, made[0], scratch))
            release(held_worker(hall.data_dir, other_than=worker), verified_line(args.sim, made[2], scratch))
            statuses = [first.result(REQUEST_TIMEOUT_S)[0], other.result(REQUEST_TIMEOUT_S)[0]]
        check(statuses == [201, 201], f"the first post and another address's are both stored: {statuses}")
    finally:
        hall.stop()


def forged_forwarding(args, tapes, scratch, site):
    """With --proxied the client is the address the trusted proxy appended; what a client writes
    into X-Forwarded-For itself changes nothing."""
    made = [tapes.record(aimed_script(3000 + 100 * i)) for i in range(6)]
    data = os.path.join(scratch, "forged")
    hall = Hall(args, data, site, "--proxied", "--rate", "2")
    try:
        # From an address that is no trusted proxy, the header is the client's own word.
        statuses = [hall.post(made[i], "Forger", {"X-Forwarded-For": f"192.0.2.{i}"}, "127.0.0.2")[0] for i in range(3)]
        check(statuses == [201, 201, 429], f"a forged X-Forwarded-For from 127.0.0.2 is ignored: {statuses}")

        # Through the proxy: the client's own line first, the proxy's last; only the proxy's counts.
        def proxied_post(tape, forged):
            c = http.client.HTTPConnection("127.0.0.1", hall.port, timeout=REQUEST_TIMEOUT_S)
            try:
                c.putrequest("POST", "/api/games?name=Proxied")
                c.putheader("Content-Type", "application/octet-stream")
                c.putheader("Content-Length", str(len(tape)))
                c.putheader("X-Forwarded-For", f"{forged}, 198.51.100.{forged[-1]}")
                c.putheader("X-Forwarded-For", "203.0.113.5")
                c.endheaders(tape)
                return c.getresponse().status
            finally:
                c.close()
        statuses = [proxied_post(made[3 + i], f"192.0.2.{50 + i}") for i in range(3)]
        check(statuses == [201, 201, 429], f"behind the proxy, forged first lines count for nothing: {statuses}")
    finally:
        hall.stop()
    with open(data + ".log") as f:
        log = f.read()
    posted = [line for line in log.splitlines() if line.startswith("203.0.113.5 - - [") and '"POST ' in line]
    check(posted and "192.0.2." not in log and "198.51.100." not in log,
          "the log names the address the proxy appended, never a forged one")


def strict_http(args, tapes, scratch, site):
    hall = Hall(args, os.path.join(scratch, "strict"), site, "--rate", "1000")
    try:
        tape = tapes.record(aimed_script(3500))
        answers = {}
        for what, headers in (("no type", {}), ("text/plain", {"Content-Type": "text/plain"}),
                              ("a form", {"Content-Type": "application/x-www-form-urlencoded"})):
            answers[what] = hall.request("POST", "/api/games?name=Type", tape, headers)
            check_status(answers[what][0], 415, f"a post as {what}")
        check(hall.games() == [], "nothing posted but as application/octet-stream is taken")
        for path in ("/index.html%00.png", "/%00", "/tapes/%00.ztape"):
            answers[path] = hall.request("GET", path)
            check_status(answers[path][0], 400, path)
        status, _, entry = hall.post(tape, "Strict")
        check_status(status, 201, "a post as application/octet-stream")
        status, headers, body = hall.request("GET", entry["tape"])
        check(status == 200 and headers.get("Cache-Control") == "public, max-age=31536000, immutable" and
              headers.get("ETag") == f'"{entry["id"]}"', f"a tape is immutable, its id its tag: {headers}")
        status, headers, body = hall.request("GET", entry["tape"], headers={"If-None-Match": f'"{entry["id"]}"'})
        check(status == 304 and body == b"", "a tape already had is not sent again")
        for what, path in (("a missing page", "/nothing.html"), ("a refused method", "/api/hall")):
            answers[what] = hall.request("GET" if what == "a missing page" else "PUT", path)
        for what, (status, headers, _) in answers.items():
            check(headers.get("X-Content-Type-Options") == "nosniff" and "default-src" in
                  headers.get("Content-Security-Policy", "") and headers.get("Content-Type"),
                  f"{what} ({status}): the security headers and a type")
    finally:
        hall.stop()


class PipedHall(Client):
    """zalke-hall with its log on a pipe, read line by line: the log survives a file size limit."""

    def __init__(self, args, data, site, *options):
        self.process = subprocess.Popen([args.hall, "--listen", "127.0.0.1:0", "--data", data, "--site", site,
                                         "--sim", args.sim, *options], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if "serving http://127.0.0.1:" not in line:
            raise Failure(f"zalke-hall did not start: {self.process.stderr.read()}")
        self.port = int(line.split("127.0.0.1:")[1].split("/")[0])
        self.lines, self.lock = [], threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stderr:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def log_says(self, text):
        wait_for(lambda: any(text in line for line in self.lines), f"the log to say {text!r}")
        with self.lock:
            return [line for line in self.lines if text in line]

    def stop(self):
        self.process.terminate()
        self.process.wait(REQUEST_TIMEOUT_S)
        self.reader.join()


def faults(args, tapes, scratch, site):
    """The hall's own faults mid-service: 503 with Retry-After and one log line, never 422, and
    zalke --post ends with 7 for them."""
    def posted_by_window(hall, tape):
        if not args.zalke:
            return None
        with tempfile.TemporaryDirectory(dir=scratch) as here:
            with open(os.path.join(here, "game.ztape"), "wb") as f:
                f.write(tape)
            return subprocess.run([args.zalke, "--post", f"http://127.0.0.1:{hall.port}/", "--name", "Fault",
                                   "game.ztape"], cwd=here, capture_output=True, text=True, timeout=REQUEST_TIMEOUT_S)

    def answered_as_fault(hall, what, log_text):
        tape = tapes.record(aimed_script(4000 + tapes.count))
        status, headers, answer = hall.post(tape, "Fault")
        check(status in (500, 503) and int(headers.get("Retry-After", 0)) > 0,
              f"{what}: {status} with Retry-After ({answer['error']})")
        lines = hall.log_says(log_text)
        check(len(lines) == 1, f"{what}: one log line: {lines}")
        window = posted_by_window(hall, tape)
        if window is not None:
            check(window.returncode == 7, f"{what}: zalke --post ends with 7: {window.stderr.strip()!r}")
        check(hall.games() == [], f"{what}: nothing is listed")

    # A full disk, as a file size limit on the hall: every file it makes stops at 64 bytes.
    hall = PipedHall(args, os.path.join(scratch, "full"), site)
    try:
        resource.prlimit(hall.process.pid, resource.RLIMIT_FSIZE, (64, resource.RLIM_INFINITY))
        answered_as_fault(hall, "a full disk", "File too large")
    finally:
        hall.stop()

    # The workers' directory cannot be written: a file where it was (so for root too), or, for
    # anyone else, a directory without write permission.
    ways = [("a file where the workers' directory was", lambda work: (os.rmdir(work), open(work, "w").close()))]
    if os.geteuid() != 0:
        ways.append(("a read-only workers' directory", lambda work: os.chmod(work, 0o555)))
    for what, spoil in ways:
        data = os.path.join(scratch, what.replace(" ", "-").replace("'", ""))
        hall = PipedHall(args, data, site)
        try:
            spoil(os.path.join(data, "work"))
            answered_as_fault(hall, what, "no directory can be made there for a worker")
        finally:
            hall.stop()


def refused_start(args, data, site, *options):
    result = subprocess.run([args.hall, "--listen", "127.0.0.1:0", "--data", data, "--site", site, *options],
                            capture_output=True, text=True, timeout=REQUEST_TIMEOUT_S)
    lines = result.stderr.strip().splitlines()
    return result.returncode, lines


def start_checks(args, tapes, scratch, site):
    """A hall that cannot serve as it should refuses to start, with one line that says why."""
    other_version = os.path.join(scratch, "other-sim")
    with open(other_version, "w") as f:
        f.write("#!/bin/sh\necho 'zalke-sim 0.0.1 (ORB of ZALKE)'\n")
    os.chmod(other_version, 0o755)
    not_executable = os.path.join(scratch, "not-executable")
    with open(not_executable, "w") as f:
        f.write("#!/bin/sh\necho 'a zalke-sim that may not be run'\n")
    no_index = os.path.join(scratch, "no-index")
    os.makedirs(no_index)
    cases = [
        ("a missing --sim", ["--sim", os.path.join(scratch, "nothing")], site, "cannot be run"),
        ("a --sim that cannot be executed", ["--sim", not_executable], site, "cannot be run"),
        ("a directory as --sim", ["--sim", scratch], site, "cannot be run"),
        ("a --sim that is no zalke-sim", ["--sim", "/bin/true"], site, "not a zalke-sim"),
        ("a zalke-sim of another version", ["--sim", other_version], site, "0.0.1, not this hall's"),
        ("a site without index.html", ["--sim", args.sim], no_index, "no index.html"),
    ]
    for what, options, at, says in cases:
        status, lines = refused_start(args, os.path.join(scratch, "start"), at, *options)
        check(status == 1 and len(lines) == 1 and says in lines[0], f"{what}: refused, {lines}")

    # A damaged database: its header, or a page in its middle.
    for what, offset in (("a database whose header is damaged", 0), ("a database with a damaged page", 4096 * 2)):
        data = os.path.join(scratch, what.replace(" ", "-"))
        hall = Hall(args, data, site, "--rate", "1000")
        for i in range(30):
            hall.post(tapes.record(aimed_script(3000 + 50 * i)), "Damage")
        hall.stop()
        path = os.path.join(data, "hall.sqlite")
        db = sqlite3.connect(path)
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
        db.close()
        check(os.path.getsize(path) > offset + 4096, f"{what}: the database has the page")
        with open(path, "r+b") as f:
            f.seek(offset + 100 if offset else 0)
            f.write(b"\xa5" * 2048)
        status, lines = refused_start(args, data, site, "--sim", args.sim)
        check(status == 1 and len(lines) == 1 and "hall.sqlite" in lines[0], f"{what}: refused, {lines}")


def two_halls(args, tapes, scratch, site):
    """A second hall on a data directory in use refuses to start and leaves the first's files alone."""
    data = os.path.join(scratch, "shared")
    os.makedirs(os.path.join(data, "work", "worker-left-by-a-kill"))
    first = Hall(args, data, site, "--rate", "1000")
    try:
        check(not os.path.exists(os.path.join(data, "work", "worker-left-by-a-kill")),
              "a worker's directory left from before is removed at start")
        half_written = os.path.join(data, "tapes", ".half-written.ztape")
        working = os.path.join(data, "work", "worker-busy")
        open(half_written, "w").close()
        os.makedirs(working)
        status, lines = refused_start(args, data, site, "--sim", args.sim)
        check(status == 1 and len(lines) == 1 and "another hall's" in lines[0], f"a second hall: refused, {lines}")
        check(os.path.exists(half_written) and os.path.exists(working), "the first hall's files are untouched")
        status, _, _ = first.post(tapes.record(aimed_script(5000)), "First")
        check_status(status, 201, "the first hall serves on")
    finally:
        first.stop()


def main(args):
    raise_descriptor_limit()
    with tempfile.TemporaryDirectory(prefix="zalke-front-") as scratch:
        site = os.path.join(scratch, "site")
        make_site(site)
        tapes = Tapes(args.sim, scratch)
        strict_http(args, tapes, scratch, site)
        forged_forwarding(args, tapes, scratch, site)
        queue_share(args, tapes, scratch, site)
        faults(args, tapes, scratch, site)
        start_checks(args, tapes, scratch, site)
        two_halls(args, tapes, scratch, site)
        attacks(args, tapes, scratch, site)
    print("front test passed")


if __name__ == "__main__":
    # PROBE: the sandbox probe, which holds posts for the test.
    # ZALKE: the window program, whose --post is tested.
    # --sanitized: the programs are a sanitizer's build.
    zalke_test.main("--hall HALL --sim SIM --probe PROBE [--zalke ZALKE] [--sanitized]", main)
