#!/usr/bin/env python3
"""`make play` on a private Xvfb: it builds, the game's window opens, a close ends the game and make."""
import subprocess

import zalke_test
from zalke_test.display import Display, XClient
from zalke_test.game import Window
from zalke_test.outcomes import Failure, check, require_tools

# How the line make echoes when the build is done and the game starts begins.
GAME_COMMAND = "./build/zalke"
CLOSE_WAIT_S = 30


def main(args):
    require_tools("Xvfb", "xdotool", "xwininfo")
    display = Display()
    try:
        make = subprocess.Popen(["make", "play"], env=display.env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        for line in make.stdout:
            print(line, end="", flush=True)
            if line.startswith(GAME_COMMAND):
                break
        if make.poll() is not None:
            raise Failure(f"make play ended with {make.returncode} before the game started")
        window = Window(display, make)
        print(f"window: {window.width}x{window.height}")
        client = XClient(display.name)
        client.request_close(window.id)
        client.close()
        try:
            rest, _ = make.communicate(timeout=CLOSE_WAIT_S)
        except subprocess.TimeoutExpired:
            make.kill()
            raise Failure(f"the game still ran {CLOSE_WAIT_S} s after the close request")
        print(rest, end="")
        # The game always ends with status 1, which make play counts as success.
        check(make.returncode == 0,
              f"make play ended with {make.returncode} after the game: {rest.strip()[-300:]}")
    finally:
        display.close()
    print("make play: built, opened the window, and the close request ended the game and make with 0")


if __name__ == "__main__":
    zalke_test.main("", main)
