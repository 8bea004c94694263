#!/usr/bin/env python3
"""A whole 24-level game at duration 9, difficulty 1, and the tapes each client would write of it.

The play is tools/gen_play_script.py's aimed game (the ship under each second's enemy, firing),
with the ship stepped aside from the bomber's strikes and from the beams that would strike it.
Aimed play alone loses its lives at level 13; the steps aside are found by search, each run's
trace naming the first strike or struck beam, which the next run steps aside from. They are kept
in tests/web/whole_game.dodges (FROM_MS TO_MS X a line), so that a test plays the game at once.

  search SIM DODGES   finds the steps aside and writes them
  tapes SIM DODGES DIR
      records the game with zalke-sim and writes it in each client's form: the game's answers as
      the simulator gave them, each time note moved by the client's own jitter (the time notes of
      its tape in tests/tapes/, less their median, in their order), compressed as the client
      compresses. Prints each tape's size.

usage: PYTHONPATH=tests/support python3 tools/whole_game.py search build/zalke-sim tests/web/whole_game.dodges"""
import os
import re
import statistics
import subprocess
import sys
import tempfile

from zalke_test import tape as ztape
from zalke_test.aim import ship_under_enemy

START_EPOCH = 1767268800   # the simulator's default start, 2026-01-01 12:00:00 UTC
END_MS = 1_800_000         # past the game's end: 24 levels of 60 s, their bonus screens and the table
MOVE_EVERY_MS = 20
PRESS_EVERY_MS = 40        # the left button, so that each wave's first step shoots
ANSWER_EVERY_MS = 250      # keys and right clicks that end every screen that waits
SHIP_MIN, SHIP_MAX = 24, 614
STRIKE_BEFORE_MS, STRIKE_AFTER_MS = 1200, 300  # around a strike: the bomber's line passes slowly
STRIKE_ASIDE = 160         # pixels from the bomber's line
BEAM_BEFORE_MS, BEAM_AFTER_MS = 160, 20        # before a beam: after the wave's last shot
BEAM_ASIDE = 250           # past the widest beam's half-width from the enemy's centre
MOST_SEARCHES = 1000
MOST_REPEATS = 65536       # a folded record's most repeats (docs/tape-format.md)
TAPES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tapes")
# Each client, the tape of its own whose jitter it lends, and how it compresses: the window with
# zlib at level 9, the page (as its recorder writes, and as it posts since it deflates with the
# browser's default level) and the Windows build in stored blocks.
CLIENTS = [("window", "window-paused", 9), ("page-recorded", "page-paused", 0), ("page", "page-paused", 6),
           ("windows", "wine-game", 0)]


def clamp(x):
    return min(max(x, SHIP_MIN), SHIP_MAX)


def script(dodges):
    lines = ["100 key Space", "200 key 9", "300 key 1"]
    last = None
    for t in range(400, END_MS, MOVE_EVERY_MS):
        x = ship_under_enemy(START_EPOCH + t // 1000)
        for start, end, aside in dodges:
            if start <= t <= end:
                x = aside
        if x != last:
            lines.append(f"{t} move {x}")
            last = x
        if t % PRESS_EVERY_MS == 0:
            if t % ANSWER_EVERY_MS == 0:
                lines.append(f"{t} key {'Enter' if (t // ANSWER_EVERY_MS) % 2 else 'Space'}")
                lines.append(f"{t} press right")
            lines.append(f"{t + 1} press left")
    lines.append(f"{END_MS} end")
    return "\n".join(lines) + "\n"


def record(sim, dodges, here):
    with open(os.path.join(here, "whole.txt"), "w") as f:
        f.write(script(dodges))
    run = subprocess.run([sim, "--trace", "--record", "whole.ztape", "whole.txt"], cwd=here, capture_output=True,
                         text=True)
    return run.stderr


def first_fault(trace):
    """The first strike of the bomber or struck beam: (ms, what, the bomber's x)."""
    faults = [(int(m[1]), "strike", int(m[2])) for m in re.finditer(r"t=(\d+) strike bomb_x=(\d+)", trace)]
    faults += [(int(m[1]), "beam", 0) for m in re.finditer(r"t=(\d+) beam case=\d struck=1", trace)]
    return min(faults, default=None)


def search(sim, out):
    with tempfile.TemporaryDirectory(prefix="zalke-whole-") as here:
        dodges, trace = found(sim, here)
    final = re.search(r"final score=(-?\d+) level=(\d+) lives=(\d+)", trace)
    if not final or final[2] != "25":
        raise SystemExit(f"no whole game found: {final[0] if final else 'no final score'}")
    with open(out, "w") as f:
        f.write("".join(f"{a} {b} {x}\n" for a, b, x in dodges))
    print(f"{len(dodges)} steps aside: {final[0]}")


def found(sim, here):
    """The steps aside, and the trace of the game they play."""
    dodges = []
    for _ in range(MOST_SEARCHES):
        trace = record(sim, dodges, here)
        fault = first_fault(trace)
        if fault is None:
            break
        t, what, bomb_x = fault
        if what == "strike":
            dodges.append((t - STRIKE_BEFORE_MS, t + STRIKE_AFTER_MS,
                           clamp(bomb_x - STRIKE_ASIDE if bomb_x > 320 else bomb_x + STRIKE_ASIDE)))
            continue
        # Aside from where the ship stood, or to the far edge when that was tried already.
        here_x = ship_under_enemy(START_EPOCH + (t - 300) // 1000)
        for start, end, aside in dodges:
            if start <= t - 100 <= end:
                here_x = aside
        aside = clamp(here_x - BEAM_ASIDE if here_x > 320 else here_x + BEAM_ASIDE)
        tried = [d for d in dodges if d[0] == t - BEAM_BEFORE_MS]
        if tried:
            dodges.remove(tried[0])
            aside = SHIP_MIN if tried[0][2] > 320 else SHIP_MAX
        dodges.append((t - BEAM_BEFORE_MS, t + BEAM_AFTER_MS, aside))
    return dodges, trace


def read_dodges(path):
    with open(path) as f:
        return [tuple(int(v) for v in line.split()) for line in f if line.strip()]


def jitter(tape_path):
    """Each time note channel's notes less their median, in the tape's order."""
    with open(tape_path, "rb") as f:
        records = ztape.unfolded(ztape.read(f.read()).records)
    notes = {ch: [r.values[0] for r in records if r.channel == ch] for ch in ztape.TIME_NOTES}
    steps = notes["step"]
    return {ch: [v - statistics.median(vs) for v in vs] if len(vs) > 1 else [v - statistics.median(steps) for v in steps]
            for ch, vs in notes.items()}


def retimed(records, moves):
    out, seen = [], {ch: 0 for ch in moves}
    for r in ztape.unfolded(records):
        if r.channel in moves:
            d = moves[r.channel][seen[r.channel] % len(moves[r.channel])]
            seen[r.channel] += 1
            r = ztape.Record(r.channel, [max(0, int(r.values[0] + d))])
        if out and out[-1].answer() == r.answer() and out[-1].repeats < MOST_REPEATS:
            out[-1].repeats += 1
        else:
            out.append(r)
    return out


def tapes(sim, dodges_path, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    trace = record(sim, read_dodges(dodges_path), out_dir)
    final = re.search(r"final score=(-?\d+) level=(\d+) lives=(\d+)", trace)
    with open(os.path.join(out_dir, "whole.ztape"), "rb") as f:
        recorded = f.read()
    game = ztape.read(recorded)
    print(f"the game: {final[0] if final else 'no final score'}, body {len(ztape.body_of(game))} bytes")
    print(f"zalke-sim: {len(recorded)} bytes")
    for client, lender, level in CLIENTS:
        t = ztape.Tape(game.header, retimed(game.records, jitter(os.path.join(TAPES, lender + ".ztape"))))
        data = ztape.write(t, level=level)
        with open(os.path.join(out_dir, client + ".ztape"), "wb") as f:
            f.write(data)
        print(f"{client} (the jitter of {lender}, zlib level {level}): {len(data)} bytes")


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "search":
        search(os.path.abspath(sys.argv[2]), sys.argv[3])
    elif len(sys.argv) == 5 and sys.argv[1] == "tapes":
        tapes(os.path.abspath(sys.argv[2]), sys.argv[3], sys.argv[4])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
