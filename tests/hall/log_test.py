#!/usr/bin/env python3
"""The hall's log against a real zalke-hall on loopback: a line for each request in either format
(the Common Log Format with the hall's fields, or one JSON object), with its UTC time, client,
method, path, status, bytes and duration, a post's game id and a refusal's reason; SIGHUP opens
the file again after a rotation; SIGTERM and SIGINT answer the post under way before "stopped"."""
import concurrent.futures
import datetime
import hashlib
import json
import os
import re
import signal
import socket
import tempfile
import time

import zalke_test
from zalke_test.hall import (REQUEST_TIMEOUT_S, Hall, Tapes, aimed_script, check, check_status, held_worker, release,
                             verified_line)
from zalke_test.outcomes import Failure

ISO_TIME = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"
POLL_S = 0.05


def wait_for(condition, what):
    deadline = time.monotonic() + REQUEST_TIMEOUT_S
    while not condition():
        if time.monotonic() > deadline:
            raise Failure(f"no {what} within {REQUEST_TIMEOUT_S} s")
        time.sleep(POLL_S)


def lines_of(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [line for line in f.read().splitlines() if line]


def some_requests(hall, tape):
    """A page, a post, a refused post and an address that is none; their ids and statuses."""
    check_status(hall.request("GET", "/api/hall")[0], 200, "the hall's own address")
    status, _, entry = hall.post(tape, "Logged")
    check_status(status, 201, "a post")
    check_status(hall.post(b"GIF89a", "Logged")[0], 422, "a body that is no tape")
    check_status(hall.request("GET", "/nowhere")[0], 404, "no such address")
    return entry["id"], hashlib.sha256(b"GIF89a").hexdigest()


def json_lines(args, tapes, scratch, site):
    log = os.path.join(scratch, "json.log")
    hall = Hall(args, os.path.join(scratch, "json"), site, "--log", log, "--log-format", "json")
    try:
        game, not_a_tape = some_requests(hall, tapes[0])
        wait_for(lambda: len(lines_of(log)) >= 4, "four lines in the log")
        # Each line is written once its answer has gone, so that two may come in either order.
        got = sorted((json.loads(line) for line in lines_of(log)), key=lambda g: (g["status"], g["path"]))
        check([(g["method"], g["path"], g["status"]) for g in got] ==
              [("GET", "/api/hall", 200), ("POST", "/api/games", 201), ("GET", "/nowhere", 404),
               ("POST", "/api/games", 422)], "json: a line for each request")
        now = datetime.datetime.now(datetime.timezone.utc)
        for g in got:
            when = datetime.datetime.strptime(g["time"], "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)
            check(re.fullmatch(ISO_TIME, g["time"]) and abs((now - when).total_seconds()) < 3600,
                  f"json: {g['time']} is ISO 8601 in UTC")
        check(all(g["client"] == "127.0.0.1" and g["protocol"] == "HTTP/1.1" and g["ms"] >= 0 for g in got),
              "json: the client, the protocol and the duration")
        check(got[1]["game"] == game and got[1]["bytes"] > 0 and "reason" not in got[1], "json: a post's game id")
        check(got[3]["game"] == not_a_tape and got[3]["reason"] == "the body is not a tape of this game",
              "json: a refusal's reason")
        check(got[2]["reason"] == "no such address" and "game" not in got[2], "json: a 404's reason, no game")

        # Rotated as logrotate does: the file moved away, then SIGHUP.
        os.rename(log, log + ".1")
        hall.process.send_signal(signal.SIGHUP)
        wait_for(lambda: os.path.exists(log), "log file opened again")
        check_status(hall.request("GET", "/api/hall")[0], 200, "after SIGHUP, the hall still serves")
        wait_for(lambda: len(lines_of(log)) == 1, "line in the new file")
        check(len(lines_of(log + ".1")) == 4, "SIGHUP: the next line goes to the new file, none to the old")
    finally:
        hall.stop()


def clf_lines(args, tapes, scratch, site):
    log = os.path.join(scratch, "clf.log")
    hall = Hall(args, os.path.join(scratch, "clf"), site, "--log", log)
    try:
        game, _ = some_requests(hall, tapes[1])
        wait_for(lambda: len(lines_of(log)) >= 4, "four lines in the log")
    finally:
        hall.stop()
    got = sorted(lines_of(log), key=lambda line: line.split('" ')[1])  # by status, as written in either order
    wanted = [
        rf'127\.0\.0\.1 - - \[{ISO_TIME}\] "GET /api/hall HTTP/1\.1" 200 \d+ \d+ms',
        rf'127\.0\.0\.1 - - \[{ISO_TIME}\] "POST /api/games HTTP/1\.1" 201 \d+ \d+ms game={game}',
        rf'127\.0\.0\.1 - - \[{ISO_TIME}\] "GET /nowhere HTTP/1\.1" 404 \d+ \d+ms reason="no such address"',
        rf'127\.0\.0\.1 - - \[{ISO_TIME}\] "POST /api/games HTTP/1\.1" 422 \d+ \d+ms game=[0-9a-f]{{64}}'
        r' reason="the body is not a tape of this game"',
    ]
    unlike = [g for w, g in zip(wanted, got) if not re.fullmatch(w, g)]
    check(len(got) == len(wanted) and not unlike, f"clf: the Common Log Format, then the hall's fields {unlike}")


def is_listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=REQUEST_TIMEOUT_S):
            return True
    except ConnectionError:  # refused, or reset as the hall closes its listening socket under it
        return False


def stopped_mid_post(args, tape, scratch, site, sig):
    """A post whose replay is under way when the signal comes is answered, then the hall stops."""
    name = signal.Signals(sig).name
    log = os.path.join(scratch, f"stop-{name}.log")
    data = os.path.join(scratch, f"stop-{name}")
    hall = Hall(args, data, site, "--sim", args.probe, "--log", log)
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        post = pool.submit(hall.post, tape, "Late")
        worker = held_worker(data)  # the replay is under way
        hall.process.send_signal(sig)
        wait_for(lambda: not is_listening(hall.port), "end of listening")
        release(worker, verified_line(args.sim, tape, scratch))
        status, _, entry = post.result(REQUEST_TIMEOUT_S)
    check_status(status, 201, f"{name}: the post under way")
    said = hall.process.stdout.read()
    check(hall.process.wait(REQUEST_TIMEOUT_S) == 0 and said.strip() == "zalke-hall: stopped",
          f"{name}: the post answered, then \"stopped\" and status 0 ({said!r})")
    hall.log.close()
    check(any(f"game={entry['id']}" in line and '" 201 ' in line for line in lines_of(log)), f"{name}: and logged")


def main(args):
    with tempfile.TemporaryDirectory(prefix="zalke-log-") as scratch:
        site = os.path.join(scratch, "site")
        os.makedirs(site)
        with open(os.path.join(site, "index.html"), "w") as f:
            f.write("the site's page\n")
        recorder = Tapes(args.sim, os.path.join(scratch, "tapes"))
        tapes = [recorder.record(aimed_script(3000, start=f"2026-05-01 09:{i:02d}:00")) for i in range(4)]
        json_lines(args, tapes, scratch, site)
        clf_lines(args, tapes, scratch, site)
        stopped_mid_post(args, tapes[2], scratch, site, signal.SIGTERM)
        stopped_mid_post(args, tapes[3], scratch, site, signal.SIGINT)
    print("log test passed")


if __name__ == "__main__":
    # PROBE: the sandbox probe, which holds a post for the test.
    # --sanitized: the programs are a sanitizer's build.
    zalke_test.main("--hall HALL --sim SIM --probe PROBE [--sanitized]", main)
