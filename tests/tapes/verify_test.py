#!/usr/bin/env python3
"""zalke-sim --verify reports the game a tape holds, from the one read it replays:
- its `game` digest names the game, not the tape's bytes: one game written in a dozen byte forms
  (compressed otherwise, flushed elsewhere, folded otherwise, its header edited, its time notes
  and its name entry changed) has one digest, and each changed answer the game used before its
  final score gives another;
- its `start` and `date` are the game's first clock reading, whatever the header says;
- a tape read from a pipe reports the version that pipe gave;
- text from the tape reaches the JSON escaped, with no control byte in any decoded field.

usage: verify_test.py ZALKE_SIM"""
import datetime
import json
import os
import subprocess
import tempfile
import zlib

import zalke_test
from zalke_test import tape
from zalke_test.outcomes import Failure, check

HERE = os.path.dirname(os.path.abspath(__file__))
# A game of a level and a bit, ranked, with "Sim" typed as its name after the final score.
GAME = os.path.join(HERE, "sim-ranked.ztape")
# Seconds that leave the clock's low 16 bits, the random generator's seed, as they were.
SEED_PERIOD_S = 1 << 16


def verify(sim, scratch, data, piped=False):
    """--verify's answer for the tape's bytes, read from a file or from a pipe; its JSON line must
    hold no byte outside printable ASCII."""
    path = os.path.join(scratch, "t.ztape")
    with open(path, "wb") as f:
        f.write(data)
    if piped:
        result = subprocess.run([sim, "--verify", "/dev/stdin"], input=data, capture_output=True)
    else:
        result = subprocess.run([sim, "--verify", path], capture_output=True)
    line = result.stdout.rstrip(b"\n")
    check(line and all(0x20 <= b < 0x7F for b in line), f"--verify wrote more than one line of ASCII: {line[:300]}")
    return json.loads(line)


def utc(seconds):
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S UTC")


def control_free(answer):
    """Whether no string of the answer decodes to a control character."""
    return all(not any(ord(c) < 0x20 or ord(c) == 0x7F for c in v) for v in answer.values() if isinstance(v, str))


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


def one_game_one_digest(sim, scratch, recorded, game):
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
    digests = {what: verify(sim, scratch, data)["game"] for what, data in forms.items()}
    one = digests["as recorded"]
    check(len(one) == 64 and all(c in "0123456789abcdef" for c in one), f"the digest {one!r} is no SHA-256")
    for what, digest in digests.items():
        check(digest == one, f"{what}: the digest {digest}, not the recorded form's {one}")
    renamed = verify(sim, scratch, forms["another name typed after the final score"])
    check(renamed["name"] == "XXX", f"the renamed game ranked as {renamed['name']!r}")
    return one


def changed_answers(sim, scratch, game, one):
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


def game_moment(sim, scratch, game):
    """start and date are the game's first clock reading, never the header's."""
    first = next(r.values[0] for r in game.records if r.channel == "clock_seconds")

    def later_clock(_, r, __):
        if r.channel == "clock_seconds":
            r.values[0] += SEED_PERIOD_S
    cases = [("the header's start edited", tape.Tape(game.header[:2] + [b"start 0000-00-00 00:00:00 UTC"],
                                                       game.records), first),
             ("the clock a seed period later", edited(game, later_clock), first + SEED_PERIOD_S)]
    for what, t, seconds in cases:
        answer = verify(sim, scratch, tape.write(t))
        check(answer["start"] == utc(seconds) and answer["date"] == utc(seconds)[:10],
              f"{what}: start {answer['start']!r} and date {answer['date']!r}, not the game's clock {utc(seconds)!r}")


def one_read(sim, scratch, recorded, one):
    """A tape given once through a pipe: the version, as the digest, come from that one read."""
    answer = verify(sim, scratch, recorded, piped=True)
    check(answer["version"] == "zalke 1.0.0" and answer["game"] == one and answer["verified"] is True,
          f"the piped tape verified as {answer}")


def escaped(sim, scratch, game):
    """Control bytes from the tape reach no JSON string undecoded: the version, and the file name a
    fault quotes, come as the game shows them, each such byte as \\xNN."""
    version = tape.Tape([game.header[0], b"version zalke\x1b[2J\x07\xff\\", game.header[2]], game.records)
    answer = verify(sim, scratch, tape.write(version))
    check(answer["version"] == "zalke\\x1B[2J\\x07\\xFF\\x5C" and answer["verified"] is False and control_free(answer),
          f"a version of control bytes came as {answer}")

    def odd_name(_, r, __):
        if r.channel == "file_contents":
            r.text = b"zalke\x1b]0;\x07.dat"
    answer = verify(sim, scratch, tape.write(edited(game, odd_name)))
    check("zalke\\x1B]0;\\x07.dat" in answer["error"] and control_free(answer),
          f"a file name of control bytes came as {answer}")


def main(args):
    sim = args.zalke_sim
    with open(GAME, "rb") as f:
        recorded = f.read()
    game = tape.read(recorded)
    with tempfile.TemporaryDirectory() as scratch:
        one = one_game_one_digest(sim, scratch, recorded, game)
        changed_answers(sim, scratch, game, one)
        game_moment(sim, scratch, game)
        one_read(sim, scratch, recorded, one)
        escaped(sim, scratch, game)


if __name__ == "__main__":
    zalke_test.main("ZALKE_SIM", main, json.JSONDecodeError, KeyError)
