#!/usr/bin/env python3
"""Tapes holding what no PC running the game could have answered, or bytes no recorder writes, are
refused when read: each --replay ends with status 4 and exactly one line, `tape PATH: ...`, and
--verify with status 4 and its reason; the values at the edges of what a PC answers still play.

usage: refused_tapes_test.py ZALKE_SIM"""
import json
import os
import subprocess
import tempfile

import zalke_test
from zalke_test import tape
from zalke_test.outcomes import check

HERE = os.path.dirname(os.path.abspath(__file__))
GAME = os.path.join(HERE, "sim-ranked.ztape")
STATUS_BAD_TAPE = 4
MIB = 1 << 20


def r(channel, *values, text=b"", data=b"", repeats=1):
    return tape.Record(channel, list(values), text, data, repeats)


# Records no PC answers, each put in a tape that is otherwise the recorded game's.
ODD_RECORDS = {
    "a pointer past the right edge": r("pointer", 640, 100),
    "a pointer above the screen": r("pointer", 10, -1),
    "a pointer far off the screen": r("pointer", 100_000, 20),
    "a first mouse reading at x 20480": r("mouse_position", 20480, 315, 0),
    "a mouse reading at x -640": r("mouse_position", -640, 315, 0),
    "a mouse reading of a fourth button": r("mouse_position", 10, 315, 8),
    "a negative press count": r("mouse_presses", -1, 0, 0),
    "a press below the screen": r("mouse_releases", 1, 100, 350),
    "a character code past a byte": r("key_read", 256, 0),
    "a huge scan code": r("key_read", 0, 1 << 40),
    "a console key past a byte": r("console_key", 300),
    "a console key below the end of input": r("console_key", -2),
    "a key poll neither yes nor no": r("key_waiting", 2),
    "a mouse driver neither there nor not": r("mouse_installed", -1),
    "a file write of 7": r("file_write", 7),
    "an adapter of memory code 4": r("adapter", 4, 9, 0),
    "an adapter of memory code 11h": r("adapter", 0x11, 9, 0),
    "an adapter of switch settings 16": r("adapter", 3, 16, 0),
    "an adapter's info byte of 256": r("adapter", 3, 9, 256),
    "a mouse reset's AX of 1": r("mouse_reset", 1, 2),
    "a mouse reset of four buttons": r("mouse_reset", -1, 4),
    "the date 0000-00-00": r("clock_date", 0, 0, 0),
    "the date 2026-13-45": r("clock_date", 2026, 13, 45),
    "the date 2026-02-29": r("clock_date", 2026, 2, 29),
    "the date 1979-12-31": r("clock_date", 1979, 12, 31),
    "the date 2100-01-01": r("clock_date", 2100, 1, 1),
    "a clock before 1970": r("clock_seconds", -1),
    "a clock in 1979": r("clock_seconds", 299_000_000),
    "a clock in 2106": r("clock_seconds", 4_300_000_000),
    "an end of status 256": r("end", 256, 0),
    "a table answer of 15 MiB": r("file_contents", 1, text=b"zalke.dat", data=bytes(15 * MIB)),
    "a table answer a byte past 1 MiB": r("file_contents", 1, text=b"zalke.dat", data=bytes(MIB + 1)),
}
KEY_POLL = tape.CHANNELS.index("key_waiting") * 2
# Varints in forms no recorder writes, each given as the bytes of a whole record.
ODD_VARINTS = {
    "a channel padded to two bytes": bytes([KEY_POLL | 0x80, 0x00, 0x00]),
    "a value padded to two bytes": bytes([KEY_POLL, 0x80, 0x00]),
    "a value padded to ten bytes": bytes([KEY_POLL] + [0x80] * 9 + [0x00]),
    "a value of eleven bytes": bytes([KEY_POLL] + [0x80] * 10 + [0x00]),
    "a value past 64 bits": bytes([KEY_POLL] + [0xFF] * 9 + [0x02]),
    "a fold's repeats padded": bytes([KEY_POLL | 1, 0x80, 0x00, 0x00]),
}


def replay(sim, scratch, data):
    path = os.path.join(scratch, "t.ztape")
    with open(path, "wb") as f:
        f.write(data)
    replayed = subprocess.run([sim, "--replay", "t.ztape"], cwd=scratch, capture_output=True)
    verified = subprocess.run([sim, "--verify", "t.ztape"], cwd=scratch, capture_output=True)
    return replayed, verified


def check_refused(what, replayed, verified):
    lines = replayed.stderr.decode(errors="replace").splitlines()
    check(replayed.returncode == STATUS_BAD_TAPE, f"{what}: --replay ended with {replayed.returncode}: {lines}")
    # Refused as read, before play: no fault of the game's order of questions.
    check(len(lines) == 1 and lines[0].startswith("tape t.ztape: corrupt: "), f"{what}: --replay said {lines}")
    check(verified.returncode == STATUS_BAD_TAPE, f"{what}: --verify ended with {verified.returncode}")
    answer = json.loads(verified.stdout)
    check(answer["verified"] is False and answer["tape_error"] == lines[0][len("tape t.ztape: "):],
          f"{what}: --verify said {answer}, --replay {lines[0]}")


def main(args):
    sim = args.zalke_sim
    with open(GAME, "rb") as f:
        recorded = f.read()
    game = tape.read(recorded)
    first, rest = tape.encode(game.records[0]), tape.body_of(tape.Tape(game.header, game.records[1:]))
    refused = {what: tape.write(game, first + tape.encode(record) + rest) for what, record in ODD_RECORDS.items()}
    refused.update({what: tape.write(game, first + raw + rest) for what, raw in ODD_VARINTS.items()})
    end = game.records[-1]
    refused.update({
        "the Adler-32 cut off": recorded[:-4],
        "half the Adler-32 cut off": recorded[:-2],
        "the end folded twice": tape.write(tape.Tape(game.header, game.records[:-1] + [r("end", *end.values, repeats=2)])),
        "the end twice": tape.write(tape.Tape(game.header, game.records + [end])),
    })

    def edges(i, rec):
        if rec.channel == "pointer":
            rec.values = [639, 349] if i % 2 else [0, 0]
        elif rec.channel == "clock_date":
            rec.values = [2099, 12, 31]
    at_edges = tape.Tape(game.header, [tape.Record(x.channel, list(x.values), x.text, x.data, x.repeats)
                                       for x in game.records])
    for i, rec in enumerate(at_edges.records):
        edges(i, rec)

    with tempfile.TemporaryDirectory() as scratch:
        for what, data in refused.items():
            check_refused(what, *replay(sim, scratch, data))
        replayed, verified = replay(sim, scratch, tape.write(at_edges))
        check(replayed.returncode == 1 and verified.returncode == 0,
              f"a game whose pointer stood in the screen's corners and whose date was 2099-12-31 ended with "
              f"{replayed.returncode} and {verified.returncode}: {replayed.stderr[-300:]}")


if __name__ == "__main__":
    zalke_test.main("ZALKE_SIM", main, json.JSONDecodeError, KeyError)
