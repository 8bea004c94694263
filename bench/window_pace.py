#!/usr/bin/env python3
"""The pace a real window game keeps, as a hall's check measures it: a game recorded in the window
on a private Xvfb (level 1 and part of level 2, shots all along) with BUSY processes spinning
beside it, then zalke-sim --verify's pace for each level. The hall's least pace is set below what
this gives under load.

usage: PYTHONPATH=tests/support python3 bench/window_pace.py build/zalke build/zalke-sim [BUSY]"""
import json
import os
import random
import subprocess
import tempfile
import time

import zalke_test
from zalke_test.display import WAIT_S, Display
from zalke_test.game import simulator_screens, start_game, start_level_one

LEVEL_ONE_S = 28  # past level 1's 20 s and its last wave
LEVEL_TWO_S = 12
SHOT_EVERY_S = 0.1
FINAL_SCREEN_S = 3
NAME_KEY_S = 0.3


def play(display, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        display.xdotool("mousemove_relative", "--", random.randint(-150, 150), 0)
        display.xdotool("click", 1)
        time.sleep(SHOT_EVERY_S)


def main(args):
    zalke, sim = args.zalke, args.zalke_sim
    busy = int(args.busy or 0)
    spinners = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(busy)]
    display = Display()
    try:
        with tempfile.TemporaryDirectory(prefix="zalke-pace-") as scratch:
            screens = simulator_screens(sim, scratch)
            process, window = start_game(display, zalke, scratch, "--record", "game.ztape")
            start_level_one(display, window, screens)
            play(display, LEVEL_ONE_S)
            display.xdotool("click", 3)  # past the bonus screen
            play(display, LEVEL_TWO_S)
            display.xdotool("key", "Escape")
            time.sleep(FINAL_SCREEN_S)
            for key in ("x", "W", "i", "n", "Return"):
                display.xdotool("key", key)
                time.sleep(NAME_KEY_S)
            process.wait(WAIT_S)
            for s in spinners:
                s.kill()
            verified = subprocess.run([sim, "--verify", "game.ztape"], cwd=scratch, capture_output=True, text=True)
            outcome = json.loads(verified.stdout)
            print(f"window with {busy} busy processes on {os.cpu_count()} processors: "
                  f"{'verified' if outcome['verified'] else 'refused: ' + outcome['error']}")
            for level in outcome.get("levels", []):
                print(f"  level {level['level']}: {level['steps']} steps in {level['seconds']:.1f} s, "
                      f"{level['steps_per_second']:.1f} a second, pace {level['pace']:.3f}"
                      f"{'' if level['checked'] else ' (unchecked)'}")
    finally:
        for s in spinners:
            s.kill()
        display.close()


if __name__ == "__main__":
    zalke_test.main("ZALKE ZALKE_SIM [busy]", main)
