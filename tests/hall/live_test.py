#!/usr/bin/env python3
"""Live games against a real zalke-hall on loopback: a game recorded by zalke-sim from the hall's
clock and sent in pieces at the pace of its game time is sealed; one that runs ahead of real
time, starts from another clock or is sent at once is not, and is still an entry; a client that
lost its place resumes from the hall's offset; a silent game ends as abandoned; a wrong token,
a gap and a changed piece are refused."""
import concurrent.futures
import json
import os
import re
import shutil
import tempfile
import time
import zlib
from urllib.parse import quote

import zalke_test
from zalke_test import tape as tapes_format
from zalke_test.hall import Hall, Tapes, aimed_script, check, check_status
from zalke_test.outcomes import Failure

WINDOW_TOOLS = ("Xvfb", "xdotool", "xwd", "xwininfo", "convert")
WINDOW_PLAY_S = 0.5  # between the player's moves
STILL_S = 1.0  # a screen unchanged this long is one that waits for input

PIECE_US = 2_000_000  # a piece every two seconds of game time, as the window sends them
ESCAPE_MS = 6000
ABANDON_WAIT_S = 60
POLL_S = 0.1


def utc(clock):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(clock))


def pieces(recorded):
    """The tape's bytes cut where its stream is flushed, every PIECE_US of its game time: [(game
    time at the piece's end in µs, bytes)]. The stream is compressed anew, as a live recorder
    flushes it; its body is the recording's."""
    t = tapes_format.read(recorded)
    z = zlib.compressobj(9)
    out, game, pending, cut = [], 0, b"", PIECE_US
    head = b"\n".join(t.header) + b"\n"
    for r in t.records:
        pending += tapes_format.encode(r)
        if r.channel in tapes_format.TIME_NOTES:
            game += r.values[0] * r.repeats
        if game >= cut:
            out.append((game, head + z.compress(pending) + z.flush(zlib.Z_SYNC_FLUSH)))
            head, pending, cut = b"", b"", game + PIECE_US
    out.append((game, head + z.compress(pending) + z.flush()))
    return out


class Live:
    """One live game on the hall, opened from source."""

    def __init__(self, hall, source=None):
        self.hall, self.source = hall, source
        status, _, body = hall.request("POST", "/api/live", b"", {}, source)
        check_status(status, 201, "opening a live game")
        opened = json.loads(body)
        self.id, self.token, self.clock = opened["id"], opened["token"], opened["clock"]
        self.opened = time.monotonic()

    def put(self, offset, piece, end=False, token=None, name="Live"):
        query = f"?offset={offset}" + (f"&end=1&name={quote(name)}" if end else "")
        status, _, body = self.hall.request(
            "PUT", f"/api/live/{self.id}{query}", piece,
            {"Content-Type": "application/octet-stream", "Authorization": f"Bearer {token or self.token}"},
            self.source)
        return status, json.loads(body)

    def send(self, cut, pace=1.0, before_end=None):
        """Sends each piece once the real time since the opening has reached its game time over
        pace (0: at once); the last ends the game, after before_end() returns when it is given.
        The end's answer."""
        offset = 0
        for i, (game_us, piece) in enumerate(cut):
            if pace:
                wait = self.opened + game_us / 1e6 / pace - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
            last = i == len(cut) - 1
            if last and before_end:
                before_end()
            status, answer = self.put(offset, piece, end=last)
            if last:
                return status, answer
            check_status(status, 200, f"piece {i}")
            offset += len(piece)
            if answer["offset"] != offset:
                raise Failure(f"the hall holds {answer['offset']} bytes after piece {i}, not {offset}")
        raise Failure("no pieces")


def sealed(hall, tapes):
    """A game from the hall's clock sent at its own pace is sealed; on the way, a client that lost
    its place asks the hall's offset and resumes there; a gap, a changed byte and a wrong token are
    refused with the game going on."""
    live = Live(hall)
    cut = pieces(tapes.record(aimed_script(ESCAPE_MS, start=utc(live.clock), name="SEAL")))
    whole = b"".join(p for _, p in cut)
    check(len(cut) > 4, f"the game is {len(cut)} pieces")
    ends = [sum(len(p) for _, p in cut[:i + 1]) for i in range(len(cut))]

    def at_pace(game_us):
        wait = live.opened + game_us / 1e6 - time.monotonic()
        if wait > 0:
            time.sleep(wait)

    at_pace(cut[0][0])
    check_status(live.put(0, cut[0][1])[0], 200, "the first piece")
    at_pace(cut[1][0])
    gap = live.put(ends[1], cut[2][1])
    check(gap[0] == 409 and gap[1]["offset"] == ends[0], f"a piece past a gap is refused with the hall's offset: {gap}")
    changed = bytearray(cut[0][1])
    changed[-1] ^= 1
    check(live.put(0, bytes(changed))[0] == 409, "a piece that changes bytes the hall holds is refused")
    for token in ("0" * 64, "x"):
        check(live.put(ends[0], cut[1][1], token=token)[0] == 403, f"a wrong token is refused ({token[:4]})")
    check_status(live.put(ends[0], cut[1][1])[0], 200, "the second piece")
    check(live.put(0, cut[0][1] + cut[1][1]) == (200, {"offset": ends[1]}),
          "pieces sent again are taken as held")
    # The client loses its place: an empty piece at 0 tells it where the hall's copy ends.
    status, answer = live.put(0, b"")
    check(status == 200 and answer["offset"] == ends[1], "an empty piece learns the hall's offset")
    offset = answer["offset"]
    for i in range(2, len(cut)):
        at_pace(cut[i][0])
        last = i == len(cut) - 1
        status, answer = live.put(offset, whole[offset:ends[i]], end=last)
        offset = ends[i]
    check_status(status, 201, "the live game's end")
    check(answer["live"] is True and answer["name"] == "SEAL", f"the entry carries the seal: {answer}")
    status, _, one = hall.request("GET", "/api/games/" + answer["id"])
    check(status == 200 and json.loads(one)["live"] is True, "and keeps it")
    check([g["id"] for g in hall.games("&live=1")] == [answer["id"]], "the sealed games alone")
    again = live.put(ends[-2], cut[-1][1], end=True)
    check(again[0] == 201 and again[1]["id"] == answer["id"], "the last piece sent again gets the same answer")
    check(live.put(ends[-1], b"")[0] == 410, "an ended game takes no more pieces")
    return answer


def unsealed(hall, sim, scratch):
    """No seal, each still an entry: game time ahead of real time, another start clock, a game
    recorded earlier and sent at once, pieces that fall behind. Each from an address of its own,
    side by side."""
    def case(what, source, start_offset_s, pace, escape, reason):
        tapes = Tapes(sim, os.path.join(scratch, source))
        live = Live(hall, source)
        cut = pieces(tapes.record(aimed_script(escape, start=utc(live.clock + start_offset_s))))
        status, answer = live.send(cut, pace)
        check_status(status, 201, what)
        check(answer["live"] is False, f"{what}: an entry without the seal")
        with open(hall.data_dir + ".log") as f:
            said = [line for line in f if f"live game {live.id} ended" in line]
        check(len(said) == 1 and reason in said[0], f"{what}: the log says {reason!r}: {said}")
        return answer["id"]

    ahead, clock, behind = "ran ahead of the real time", "its clock was not the hall's", "behind its game"
    cases = [("pieces at twice their game time's pace", "127.0.0.2", 0, 2.0, ESCAPE_MS + 1000, ahead),
             ("a start an hour before the hall's clock", "127.0.0.3", -3600, 1.0, ESCAPE_MS, clock),
             ("a game recorded earlier and sent at once", "127.0.0.4", 0, 0, ESCAPE_MS + 2000, ahead),
             ("pieces at half their game time's pace", "127.0.0.6", 0, 0.5, ESCAPE_MS + 3000, behind)]
    with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
        ids = list(pool.map(lambda c: case(*c), cases))
    listed = {g["id"]: g["live"] for g in hall.games()}
    check(all(listed.get(i) is False for i in ids), "listed, unsealed")


def refused(hall):
    """An unknown game, a bad offset, and past an address's share of open games."""
    live = Live(hall, "127.0.0.5")
    status, _, _ = hall.request("PUT", "/api/live/" + "0" * 32 + "?offset=0", b"",
                                {"Content-Type": "application/octet-stream", "Authorization": f"Bearer {live.token}"})
    check(status == 404, "an unknown live game is 404")
    for offset in ("", "-1", "x", str((1 << 20) + 1)):
        status, _, _ = hall.request("PUT", f"/api/live/{live.id}?offset={offset}", b"",
                                    {"Content-Type": "application/octet-stream",
                                     "Authorization": f"Bearer {live.token}"}, "127.0.0.5")
        check(status == 400, f"offset {offset!r} is refused")
    Live(hall, "127.0.0.5")
    status, _, _ = hall.request("POST", "/api/live", b"", {}, "127.0.0.5")
    check(status == 429, "a third open game from one address is refused")


def abandoned(args, tapes, scratch, site):
    """A game whose pieces stop ends as abandoned past the bound; its tape posts as a game."""
    hall = Hall(args, os.path.join(scratch, "quiet"), site, "--rate", "1000", "--live-quiet-seconds", "1")
    try:
        live = Live(hall)
        recorded = tapes.record(aimed_script(ESCAPE_MS, start=utc(live.clock)))
        cut = pieces(recorded)
        check_status(live.put(0, cut[0][1])[0], 200, "the first piece")
        deadline = time.monotonic() + ABANDON_WAIT_S
        while True:
            status, answer = live.put(len(cut[0][1]), b"")
            if status == 410:
                break
            if time.monotonic() > deadline:
                raise Failure("the silent game was never ended")
            time.sleep(POLL_S)
        check(answer.get("state") == "abandoned", f"a silent game is ended as abandoned: {answer}")
        with open(hall.data_dir + ".log") as f:
            check(f"live game {live.id} abandoned" in f.read(), "and the log says so")
        status, _, entry = hall.post(recorded, name="Late")
        check(status == 201 and entry["live"] is False, "its whole tape posts as an ordinary entry")
    finally:
        hall.stop()


def window_live(args, scratch, site):
    """zalke --live under Xvfb: pieces reach the hall while the game is played, and its end posts
    a sealed entry, printed as --post prints it."""
    from zalke_test.display import WAIT_S, Display
    from zalke_test.game import simulator_screens, start_game, start_level_one
    hall = Hall(args, os.path.join(scratch, "window"), site, "--rate", "1000")
    display = Display()
    try:
        screens = simulator_screens(args.sim, scratch)
        here = os.path.join(scratch, "window-game")
        os.makedirs(here)
        process, window = start_game(display, args.zalke, here, "--live", f"http://127.0.0.1:{hall.port}/",
                                     "--name", "Live")
        try:
            start_level_one(display, window, screens)
            # Play on until the hall has taken a piece past the first: pieces go while the game runs.
            deadline = time.monotonic() + 3 * WAIT_S
            while True:
                display.xdotool("mousemove_relative", "--", 40 if int(time.monotonic()) % 2 else -40, 0)
                display.xdotool("click", 1)
                time.sleep(WINDOW_PLAY_S)
                with open(hall.data_dir + ".log") as f:
                    pieces_taken = len(re.findall(r'"PUT /api/live/\w+ [^"]*" 200', f.read()))
                if pieces_taken >= 2:
                    break
                if time.monotonic() > deadline:
                    raise Failure(f"the window sent {pieces_taken} pieces in {3 * WAIT_S} s of its game")
            check(process.poll() is None, f"the hall took {pieces_taken} pieces while the game ran")
            display.xdotool("key", "Escape")
            # The wave under way ends, then the final screen waits for a key: the screen stands.
            deadline, previous = time.monotonic() + WAIT_S, display.capture()
            while True:
                time.sleep(STILL_S)
                current = display.capture()
                if current.rgb == previous.rgb:
                    break
                if time.monotonic() > deadline:
                    raise Failure(f"the screen still changed {WAIT_S} s after Escape")
                previous = current
            for key in ("x", "L", "i", "v", "e", "Return"):
                display.xdotool("key", key)
            status = process.wait(3 * WAIT_S)
            out, err = process.communicate()
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        check(status == 0 and "played live" in out, f"zalke --live ended with {status}: {out.strip()} {err.strip()}")
        games = hall.games("&live=1")
        check(len(games) == 1 and games[0]["name"] == "Live", f"the window's game is sealed: {games}")
        check(os.path.exists(os.path.join(here, "live.ztape")), "its tape is kept in live.ztape")
    finally:
        display.close()
        hall.stop()


def main(args):
    with tempfile.TemporaryDirectory(prefix="zalke-live-") as scratch:
        site = os.path.join(scratch, "site")
        os.makedirs(site)
        with open(os.path.join(site, "index.html"), "w") as f:
            f.write("the site's page\n")
        tapes = Tapes(args.sim, os.path.join(scratch, "sealed"))
        hall = Hall(args, os.path.join(scratch, "main"), site, "--rate", "1000")
        try:
            with concurrent.futures.ThreadPoolExecutor(2) as pool:
                first = pool.submit(sealed, hall, tapes)
                second = pool.submit(unsealed, hall, args.sim, scratch)
                first.result()
                second.result()
            refused(hall)
        finally:
            hall.stop()
        abandoned(args, tapes, scratch, site)
        # The window runs outside the sanitizers' builds, as its own test does: SDL's libraries
        # keep what a leak check counts.
        if args.zalke and not args.sanitized and all(shutil.which(t) for t in WINDOW_TOOLS):
            window_live(args, scratch, site)
        else:
            print("skipped - zalke --live in a window: a sanitizer's build, no window program or no",
                  " ".join(WINDOW_TOOLS))
    print("live test passed")


if __name__ == "__main__":
    # ZALKE: the window program, whose --live is tested under Xvfb.
    # --sanitized: the programs are a sanitizer's build.
    zalke_test.main("--hall HALL --sim SIM [--zalke ZALKE] [--sanitized]", main)
