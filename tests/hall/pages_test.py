#!/usr/bin/env python3
"""An entry's page as the hall serves it, on SQLite and on a real PostgreSQL server the test starts
as an ordinary user: the final screen the worker drew, byte for byte zalke-sim --replay's, served
as immutable as the tape; the score at each level's end; the Atom feed of the top ten, its names
escaped; and an entry made before the hall kept pictures, which has none."""
import json
import os
import sqlite3
import subprocess
import tempfile
import xml.etree.ElementTree as ElementTree

import zalke_test
from zalke_test.hall import Hall, HallProcess, Postgres, Tapes, aimed_script, check, check_status, make_site

ATOM = "{http://www.w3.org/2005/Atom}"
ODD_NAME = "<a&b\"c'>"  # every character XML escapes, in a name the hall takes


def replayed_screen(sim, root, tape):
    with tempfile.TemporaryDirectory(dir=root) as here:
        with open(os.path.join(here, "t.ztape"), "wb") as f:
            f.write(tape)
        subprocess.run([sim, "--replay", "t.ztape", "--snap-end", "end.png"], cwd=here, capture_output=True)
        with open(os.path.join(here, "end.png"), "rb") as f:
            return f.read()


def pictures_and_feed(args, tapes, hall, storage):
    """Two games posted, one of them under a name that needs escaping."""
    games = [tapes.record(aimed_script(9000, duration=2)), tapes.record(aimed_script(4000, start="2026-02-03 04:05:06"))]
    entries = []
    for tape, name in zip(games, ("Plain", ODD_NAME)):
        status, _, entry = hall.post(tape, name=name)
        check_status(status, 201, f"{storage}: the post as {name}")
        entries.append(entry)
    for tape, entry in zip(games, entries):
        status, headers, png = hall.request("GET", entry["screen"])
        check(status == 200 and png == replayed_screen(args.sim, tapes.root, tape),
              f"{storage}: the stored final screen is zalke-sim --replay --snap-end's, byte for byte")
        check(headers.get("Content-Type") == "image/png" and "immutable" in headers.get("Cache-Control", ""),
              f"{storage}: served as a PNG, cached for good")
        again, _, nothing = hall.request("GET", entry["screen"], headers={"If-None-Match": headers["ETag"]})
        check(again == 304 and nothing == b"", f"{storage}: a screen already had is not sent again")
        _, _, one = hall.request("GET", "/api/games/" + entry["id"])
        scores = json.loads(one)["level_scores"]
        check(len(scores) == entry["level"] and scores[-1] * (entry["lives"] + 1) == entry["score"],
              f"{storage}: one score for each of its {entry['level']} levels, the last the final's own")
    missing, _, _ = hall.request("GET", "/api/games/" + "0" * 64 + "/screen.png")
    check(missing == 404, f"{storage}: no screen for a game the hall does not have")

    status, headers, body = hall.request("GET", "/feed.atom")
    check(status == 200 and headers.get("Content-Type", "").startswith("application/atom+xml"),
          f"{storage}: the feed is served as Atom")
    feed = ElementTree.fromstring(body)
    listed = {e.findtext(ATOM + "id"): e for e in feed.findall(ATOM + "entry")}
    for entry, name in zip(entries, ("Plain", ODD_NAME)):
        got = listed.get("urn:zalke-hall:game:" + entry["id"])
        check(got is not None and name in got.findtext(ATOM + "title") and got.findtext(ATOM + "updated"),
              f"{storage}: the feed parses and holds {name} with its own update")
        check(got.find(ATOM + "link").get("href") == "/game.html?id=" + entry["id"], f"{storage}: linked to its page")
    check(b"&lt;a&amp;b&quot;c&apos;&gt;" in body, f"{storage}: the odd name is escaped in the feed's text")
    return entries


def sqlite_hall(args, scratch, site):
    data = os.path.join(scratch, "sqlite-hall")
    os.makedirs(data)
    tapes = Tapes(args.sim, os.path.join(scratch, "sqlite-tapes"))
    hall = Hall(args, data, site)
    try:
        entries = pictures_and_feed(args, tapes, hall, "SQLite")
    finally:
        hall.stop()
    # A game posted before the hall kept pictures: its row as such a hall left it.
    with sqlite3.connect(os.path.join(data, "hall.sqlite")) as db:
        db.execute("UPDATE games SET screen = NULL, level_scores = NULL WHERE id = ?", (entries[0]["id"],))
    hall = Hall(args, data, site)
    try:
        status, _, _ = hall.request("GET", entries[0]["screen"])
        check(status == 404, "SQLite: an entry from before the pictures has no screen, and says so")
        status, _, one = hall.request("GET", "/api/games/" + entries[0]["id"])
        check(status == 200 and "level_scores" not in json.loads(one),
              "SQLite: nor scores by level, and is listed as before")
    finally:
        hall.stop()


def postgres_hall(args, scratch, site):
    pg = Postgres(os.path.join(scratch, "pg")).ensure()
    tapes = Tapes(args.sim, os.path.join(scratch, "pg-tapes"))
    extra = ("--worker-memory", "0") if args.sanitized else ()
    hall = HallProcess(args.hall, args.sim, pg.url, os.path.join(scratch, "pg-hall"), site,
                       os.path.join(scratch, "pg-hall.log"), *extra)
    try:
        pictures_and_feed(args, tapes, hall, "PostgreSQL")
    finally:
        hall.stop()
        pg.stop("immediate")


def main(args):
    with tempfile.TemporaryDirectory(prefix="zalke-pages-") as scratch:
        os.chmod(scratch, 0o755)  # the database server's own user passes through to its directory
        site = os.path.join(scratch, "site")
        make_site(site)
        sqlite_hall(args, scratch, site)
        postgres_hall(args, scratch, site)
    print("hall pages test passed")


if __name__ == "__main__":
    # --sanitized: the programs are a sanitizer's build.
    # ZALKE: the window build, which this test does not run.
    zalke_test.main("--hall HALL --sim SIM [--sanitized] [--zalke ZALKE]", main, RuntimeError)
