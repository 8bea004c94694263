#!/usr/bin/env python3
"""The real window under Xvfb: screens against the simulator's, the ship under X motion, Escape and close,
a game recorded in the window that replays in the simulator to the same end, a tape emptied under its
recording, and a level paused while the focus is away, beside the rest on an X server of its own."""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import zlib

import zalke_test
from zalke_test.display import ROOT_H, ROOT_W, WAIT_S, Display, XClient
from zalke_test.game import (MAX_MISMATCH, PICTURE_H, PICTURE_W, SETTLE_S, SHIP_X_MAX, SHIP_X_MIN, Window,
                             await_screen, check_title_strokes, mismatch, settle_ship, ship_pattern,
                             simulator_screens, start_game, start_level_one, table_rows, through_choices)
from zalke_test.outcomes import SKIP, Failure, Skip, check, require_tools
from zalke_test.pictures import load_png

YELLOW, CYAN = (0xFF, 0xFF, 0x55), (0x55, 0xFF, 0xFF)  # the line over the picture: paused, a replay
CLOSE_LIMIT_S = 1.0
STILL_S = 1.0  # a screen unchanged this long is one that waits for input
PAUSED_TITLE = "Paused \u2014 click to go on"
AWAY_S = 5.0  # how long the focus stays away in the paused level
CLICK_BACK_S = 3.0  # how long a click that ends a pause may take to show in the title
LEVEL_S = 20  # a level of the shortest duration, on the game's clock
# A level ends with the first wave that ends once its seconds have passed, on a whole second of
# the clock: up to a second early, or a wave (at most about 2.5 s at level 1) late.
LEVEL_EARLY_S, LEVEL_LATE_S = 1.0, 4.0
# The wall's span from the level's first step to its last misses the moments around them.
WALL_SLACK_S = 1.0


def close_and_check(display, process, window, where):
    client = XClient(display.name)
    start = time.monotonic()
    client.request_close(window.id)
    client.close()
    try:
        status = process.wait(CLOSE_LIMIT_S)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise Failure(f"{where}: zalke still ran {CLOSE_LIMIT_S} s after the close request")
    elapsed = time.monotonic() - start
    errors = process.stderr.read()
    check(status == 1, f"{where}: zalke ended with status {status} after the close request")
    check("X Error" not in errors, f"{where}: {errors.strip()}")
    print(f"{where}: closed in {elapsed * 1000:.0f} ms with status 1")
    return errors


def play_through(display, zalke, scratch, screens):
    process, window = start_game(display, zalke, scratch)
    try:
        capture = await_screen(display, window, screens["title"], "title")
        check_title_strokes(window, capture, screens["title"])
        print(f"title: matches the simulator's at {window.width}x{window.height}, strokes light green")

        for key in ("a", "5", "5"):
            display.xdotool("key", key)
        await_screen(display, window, screens["choices"], "choices after 5, 5")
        display.xdotool("click", 3)
        await_screen(display, window, screens["controls"], "controls after a right click")
        display.xdotool("click", 3)
        print("choices and controls: match the simulator's")

        left_ref, pattern = ship_pattern(screens["ship_left"])
        right_ref, _ = ship_pattern(screens["ship_right"])
        display.xdotool("mousemove_relative", "--", -4 * ROOT_W, 0)
        at_left = settle_ship(display, window, pattern)
        check(at_left == left_ref, f"far left the ship stands at {at_left}, not {left_ref} (x {SHIP_X_MIN})")
        display.xdotool("mousemove_relative", "--", 4 * ROOT_W, 0)
        at_right = settle_ship(display, window, pattern)
        check(at_right == right_ref, f"far right the ship stands at {at_right}, not {right_ref} (x {SHIP_X_MAX})")
        steps = []
        for _ in range(2):
            before = settle_ship(display, window, pattern)
            display.xdotool("mousemove_relative", "--", -200, 0)
            steps.append(before - settle_ship(display, window, pattern))
        check(steps[0] > 0, "moving back from the right edge did not move the ship at once")
        check(abs(steps[0] - steps[1]) <= 1, f"equal motions moved the ship by {steps}")
        print(f"ship: {left_ref}..{right_ref} at the range edges, {steps[0]} columns per 200 motion units")

        display.xdotool("key", "Escape")
        await_screen(display, window, screens["final"], "final screen after Escape")
        print("Escape: the final screen matches the simulator's")
        close_and_check(display, process, window, "final screen")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def signal_and_check(process, signal_number, where):
    process.send_signal(signal_number)
    try:
        status = process.wait(CLOSE_LIMIT_S)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise Failure(f"{where}: zalke still ran {CLOSE_LIMIT_S} s after the signal")
    check(status == 1, f"{where}: zalke ended with status {status}")
    print(f"{where}: ended with status 1")


def unmap_shrink_and_close(display, process, window):
    """A close request at once after the window was unmapped and resized to 1x1: SDL's shutdown
    then sometimes met its own wake-up message to the destroyed window."""
    display.xdotool("windowsize", str(window.id), "1", "1")
    display.xdotool("windowunmap", str(window.id))
    close_and_check(display, process, window, "play, unmapped at 1x1")


def close_in_play(display, zalke, sim, scratch, screens, end=None):
    """The close request during play, where the game waits on the pace, not on input; end, when
    given, ends the game instead of the close request. Recorded, a closed game replays to the same
    close."""
    process, window = start_game(display, zalke, scratch, "--record", "closed.ztape")
    try:
        through_choices(display, window, screens, ("a", "5", "5"), "choices")
        if end is None:
            close_and_check(display, process, window, "play")
        else:
            end(process, window)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    result = subprocess.run([sim, "--replay", "closed.ztape"], cwd=scratch, capture_output=True, text=True)
    check(result.returncode == 1, f"the closed game's replay ended with {result.returncode}: {result.stderr}")


def trace_events(trace, name):
    return [line for line in trace.splitlines() if line.split(" ")[1:2] == [name]]


def field(line, key):
    return re.search(r"\b" + key + r"=(\S+)", line).group(1)


def await_still_screen(display, limit_s, failure):
    """The screen once it stops changing, when the game waits for input, however long a busy
    machine took to get there; fails with the message after limit_s."""
    deadline = time.monotonic() + limit_s
    previous = display.capture()
    while time.monotonic() < deadline:
        time.sleep(STILL_S)
        current = display.capture()
        if current.rgb == previous.rgb:
            return current
        previous = current
    raise Failure(failure)


def recorded_game(display, zalke, sim, scratch, screens):
    """A game played in the window with --record, then replayed in the simulator to the same end."""
    here = os.path.join(scratch, "recorded")
    os.makedirs(here)
    process, window = start_game(display, zalke, here, "--record", "game.ztape")
    try:
        start_level_one(display, window, screens)
        for dx in (-300, 150, 150, -60, 200, -100):
            time.sleep(SETTLE_S)
            display.xdotool("mousemove_relative", "--", dx, 0)
            display.xdotool("click", 1)
        time.sleep(2.0)
        display.xdotool("key", "Escape")
        # The wave under way ends, then the final screen waits for a key.
        final_capture = await_still_screen(display, WAIT_S, f"the screen still changed {WAIT_S} s after Escape")
        # The keyboard buffer keeps the name's keys until the table asks for them.
        for key in ("x", "T", "a", "p", "e", "Return"):
            display.xdotool("key", key)
        status = process.wait(WAIT_S)
        recorded_errors = process.stderr.read().strip()
        check(status == 1, f"the recorded game ended with status {status}: {recorded_errors}")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    table = open(os.path.join(here, "zalke.dat"), "rb").read()
    os.link(os.path.join(here, "zalke.dat"), os.path.join(here, "linked.ztape"))
    for name in ("zalke.dat", "./linked.ztape"):
        refused = subprocess.run([zalke, "--record", name], cwd=here, env=display.env,
                                 capture_output=True, text=True, timeout=WAIT_S)
        check(refused.returncode == 2 and "is the top-ten table" in refused.stderr,
              f"--record {name} ended with {refused.returncode}: {refused.stderr.strip()}")
    check(open(os.path.join(here, "zalke.dat"), "rb").read() == table, "--record zalke.dat changed the table")

    def replay(*extra):
        result = subprocess.run([sim, "--trace", "--replay", "game.ztape", *extra], cwd=here,
                                capture_output=True, text=True)
        check(result.returncode == 1, f"the replay ended with {result.returncode}: {result.stderr[-400:]} "
                                      f"(the recorded game said: {recorded_errors!r})")
        return result.stderr

    trace = replay()
    check(open(os.path.join(here, "zalke.dat"), "rb").read() == table, "the replay changed zalke.dat")
    final = trace_events(trace, "final")
    check(len(final) == 1, f"the replay has {len(final)} final events")
    score = int(field(final[0], "score"))
    rank = trace_events(trace, "rank")
    check(len(rank) == 1, "the replay ranked the score more than once")
    row = field(rank[0], "row")
    rows = table_rows(table)
    if row != "none":
        name, kept, _ = rows[int(row)]
        check(name.startswith(b"Tape") and kept == score,
              f"the window kept {name!r} {kept} in row {row}, the replay scored {score}")
    else:
        check(all(kept != score or not name.startswith(b"Tape") for name, kept, _ in rows),
              "the window ranked a score the replay did not")
    # The final screen waits for a key: the replay shows it just after it starts waiting.
    waits = [int(field(line, "t")) for line in trace_events(trace, "wait")]
    final_ms = int(field(final[0], "t"))
    shown_ms = min(t for t in waits if t >= final_ms) + 1
    again = replay("--snap", f"{shown_ms}:final.png")
    check(again == trace, "two replays of one tape gave different traces")
    share = mismatch(window, final_capture, load_png(os.path.join(here, "final.png")))
    check(share <= MAX_MISMATCH, f"the window's final screen differs from the replay's by {share:.1%}")
    watch_in_window(display, zalke, here, table)
    stop_a_stalled_replay(display, zalke, here)
    print(f"recorded game: the replay ends at score {score}, level {field(final[0], 'level')}, "
          f"lives {field(final[0], 'lives')}, rank {row}, as the window did; final screens match")


def killed_game(display, zalke, sim, scratch, screens):
    """A recording killed during play still replays up to its level's start, then says where it stops."""
    here = os.path.join(scratch, "killed")
    os.makedirs(here)
    process, window = start_game(display, zalke, here, "--record", "killed.ztape")
    try:
        second = subprocess.run([zalke, "--record", "killed.ztape"], cwd=here, env=display.env,
                                capture_output=True, text=True, timeout=WAIT_S)
        check(second.returncode == 2 and "another game is being recorded on it" in second.stderr,
              f"a second recorder on the tape ended with {second.returncode}: {second.stderr.strip()}")
        start_level_one(display, window, screens)
        time.sleep(1.0)
    finally:
        process.kill()
        process.wait()
    result = subprocess.run([sim, "--trace", "--replay", "killed.ztape"], cwd=here, capture_output=True,
                            text=True)
    check(result.returncode == 4, f"the killed game's replay ended with {result.returncode}")
    check(trace_events(result.stderr, "level"), "the killed game's replay did not reach level 1")
    message = next((line for line in result.stderr.splitlines() if line.startswith("tape ")), "")
    check("stops at level 1, " in message and "cut short" in message, f"the replay said {message!r}")
    print(f"killed game: the replay reaches level 1 and says: {message}")


def taken_game(display, zalke, scratch):
    """A tape emptied by another program while the window records it: the game ends as it would,
    and one line says the recording is lost."""
    here = os.path.join(scratch, "taken")
    os.makedirs(here)
    process, window = start_game(display, zalke, here, "--record", "taken.ztape")
    try:
        os.truncate(os.path.join(here, "taken.ztape"), 0)
        errors = close_and_check(display, process, window, "a tape emptied under the window")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    said = [line for line in errors.splitlines() if line.startswith("tape ")]
    check(said == ["tape taken.ztape: was cut short or removed by another program; the recording stops here"],
          f"the window said {errors!r}")
    print(f"taken game: {said[0]}")


def timing_events(path, name):
    """The moments in seconds, and the details, of the timing log's lines for the event name."""
    with open(path) as f:
        return [(int(at) / 1e6, int(detail)) for event, at, detail in (line.split() for line in f)
                if event == name]


def line_shows(window, capture, colour):
    """Whether the line over the top of the picture shows, its text in the colour: its rows hold
    only that colour and the darkened picture, and enough of the colour for some characters."""
    band = 20 * max(1, int(window.pic_h) // PICTURE_H)
    top, left = int(window.pic_y) + 1, int(window.pic_x) + 1
    text = 0
    for y in range(top, top + band - 2):
        for x in range(left, left + int(window.pic_w) - 2):
            c = capture.at(x, y)
            if c == colour:
                text += 1
            elif max(c) > 0x40:
                return False
    return text > 100


def await_line(display, window, colour, what):
    deadline = time.monotonic() + WAIT_S
    while not line_shows(window, display.capture(), colour):
        check(time.monotonic() < deadline, f"{what}: no line over the picture")
        time.sleep(0.1)


def window_title(display, window):
    return display.xdotool("getwindowname", window.id).rstrip("\n")


def await_title(display, window, test, what, limit_s=WAIT_S):
    deadline = time.monotonic() + limit_s
    while True:
        title = window_title(display, window)
        if test(title):
            return title
        if time.monotonic() > deadline:
            raise Failure(f"{what}: the title is still {title!r}")
        time.sleep(0.1)


def await_window_size(display, process, size, what):
    """The game's window once it has the size."""
    deadline = time.monotonic() + WAIT_S
    while True:
        window = Window(display, process)
        if (window.width, window.height) == size:
            return window
        check(time.monotonic() < deadline, f"{what}: the window is still {window.width}x{window.height}")
        time.sleep(0.1)


def take_mouse_back(display, window):
    """Clicks in the window until the pause ends: SDL passes over a click that comes with the focus."""
    deadline = time.monotonic() + WAIT_S
    while True:
        display.xdotool("click", 1)
        try:
            await_title(display, window, lambda t: PAUSED_TITLE not in t, "the click back", CLICK_BACK_S)
            return
        except Failure:
            if time.monotonic() > deadline:
                raise


def paused_game(display, zalke, sim, scratch, screens):
    """Level 1 with the focus on another window for 5 s, then released with Ctrl+F10: the screen
    stands, the title says the game is paused, the click that takes the mouse back
    fires nothing, and the level lasts as long as an unpaused one on the game's clock, its end
    shifted by the pauses on the wall."""
    here = os.path.join(scratch, "paused")
    os.makedirs(here)
    timing = os.path.join(here, "timing.log")
    process = subprocess.Popen([zalke, "--record", "paused.ztape"], cwd=here,
                               env=dict(display.env, ZALKE_TIMING_LOG=timing),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    away = None
    try:
        window = Window(display, process)
        start_level_one(display, window, screens)
        time.sleep(2.0)
        away = subprocess.Popen(["xmessage", "-geometry", "-0-0", "away"], env=display.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + WAIT_S
        ids = []
        while not ids:
            check(time.monotonic() < deadline, "no xmessage window to take the focus")
            try:
                ids = display.xdotool("search", "--onlyvisible", "--name", "^xmessage$").split()
            except subprocess.CalledProcessError:
                time.sleep(0.1)
        display.xdotool("windowfocus", ids[0])
        title = await_title(display, window, lambda t: t.endswith(PAUSED_TITLE), "focus away")
        await_line(display, window, YELLOW, "paused with the focus away")
        before = display.capture()
        time.sleep(AWAY_S)
        check(display.capture().rgb == before.rgb, f"the screen changed while the game was paused")
        display.xdotool("windowfocus", window.id)
        take_mouse_back(display, window)
        time.sleep(1.0)
        display.xdotool("key", "ctrl+F10")
        await_title(display, window, lambda t: t.endswith(PAUSED_TITLE), "Ctrl+F10")
        # At the whole display's size, as in full screen, the line is over the picture too. (Xvfb
        # has no window manager to carry out Alt+Enter's full screen.)
        display.xdotool("windowsize", window.id, ROOT_W, ROOT_H)
        full = await_window_size(display, process, (ROOT_W, ROOT_H), "the display's size")
        await_line(display, full, YELLOW, "paused at the display's size")
        display.xdotool("windowsize", window.id, window.width, window.height)
        await_window_size(display, process, (window.width, window.height), "the first size")
        take_mouse_back(display, window)
        # The level goes on to the bonus screen, which waits for the right button.
        await_still_screen(display, LEVEL_S + AWAY_S + 2 * WAIT_S, "the paused level did not end")
        close_and_check(display, process, window, "paused level")
    finally:
        for p in (process, away):
            if p is not None and p.poll() is None:
                p.kill()
                p.wait()

    pauses, resumes = timing_events(timing, "pause"), timing_events(timing, "resume")
    check(len(pauses) == 2 and len(resumes) == 2,
          f"{len(pauses)} pauses and {len(resumes)} resumes for the focus away and Ctrl+F10")
    # That no step runs in a pause is the policy's, tested in-process; here the pause must come
    # with the focus and Ctrl+F10, last while the player is away, and keep the game's clock.
    steps = [at for at, _ in timing_events(timing, "step")]
    away_s, released_s = (lasted / 1000 for _, lasted in resumes)
    check(away_s >= AWAY_S, f"the pause lasted {away_s:.2f} s, less than the {AWAY_S} s away")
    paused_s = away_s + released_s
    wall_level_s = steps[-1] - steps[0] - paused_s

    result = subprocess.run([sim, "--trace", "--replay", "paused.ztape"], cwd=here, capture_output=True,
                            text=True)
    check(result.returncode == 1, f"the paused game's replay ended with {result.returncode}: "
                                  f"{result.stderr[-400:]}")
    trace = result.stderr
    check(not trace_events(trace, "shot"), "the click that ended the pause fired the laser")
    start_ms = int(field(trace_events(trace, "level")[0], "t"))
    end_ms = min(int(field(line, "t")) for line in trace_events(trace, "wait")
                 if int(field(line, "t")) > start_ms)
    game_level_s = (end_ms - start_ms) / 1000
    waves = [int(field(line, "t")) / 1000 for line in trace_events(trace, "wave")]
    longest_wave_s = max(b - a for a, b in zip(waves, waves[1:]))
    for what, lasted, slack in (("game's clock", game_level_s, 0.0),
                                ("wall, less the pause", wall_level_s, WALL_SLACK_S)):
        check(LEVEL_S - LEVEL_EARLY_S - slack <= lasted <= LEVEL_S + LEVEL_LATE_S + slack,
              f"level 1 lasted {lasted:.2f} s on the {what} ({game_level_s:.2f} s on the game's "
              f"clock), not the {LEVEL_S} s of an unpaused level")
    check(longest_wave_s < LEVEL_LATE_S, f"a wave of the replay lasted {longest_wave_s:.2f} s")
    print(f"paused level: title {title!r}; paused {away_s:.2f} s with the focus away and "
          f"{released_s:.2f} s after Ctrl+F10; level 1 lasted "
          f"{game_level_s:.2f} s on the game's clock, {wall_level_s + paused_s:.2f} s on the wall "
          f"({wall_level_s:.2f} s less the pause); {len(waves)} waves, the longest {longest_wave_s:.2f} s; "
          f"no shot")


# The tape's channels: how many values, and whether a text and bytes follow (machine/tape/format.h).
TAPE_SHAPES = [(2, 0, 0), (1, 0, 0), (1, 0, 0), (1, 0, 0), (2, 0, 0), (1, 1, 0), (3, 0, 0), (1, 0, 0),
               (3, 0, 0), (1, 0, 0), (2, 0, 0), (1, 0, 0), (3, 0, 0), (3, 0, 0), (3, 0, 0), (1, 0, 0),
               (2, 0, 0), (1, 0, 0), (1, 1, 1), (1, 0, 0), (1, 0, 0), (1, 0, 0)]
IDLE = 3
STALL_US = 10 * 3600 * 1_000_000


def stalled_tape(source, target):
    """The tape at source with its first idle wait made ten hours long, written to target."""
    data = open(source, "rb").read()
    at = 0
    for _ in range(3):
        at = data.index(b"\n", at) + 1
    body = zlib.decompressobj().decompress(data[at:])

    def varint(pos):
        value, shift = 0, 0
        while True:
            byte = body[pos]
            pos += 1
            value |= (byte & 0x7F) << shift
            shift += 7
            if byte < 0x80:
                return value, pos

    def put(value):
        out = bytearray()
        while value >= 0x80:
            out.append(value & 0x7F | 0x80)
            value >>= 7
        out.append(value)
        return bytes(out)

    pos = 0
    while pos < len(body):
        start = pos
        head, pos = varint(pos)
        if head & 1:
            _, pos = varint(pos)
        channel = head // 2
        values_at = pos
        for _ in range(TAPE_SHAPES[channel][0]):
            _, pos = varint(pos)
        for carried in TAPE_SHAPES[channel][1:]:
            if carried:
                length, pos = varint(pos)
                pos += length
        if channel == IDLE and not head & 1:
            body = body[:values_at] + put(STALL_US * 2) + body[pos:]
            break
    else:
        raise Failure(f"{source} holds no idle wait")
    open(target, "wb").write(data[:at] + zlib.compress(body))


def stop_a_stalled_replay(display, zalke, here):
    """A tape that waits ten hours: Escape and the close request each end its replay at once."""
    stalled_tape(os.path.join(here, "game.ztape"), os.path.join(here, "stalled.ztape"))
    for how in ("Escape", "close"):
        process, window = start_game(display, zalke, here, "--replay", "stalled.ztape")
        try:
            time.sleep(SETTLE_S)
            if how == "Escape":
                display.xdotool("key", "Escape")
                status = process.wait(CLOSE_LIMIT_S * 5)
                check(status == 1, f"Escape ended the stalled replay with {status}")
            else:
                close_and_check(display, process, window, "the stalled replay")
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
    print("stalled replay: Escape and the close request end it")


def watch_in_window(display, zalke, here, table):
    """The tape watched in the window: + speeds it up in steps to 8x; at its end the window stays on
    the last frame and says so until Escape, which also stops it early; no table written."""
    for stop in (False, True):
        process, window = start_game(display, zalke, here, "--replay", "game.ztape")
        try:
            title = window_title(display, window)
            check(" replay 1x" in title, f"the replay's title is {title!r}")
            for _ in range(4):
                display.xdotool("key", "plus")
            await_title(display, window, lambda t: " replay 8x" in t, "after four +")
            await_line(display, window, CYAN, "watching")
            if not stop:
                await_title(display, window, lambda t: "The replay has ended \u2014 Escape closes" in t,
                            "the replay's end")
                await_line(display, window, CYAN, "at the replay's end")
                check(process.poll() is None, "the window closed at the replay's end")
            display.xdotool("key", "Escape")
            status = process.wait(WAIT_S)
            check(status == 1, f"watching ended with {status}: {process.stderr.read().strip()}")
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
    check(open(os.path.join(here, "zalke.dat"), "rb").read() == table, "watching changed zalke.dat")


APP_ID = "io.github.zalke.ZALKE"  # the desktop entry's id
ICON_CYAN = 0xFF55FFFF  # the outer ring's colour in the icon, as _NET_WM_ICON's ARGB


def window_property(display, window, name):
    return display.run("xprop", "-notype", "-id", str(window.id), "32c", name).strip()


def desktop_and_memory(display, zalke, scratch):
    """The window's class is the desktop entry's id, its icon the game's and its least size the
    picture at 1x; it remembers its size in XDG_CONFIG_HOME for the next start, the command line
    overrides that, and a damaged file is passed over with one line."""
    here = os.path.join(scratch, "desktop")
    os.makedirs(here)
    conf = os.path.join(display.config, "zalke", "zalke.conf")
    process, window = start_game(display, zalke, here)
    try:
        wm_class = display.run("xprop", "-id", str(window.id), "WM_CLASS").strip()
        check(wm_class == f'WM_CLASS(STRING) = "{APP_ID}", "{APP_ID}"', wm_class)
        icon = window_property(display, window, "_NET_WM_ICON")
        numbers = [int(n) for n in icon.split("=", 1)[1].split(",")]
        check(numbers[:2] == [64, 64] and ICON_CYAN in numbers[2:],
              f"the window's icon is {numbers[:2]}, without the ring's cyan")
        hints = display.run("xprop", "-id", str(window.id), "WM_NORMAL_HINTS")
        check(f"minimum size: {PICTURE_W} by {PICTURE_H}" in hints, f"the window's size hints: {hints}")
        display.xdotool("windowsize", window.id, 1000, 750)
        await_window_size(display, process, (1000, 750), "a resize")
        close_and_check(display, process, window, "resized")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    kept = open(conf).read() if os.path.exists(conf) else ""
    check(re.search(r"^width = 1000$", kept, re.M) and re.search(r"^height = 750$", kept, re.M) and
          re.search(r"^fullscreen = no$", kept, re.M), f"zalke.conf holds {kept!r}")
    for args, size, damaged in (((), (1000, 750), False), (("--scale", "1"), (640, 480), False),
                                ((), (2 * PICTURE_W, 2 * PICTURE_H), True)):
        if damaged:
            with open(conf, "w") as f:
                f.write("width = wide\n")
        process, window = start_game(display, zalke, here, *args)
        try:
            check((window.width, window.height) == size,
                  f"zalke {' '.join(args)} opened at {window.width}x{window.height}, not {size}")
            errors = close_and_check(display, process, window, f"opened at {size[0]}x{size[1]}")
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        said = [line for line in errors.splitlines() if "zalke.conf" in line]
        check(len(said) == int(damaged) and (not damaged or "line 1: width is not" in said[0]),
              f"zalke said {errors!r} of {'a damaged' if damaged else 'a good'} zalke.conf")
    print(f"desktop: WM_CLASS {APP_ID}, a 64x64 icon, at least {PICTURE_W}x{PICTURE_H}; the size "
          "remembered in zalke.conf, --scale over it, a damaged file passed over with one line")


def the_rest(display, zalke, sim, scratch, screens):
    play_through(display, zalke, scratch, screens)
    desktop_and_memory(display, zalke, scratch)
    close_in_play(display, zalke, sim, scratch, screens)
    for number, name in ((signal.SIGTERM, "SIGTERM"), (signal.SIGHUP, "SIGHUP")):
        def end(process, _, number=number, name=name):
            signal_and_check(process, number, f"{name} in play")
        close_in_play(display, zalke, sim, scratch, screens, end)
    close_in_play(display, zalke, sim, scratch, screens,
                  lambda p, w: unmap_shrink_and_close(display, p, w))
    recorded_game(display, zalke, sim, scratch, screens)
    killed_game(display, zalke, sim, scratch, screens)
    taken_game(display, zalke, scratch)
    check(not os.path.exists(os.path.join(scratch, "zalke.dat")), "a closed game wrote zalke.dat")


# The parts of the test, each on an X server and in a directory of its own: the paused level, which
# lasts a level's time on the game's clock, runs beside the rest.
PARTS = {"paused": paused_game, "rest": the_rest}


def run_part(part, zalke, sim):
    require_tools("Xvfb", "xdotool", "xwd", "xwininfo", "convert", "xmessage")
    display = Display()
    try:
        with tempfile.TemporaryDirectory(prefix="zalke-window-") as scratch:
            PARTS[part](display, zalke, sim, scratch, simulator_screens(sim, scratch))
    finally:
        display.close()
    print(f"window test, {part}: passed")


def main(args):
    zalke, sim = args.zalke, args.zalke_sim
    if args.part:
        run_part(args.part, zalke, sim)
        return
    parts = {part: subprocess.Popen([sys.executable, __file__, "--part", part, zalke, sim],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
             for part in PARTS}
    statuses = {}
    for part, process in parts.items():
        out, _ = process.communicate()
        print(out, end="")
        statuses[part] = process.returncode
    if all(status == SKIP for status in statuses.values()):
        raise Skip("every part skipped")
    failed = [part for part, status in statuses.items() if status != 0]
    check(not failed, f"the window test's parts failed: {', '.join(failed)}")
    print("window test passed")


if __name__ == "__main__":
    zalke_test.main(f"[--part {'|'.join(PARTS)}] ZALKE ZALKE_SIM", main)
