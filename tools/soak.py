#!/usr/bin/env python3
"""Soak: seeded random games through zalke-sim --trace, each checked for its exit, sanitizer reports and trace invariants."""
import argparse
import concurrent.futures
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time

TABLE_ROWS, RECORD_SIZE = 10, 26
TABLE_SIZE = TABLE_ROWS * RECORD_SIZE
ENEMY_X_MIN, ENEMY_X_MAX = 32, 621
ENEMY_Y_BASE = 80
STATUS_GAME_END = 1

# The generator's shape of a game, in virtual milliseconds.
PLAY_START_MS = 1000
LONGEST_PLAY_MS = 90_000       # an Escape falls somewhere in the first minute and a half of play
ESCAPE_SHARE = 0.9             # the other games play on until the lives or the levels run out
HORIZON_MS = 1_700_000         # beyond 24 levels of the longest duration with their bonus screens
AFTER_ESCAPE_MS = 8_000        # the wave under way ends, and the final screen waits
RIGHT_EVERY_MS = (500, 4000)   # right clicks end the bonus screens between levels
KEY_EVERY_MS = (2000, 20_000)  # stray keys during play, and the keys that end the final screens
NAME_KEYS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .-"
KEY_NAMES = ["Enter", "Backspace", "Tab", "Space", "Up", "Down", "Left", "Right", "F1", "F5",
             "Ctrl+Enter", "code 0 59", "code 200 0"]
SANITIZER_MARKS = ("AddressSanitizer", "UndefinedBehaviorSanitizer", "LeakSanitizer",
                   "runtime error:")


def record(name, score, date):
    return (name.encode("latin-1")[:11].ljust(11, b"\0") + struct.pack("<i", score) +
            date.encode("latin-1")[:11].ljust(11, b"\0"))


def default_table():
    return [record(".........."[:10], 10 ** (9 - i), "  -  -    ") for i in range(TABLE_ROWS)]


def random_table(rng):
    """Ten rows of a file an earlier game could have left, or one edited by hand: any order."""
    rows = []
    for _ in range(TABLE_ROWS):
        name = "".join(rng.choice(NAME_KEYS) for _ in range(rng.randint(0, 10))).ljust(10)
        score = rng.choice([rng.randint(0, 5000), rng.randint(0, 2 ** 31 - 1), rng.randint(-2 ** 31, 0)])
        rows.append(record(name, score, f"{rng.randint(1, 12)}-{rng.randint(1, 31)}-{rng.randint(1990, 2099)}"))
    if rng.random() < 0.7:
        rows.sort(key=lambda r: -struct.unpack("<i", r[11:15])[0])
    return rows


def choice_key(rng):
    """A choice key and the difficulty number it gives (0..8; any key but 1..9 gives 8)."""
    if rng.random() < 0.9:
        digit = rng.randint(1, 9)
        return str(digit), digit - 1
    return rng.choice(["a", "0", "Space", "Esc"]), 8


def key_line(t, rng):
    if rng.random() < 0.8:
        return f"{t} key {rng.choice(NAME_KEYS.replace(' ', ''))}"
    return f"{t} key {rng.choice(KEY_NAMES)}"


def generate(rng):
    """A script and what the checker needs to know of it."""
    lines = [f"start {rng.randint(1995, 2037)}-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d} "
             f"{rng.randint(0, 23):02d}:{rng.randint(0, 59):02d}:{rng.randint(0, 59):02d}"]
    t = rng.randint(10, 500)
    lines.append(f"{t} key {rng.choice(['x', 'q', 'Space', '1'])}")
    duration, _ = choice_key(rng)
    difficulty, d = choice_key(rng)
    for k in (duration, difficulty):
        t += rng.randint(1, 400)
        lines.append(f"{t} key {k}")
    for _ in range(2):
        t += rng.randint(1, 400)
        lines.append(f"{t} press right")
    play_from = max(t, PLAY_START_MS)

    escape_at = play_from + rng.randint(0, LONGEST_PLAY_MS) if rng.random() < ESCAPE_SHARE else None
    end = escape_at + AFTER_ESCAPE_MS if escape_at is not None else HORIZON_MS
    timed = []
    now = play_from
    while now < end:
        now += rng.choice([rng.randint(1, 40), rng.randint(40, 600), rng.randint(600, 3000)])
        r = rng.random()
        if r < 0.55:
            timed.append((now, f"{now} move {rng.choice([rng.randint(24, 614), rng.randint(-2000, 2000)])}"))
        elif r < 0.9:
            timed.append((now, f"{now} press left"))
        else:
            timed.append((now, f"{now} press right"))
    right = play_from
    while right < end:
        right += rng.randint(*RIGHT_EVERY_MS)
        timed.append((right, f"{right} press right"))
    stray = play_from
    while stray < end:
        stray += rng.randint(*KEY_EVERY_MS)
        timed.append((stray, key_line(stray, rng)))
    if escape_at is not None:
        timed.append((escape_at, f"{escape_at} key Esc"))
    # The final screen's key, a name (Enter, ten characters or the key after them end it) and spares.
    tail = end
    for i in range(rng.randint(1, 14)):
        tail += rng.randint(50, 400)
        timed.append((tail, key_line(tail, rng)))
    tail += 100
    timed.append((tail, f"{tail} key Enter"))
    for _ in range(3):
        tail += 100
        timed.append((tail, key_line(tail, rng)))
    timed.sort(key=lambda e: e[0])
    lines += [line for _, line in timed]
    return "\n".join(lines) + "\n", d


def fields(line):
    parts = line.split()
    return parts[1], dict(p.split("=", 1) for p in parts[2:] if "=" in p)


def check_game(sim, rng_seed, keep_dir):
    """Runs one generated game; the list of broken invariants (empty when it held)."""
    rng = random.Random(rng_seed)
    text, d = generate(rng)
    file_before = random_table(rng) if rng.random() < 0.5 else None
    with tempfile.TemporaryDirectory(prefix="zalke-soak-") as scratch:
        with open(os.path.join(scratch, "game.txt"), "w") as f:
            f.write(text)
        if file_before is not None:
            with open(os.path.join(scratch, "zalke.dat"), "wb") as f:
                f.write(b"".join(file_before))
        result = subprocess.run([sim, "--trace", "game.txt"], cwd=scratch, capture_output=True,
                                text=True, errors="replace")
        problems = []
        if result.returncode != STATUS_GAME_END:
            problems.append(f"exit status {result.returncode}, not {STATUS_GAME_END}")
        if any(mark in result.stderr for mark in SANITIZER_MARKS):
            problems.append("sanitizer report: " + next(l for l in result.stderr.splitlines()
                                                        if any(m in l for m in SANITIZER_MARKS)))
        trace = [l for l in result.stderr.splitlines() if l.startswith("t=")]
        problems += check_trace(trace, d)
        problems += check_file(scratch, trace, file_before)
        if problems and keep_dir:
            kept = os.path.join(keep_dir, f"game-{rng_seed}")
            shutil.rmtree(kept, ignore_errors=True)
            shutil.copytree(scratch, kept)
            with open(os.path.join(kept, "stderr.txt"), "w") as f:
                f.write(result.stderr)
            if file_before is not None:
                with open(os.path.join(kept, "zalke.dat.before"), "wb") as f:
                    f.write(b"".join(file_before))
        return problems


def check_trace(trace, d):
    problems = []
    y_min = ENEMY_Y_BASE + 2 * d
    y_max = y_min + (120 - 2 * (8 - d)) - 1
    shots = hits = 0
    waves = 0
    for line in trace:
        event, f = fields(line)
        if "lives" in f and int(f["lives"]) < 0:
            problems.append(f"lives below 0: {line}")
        if event == "wave":
            waves += 1
            shots = hits = 0
            x, y = int(f["x"]), int(f["y"])
            if not ENEMY_X_MIN <= x <= ENEMY_X_MAX:
                problems.append(f"enemy x out of {ENEMY_X_MIN}..{ENEMY_X_MAX}: {line}")
            if not y_min <= y <= y_max:
                problems.append(f"enemy y out of {y_min}..{y_max}: {line}")
        elif event == "shot":
            shots += 1
            if shots > 1:
                problems.append(f"second shot in wave {waves}: {line}")
        elif event == "hit":
            hits += 1
            if hits > 1:
                problems.append(f"second hit in wave {waves}: {line}")
    if not any(fields(l)[0] == "final" for l in trace):
        problems.append("no final score in the trace")
    return problems


def check_file(scratch, trace, file_before):
    path = os.path.join(scratch, "zalke.dat")
    if not os.path.exists(path):
        return ["no zalke.dat after the game"]
    with open(path, "rb") as f:
        after = f.read()
    if len(after) != TABLE_SIZE:
        return [f"zalke.dat is {len(after)} bytes, not {TABLE_SIZE}"]
    rows = [after[i * RECORD_SIZE:(i + 1) * RECORD_SIZE] for i in range(TABLE_ROWS)]
    before = file_before if file_before is not None else default_table()
    ranks = [fields(l)[1].get("row") for l in trace if fields(l)[0] == "rank"]
    if len(ranks) != 1:
        return [f"{len(ranks)} rank events"]
    if ranks[0] == "none":
        return [] if rows == before else ["a game that did not enter changed the table"]
    rank = int(ranks[0])
    kept = rows[:rank] + rows[rank + 1:]
    return [] if kept == before[:TABLE_ROWS - 1] else ["the pre-existing rows did not keep their order"]


INVARIANTS = [
    "exit status 1",
    "no sanitizer report",
    "lives never below 0",
    "enemy centre x in 32..621",
    "enemy centre y in 80+2*difficulty .. +spawn_y_range-1",
    "at most one shot and one hit per wave",
    "a final score reached",
    "zalke.dat exactly 260 bytes afterwards",
    "pre-existing rows kept in order, one rank event",
]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--sim", required=True, help="the zalke-sim to soak (the sanitizer build)")
    parser.add_argument("--games", type=int, default=300)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--keep", help="folder for the scratch directories of failed games")
    parser.add_argument("--show", type=int, help="print the script of one game seed and stop")
    args = parser.parse_args()
    args.sim = os.path.abspath(args.sim)
    if args.show is not None:
        print(generate(random.Random(args.show))[0], end="")
        return 0

    start = time.monotonic()
    seeds = [args.seed * 1_000_003 + i for i in range(args.games)]
    failures = 0
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for game_seed, problems in zip(seeds, pool.map(lambda s: check_game(args.sim, s, args.keep), seeds)):
            if problems:
                failures += 1
                print(f"game seed {game_seed}: " + "; ".join(problems[:5]))
    print(f"{args.games} games (seed {args.seed}) in {time.monotonic() - start:.1f} s, "
          f"{failures} failed; invariants checked after each: " + ", ".join(INVARIANTS))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
