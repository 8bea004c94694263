#!/usr/bin/env python3
"""zalke where no window can open (no display, no video driver): the machine's failure, said with
what to do about it and ended with its own status, before any tape is begun."""
import os
import subprocess
import tempfile

import zalke_test
from zalke_test.outcomes import check

NO_WINDOW = 3
RUN_TIMEOUT_S = 60


def unused_display():
    """An X display number no server on this machine holds."""
    n = 90
    while os.path.exists(f"/tmp/.X11-unix/X{n}") or os.path.exists(f"/tmp/.X{n}-lock"):
        n += 1
    return f":{n}"


def main(args):
    zalke = args.zalke
    bare = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
    absent = unused_display()
    cases = (
        ("no display named", {}, "neither DISPLAY (X11) nor WAYLAND_DISPLAY (Wayland) is set"),
        ("an X display with no server", {"DISPLAY": absent}, f"DISPLAY={absent} cannot be opened"),
        ("a Wayland display with no compositor", {"WAYLAND_DISPLAY": "zalke-none", "XDG_RUNTIME_DIR": "/tmp"},
         "WAYLAND_DISPLAY=zalke-none cannot be opened"),
        ("a video driver that is not there", {"SDL_VIDEODRIVER": "zalke-none"}, "is set"),
    )
    with tempfile.TemporaryDirectory(prefix="zalke-no-display-") as here:
        for what, env, hint in cases:
            result = subprocess.run([zalke, "--record", "game.ztape"], cwd=here, env=dict(bare, **env),
                                    capture_output=True, text=True, timeout=RUN_TIMEOUT_S)
            check(result.returncode == NO_WINDOW and "zalke: no window can open here: " in result.stderr and
                  hint in result.stderr, f"{what}: status {result.returncode}, {result.stderr.strip()!r}")
            check("Graphics error" not in result.stdout + result.stderr, f"{what}: the game's own error was shown")
            print(f"{what}: status {NO_WINDOW}, {result.stderr.strip().splitlines()[-1]}")
        check(os.listdir(here) == [], f"a run with no window left files: {os.listdir(here)}")
    print("no display test passed")


if __name__ == "__main__":
    zalke_test.main("ZALKE", main)
