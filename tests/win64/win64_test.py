#!/usr/bin/env python3
"""The Windows zip under Wine on Xvfb: imports, screens against the simulator's, the top ten, close."""
import datetime
import os
import shutil
import struct
import subprocess
import tempfile
import time
import zipfile

import zalke_test
from zalke_test.display import ROOT_W, WAIT_S, Display, XClient
from zalke_test.game import (PICTURE_H, PICTURE_W, SCREEN_H, SCREEN_W, SETTLE_S, SHIP_ROW, Window, await_screen,
                             check_title_strokes, mismatch, settle_ship, ship_pattern, simulator_screens, table_rows)
from zalke_test.outcomes import Failure, Skip, check, require_tools
from zalke_test.pictures import load_png

ZIP_FILES = {"zalke.exe", "SDL2.dll", "README.txt", "LICENSE.txt", "NOTICE.txt", "LICENSE-SDL2.txt",
             "LICENSE-HIDAPI.txt"}
# DLLs every Windows has; anything else the exe or SDL2.dll imports would be missing on a player's
# machine.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "msvcrt.dll", "shell32.dll", "advapi32.dll",
               "ole32.dll", "oleaut32.dll", "imm32.dll", "version.dll", "winmm.dll", "setupapi.dll"}
OBJDUMP = "x86_64-w64-mingw32-objdump"
# The game opens its window at this multiple of the 640x480 picture when the desktop has room.
WINDOW_SCALE = 2
# Limits that only stop a hung Wine: a new prefix, and the first start in it, take as long as the
# machine needs (tens of seconds on a busy one).
PREFIX_LIMIT_S = 600
FIRST_WINDOW_LIMIT_S = 300
# Generous: the limit only stops a hung game; how fast a close is shows in the printed time.
CLOSE_WAIT_S = 30

TABLE_ROWS, RECORD_SIZE = 10, 26
SCORE_OFFSET, FIELD_SIZE = 11, 11
NAME = "WINE"
# Names no SDL video driver, so the game cannot open its display even with one there.
UNKNOWN_VIDEO_DRIVER = "none-such"

PLAY_KEYS = ("a", "5", "5")
TABLE_SCRIPT = """
    100 key a
    200 key 5
    300 key 5
    400 press right
    500 press right
    600 key Esc
    30000 key x
    30500 snap table.png
    30600 end
"""


# --- the zip -------------------------------------------------------------------------------------

def unpack(zip_path, into):
    with zipfile.ZipFile(zip_path) as z:
        names = set(z.namelist())
        check(names == ZIP_FILES, f"the zip holds {sorted(names)}, not {sorted(ZIP_FILES)}")
        z.extractall(into)


def imported_dlls(path):
    dump = subprocess.run([OBJDUMP, "-p", path], capture_output=True, text=True, check=True).stdout
    return {line.split(":", 1)[1].strip().lower() for line in dump.splitlines()
            if line.strip().startswith("DLL Name:")}


def check_imports(game_dir):
    exe = imported_dlls(os.path.join(game_dir, "zalke.exe"))
    check("sdl2.dll" in exe, f"zalke.exe does not import SDL2.dll: {sorted(exe)}")
    extra = exe - SYSTEM_DLLS - {"sdl2.dll"}
    check(not extra, f"zalke.exe needs {sorted(extra)}")
    sdl = imported_dlls(os.path.join(game_dir, "SDL2.dll"))
    check(sdl <= SYSTEM_DLLS, f"SDL2.dll needs {sorted(sdl - SYSTEM_DLLS)}")
    print(f"imports: zalke.exe {sorted(exe)}; SDL2.dll only system DLLs")


# --- Wine ----------------------------------------------------------------------------------------

class Wine:
    """A fresh prefix in the scratch directory; the frame without a window manager closes at once."""

    def __init__(self, scratch):
        require_tools("wine")
        self.env = dict(os.environ, WINEPREFIX=os.path.join(scratch, "prefix"),
                        WINEDEBUG="-all,err+module", WINEDLLOVERRIDES="winemenubuilder.exe=d")
        self.env.pop("DISPLAY", None)
        self.log = os.path.join(scratch, "zalke.log")
        try:
            boot = subprocess.run(["wine", "wineboot", "--init"], env=self.env, capture_output=True,
                                  text=True, timeout=PREFIX_LIMIT_S)
            if boot.returncode != 0:
                raise Skip(f"Wine cannot run here: wineboot ended with {boot.returncode}: "
                           f"{boot.stderr.strip()[-300:]}")
            # The prefix is made when the services wineboot started have ended and its server
            # with them.
            subprocess.run(["wineserver", "--wait"], env=self.env, timeout=PREFIX_LIMIT_S)
        except subprocess.TimeoutExpired:
            raise Failure(f"the new Wine prefix was not ready in {PREFIX_LIMIT_S} s")
        self.started = False
        subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed",
                        "/d", "N", "/f"], env=self.env, capture_output=True, check=True)

    def on(self, display):
        return dict(self.env, DISPLAY=display.name)

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)


def game_window(display, process, limit_s):
    """The game's client area: unmanaged, Wine draws the border and caption inside the X window."""
    window = Window(display, process, limit_s)
    width, height = WINDOW_SCALE * PICTURE_W, WINDOW_SCALE * PICTURE_H
    border = (window.width - width) // 2
    caption = window.height - height - 2 * border
    check(border >= 0 and caption >= 0,
          f"the window of {window.width}x{window.height} has no room for a {width}x{height} client")
    window.x0 += border
    window.y0 += border + caption
    window.width, window.height = width, height
    window.pic_x, window.pic_y, window.pic_w, window.pic_h = window.x0, window.y0, width, height
    return window


def start_game(display, wine, exe, game_dir, *args):
    # The output goes to a file: Wine's own processes keep a pipe open seconds after the game ends.
    with open(wine.log, "w") as log:
        process = subprocess.Popen(["wine", exe, *args], cwd=game_dir, env=wine.on(display), stdout=log,
                                   stderr=subprocess.STDOUT)
    # The prefix's first program starts its services anew.
    window = game_window(display, process, WAIT_S if wine.started else FIRST_WINDOW_LIMIT_S)
    wine.started = True
    # The X input focus on the game's window, as a window manager gives it. Without one the focus
    # stays PointerRoot: keys still reach the window under the pointer, but Wine 10 grabs the
    # pointer for the game's ClipCursor, and so reads the mouse's raw XInput2 motion that SDL's
    # relative mode takes, only while the focus is on one of its own windows (Wine 8 grabs it
    # either way). Without the grab the ship would not move.
    display.xdotool("windowfocus", "--sync", window.id)
    display.xdotool("mousemove", *window.centre())
    return process, window


def differing_pixels(window, capture, reference):
    return round(mismatch(window, capture, reference) * SCREEN_W * SCREEN_H)


def await_exact(display, window, reference, what):
    capture = await_screen(display, window, reference, what)
    deadline = time.monotonic() + WAIT_S
    while (wrong := differing_pixels(window, capture, reference)) != 0:
        check(time.monotonic() < deadline, f"{what}: {wrong} pixels differ from the simulator's")
        time.sleep(SETTLE_S)
        capture = display.capture()
    return capture


def wait_status(wine, process, where):
    try:
        status = process.wait(CLOSE_WAIT_S)
    except subprocess.TimeoutExpired:
        raise Failure(f"{where}: zalke.exe still ran {CLOSE_WAIT_S} s later")
    if status != 1:
        with open(wine.log) as log:
            raise Failure(f"{where}: zalke.exe ended with status {status}: {log.read().strip()}")


def close_request(display, wine, process, window, where, alt_f4):
    start = time.monotonic()
    if alt_f4:
        display.xdotool("key", "alt+F4")
    else:
        client = XClient(display.name)
        client.request_close(window.id)
        client.close()
    wait_status(wine, process, where)
    how = "Alt+F4" if alt_f4 else "WM_DELETE_WINDOW"
    print(f"{where}: {how} ended the game with status 1 in {(time.monotonic() - start) * 1000:.0f} ms")


def to_play(display, window, screens):
    """From the title through the choices and the controls into the first wave."""
    for key in PLAY_KEYS:
        display.xdotool("key", key)  # the keyboard buffer keeps them until the screens ask
    await_exact(display, window, screens["choices"], "choices after 5, 5")
    display.xdotool("click", 3)
    await_exact(display, window, screens["controls"], "controls after a right click")
    display.xdotool("click", 3)


def to_final_screen(display, window, screens):
    """From the title into play, then Escape to the final score."""
    await_exact(display, window, screens["title"], "title")
    to_play(display, window, screens)
    settle_ship(display, window, ship_pattern(screens["ship_left"])[1])
    display.xdotool("key", "Escape")
    await_exact(display, window, screens["final"], "final screen after Escape")


def kill(process):
    if process.poll() is None:
        process.kill()
        process.wait()


# --- the top ten ---------------------------------------------------------------------------------

def records(table):
    check(len(table) == TABLE_ROWS * RECORD_SIZE, f"zalke.dat holds {len(table)} bytes, not 260")
    return table_rows(table)


def field(text):
    return text.encode().ljust(FIELD_SIZE, b"\0")


def default_table():
    return [(field(".........."), 1000000000 // 10 ** i, field("  -  -    "))
            for i in range(TABLE_ROWS)]


def read_table(game_dir):
    with open(os.path.join(game_dir, "zalke.dat"), "rb") as f:
        return f.read()


def date_field(day):
    return field(f"{day.month}-{day.day}-{day.year}")


# --- the runs ------------------------------------------------------------------------------------

def first_game(display, wine, exe, game_dir, screens):
    """Title, choices, the ship, Escape; no table yet, so the game creates the default one."""
    process, window = start_game(display, wine, exe, game_dir)
    try:
        capture = await_exact(display, window, screens["title"], "title")
        check_title_strokes(window, capture, screens["title"])
        print(f"title: 0 of {SCREEN_W * SCREEN_H} pixels differ from the simulator's at "
              f"{window.width}x{window.height}, strokes light green")
        to_play(display, window, screens)
        print("choices and controls: match the simulator's")

        left_ref, pattern = ship_pattern(screens["ship_left"])
        right_ref, _ = ship_pattern(screens["ship_right"])
        display.xdotool("mousemove_relative", "--", -4 * ROOT_W, 0)
        at_left = settle_ship(display, window, pattern)
        check(at_left == left_ref, f"far left the ship stands at {at_left}, not {left_ref}")
        display.xdotool("mousemove_relative", "--", 4 * ROOT_W, 0)
        at_right = settle_ship(display, window, pattern)
        check(at_right == right_ref, f"far right the ship stands at {at_right}, not {right_ref}")
        before = at_right
        display.xdotool("mousemove_relative", "--", -200, 0)
        after = settle_ship(display, window, pattern)
        check(left_ref < after < before, f"a motion left moved the ship from {before} to {after}")
        print(f"ship: {left_ref}..{right_ref} on row {SHIP_ROW} at the range edges, "
              "follows the mouse")

        display.xdotool("key", "Escape")
        await_exact(display, window, screens["final"], "final screen after Escape")
        print("Escape: the final screen matches the simulator's")
        display.xdotool("key", "x")
        # The new table is written after the file is made: its whole 260 bytes tell it is done.
        deadline = time.monotonic() + WAIT_S
        table = os.path.join(game_dir, "zalke.dat")
        while not (os.path.exists(table) and os.path.getsize(table) >= TABLE_ROWS * RECORD_SIZE):
            check(time.monotonic() < deadline, "no whole zalke.dat after the final screen")
            time.sleep(0.1)
        check(records(read_table(game_dir)) == default_table(),
              "the new zalke.dat is not the default table")
        print("zalke.dat: created with the default table in 260 bytes")
        close_request(display, wine, process, window, "table", alt_f4=False)
    finally:
        kill(process)


def second_game(display, wine, exe, game_dir, screens):
    """A table whose last row scores below any game: Escape ranks the game there and a name goes in."""
    before = records(read_table(game_dir))
    seeded = bytearray(read_table(game_dir))
    struct.pack_into("<i", seeded, (TABLE_ROWS - 1) * RECORD_SIZE + SCORE_OFFSET, -1)
    with open(os.path.join(game_dir, "zalke.dat"), "wb") as f:
        f.write(seeded)
    day_before = datetime.date.today()
    process, window = start_game(display, wine, exe, game_dir)
    try:
        to_final_screen(display, window, screens)
        display.xdotool("key", "x")
        display.xdotool("type", "--delay", "100", NAME)
        display.xdotool("key", "Return")
        wait_status(wine, process, "name entry")
    finally:
        kill(process)
    day_after = datetime.date.today()

    rows = records(read_table(game_dir))
    name, score, date = rows[TABLE_ROWS - 1]
    check(rows[:TABLE_ROWS - 1] == before[:TABLE_ROWS - 1], "the rows above the new one changed")
    check(name == field(NAME.ljust(10)), f"the new row's name is {name!r}")
    check(score == 0, f"the new row's score is {score}")
    check(date in (date_field(day_before), date_field(day_after)), f"the new row's date is {date!r}")
    # The lock file stays, empty, for the next game to lock; no temporary file may.
    left = sorted(set(os.listdir(game_dir)) - ZIP_FILES - {"zalke.dat", "zalke.dat.lock"})
    check(not left, f"the replace left {left} beside zalke.dat")
    print(f"name entry: {NAME} in row 10 with score 0 and today's date; the game ended with status 1")


def third_game(display, wine, exe, game_dir, screens, sim, scratch):
    """The Linux build reads the table Wine wrote as the Windows game does: the same plain table."""
    table = read_table(game_dir)
    sim_dir = os.path.join(scratch, "sim-table")
    os.mkdir(sim_dir)
    shutil.copy(os.path.join(game_dir, "zalke.dat"), sim_dir)
    script = os.path.join(sim_dir, "table.txt")
    with open(script, "w") as f:
        f.write("\n".join(line.strip() for line in TABLE_SCRIPT.splitlines()) + "\n")
    result = subprocess.run([sim, script], cwd=sim_dir, capture_output=True, text=True)
    check(result.returncode == 3, f"zalke-sim ended with {result.returncode}: {result.stderr}")
    reference = load_png(os.path.join(sim_dir, "table.png"))

    process, window = start_game(display, wine, exe, game_dir)
    try:
        to_final_screen(display, window, screens)
        display.xdotool("key", "x")
        await_exact(display, window, reference, "the plain table")
        print("table: the Windows game shows the table it wrote as zalke-sim on Linux does")
        close_request(display, wine, process, window, "plain table", alt_f4=True)
    finally:
        kill(process)
    check(read_table(game_dir) == table, "showing the table changed zalke.dat")
    with open(os.path.join(sim_dir, "zalke.dat"), "rb") as f:
        check(f.read() == table, "zalke-sim changed the table")


def refused_run(display, wine, exe, game_dir, *args):
    """zalke.exe with the arguments, expected to refuse at once: its status and what it said."""
    log_path = wine.log + ".refused"
    with open(log_path, "w") as log:
        status = subprocess.run(["wine", exe, *args], cwd=game_dir, env=wine.on(display), stdout=log,
                                stderr=subprocess.STDOUT, timeout=CLOSE_WAIT_S).returncode
    with open(log_path) as log:
        return status, log.read()


def recorders(display, wine, exe, game_dir):
    """A tape never takes the table's place, and a second recorder on a tape being written refuses."""
    table = read_table(game_dir)
    status, said = refused_run(display, wine, exe, game_dir, "--record", "ZALKE.DAT")
    check(status == 2 and "is the top-ten table" in said, f"--record ZALKE.DAT ended with {status}: {said}")
    check(read_table(game_dir) == table, "--record ZALKE.DAT changed the table")
    process, window = start_game(display, wine, exe, game_dir, "--record", "game.ztape")
    try:
        status, said = refused_run(display, wine, exe, game_dir, "--record", "game.ztape")
        check(status == 2 and "another game is being recorded on it" in said,
              f"a second recorder on the tape ended with {status}: {said}")
        close_request(display, wine, process, window, "recording", alt_f4=False)
    finally:
        kill(process)
    os.remove(os.path.join(game_dir, "game.ztape"))
    print("tapes: --record refuses the table by another name and a tape being recorded")


def seed_last_row(path):
    """A last row that scores below any game, so that the next game's name goes in there."""
    with open(path, "rb") as f:
        seeded = bytearray(f.read())
    struct.pack_into("<i", seeded, (TABLE_ROWS - 1) * RECORD_SIZE + SCORE_OFFSET, -1)
    with open(path, "wb") as f:
        f.write(seeded)


def name_entry(display, wine, exe, game_dir, screens, where):
    process, window = start_game(display, wine, exe, game_dir)
    try:
        to_final_screen(display, window, screens)
        display.xdotool("key", "x")
        time.sleep(SETTLE_S)
        display.xdotool("type", "--delay", "100", NAME)
        display.xdotool("key", "Return")
        wait_status(wine, process, where)
    finally:
        kill(process)


def linked_tables(display, wine, exe, game_dir, screens):
    """A symbolic link stays a link to the table it names, its target's leftover temporary files of
    ours are removed and others' kept; a table with a hard link stays one file under both names."""
    table = os.path.join(game_dir, "zalke.dat")
    real_dir = os.path.join(game_dir, "real")
    os.mkdir(real_dir)
    real = os.path.join(real_dir, "zalke.dat")
    shutil.move(table, real)
    os.symlink(os.path.join("real", "zalke.dat"), table)
    seed_last_row(real)
    stale = os.path.join(real_dir, "zalke.dat.4242.0.tmp")  # what a game killed in its rewrite leaves
    others = os.path.join(real_dir, "zalke.dat.notes.tmp")
    for path in (stale, others):
        with open(path, "wb") as f:
            f.write(b"left over")
    name_entry(display, wine, exe, game_dir, screens, "symbolic link")
    check(os.path.islink(table), "the symbolic link zalke.dat became a plain file")
    name, _, _ = records(read_table(real_dir))[TABLE_ROWS - 1]
    check(name == field(NAME.ljust(10)), f"the link's target holds {name!r} in its last row")
    check(not os.path.exists(stale), "the leftover temporary file stayed")
    check(os.path.exists(others), "a file of another pattern was removed")
    left = sorted(set(os.listdir(real_dir)) - {"zalke.dat", "zalke.dat.notes.tmp"})
    check(not left, f"the replace left {left} beside the link's target")
    print("symbolic link: still a link, its target holds the new row, the leftover of ours is gone")

    os.remove(table)
    shutil.move(real, table)
    other = os.path.join(game_dir, "other.dat")
    os.link(table, other)
    seed_last_row(table)
    name_entry(display, wine, exe, game_dir, screens, "hard link")
    check(os.path.samefile(table, other), "the hard link and zalke.dat are two files now")
    name, _, _ = records(read_table(game_dir))[TABLE_ROWS - 1]
    check(name == field(NAME.ljust(10)), f"the hard-linked table holds {name!r} in its last row")
    os.remove(other)
    print("hard link: both names stay one file, the new row in it")


def windows_named(display, name):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=display.env,
                           capture_output=True, text=True)
    return found.stdout.split()


def window_geometry(display, window_id):
    info = display.run("xwininfo", "-id", window_id)
    fields = {key.strip(): value.strip() for key, _, value in
              (line.partition(":") for line in info.splitlines())}
    return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
            int(fields["Width"]), int(fields["Height"]))


def startup_messages(display, wine, exe, game_dir):
    """A window that cannot open: its message in the redirected output, or in a message box with no console."""
    env = wine.on(display)
    env.pop("DISPLAY")
    with open(wine.log, "w") as log:
        status = subprocess.run(["wine", exe], cwd=game_dir, env=env, stdin=subprocess.DEVNULL,
                                stdout=log, stderr=subprocess.STDOUT, timeout=CLOSE_WAIT_S).returncode
    with open(wine.log) as log:
        text = log.read()
    check(status == 3 and "no window can open here" in text and "Graphics error" not in text,
          f"without a display zalke.exe ended with {status}, writing {text.strip()!r}")
    print("no display: the machine's own message reaches the redirected output, status 3")

    # Started through the shell, as from Explorer, the game has no console and no output handles.
    env = dict(wine.on(display), SDL_VIDEODRIVER=UNKNOWN_VIDEO_DRIVER)
    subprocess.run(["wine", "start", "/unix", exe], cwd=game_dir, env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=CLOSE_WAIT_S)
    deadline = time.monotonic() + WAIT_S
    while not (ids := windows_named(display, "ORB of ZALKE")):
        check(time.monotonic() < deadline, "no message box named ORB of ZALKE appeared")
        time.sleep(0.1)
    x, y, width, height = window_geometry(display, ids[0])
    check(width < PICTURE_W, f"a window of {width}x{height}, not a message box")
    display.xdotool("mousemove", x + width // 2, y + height // 2)
    display.xdotool("key", "Return")
    deadline = time.monotonic() + WAIT_S
    while windows_named(display, "ORB of ZALKE"):
        check(time.monotonic() < deadline, "the message box stayed after Return")
        time.sleep(0.1)
    print(f"no console: the no-window message shows in a {width}x{height} message box, Return ends it")


def main(args):
    zip_path, sim = args.zalke_win64_zip, args.zalke_sim
    start = time.monotonic()
    require_tools("Xvfb", "xdotool", "xwd", "xwininfo", "convert", OBJDUMP)
    with tempfile.TemporaryDirectory(prefix="zalke-win64-") as scratch:
        game_dir = os.path.join(scratch, "game")
        unpack(zip_path, game_dir)
        check_imports(game_dir)
        exe = os.path.join(game_dir, "zalke.exe")
        wine = Wine(scratch)
        display = Display()
        try:
            sim_dir = os.path.join(scratch, "sim")
            os.mkdir(sim_dir)
            screens = simulator_screens(sim, sim_dir)
            first_game(display, wine, exe, game_dir, screens)
            second_game(display, wine, exe, game_dir, screens)
            third_game(display, wine, exe, game_dir, screens, sim, scratch)
            recorders(display, wine, exe, game_dir)
            linked_tables(display, wine, exe, game_dir, screens)
            startup_messages(display, wine, exe, game_dir)
        finally:
            display.close()
            wine.close()
    print(f"win64 test passed in {time.monotonic() - start:.1f} s")


if __name__ == "__main__":
    zalke_test.main("ZALKE_WIN64_ZIP ZALKE_SIM", main)
