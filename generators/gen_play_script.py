#!/usr/bin/env python3
"""Writes the zalke-sim script behind docs/play.gif: an aimed game played into level 8 and on.
Run with tests/support on PYTHONPATH, for the aim it shares with the hall's tapes:
PYTHONPATH=tests/support python3 generators/gen_play_script.py --end-ms 161100 docs/play.txt"""
import argparse

from zalke_test.aim import ship_under_enemy

START_EPOCH = 1767268800        # the simulator's default start, 2026-01-01 12:00:00 UTC
PRESS_EVERY_MS = 40             # the left button, so that each wave's first step shoots
ANSWER_EVERY_MS = 250           # keys and right clicks that end every screen that waits


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--end-ms", type=int, required=True, help="the moment the run stops")
    parser.add_argument("--duration", type=int, default=1, choices=range(1, 10), help="the duration key")
    parser.add_argument("out")
    args = parser.parse_args()
    lines = [f"# An aimed game at duration {args.duration}, difficulty 1: the ship stands under each",
             "# second's enemy and fires; written by generators/gen_play_script.py.",
             "100 key Space", f"200 key {args.duration}", "300 key 1"]
    for t in range(400, args.end_ms, PRESS_EVERY_MS):
        if t % 1000 == 0:
            lines.append(f"{t} move {ship_under_enemy(START_EPOCH + t // 1000)}")
        if t % ANSWER_EVERY_MS == 0:
            lines.append(f"{t} key {'Enter' if (t // ANSWER_EVERY_MS) % 2 else 'Space'}")
            lines.append(f"{t} press right")
        lines.append(f"{t + 1} press left")
    lines.append(f"{args.end_ms} end")
    with open(args.out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
