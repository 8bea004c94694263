#!/usr/bin/env python3
"""zalke-sim --verify's `game` digest names the game, not the tape's bytes: one game written in a
dozen byte forms (compressed otherwise, flushed elsewhere, folded otherwise, its header edited,
its time notes and its name entry changed) has one digest, and each changed answer the game used
before its final score gives another.

usage: game_digest_test.py ZALKE_SIM"""
import json
import os
import subprocess
import sys
import tempfile
import zlib

from zalke_test import tape
from zalke_test.outcomes import Failure, check, run_test

HERE = os.path.dirname(os.path.abspath(__file__))
# A game of a level and a bit, ranked, with "Sim" typed as its name after the final score.
GAME = os.path.join(HERE, "sim-ranked.ztape")
# Seconds that leave the clock's low 16 bits, the random generator's seed, as they were.
SEED_PERIOD_S = 1 << 16


def verify(sim, scratch, data):
    path = os.path.join(scratch, "t.ztape")
    with open(path, "wb") as f:
        f.write(data)
    result = subprocess.run([sim, "--verify", path], capture_output=True, text=True)
    answer = json.loads(result.stdout)
    check("game" in answer, f"--verify gave no game digest: {result.stdout[:300]}")
    return answer


def edited(t, change):
    """A copy of the tape with change applied to each of its records (in place), in order."""
    copy = tape.Tape(list(t.header), [tape.Record(r.channel, list(r.values), r.text, r.data, r.repeats)
                                     for r in t.records])
    for i, r in enumerate(copy.records):
        change(i, r, copy.records)
    return copy


def after_final(t, channel):
    """The indices of the records of channel after the last clock reading of play, which comes before
    the final score: the name entry's keys."""
    last_clock = max(i for i, r in enumerate(t.records) if r.channel == "clock_seconds")
    return [i for i, r in enumerate(t.records) if i > last_clock and r.channel == channel]


def main():
    sim = sys.argv[1]
    with open(GAME, "rb") as f:
        recorded = f.read()
    game = tape.read(recorded)
    names = set(after_final(game, "console_key")[:3])

    def rename(i, r, _):
        if i in names:
            r.values[0] = ord("X")

    def slower(_, r, __):
        if r.channel in tape.TIME_NOTES:
            r.values[0] += 1

    def moved_pointer(_, r, __):
        if r.channel == "pointer":
            r.values[0] += 1

    forms = {
        "as recorded": recorded,
        "zlib level 0": tape.write(game, level=0),
        "zlib level 1": tape.write(game, level=1),
        "Huffman only": tape.write(game, strategy=zlib.Z_HUFFMAN_ONLY),
        "run lengths": tape.write(game, strategy=zlib.Z_RLE, wbits=9),
        "sync flushes every 97 bytes": tape.write(game, flush_every=97),
        "full flushes every 1000 bytes": tape.write(game, flush_every=1000, flush=zlib.Z_FULL_FLUSH),
        "every fold written out": tape.write(tape.Tape(game.header, tape.unfolded(game.records))),
        "the header's start edited": tape.write(tape.Tape(game.header[:2] + [b"start 2099-12-31 23:59:59 UTC"],
                                                          game.records)),
        "the header's version and format number edited": tape.write(
            tape.Tape([b"ZALKETAPE 000001", b"version zalke web", game.header[2]], game.records)),
        "the time notes each a microsecond longer": tape.write(edited(game, slower)),
        "the pointer drawn a pixel to the right": tape.write(edited(game, moved_pointer)),
        "another name typed after the final score": tape.write(edited(game, rename)),
    }
    with tempfile.TemporaryDirectory() as scratch:
        digests = {what: verify(sim, scratch, data)["game"] for what, data in forms.items()}
        one = digests["as recorded"]
        check(len(one) == 64 and all(c in "0123456789abcdef" for c in one), f"the digest {one!r} is no SHA-256")
        for what, digest in digests.items():
            check(digest == one, f"{what}: the digest {digest}, not the recorded form's {one}")
        renamed = verify(sim, scratch, forms["another name typed after the final score"])
        check(renamed["name"] == "XXX", f"the renamed game ranked as {renamed['name']!r}")

        first_reading = next(i for i, r in enumerate(game.records) if r.channel == "mouse_position")

        def later_clock(_, r, __):
            if r.channel == "clock_seconds":
                r.values[0] += SEED_PERIOD_S

        def ship_moved(i, r, __):
            if i == first_reading:
                r.values[0] += 2

        changed = {"the clock a seed period later": edited(game, later_clock),
                   "the ship's first reading two pixels over": edited(game, ship_moved)}
        seen = {one}
        for what, t in changed.items():
            answer = verify(sim, scratch, tape.write(t))
            check(answer.get("verified") is True, f"{what}: no longer verifies: {answer}")
            check(answer["game"] not in seen, f"{what}: the digest {answer['game']} names another form too")
            seen.add(answer["game"])


if __name__ == "__main__":
    run_test(main, json.JSONDecodeError, KeyError)
