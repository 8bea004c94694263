#!/usr/bin/env python3
"""The operator's zalke-hall commands against a real hall on loopback, on a real SQLite file and on
a real PostgreSQL server the test starts as an ordinary user: every command on both storages, a
ban that refuses posts with 403, the retention that erases addresses, a backup taken during 20
posts at once that restores to a hall answering the same list, and a hall exported from SQLite,
imported into PostgreSQL, exported again and imported into SQLite with its ranks, names, hidden
games and bans unchanged, each tape replayed again on the way in."""
import concurrent.futures
import hashlib
import http.client
import io
import json
import os
import sqlite3
import subprocess
import tarfile
import tempfile
from urllib.parse import quote

import zalke_test
from zalke_test.hall import (REQUEST_TIMEOUT_S, SOCKET_PORT, SUPERUSER, Hall, HallProcess, Postgres, Tapes,
                             aimed_script, check, check_status, postgres_bin)
from zalke_test.outcomes import Failure

OTHER = "127.0.0.2"  # a second poster's loopback address
AT_ONCE = 20
OPEN = ("--rate", "100000", "--connections", "128", "--connections-per-address", "64")


def post_from(hall, address, tape, name):
    connection = http.client.HTTPConnection("127.0.0.1", hall.port, timeout=REQUEST_TIMEOUT_S,
                                            source_address=(address, 0))
    try:
        connection.request("POST", f"/api/games?name={quote(name)}", tape, {"Content-Type": "application/octet-stream"})
        response = connection.getresponse()
        return response.status, json.loads(response.read())
    finally:
        connection.close()


def tape_id(tape):
    return hashlib.sha256(tape).hexdigest()


class Storage:
    """One storage for halls and commands: a SQLite directory, or a database on the test's server."""

    def __init__(self, args, site, where, pg=None):
        self.args, self.site, self.pg = args, site, pg
        if pg:
            pg.run(postgres_bin("createdb"), "-h", pg.socket, "-p", str(SOCKET_PORT), "-U", SUPERUSER, where)
            self.url = f"postgresql:///{where}?host={pg.socket}&user={SUPERUSER}"
            self.work = where + "-work"
            self.name = "PostgreSQL"
        else:
            self.url, self.data, self.name = None, where, "SQLite"
        self.where = os.path.basename(where)

    def option(self):
        return ["--database", self.url] if self.url else ["--data", self.data]

    def hall(self, *options):
        extra = (("--worker-memory", "0") if self.args.sanitized else ()) + OPEN + options
        if self.url:
            return HallProcess(self.args.hall, self.args.sim, self.url, self.work, self.site, self.work + ".log", *extra)
        return Hall(self.args, self.data, self.site, *extra)

    def run(self, *command, status=0):
        extra = []
        if command[0] == "import":  # replays, as a hall does
            extra = ["--sim", self.args.sim] + (["--worker-memory", "0"] if self.args.sanitized else [])
        result = subprocess.run([self.args.hall] + self.option() + extra + list(command), capture_output=True,
                                text=True, timeout=REQUEST_TIMEOUT_S * 5)
        if result.returncode != status:
            raise Failure(f"{self.name}: zalke-hall {' '.join(command)} ended with {result.returncode}, not {status}:"
                          f" {result.stdout[-500:]} {result.stderr[-500:]}")
        return result

    def records(self, *options):
        return json.loads(self.run("list", "--json", *options).stdout)

    def everything(self):
        """What a move must keep: the shown games with their ranks, the hidden ones and the bans."""
        return self.records(), self.records("--hidden"), json.loads(self.run("bans", "--json").stdout)


# --- the commands, on each storage ---------------------------------------------------------------

def commands(store, tapes):
    """Every command, each followed by what the hall and its lists show of it."""
    hall = store.hall()
    try:
        by_name = {}
        for i, (name, address) in enumerate((("Alpha", "127.0.0.1"), ("Beta", OTHER), ("Alpha", "127.0.0.1"))):
            status, entry = post_from(hall, address, tapes[i], name)
            check_status(status, 201, f"{store.name}: a post from {address}")
            by_name.setdefault(name, []).append(entry)
        listed = hall.games()
        records = store.records()
        check([(r["id"], r["rank"], r["name"], r["score"]) for r in records] ==
              [(g["id"], g["rank"], g["name"], g["score"]) for g in listed],
              f"{store.name}: list gives the hall's games with their ranks, best first")
        check(all(r["address"] for r in records) and all(r["posted"].endswith("Z") for r in records),
              f"{store.name}: each with its poster's address and its time in UTC")
        beta = by_name["Beta"][0]["id"]
        filtered = [
            (("--address", OTHER), [beta]),
            (("--address", "127.0.0.0/8"), [r["id"] for r in records]),
            (("--name", "Alpha"), [r["id"] for r in records if r["name"] == "Alpha"]),
            (("--since", "2000-01-01"), [r["id"] for r in records]),
            (("--since", "2999-01-01"), []),
        ]
        for options, wanted in filtered:
            check([r["id"] for r in store.records(*options)] == wanted, f"{store.name}: list {' '.join(options)}")
        table = store.run("list").stdout
        check("RANK" in table and beta[:16] in table and OTHER in table, f"{store.name}: list as a table")

        shown = json.loads(store.run("show", beta[:8], "--json").stdout)
        check(shown["id"] == beta and shown["address"] == OTHER, f"{store.name}: show by the id's first 8 digits")
        check(beta in store.run("show", beta.upper()).stdout, f"{store.name}: show by the whole id, in capitals")
        refused = [
            (("show", beta[:7]), "not a game's id"),
            (("show", "0" * 8 if not beta.startswith("0" * 8) else "f" * 8), "no game"),
            (("hide", "xyz" * 4), "not a game's id"),
            (("rename", beta, "a name far too long"), "1 to 10"),
            (("rename", beta, "bad\tname"), "1 to 10"),
            (("unban", "192.0.2.1"), "no ban"),
            (("ban", "192.0.2.300"), "not an address"),
        ]
        for command, says in refused:
            result = store.run(*command, status=1)
            check(says in result.stderr, f"{store.name}: {' '.join(command)}: 1, {result.stderr.strip()!r}")

        store.run("hide", beta[:10])
        check(beta not in [g["id"] for g in hall.games()], f"{store.name}: hide takes the game off the hall")
        check_status(post_from(hall, "127.0.0.1", tapes[1], "Again")[0], 410, f"{store.name}: a hidden game posted")
        check([r["id"] for r in store.records("--hidden")] == [beta], f"{store.name}: list --hidden lists it")
        check(json.loads(store.run("show", beta, "--json").stdout)["rank"] is None, f"{store.name}: unranked")
        store.run("unhide", beta)
        check([g["id"] for g in hall.games()] == [g["id"] for g in listed], f"{store.name}: unhide puts it back")

        store.run("rename", beta, " New Name ")
        status, _, body = hall.request("GET", "/api/games/" + beta)
        check(status == 200 and json.loads(body)["name"] == "New Name", f"{store.name}: rename, with the name's rules")

        gone = by_name["Alpha"][1]["id"]
        store.run("delete", gone[:12])
        check_status(hall.request("GET", "/api/games/" + gone)[0], 404, f"{store.name}: a deleted game")
        check_status(hall.request("GET", f"/tapes/{gone}.ztape")[0], 404, f"{store.name}: and its tape")
        if not store.url:
            check(not os.path.exists(os.path.join(store.data, "tapes", gone + ".ztape")), "its file is removed")
        store.run("delete", gone, status=1)
        check_status(post_from(hall, "127.0.0.1", tapes[2], "Back")[0], 201, f"{store.name}: a deleted game may come back")

        check("is banned" in store.run("ban", OTHER).stdout, f"{store.name}: ban an address")
        check("already" in store.run("ban", OTHER).stdout, f"{store.name}: and again")
        store.run("ban", "2001:db8:ff::1/32")
        check(json.loads(store.run("bans", "--json").stdout) == [OTHER + "/32", "2001:db8::/32"],
              f"{store.name}: bans lists each range as kept")
        status, answer = post_from(hall, OTHER, tapes[3], "Banned")
        check_status(status, 403, f"{store.name}: a post from a banned address")
        check("no posts from this address" in answer["error"], f"{store.name}: says why: {answer['error']!r}")
        check(tape_id(tapes[3]) not in [g["id"] for g in hall.games()], f"{store.name}: and makes no entry")
        check_status(post_from(hall, "127.0.0.1", tapes[4], "Honest")[0], 201, f"{store.name}: another address posts")
        store.run("unban", OTHER)
        check_status(post_from(hall, OTHER, tapes[3], "Forgiven")[0], 201, f"{store.name}: unban lets it post again")
        store.run("unban", "2001:db8::/32")
        # After a game hidden, shown again, deleted and posted again, each game's own rank is still
        # its place in the list.
        ranks = [(g["rank"], json.loads(hall.request("GET", "/api/games/" + g["id"])[2])["rank"]) for g in hall.games()]
        check(all(listed == own for listed, own in ranks), f"{store.name}: each game's rank is its place: {ranks}")
    finally:
        hall.stop()
    # At start, and every hour after, a hall erases the addresses past their retention.
    hall = store.hall("--keep-addresses", "0")
    hall.stop()
    forgotten = store.records()
    check(forgotten and all(r["address"] is None and r["posted"].endswith("T00:00:00Z") for r in forgotten),
          f"{store.name}: past the retention, addresses are erased and times cut to the day")


def ambiguous(store):
    """Two ids that start alike: a prefix of both names neither."""
    records = store.records()
    twin = records[0]["id"][:8] + "0" * 56
    db = sqlite3.connect(os.path.join(store.data, "hall.sqlite"))
    db.execute("INSERT INTO games (id, name, score, level, lives, duration, difficulty, date, version, posted)"
               " VALUES (?, 'Twin', 1, 1, 0, 1, 1, '2026-01-01', 'x', 0)", (twin,))
    db.commit()
    result = store.run("show", twin[:8], status=1)
    check("more than one" in result.stderr, f"an ambiguous prefix: 1, {result.stderr.strip()!r}")
    check(twin in store.run("show", twin[:9]).stdout, "one digit more names it")
    db.execute("DELETE FROM games WHERE id = ?", (twin,))
    db.commit()
    db.close()


def unnamed(args, scratch):
    """No storage named: no command runs, and no directory is made."""
    here = os.path.join(scratch, "nowhere")
    os.makedirs(here)
    result = subprocess.run([args.hall, "hide", "0" * 64], cwd=here, capture_output=True, text=True)
    check(result.returncode == 2 and "--data" in result.stderr, f"a command without --data: 2, {result.stderr!r}")
    result = subprocess.run([args.hall, "--data", "hall-data", "list"], cwd=here, capture_output=True, text=True)
    check(result.returncode == 1 and "no such directory" in result.stderr, "a command on a missing directory: 1")
    check(os.listdir(here) == [], "and no directory is made")


# --- backup and moving house ---------------------------------------------------------------------

def restored_alike(original, restored, what):
    """The restored hall lists the games it has as the original lists them, each tape its id's."""
    kept = {g["id"] for g in restored.games()}
    wanted = [(g["id"], g["name"], g["score"]) for g in original.games() if g["id"] in kept]
    got = [(g["id"], g["name"], g["score"]) for g in restored.games()]
    check(got == wanted, f"{what}: the restored hall answers the same list ({len(got)} games)")
    served = [restored.request("GET", g["tape"]) for g in restored.games()]
    check(all(status == 200 and tape_id(tape) == g["id"] for g, (status, _, tape) in zip(restored.games(), served)),
          f"{what}: every game's tape is there and its own")


def backup_under_load(store, tapes, scratch, restore_store):
    hall = store.hall()
    try:
        before = len(hall.games())
        target = os.path.join(scratch, f"backup-{store.where}")
        with concurrent.futures.ThreadPoolExecutor(AT_ONCE) as pool:
            # Twenty posters, each at an address of its own: no poster's share of the workers holds them.
            posts = [pool.submit(post_from, hall, f"127.0.1.{i + 1}", t, f"Load{i}") for i, t in enumerate(tapes)]
            next(concurrent.futures.as_completed(posts))  # the backup starts with posts under way
            store.run("backup", target)
            statuses = [p.result()[0] for p in posts]
            check(statuses == [201] * AT_ONCE, f"{store.name}: {AT_ONCE} posts at once, each 201: {statuses}")
        if store.url:
            restore_store.run("import", os.path.join(target, "hall.tar"))
            restored = restore_store.hall()
        else:
            restored = Hall(store.args, target, store.site)
        try:
            count = len(restored.games())
            check(before < count <= before + AT_ONCE, f"{store.name}: the backup holds {count} games")
            restored_alike(hall, restored, f"{store.name}: a backup during {AT_ONCE} posts")
        finally:
            restored.stop()
    finally:
        hall.stop()


def retold(archive, path, change):
    """The archive with its hall.json changed by change."""
    with tarfile.open(archive) as old, tarfile.open(path, "w", format=tarfile.USTAR_FORMAT) as new:
        for member in old.getmembers():
            data = old.extractfile(member).read()
            if member.name == "hall.json":
                manifest = json.loads(data)
                change(manifest)
                data = json.dumps(manifest).encode()
                member.size = len(data)
            new.addfile(member, io.BytesIO(data))


def moving_house(sqlite_a, postgres, sqlite_c, scratch):
    """SQLite to PostgreSQL and back: ranks, names, hidden games and bans as they were."""
    hidden = sqlite_a.records()[1]["id"]
    sqlite_a.run("hide", hidden)
    sqlite_a.run("ban", "198.51.100.0/24")
    sqlite_a.run("ban", OTHER)
    first = os.path.join(scratch, "first.tar")
    sqlite_a.run("export", first)
    with tarfile.open(first) as t:
        names = t.getnames()
    check(names[-1] == "hall.json" and all(n.startswith("tapes/") for n in names[:-1]),
          "tar(1) reads the archive: the tapes, then hall.json")
    was = sqlite_a.everything()
    postgres.run("import", first)
    check(postgres.everything() == was, "SQLite exported, imported into PostgreSQL: every game, rank, name and ban")
    second = os.path.join(scratch, "second.tar")
    postgres.run("export", second)
    sqlite_c.run("import", second)
    check(sqlite_c.everything() == was, "and exported, imported into SQLite again: the same")

    # Every tape is replayed on the way in: a score the archive claims counts for nothing, and a
    # tape that does not replay makes no entry.
    best = was[0][0]
    bogus = b"ZALKETAPE 1\nnot a game\n"

    def claim(manifest):
        manifest["games"][0]["score"] = 1
        manifest["games"].append(dict(manifest["games"][0], id=tape_id(bogus), score=10 ** 9, name="Forged"))

    claimed = os.path.join(scratch, "claimed.tar")
    retold(second, claimed, claim)
    with tarfile.open(claimed, "a", format=tarfile.USTAR_FORMAT) as t:
        member = tarfile.TarInfo(f"tapes/{tape_id(bogus)}.ztape")
        member.size = len(bogus)
        t.addfile(member, io.BytesIO(bogus))
    fresh = Storage(sqlite_a.args, sqlite_a.site, os.path.join(scratch, "replayed"))
    os.makedirs(fresh.data)
    result = fresh.run("import", claimed, status=1)
    check(tape_id(bogus) in result.stderr and "refused" in result.stderr, "a tape that does not replay is refused")
    first_game = json.loads(open_manifest(second))["games"][0]["id"]
    got = {r["id"]: r["score"] for r in fresh.records() + fresh.records("--hidden")}
    wanted = {r["id"]: r["score"] for r in was[0] + was[1]}
    check(got == wanted and first_game in got, "the entries' scores are their replays', not the archive's")
    check(best == fresh.records()[0], "and rank as before")


def open_manifest(archive):
    with tarfile.open(archive) as t:
        return t.extractfile("hall.json").read()


def main(args):
    with tempfile.TemporaryDirectory(prefix="zalke-operator-") as scratch:
        os.chmod(scratch, 0o755)  # the server's own user passes through to its directory
        site = os.path.join(scratch, "site")
        os.makedirs(site)
        with open(os.path.join(site, "index.html"), "w") as f:
            f.write("the site's page\n")
        def record(i):
            script = aimed_script(3000 + 500 * (i % 10), start=f"2026-03-01 10:{i:02d}:00")
            return Tapes(args.sim, os.path.join(scratch, "tapes", str(i))).record(script)

        with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
            tapes = list(pool.map(record, range(5 + 2 * AT_ONCE)))
        pg = Postgres(os.path.join(scratch, "pg")).ensure()
        try:
            unnamed(args, scratch)
            sqlite_store = Storage(args, site, os.path.join(scratch, "sqlite"))
            postgres_store = Storage(args, site, os.path.join(scratch, "operator"), pg)
            for store in (sqlite_store, postgres_store):
                commands(store, tapes[:5])
            ambiguous(sqlite_store)
            restore_pg = Storage(args, site, os.path.join(scratch, "restored"), pg)
            backup_under_load(sqlite_store, tapes[5:5 + AT_ONCE], scratch, None)
            backup_under_load(postgres_store, tapes[5 + AT_ONCE:], scratch, restore_pg)
            moving = Storage(args, site, os.path.join(scratch, "moved"), pg)
            back = Storage(args, site, os.path.join(scratch, "back"))
            os.makedirs(back.data)
            moving_house(sqlite_store, moving, back, scratch)
        finally:
            pg.stop("immediate")
    print("operator test passed")


if __name__ == "__main__":
    # --sanitized: the programs are a sanitizer's build.
    zalke_test.main("--hall HALL --sim SIM [--sanitized]", main, RuntimeError)
