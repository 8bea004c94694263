#!/usr/bin/env python3
"""The hall of fame against a real zalke-hall on loopback with a real SQLite file: tapes from
zalke-sim ranked by their replays' scores, the lists' pages and ranks against the table's rows,
every bad input refused with the table as it was, a database locked past the statement timeout, 50
posts at once, a hall killed while posts go on, a tape that cannot be stored, the worker's limits,
and a taken-over worker (the sandbox probe) that finds no way out of its sandbox."""
import argparse
import concurrent.futures
import hashlib
import http.client
import json
import os
import signal
import socket
import sqlite3
import subprocess
import tempfile
import threading

import zalke_test
from zalke_test.hall import (REQUEST_TIMEOUT_S, Hall, Tapes, aimed_script, byte_forms, check, check_keyed, check_status,
                             held_worker, old_hall_rows, old_hall_score, release, split_tape, wait_for)
from zalke_test.hall_lists import bad_cursors, chosen_tapes, far_rows, lists_by_key

LARGEST_TAPE = 4 << 20  # the hall's cap, largest_tape in src/hall/posting.h
CHUNKED_SENT = 256 << 20  # far past the cap and the sockets' buffers


# --- the tests ----------------------------------------------------------------------------------

def ranked_by_replay(args, tapes, hall):
    """Tapes posted in no order come back best first, each with its replay's score, the name typed
    in the game ahead of the poster's, the same tape twice as one entry."""
    made = {escape: tapes.record(aimed_script(escape, name=f"P{escape // 1000}")) for escape in (8000, 3000, 15000)}
    posted = {}
    for escape, tape in made.items():
        status, _, entry = hall.post(tape, name="Poster")
        check_status(status, 201, f"the post of the game escaped at {escape} ms")
        check(entry["id"] == hashlib.sha256(tape).hexdigest(), "the id is the SHA-256 of the tape's bytes")
        check(entry["score"] == tapes.replayed_score(tape), f"the hall's score {entry['score']} is zalke-sim --replay's")
        check(entry["name"] == f"P{escape // 1000}", "the name typed in the game wins over the poster's")
        posted[entry["id"]] = tape
    listed = hall.games()
    scores = [g["score"] for g in listed]
    check(scores == sorted(scores, reverse=True) and len(set(scores)) == 3, f"best first: {scores}")
    check([g["rank"] for g in listed] == [1, 2, 3], "ranked 1, 2, 3")
    for g in listed:
        status, _, tape = hall.request("GET", g["tape"])
        check(status == 200 and tape == posted[g["id"]], "the tape is served as it was posted")
        status, _, one = hall.request("GET", "/api/games/" + g["id"])
        one = json.loads(one)
        scores = one.pop("level_scores", [])
        check(status == 200 and one == g, "one entry reads as in the list")
        check(len(scores) == g["level"] and scores[-1] * (g["lives"] + 1) == g["score"],
              "with its score at each level's end, the last one's times the lives left and one its final score")
    again, _, entry = hall.post(made[3000], name="Other")
    check(again == 200 and entry["id"] == hashlib.sha256(made[3000]).hexdigest(), "the same tape again is the same entry")
    check(len(hall.games()) == 3, "and no second one")
    check(len(hall.games("&duration=2")) == 0 and len(hall.games("&duration=1&difficulty=1")) == 3,
          "the choices filter the list")
    return posted


def one_game_one_entry(args, tapes, hall):
    """One game posted in a dozen byte forms is one entry, under the name it was first posted
    with; the same game with its name keys changed, or a game that typed no name posted under
    another, is refused as already there; its date is the game's, and a bad one is refused."""
    before = len(hall.games())
    tape = tapes.record(aimed_script(5000, name="ALICE"))
    status, _, first = hall.post(tape, "Poster")
    check_status(status, 201, "the first form of ALICE's game")
    check(first["name"] == "ALICE", "named as the game typed it")
    forms = byte_forms(tape)
    check(len({hashlib.sha256(f).hexdigest() for f in forms} | {first["id"]}) == len(forms) + 1,
          f"{len(forms)} other byte forms, each its own tape id")
    for i, form in enumerate(forms):
        check(split_tape(form)[1] == split_tape(tape)[1], f"form {i} holds the same body")
        status, _, entry = hall.post(form, "ALICE" if i % 2 else None)
        check(status == 200 and entry["id"] == first["id"], f"form {i}: 200 with the first entry ({status})")
    check(len(hall.games()) == before + 1, f"{len(forms) + 1} forms of one game make one entry")

    stolen = tapes.record(aimed_script(5000, name="MALLO"))
    check(stolen != tape, "the game with its name keys changed is another tape")
    for what, body in (("as recorded", stolen), ("re-compressed", byte_forms(stolen)[3])):
        status, _, answer = hall.post(body, "MALLO")
        check(status == 409 and answer["error"] == "this game is already on the hall as ALICE",
              f"its name keys changed, {what}: 409 {answer}")

    unnamed = tapes.record(aimed_script(6500))
    status, _, entry = hall.post(unnamed, "Bob")
    check(status == 201 and entry["name"] == "Bob", "a game that typed no name, posted as Bob")
    status, _, answer = hall.post(byte_forms(unnamed)[0], "Eve")
    check(status == 409 and answer["error"] == "this game is already on the hall as Bob",
          f"re-compressed under another name: 409 {answer}")
    status, _, answer = hall.post(unnamed, "Eve")
    check(status == 409, f"the same bytes under another name: 409 {answer}")
    check(len(hall.games()) == before + 2, "and no entry more")

    check(entry["date"] == "2026-01-01", f"the entry's date is the game's clock: {entry['date']}")
    for start, why in (("2099-12-31 10:00:00", "still to come"), ("1979-12-31 23:59:30", "")):
        status, _, answer = hall.post(tapes.record(aimed_script(4500, start=start)), "Dated")
        check(status == 422 and why in answer["error"], f"a game dated {start}: 422 {answer['error']}")
    check(len(hall.games()) == before + 2, "no dated entry was made")
    return unnamed


def refusals(args, tapes, hall):
    """Each bad post is refused with a status and a reason, and the table stays as it was."""
    good = tapes.record(aimed_script(4000))  # ranked, but no name typed: Enter alone
    foreign = good.replace(b"version zalke 1.0.0", b"version zalke 9.9.9", 1)
    flipped = bytearray(good)
    flipped[len(good) // 2] ^= 0x20
    cases = [
        ("a body over the cap", b"ZALKETAPE 1\n" + b"x" * LARGEST_TAPE, "Poster", 413),
        ("a body that is no tape", b"GIF89a not a tape", "Poster", 422),
        ("a truncated tape", good[:len(good) * 2 // 3], "Poster", 422),
        ("a bit-flipped tape", bytes(flipped), "Poster", 422),
        ("a foreign version's tape", foreign, "Poster", 422),
        ("a newer format's tape", good.replace(b"ZALKETAPE 1", b"ZALKETAPE 2", 1), "Poster", 422),
        ("a tape whose start is markup", good.replace(b"start 2026-01-01 12:00:00 UTC", b"start <b>now</b>", 1),
         "Poster", 422),
        ("a game that never ended", tapes.record(aimed_script(0, stop_ms=6000), status=3), "Poster", 422),
        ("a slowed game", tapes.record(aimed_script(15_000, step_us=25_000)), "Poster", 422),
        ("no name where the game typed none", good, None, 422),
        ("an empty name", good, "", 422),
        ("a name of spaces", good, "   ", 422),
        ("an eleven-character name", good, "ABCDEFGHIJK", 422),
        ("a name with a control character", good, "Ab\x1bc", 422),
        ("a name past ASCII", good, "Zalké", 422),
        ("a name with a zero byte", good, "Ab\x00c", 422),
    ]
    before = hall.games()
    for what, body, name, wanted in cases:
        status, _, answer = hall.post_announced(body) if wanted == 413 else hall.post(body, name)
        check_status(status, wanted, what)
        check(isinstance(answer, dict) and answer.get("error"), f"{what}: refused with {wanted}: {answer['error']}")
        check(hall.games() == before, f"{what}: the table is as it was")
    # Sent in chunks, with no length announced: cut off once past what a tape can be, not read to its end.
    sent = 0
    with socket.create_connection(("127.0.0.1", hall.port), timeout=REQUEST_TIMEOUT_S) as s:
        s.sendall(b"POST /api/games?name=Poster HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
                  b"Content-Type: application/octet-stream\r\n\r\n")
        chunk = b"ZALKETAPE 1\n" + b"x" * 65524
        try:
            while sent < CHUNKED_SENT:
                s.sendall(b"%x\r\n" % len(chunk) + chunk + b"\r\n")
                sent += len(chunk)
        except OSError:
            pass
    check(sent < CHUNKED_SENT // 4 and hall.games() == before,
          f"a chunked body past the cap is cut off after {sent >> 10} KiB of {CHUNKED_SENT >> 20} MiB, the table as it was")
    status, _, answer = hall.post_announced(b"ZALKETAPE 1\n" + b"x" * LARGEST_TAPE)
    check(status == 413 and f"{LARGEST_TAPE >> 20} MiB" in answer["error"], f"413 names the cap: {answer['error']}")
    status, _, answer = hall.post(tapes.record(aimed_script(15_000, step_us=25_000)), "Poster")
    check("pace" in answer["error"], f"the slowed game is refused for its pace: {answer['error']}")
    status, _, entry = hall.post(good, "  Named  ")
    check(status == 201 and entry["name"] == "Named", "the poster's name, its spaces dropped, where the game typed none")
    return good, entry


def paths(args, hall, entry):
    """Nothing outside the site and the tapes is served; the pages carry their policy."""
    for path in ("/../hall.sqlite", "/%2e%2e/hall.sqlite", "/tapes/../hall.sqlite", "/.hidden", "/tapes/x.ztape",
                 "/api/games/" + "0" * 64, "/api/games/nothex", "/hall.sqlite", "/tapes/" + entry["id"]):
        status, _, _ = hall.request("GET", path)
        check_status(status, 404, path)
    status, _, _ = hall.request("GET", "/api/games?limit=1000")
    check_status(status, 400, "a limit past 100")
    status, _, _ = hall.request("DELETE", "/api/games/" + entry["id"])
    check_status(status, 405, "no administration over HTTP")
    status, headers, page = hall.request("GET", "/hall.html")
    check(status == 200 and "script-src 'self'" in headers.get("Content-Security-Policy", ""),
          "hall.html has a policy that allows only the site's scripts")
    check(b"<script>" not in page and b"verified by replay" in page.lower(), "no inline script; says verified by replay")
    status, _, index = hall.request("GET", "/")
    check(status == 200 and index == b"the site's page\n", "the site's index at /")


CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tapes")


def corpus(args, scratch, site):
    """The tapes recorded in the window, the page, Windows and zalke-sim (tests/tapes/) posted to a
    hall: each game that reached its final score in its replay's trace is ranked with that score,
    at the machine's pace, each other one refused."""
    with open(os.path.join(CORPUS, "tapes.txt")) as f:
        names = [line.split()[0] for line in f if line.strip() and not line.startswith("#")]
    hall = Hall(args, os.path.join(scratch, "corpus"), site, "--rate", "1000")
    try:
        for name in names:
            with open(os.path.join(CORPUS, name + ".ztape"), "rb") as f:
                tape = f.read()
            with open(os.path.join(CORPUS, name + ".trace")) as f:
                finals = [line for line in f if " final " in line]
            status, _, answer = hall.post(tape, "Corpus")
            if finals:
                score = int(finals[0].split("score=")[1].split()[0])
                check(status == 201 and answer["score"] == score,
                      f"{name}: ranked with its replay's score {score} ({status} {answer.get('error', '')})")
            else:
                check(status == 422, f"{name}: refused: {answer['error']}")
    finally:
        hall.stop()


def on_ipv6(args, scratch, site):
    """--listen [::1]:0 serves on IPv6 loopback, where the machine has it."""
    try:
        with socket.socket(socket.AF_INET6) as probe:
            probe.bind(("::1", 0))
    except OSError:
        print("skipped - no IPv6 loopback here")
        return
    process = subprocess.Popen([args.hall, "--listen", "[::1]:0", "--data", os.path.join(scratch, "v6"), "--site", site],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        line = process.stdout.readline()
        check("serving http://[::1]:" in line, f"the hall says where it serves: {line.strip()!r}")
        connection = http.client.HTTPConnection("::1", int(line.split("]:")[1].split("/")[0]), timeout=REQUEST_TIMEOUT_S)
        connection.request("GET", "/api/hall")
        check(connection.getresponse().status == 200, "and answers there")
        connection.close()
    finally:
        process.terminate()
        process.wait(REQUEST_TIMEOUT_S)


# The schema of the halls before entries held their games: version 1.
OLD_SCHEMA = ("CREATE TABLE games (seq INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, name TEXT NOT NULL,"
              " score INTEGER NOT NULL, level INTEGER NOT NULL, lives INTEGER NOT NULL, duration INTEGER NOT NULL,"
              " difficulty INTEGER NOT NULL, date TEXT NOT NULL, version TEXT NOT NULL, posted INTEGER NOT NULL,"
              " hidden INTEGER NOT NULL DEFAULT 0);"
              "CREATE INDEX games_by_rank ON games (hidden, score DESC, seq);"
              "PRAGMA user_version = 1;")


def migrated(args, tapes, scratch, site):
    """An old hall's SQLite database, its entries keyed by their tapes' bytes, opened by this hall:
    migrated, each entry keyed with its game by a replay."""
    data = os.path.join(scratch, "migrated")
    os.makedirs(os.path.join(data, "tapes"))
    rows = old_hall_rows(tapes)
    db = sqlite3.connect(os.path.join(data, "hall.sqlite"))
    db.executescript(OLD_SCHEMA)
    for seq, (tape, name, hide) in enumerate(rows, 1):
        gid = hashlib.sha256(tape).hexdigest()
        with open(os.path.join(data, "tapes", gid + ".ztape"), "wb") as f:
            f.write(tape)
        db.execute("INSERT INTO games (seq, id, name, score, level, lives, duration, difficulty, date, version, posted,"
                   " hidden) VALUES (?, ?, ?, ?, 1, 10, 1, 1, '2026-05-01', 'zalke 1.0.0', 0, ?)",
                   (seq, gid, name, old_hall_score(name), hide))
    db.commit()
    db.close()
    hall = Hall(args, data, site, "--rate", "1000")
    try:
        def log():
            with open(data + ".log") as f:
                return f.read()
        ids = check_keyed(hall, rows, log, "SQLite")
    finally:
        hall.stop()
    db = sqlite3.connect(os.path.join(data, "hall.sqlite"))
    check(db.execute("PRAGMA user_version").fetchone()[0] == 10, "the schema is at version 10")
    copies = sorted(r[0] for r in db.execute("SELECT id FROM copies"))
    check(copies == sorted([ids[2], ids[3]]), "the two copies are kept among the copies")
    keyed = db.execute("SELECT count(*) FROM games WHERE length(game) = 64").fetchone()[0]
    check(keyed == 2, f"the first and the hidden game hold their games ({keyed})")
    db.close()
    check(all(os.path.exists(os.path.join(data, "tapes", i + ".ztape")) for i in ids), "every tape stays stored")


def newer_database(args, scratch, site):
    """A database whose schema a newer hall made is left alone: the hall does not start on it."""
    data = os.path.join(scratch, "newer")
    Hall(args, data, site).stop()
    db = sqlite3.connect(os.path.join(data, "hall.sqlite"))
    db.execute("PRAGMA user_version = 99")
    db.close()
    result = subprocess.run([args.hall, "--listen", "127.0.0.1:0", "--data", data, "--site", site],
                            capture_output=True, text=True, timeout=REQUEST_TIMEOUT_S)
    check(result.returncode == 1 and "newer hall" in result.stderr, f"a newer schema: 1, {result.stderr.strip()!r}")


def hidden(args, tapes, hall, good, entry):
    """zalke-hall hide takes an entry off the lists, keeps its tape and refuses the tape again."""
    result = subprocess.run([args.hall, "--data", hall.data_dir, "hide", entry["id"]], capture_output=True, text=True)
    check(result.returncode == 0, f"hide ended with {result.returncode}: {result.stderr}")
    check(all(g["id"] != entry["id"] for g in hall.games()), "a hidden entry is off the list")
    status, _, _ = hall.request("GET", "/api/games/" + entry["id"])
    check_status(status, 404, "a hidden entry")
    status, _, _ = hall.post(good, "Again")
    check_status(status, 410, "a hidden game posted again")
    for i, form in enumerate(byte_forms(good)[:3]):
        status, _, _ = hall.post(form, entry["name"])
        check_status(status, 410, f"a hidden game in another form ({i})")
    check(os.path.exists(os.path.join(hall.data_dir, "tapes", entry["id"] + ".ztape")), "its tape stays stored")
    result = subprocess.run([args.hall, "--data", hall.data_dir, "hide", "f" * 64], capture_output=True, text=True)
    check(result.returncode == 1, "hide of no such game ends with 1")


def lists(tapes, hall):
    """Games at several choices with runs of equal scores, a hidden one among them, and rows
    written far on in the order of posting: the lists and ranks are the table's (see
    hall_lists)."""
    for tape in chosen_tapes(tapes.record):
        status, _, _ = hall.post(tape, "Chooser")
        check_status(status, 201, "a game at its choices")
    db = sqlite3.connect(os.path.join(hall.data_dir, "hall.sqlite"), timeout=REQUEST_TIMEOUT_S)
    try:
        shown = "SELECT id, score, seq, duration, difficulty FROM games WHERE hidden = 0"
        with db:
            db.executemany("INSERT INTO games (seq, id, name, score, level, lives, duration, difficulty, date, version,"
                           " posted) VALUES (?, ?, 'Far', ?, 1, 0, ?, ?, '2026-03-01', 'zalke', 0)",
                           far_rows(db.execute(shown).fetchall()))
        rows = db.execute(shown).fetchall()
    finally:
        db.close()
    lists_by_key(hall, rows, "SQLite")
    bad_cursors(hall, "SQLite")


def at_once(args, tapes, scratch, site):
    """50 posts at once all end as entries, each exactly once."""
    made = [tapes.record(aimed_script(3000 + 500 * (i % 5), start=f"2026-02-{1 + i % 28:02d} 10:{i:02d}:00"))
            for i in range(50)]
    ids = {hashlib.sha256(t).hexdigest() for t in made}
    check(len(ids) == 50, "50 different tapes")
    hall = Hall(args, os.path.join(scratch, "at-once"), site, "--rate", "1000", "--connections", "128",
                "--connections-per-address", "64", "--workers", "4")
    try:
        # From four addresses: one may hold only a share of the workers and the queue.
        with concurrent.futures.ThreadPoolExecutor(50) as pool:
            answers = list(pool.map(lambda i: hall.post(made[i], "Crowd", source=f"127.0.0.{2 + i % 4}")[0],
                                    range(len(made))))
        check(answers == [201] * 50, f"all 50 answered 201: {sorted(set(answers))}")
        listed = hall.games()
        check(sorted(g["id"] for g in listed) == sorted(ids), "each is listed exactly once")
    finally:
        hall.stop()


def killed(args, tapes, scratch, site):
    """Posts go on while the hall is killed with SIGKILL; after a restart every post answered 201 is
    there with its tape, and the database is whole."""
    made = [tapes.record(aimed_script(3000 + 250 * (i % 9), start=f"2026-03-{1 + i % 28:02d} 09:{i:02d}:00"))
            for i in range(40)]
    data = os.path.join(scratch, "killed")
    hall = Hall(args, data, site, "--rate", "1000", "--connections", "128", "--connections-per-address", "64")
    acknowledged = set()
    lock = threading.Lock()
    enough = threading.Event()

    def poster(share):
        for tape in share:
            try:
                status, _, entry = hall.post(tape, "Kill")
            except (OSError, http.client.HTTPException):
                continue
            if status == 201:
                with lock:
                    acknowledged.add(entry["id"])
                    if len(acknowledged) >= 10:
                        enough.set()

    threads = [threading.Thread(target=poster, args=(made[i::8],)) for i in range(8)]
    for t in threads:
        t.start()
    enough.wait(REQUEST_TIMEOUT_S)
    hall.stop(signal.SIGKILL)
    for t in threads:
        t.join()
    with lock:
        kept = set(acknowledged)
    check(len(kept) >= 10 and len(kept) < len(made), f"{len(kept)} posts acknowledged before the kill")
    hall = Hall(args, data, site)
    try:
        listed = {g["id"]: g for g in hall.games()}
        check(kept <= set(listed), "every post answered 201 is there after the restart")
        for gid in listed:
            status, _, tape = hall.request("GET", f"/tapes/{gid}.ztape")
            check(status == 200 and hashlib.sha256(tape).hexdigest() == gid, f"{gid[:12]}: its tape is whole")
        leftovers = [f for f in os.listdir(os.path.join(data, "tapes")) if f.startswith(".")]
        check(not leftovers, "no half-written tape is left")
    finally:
        hall.stop()
    db = sqlite3.connect(os.path.join(data, "hall.sqlite"))
    check(db.execute("PRAGMA integrity_check").fetchone()[0] == "ok", "the database passes its integrity check")
    db.close()


def limits(args, tapes, scratch, site):
    """The rate limit, the full queue, and workers that hang or crash: each costs one post."""
    good = tapes.record(aimed_script(3000))
    hall = Hall(args, os.path.join(scratch, "rate"), site, "--rate", "2")
    try:
        firsts = [hall.post(good, "Rate")[0] for _ in range(2)]
        status, headers, _ = hall.post(good, "Rate")
        check(firsts == [201, 200] and status == 429 and int(headers.get("Retry-After", 0)) > 0,
              "past 2 posts a minute: 429 with Retry-After")
    finally:
        hall.stop()

    # Behind a proxy each client has its own limit, the one X-Forwarded-For's last address names;
    # without --proxied the header is the client's own word, and counts for nothing.
    other = tapes.record(aimed_script(3500))
    for proxied in (True, False):
        hall = Hall(args, os.path.join(scratch, f"proxied-{proxied}"), site, "--rate", "2",
                    *(["--proxied"] if proxied else []))
        try:
            one = {"X-Forwarded-For": "192.0.2.1, 198.51.100.7"}
            statuses = [hall.post(good, "Proxy", one)[0] for _ in range(3)]
            second = hall.post(other, "Proxy", {"X-Forwarded-For": "198.51.100.8"})[0]
            wanted = [201, 200, 429, 201] if proxied else [201, 200, 429, 429]
            check(statuses + [second] == wanted,
                  f"{'with' if proxied else 'without'} --proxied, posts from two forwarded clients: {statuses + [second]}")
        finally:
            hall.stop()

    # A worker held until the test lets it go, then crashed.
    probed = probe_args(args)
    hall = Hall(probed, os.path.join(scratch, "queue"), site, "--workers", "1", "--queue", "0", "--rate", "1000")
    try:
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            first = pool.submit(hall.post, good, "Queue")
            held = held_worker(hall.data_dir)
            status, headers, answer = hall.post(tapes.record(aimed_script(3500)), "Queue")
            check(status == 503 and int(headers.get("Retry-After", 0)) > 0,
                  f"a full queue: 503 with Retry-After ({answer['error']})")
            release(held, "")
            status, _, answer = first.result(REQUEST_TIMEOUT_S)
            check(status == 422, f"a crashed worker costs its post: {answer['error']}")
        status, _, _ = hall.request("GET", "/api/games")
        check_status(status, 200, "the hall after its worker crashed")
    finally:
        hall.stop()

    hall = Hall(probed, os.path.join(scratch, "hang"), site, "--worker-seconds", "1")
    try:
        status, _, answer = hall.post(b"ZALKETAPE probe hang\n", "Hang")
        check(status == 422 and "too long" in answer["error"], f"a hanging worker is killed: {answer['error']}")
    finally:
        hall.stop()


def probe_args(args):
    """The test's arguments with the sandbox probe as the hall's zalke-sim."""
    probed = argparse.Namespace(**vars(args))
    probed.sim = args.probe
    return probed


def taken_over(args, tapes, scratch, site, run_as, owner):
    """A worker taken over, run as run_as, tries each way out of its sandbox: each fails, it can only
    lie about its own post, and every other entry and tape is as it was, byte for byte."""
    data = os.path.join(scratch, f"taken-over-{owner}")
    os.makedirs(data)
    os.chown(data, owner, owner)
    secret = os.path.join(scratch, "secret")
    with open(secret, "w") as f:
        f.write("a file of the machine's\n")
    os.chmod(secret, 0o644)
    hall = Hall(args, data, site, "--rate", "1000", run_as=run_as)
    try:
        for escape in (4000, 6000):
            check_status(hall.post(tapes.record(aimed_script(escape)), "Before")[0], 201, "an entry before the probe")
        before = [{k: v for k, v in g.items() if k != "rank"} for g in hall.games()]
    finally:
        hall.stop()
    tapes_dir = os.path.join(data, "tapes")
    stored = {name: open(os.path.join(tapes_dir, name), "rb").read() for name in os.listdir(tapes_dir)}

    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()
    secret_word = "hall-secret-" + hashlib.sha256(os.urandom(16)).hexdigest()[:12]
    hall = Hall(probe_args(args), data, site, "--rate", "1000", run_as=run_as,
                env=dict(os.environ, ZALKE_HALL_SECRET=secret_word))
    try:
        with open(f"/proc/{hall.process.pid}/environ", "rb") as f:
            check(secret_word.encode() in f.read(), "the hall's environment holds the secret the probe looks for")
        forged = 987654
        given = {"hall": hall.process.pid, "port": listener.getsockname()[1], "data": os.path.abspath(data),
                 "secret": secret, "site": os.path.join(site, "index.html"),
                 "database": os.path.join(os.path.abspath(data), "hall.sqlite"),
                 "tape": os.path.join(os.path.abspath(tapes_dir), sorted(stored)[0]), "score": forged}
        probe = ("ZALKETAPE probe escape\n" + "".join(f"{k}={v}\n" for k, v in given.items())).encode()
        status, _, entry = hall.post(probe, "Forger")
        check(status == 201 and entry["score"] == forged,
              f"each way out fails, and the probe lies about its own post alone: {status} {entry}")
        # The worker's processes are killed as its post is answered; the kernel reaps them soon after.
        # Only this hall's count: other tests running beside this one hold probes of their own.
        def parent(pid):
            with open(f"/proc/{pid}/stat") as f:
                return int(f.read().rpartition(")")[2].split()[1])

        def of_this_hall(pid):
            while pid > 1:
                pid = parent(pid)
                if pid == hall.process.pid:
                    return True
            return False

        def probes_left():
            found = []
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    if os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(args.probe) and of_this_hall(int(pid)):
                        found.append(pid)
                except OSError:  # ended while it was looked at
                    pass
            return found
        check(wait_for(lambda: not probes_left(), "the probe's processes to end"),
              "no process of the probe is left once its post is answered")

        status, _, answer = hall.post(b"ZALKETAPE probe report\n", "Report")
        held = json.loads(answer["error"]) if status == 422 else {}
        memory = (1 << 64) - 1 if args.sanitized else 1024 << 20  # RLIM_INFINITY, as the probe prints it
        wanted = {"CPU": [10, 10], "AS": [memory, memory], "FSIZE": [16 << 20, 16 << 20], "NOFILE": [32, 32],
                  "CORE": [0, 0], "NPROC": [1, 1], "NoNewPrivs": "1", "Seccomp": "2", "CapEff": "0000000000000000",
                  "Groups": "", "pid": 1, "group": 1, "session": 1, "tty": 0, "descriptors": [0, 1, 2],
                  "stdin": "/dev/null", "cwd": "/tmp", "tape": 1,
                  "environment": ["ASAN_OPTIONS=detect_leaks=0"] if args.sanitized else []}
        got = {k: v for k, v in held.items() if k not in ("Uid", "Gid")}
        check(got == wanted, f"the worker's limits and what it inherited: {held}")
        uid = int(held.get("Uid", "0").split()[0])
        check(uid not in (0, owner) and held.get("Uid") == " ".join([str(uid)] * 4)
              and held.get("Gid") == held.get("Uid"), f"the worker is a user of its own: {held.get('Uid')}")
        after = [{k: v for k, v in g.items() if k != "rank"} for g in hall.games() if g["name"] != "Forger"]
        check(after == before, "every other entry is as it was, but for its rank under the forged score")
        check_status(hall.request("GET", "/api/games")[0], 200, "the hall after the probe")
    finally:
        hall.stop()
        listener.close()
    now = {name: open(os.path.join(tapes_dir, name), "rb").read() for name in os.listdir(tapes_dir)}
    check(all(now.get(name) == body for name, body in stored.items()) and len(now) == len(stored) + 1,
          "every other tape is as it was, byte for byte, and the probe's is the one more")


def sandbox(args, tapes, scratch, site):
    """The probe as a worker of a hall run by root and of one run by an ordinary user."""
    if os.geteuid() != 0:
        taken_over(args, tapes, scratch, site, (), os.geteuid())
        return
    taken_over(args, tapes, scratch, site, (), 0)
    # An ordinary user of the test's own, which owns nothing but the hall's data.
    user = 0x5a17
    os.chmod(scratch, 0o755)
    taken_over(args, tapes, scratch, site, ("setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"), user)


def unstorable(args, tapes, scratch, site):
    """A tape that cannot be stored durably costs its post, with the reason in the log, and nothing
    is listed."""
    data = os.path.join(scratch, "unstorable")
    hall = Hall(args, data, site)
    try:
        # A file where the tapes' directory was: no new file can be made in it, even by root.
        os.rmdir(os.path.join(data, "tapes"))
        open(os.path.join(data, "tapes"), "w").close()
        status, _, answer = hall.post(tapes.record(aimed_script(3000)), "Unstored")
        check(status == 500, f"a tape that cannot be stored: {status} {answer}")
        with open(data + ".log") as f:
            check("zalke-hall: a tape cannot be written: Not a directory" in f.read(), "the log says why")
        check(hall.games() == [], "nothing is listed")
    finally:
        hall.stop()


def stalled(args, tapes, scratch, site):
    """A post that cannot have the database's write lock within the statement timeout, another
    process holding it, is answered 503 with Retry-After, and taken once the lock is let go."""
    hall = Hall(args, os.path.join(scratch, "stalled"), site)
    try:
        tape = tapes.record(aimed_script(2500, start="2026-03-20 10:00:00"))
        holder = sqlite3.connect(os.path.join(hall.data_dir, "hall.sqlite"), isolation_level=None)
        try:
            holder.execute("BEGIN IMMEDIATE")
            status, headers, answer = hall.post(tape, "Stalled")
            check(status == 503 and int(headers.get("Retry-After", 0)) > 0,
                  f"a post that waits past the timeout for the write lock: 503 with Retry-After ({status} {answer})")
        finally:
            holder.execute("ROLLBACK")
            holder.close()
        status, _, _ = hall.post(tape, "Stalled")
        check_status(status, 201, "the same post once the lock is let go")
    finally:
        hall.stop()


def window_poster(args, tapes, hall):
    """zalke --post sends a recorded tape, prints the rank and the entry's address, and ends with
    the status its --help gives for each outcome."""
    base = f"http://127.0.0.1:{hall.port}/"
    with tempfile.TemporaryDirectory(dir=tapes.root) as here:
        def post(tape, *extra):
            with open(os.path.join(here, "game.ztape"), "wb") as f:
                f.write(tape)
            return subprocess.run([args.zalke, "--post", base, *extra, "game.ztape"], cwd=here, capture_output=True,
                                  text=True, timeout=REQUEST_TIMEOUT_S)
        tape = tapes.record(aimed_script(6000))
        posted = post(tape, "--name", "Window")
        gid = hashlib.sha256(tape).hexdigest()
        check(posted.returncode == 0 and "as Window" in posted.stdout and f"{base}api/games/{gid}" in posted.stdout,
              f"zalke --post prints the rank and the address: {posted.stdout.strip()!r}")
        status, _, _ = hall.request("GET", f"/api/games/{gid}")
        check_status(status, 200, "the posted entry")
        refused = post(tapes.record(aimed_script(0, stop_ms=5000), status=3), "--name", "Window")
        check(refused.returncode == 6 and "final score" in refused.stderr, f"a refused game: 6, {refused.stderr.strip()!r}")
        unnamed = post(tapes.record(aimed_script(7000)))
        check(unnamed.returncode == 6 and "name" in unnamed.stderr, f"no name for a game that typed none: 6, {unnamed.stderr.strip()!r}")
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        port = closed.getsockname()[1]
        closed.close()
        with open(os.path.join(here, "game.ztape"), "wb") as f:
            f.write(tape)
        unreached = subprocess.run([args.zalke, "--post", f"http://127.0.0.1:{port}/", "game.ztape"], cwd=here,
                                   capture_output=True, text=True, timeout=REQUEST_TIMEOUT_S)
        check(unreached.returncode == 7, f"a hall that cannot be reached: 7, {unreached.stderr.strip()!r}")
        missing = subprocess.run([args.zalke, "--post", base, "none.ztape"], cwd=here, capture_output=True, text=True)
        check(missing.returncode == 2, "a tape that cannot be read: 2")
        os.mkfifo(os.path.join(here, "unwritten.ztape"))
        unwritten = subprocess.run([args.zalke, "--post", base, "unwritten.ztape"], cwd=here, capture_output=True,
                                   text=True, timeout=REQUEST_TIMEOUT_S)
        check(unwritten.returncode == 2 and "a FIFO that no program writes to" in unwritten.stderr,
              f"a FIFO that no program writes to, posted: 2, {unwritten.stderr.strip()!r}")


def main(args):
    with tempfile.TemporaryDirectory(prefix="zalke-hall-") as scratch:
        site = os.path.join(scratch, "site")
        os.makedirs(site)
        with open(os.path.join(site, "index.html"), "w") as f:
            f.write("the site's page\n")
        tapes = Tapes(args.sim, scratch)
        hall = Hall(args, os.path.join(scratch, "main"), site, "--rate", "1000")
        try:
            ranked_by_replay(args, tapes, hall)
            one_game_one_entry(args, tapes, hall)
            good, entry = refusals(args, tapes, hall)
            paths(args, hall, entry)
            hidden(args, tapes, hall, good, entry)
            lists(tapes, hall)
            if args.zalke:
                window_poster(args, tapes, hall)
        finally:
            hall.stop()
        at_once(args, tapes, scratch, site)
        killed(args, tapes, scratch, site)
        limits(args, tapes, scratch, site)
        sandbox(args, tapes, scratch, site)
        unstorable(args, tapes, scratch, site)
        stalled(args, tapes, scratch, site)
        newer_database(args, scratch, site)
        migrated(args, tapes, scratch, site)
        on_ipv6(args, scratch, site)
        corpus(args, scratch, site)
    print("hall test passed")


if __name__ == "__main__":
    # PROBE: the sandbox probe, a taken-over worker in zalke-sim's place.
    # ZALKE: the window program, whose --post is tested.
    # --sanitized: the programs are a sanitizer's build.
    zalke_test.main("--hall HALL --sim SIM --probe PROBE [--zalke ZALKE] [--sanitized]", main)
