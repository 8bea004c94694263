#!/usr/bin/env python3
"""What a player feels: idle and play CPU of zalke in Xvfb, input latency, pace, peak memory, headless speed."""
import ctypes
import ctypes.util
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import traceback

import zalke_test
from zalke_test.display import WAIT_S, Display, XClient
from zalke_test.game import SCREEN_W, SETTLE_S, SHIP_X_MAX, SHIP_X_MIN, Window, await_screen, simulator_screens
from zalke_test.outcomes import Failure, Skip, check
from zalke_test.pictures import WHITE, near

IDLE_SECONDS = 10.0
PLAY_SECONDS = 10.0
MOTION_SAMPLES = 40
CLICK_SAMPLES = 12
CLICK_GAP_S = 1.4  # longer than most level-1 waves at the choices below, so most clicks find a free shot
PACE_MS = 16.667
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
# Keys for the choices: duration, then difficulty ("9", "5": the first level lasts 60 s).
SHORT_GAME = ("9", "5")
# The long game: 20 s levels and the easiest enemies, so that 24 levels take about nine minutes.
LONG_GAME = ("1", "1")
SAMPLED_LEVELS = (1, 8)  # the levels of the long game whose cost is measured, with its last
TARGET_LEVEL = int(os.environ.get("ZALKE_BENCH_LEVEL", "24"))
SECTIONS = os.environ.get("ZALKE_BENCH_ONLY", "idle,play,compare,replay,long,web,headless").split(",")
# X input event types as SDL names them in the timing log.
SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_KEYDOWN = 1024, 1025, 768
MOTION_UNITS_PER_COLUMN = 2  # the window's mouse sensitivity is one column per two motion units
# Screen rows the bot reads for the enemy's ring: below the status bar, above the bomber's circle.
FIELD_ROWS = range(32, 176, 2)
SHIP_SCAN_ROW = 306  # the ship's widest white row
GROUND_PROBE = (320, 340)
NOT_PLAYING_END_S = 8.0  # off the play screen this long despite right clicks: the game has ended
RIGHT_CLICK_GAP_S = 0.3
LEVEL_SETTLE_S = 1.0
REPLAY_LEVELS = (1, 8, 24)
REPLAY_END_MS = 500_000  # the aimed game of generators/gen_play_script.py is in level 24 by then
GRAB_PROBE_S = 5.0  # how long the bot's grabs alone are timed
EMULATOR_SETTLE_S = 4.0  # DOSBox's start-up, before it sits at its prompt


# --- the process ---------------------------------------------------------------------------------

def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def peak_rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1))


def threads(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def wakeups(pid):
    """Voluntary and involuntary context switches of all the process's threads so far."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                total += sum(int(n) for n in re.findall(r"(?:non)?voluntary_ctxt_switches:\s+(\d+)", f.read()))
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return total


class Sample:
    """A process's cost over an interval: its CPU and the X server's, its wakeups, and from a game's
    timing log the presents and the pixels they sent."""

    def __init__(self, pid, display, game=None):
        """pid: the process measured; game: the Game whose timing log covers the interval, if any."""
        self.pid, self.display, self.game = pid, display, game
        self.c0, self.x0, self.w0 = cpu_seconds(pid), cpu_seconds(display.server.pid), wakeups(pid)
        self.t0 = time.monotonic()
        self.from_us = game.to_log_us(time.monotonic_ns()) if game else None

    def end(self):
        seconds = time.monotonic() - self.t0
        self.cpu = 100.0 * (cpu_seconds(self.pid) - self.c0) / seconds
        self.x_cpu = 100.0 * (cpu_seconds(self.display.server.pid) - self.x0) / seconds
        self.wakeups = (wakeups(self.pid) - self.w0) / seconds
        self.to_us = self.game.to_log_us(time.monotonic_ns()) if self.game else None
        return self

    def figures(self, events):
        """One line: the CPU shares, wakeups, presents and pixels per second."""
        line = f"{self.cpu:.2f} % of one core, X server {self.x_cpu:.2f} %, {self.wakeups:.1f} wakeups/s"
        if self.from_us is None or events is None:
            return line
        presents = [e for e in events if e[0] == "present" and self.from_us <= e[1] <= self.to_us]
        seconds = (self.to_us - self.from_us) / 1e6
        sent = [e[2] for e in events if e[0] == "sent" and self.from_us <= e[1] <= self.to_us]
        if sent or any(e[0] == "sent" for e in events):
            pixels = sum(sent) / seconds
            how = ""
        else:  # a build that sends the whole window at each present
            pixels = len(presents) * self.game.window.width * self.game.window.height / seconds
            how = " (whole window each)"
        return line + f", {len(presents) / seconds:.1f} presents/s, {pixels / 1e3:.0f} k pixels/s sent{how}"


def cpu_share(pid, seconds):
    """Percent of one core the process used over the next seconds of wall time."""
    c0, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return 100.0 * (cpu_seconds(pid) - c0) / (time.monotonic() - t0)


def program_start_ns(zalke, pid):
    """The monotonic time at which zalke's timing clock reads zero, read from the running process."""
    symbols = subprocess.run(["nm", "-C", zalke], capture_output=True, text=True).stdout
    match = re.search(r"^([0-9a-f]+) \w .*::program_start$", symbols, re.M)
    if not match:
        return None
    real = os.path.realpath(zalke)
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 6 and parts[5] == real and int(parts[2], 16) == 0:
                base = int(parts[0].split("-")[0], 16)
                break
        else:
            return None
    with open(f"/proc/{pid}/mem", "rb") as mem:
        mem.seek(base + int(match.group(1), 16))
        return int.from_bytes(mem.read(8), "little", signed=True)


# --- X: fast grabs of the root and input through XTest --------------------------------------------

class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class X:
    """One connection to the display: the root's pixels and XTest's fake input (what xdotool sends)."""

    def __init__(self, name):
        x = self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        t = self.t = ctypes.CDLL(ctypes.util.find_library("Xtst"))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        t.XTestFakeRelativeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.d = x.XOpenDisplay(name.encode())
        check(self.d, "cannot open the display for grabs and input")
        self.root = x.XDefaultRootWindow(self.d)

    def grab(self, x0, y0, w, h):
        """BGRX rows of the root's rectangle and the length of one row in bytes."""
        image = self.x.XGetImage(self.d, self.root, x0, y0, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        check(image, "XGetImage failed")
        i = image.contents
        check(i.bits_per_pixel == 32, f"{i.bits_per_pixel} bits per pixel")
        data, stride = ctypes.string_at(i.data, i.bytes_per_line * h), i.bytes_per_line
        self.x.XFree(i.data)
        self.x.XFree(image)
        return data, stride

    def move(self, dx):
        """Sends a relative motion; returns the monotonic ns just after it left for the server."""
        self.t.XTestFakeRelativeMotionEvent(self.d, int(dx), 0, 0)
        self.x.XFlush(self.d)
        return time.monotonic_ns()

    def click(self, button):
        self.t.XTestFakeButtonEvent(self.d, button, 1, 0)
        self.x.XFlush(self.d)
        sent = time.monotonic_ns()
        self.t.XTestFakeButtonEvent(self.d, button, 0, 0)
        self.x.XFlush(self.d)
        return sent

    def close(self):
        self.x.XCloseDisplay(self.d)


class Screen:
    """The game's 640x350 screen read from one grab of the window's picture."""

    grabs = 0  # all grabs so far, so that the bot's share of the X server can be taken out

    def __init__(self, x, window):
        Screen.grabs += 1
        self.window = window
        self.x0, self.y0 = int(window.pic_x), int(window.pic_y)
        self.data, self.stride = x.grab(self.x0, self.y0, int(window.pic_w), int(window.pic_h))
        self.cols = [4 * (window.to_root(sx, 0)[0] - self.x0) for sx in range(SCREEN_W)]

    def row(self, sy):
        return (self.window.to_root(0, sy)[1] - self.y0) * self.stride

    def rgb(self, sx, sy):
        at = self.row(sy) + self.cols[sx]
        b, g, r = self.data[at:at + 3]
        return r, g, b

    def ring_centre(self):
        """The enemy ring's centre x: the median of the rows' midpoints of coloured pixels, or None."""
        mids = []
        for sy in FIELD_ROWS:
            base = self.row(sy)
            line = self.data[base:base + self.stride]
            if not line.strip(b"\0"):
                continue
            coloured = []
            for sx in range(0, SCREEN_W):
                at = base + self.cols[sx]
                b, g, r = self.data[at], self.data[at + 1], self.data[at + 2]
                if max(r, g, b) - min(r, g, b) > 0x40:  # the ring's colours; not grey, white or black
                    coloured.append(sx)
            if coloured and coloured[0] > 1 and coloured[-1] < SCREEN_W - 2:
                mids.append((coloured[0] + coloured[-1]) / 2)
        return statistics.median(mids) if mids else None

    def ship_x(self):
        """The ship's x from its widest white row, or None."""
        run, best = [], None
        for sx in range(SCREEN_W):
            if near(self.rgb(sx, SHIP_SCAN_ROW), WHITE):
                run.append(sx)
            else:
                if 13 <= len(run) <= 17:
                    best = (run[0] + run[-1]) // 2
                run = []
        return best

    def in_play(self):
        return near(self.rgb(*GROUND_PROBE), (0x55, 0x55, 0x55))


# --- one run of the game in the window -----------------------------------------------------------

class Game:
    def __init__(self, display, zalke, scratch, screens, extra_env=None):
        self.display, self.zalke, self.screens = display, zalke, screens
        self.log_path = os.path.join(scratch, "timing.log")
        env = dict(display.env, ZALKE_TIMING_LOG=self.log_path, **(extra_env or {}))
        self.process = subprocess.Popen([zalke], cwd=scratch, env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True)
        self.pid = self.process.pid
        self.window = Window(display, self.process)
        display.xdotool("mousemove", *self.window.centre())  # the focus follows the pointer
        self.x = X(display.name)
        self.start_ns = program_start_ns(zalke, self.pid)

    def to_log_us(self, monotonic_ns):
        return (monotonic_ns - self.start_ns) / 1000 if self.start_ns is not None else None

    def sample(self):
        return Sample(self.pid, self.display, self)

    def await_title(self):
        await_screen(self.display, self.window, self.screens["title"], "title")

    def to_play(self, choices):
        self.await_title()
        for key in ("a",) + choices:
            self.display.xdotool("key", key)
            time.sleep(SETTLE_S)
        self.display.xdotool("click", 3)
        time.sleep(SETTLE_S)
        self.display.xdotool("click", 3)
        deadline = time.monotonic() + WAIT_S
        while not Screen(self.x, self.window).in_play():
            check(time.monotonic() < deadline, "the play screen did not show")
            time.sleep(0.05)
        self.play_start_ns = time.monotonic_ns()

    def close(self):
        """Ends zalke by the window's close request (so its log is flushed); returns the log's events."""
        self.x.close()
        if self.process.poll() is None:
            client = XClient(self.display.name)
            client.request_close(self.window.id)
            client.close()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        events = []
        if os.path.exists(self.log_path):
            with open(self.log_path) as f:
                for line in f:
                    name, us, detail = line.split()
                    events.append((name, int(us), int(detail)))
        return events


# --- figures from the timing log -----------------------------------------------------------------

def percentiles(values):
    """Median, p99 and max of the values, or None when there are none."""
    if not values:
        return None
    values = sorted(values)
    p99 = values[min(len(values) - 1, int(0.99 * len(values)))]
    return statistics.median(values), p99, values[-1]


def fmt_spread(ms, unit="ms"):
    if ms is None:
        return "no samples"
    return f"median {ms[0]:.2f} {unit}, p99 {ms[1]:.2f} {unit}, max {ms[2]:.2f} {unit}"


def step_intervals_ms(events, start_us=None, end_us=None):
    """Intervals between consecutive steps in the window, leaving out those that contain a hold."""
    intervals, last, held = [], None, False
    for name, us, _ in events:
        if (start_us is not None and us < start_us) or (end_us is not None and us > end_us):
            continue
        if name == "step":
            if last is not None and not held:
                intervals.append((us - last) / 1000)
            last, held = us, False
        elif name == "hold":
            held = True
    return intervals


def input_to_present_ms(events, kind, since_us=None, until_us=None, through_shot=False):
    """From each input line of the kind to the first changed present after it (after the shot's hold
    when through_shot: a click that found the wave's shot used draws nothing and is left out)."""
    out = []
    for i, (name, us, detail) in enumerate(events):
        if name != "input" or detail != kind:
            continue
        if (since_us is not None and us < since_us) or (until_us is not None and us > until_us):
            continue
        waiting_hold = through_shot
        for name2, us2, detail2 in events[i + 1:]:
            if through_shot and us2 - us > 1000 * PACE_MS * 3 and waiting_hold:
                break
            if waiting_hold:
                if name2 == "hold" and detail2 <= 1000 * PACE_MS + 1:
                    waiting_hold = False
                continue
            if name2 == "present" and detail2 == 1:
                out.append((us2 - us) / 1000)
                break
    return out


def x_to_input_ms(game, events, sends, kind):
    """From each event as XTest sent it to the input line that took it, in the game's own clock."""
    if game.start_ns is None:
        return None
    inputs = [us for name, us, detail in events if name == "input" and detail == kind]
    out = []
    for sent_ns in sends:
        sent_us = game.to_log_us(sent_ns)
        later = [us for us in inputs if us >= sent_us - 1000]  # allow 1 ms of clock skew
        if later:
            out.append((later[0] - sent_us) / 1000)
    return out


def counts_per_second(events, name, start_us, end_us, detail=None):
    n = sum(1 for e in events if e[0] == name and start_us <= e[1] <= end_us and (detail is None or e[2] == detail))
    return n / ((end_us - start_us) / 1e6)


# --- the measurements ----------------------------------------------------------------------------

class Report:
    def __init__(self):
        self.lines = []

    def add(self, name, value, how):
        self.lines.append((name, value, how))
        print(f"  {name}: {value}   [{how}]", flush=True)

    def failed(self, name, error):
        self.lines.append((name, "FAILED: " + error, ""))
        print(f"  {name}: FAILED: {error}", flush=True)


def measure(report, name, body):
    """Runs one independent measurement; a failure is reported and the others go on."""
    print(f"{name} ...", flush=True)
    try:
        body()
    except Exception as e:  # noqa: BLE001  (any failure of one measurement must not stop the rest)
        detail = str(e) or type(e).__name__
        if not isinstance(e, (Failure, Skip)):
            detail += " | " + traceback.format_exc().strip().splitlines()[-1]
        report.failed(name, detail)


def in_game(display, zalke, sim, extra_env, body):
    with tempfile.TemporaryDirectory(prefix="zalke-bench-") as scratch:
        screens = simulator_screens(sim, scratch)
        game = Game(display, zalke, scratch, screens, extra_env)
        events = None
        try:
            body(game)
        finally:
            events = game.close()
        return game, events


def idle_figures(report, display, zalke, sim):
    how = (f"over {IDLE_SECONDS:.0f} s wall, one fresh game each: CPU of zalke and Xvfb from /proc/PID/stat, "
           "context switches of zalke's threads from /proc/PID/task/*/status, presents and pixels from the timing log")

    def sample(game, state):
        state["sample"] = game.sample()
        time.sleep(IDLE_SECONDS)
        state["sample"].end()

    def title(game, state):
        game.await_title()
        sample(game, state)

    def choices(game, state):
        game.await_title()
        for key in ("a", "5", "5"):
            game.display.xdotool("key", key)
            time.sleep(SETTLE_S)
        # both choices made, waiting for the right button
        await_screen(game.display, game.window, game.screens["choices"], "choices")
        sample(game, state)

    def table(game, state):
        game.to_play(SHORT_GAME)
        game.display.xdotool("key", "Escape")
        await_screen(game.display, game.window, game.screens["final"], "final screen")
        game.display.xdotool("key", "x")
        time.sleep(1.0)
        check(game.process.poll() is None, "zalke ended on the final screen's key")
        sample(game, state)

    for name, body in (("title", title), ("choices", choices), ("table", table)):
        def run(name=name, body=body):
            state = {}
            _, events = in_game(display, zalke, sim, None, lambda game: body(game, state))
            report.add(f"idle, {name} screen", state["sample"].figures(events), how)

        measure(report, f"idle: {name}", run)


def play_figures(report, display, zalke, sim):
    """Level 1 of a 60 s level: passive CPU, then motion and click latency, pace and peak memory."""
    state = {}

    def body(game):
        game.to_play(SHORT_GAME)
        time.sleep(LEVEL_SETTLE_S)
        state["sample"] = game.sample()
        time.sleep(PLAY_SECONDS)
        state["sample"].end()
        state["threads"] = threads(game.pid)
        motions = []
        state["motion_from"] = game.to_log_us(time.monotonic_ns())
        for i in range(MOTION_SAMPLES):
            motions.append(game.x.move(40 if i % 2 == 0 else -40))
            time.sleep(random.uniform(0.05, 0.15))  # unrelated to the 60 Hz pace
        state["motion_to"] = game.to_log_us(time.monotonic_ns())
        clicks = []
        for _ in range(CLICK_SAMPLES):
            clicks.append(game.x.click(1))
            time.sleep(CLICK_GAP_S + random.uniform(0, 0.1))
        state["click_to"] = game.to_log_us(time.monotonic_ns())
        state["motions"], state["clicks"] = motions, clicks
        state["rss"] = peak_rss_kb(game.pid)

    def run():
        game, events = in_game(display, zalke, sim, None, body)
        sample = state["sample"]
        report.add("play, level 1 (no input)", sample.figures(events) + f" ({state['threads']} threads)",
                   f"over {PLAY_SECONDS:.0f} s of level 1, duration 9 difficulty 5, measured as the idle figures")
        if sample.from_us is not None:
            report.add("  steps and presents per second then",
                       f"{counts_per_second(events, 'step', sample.from_us, sample.to_us):.1f} steps/s, "
                       f"{counts_per_second(events, 'present', sample.from_us, sample.to_us):.1f} presents/s",
                       "timing log lines over the same 10 s")
        how_m = f"{MOTION_SAMPLES} XTest motions of 40 units at random gaps; timing log: input 1024 to next present 1"
        report.add("latency, motion to the ship presented",
                   fmt_spread(percentiles(input_to_present_ms(events, SDL_MOUSEMOTION, state["motion_from"],
                                                              state["motion_to"]))), how_m)
        xs = x_to_input_ms(game, events, state["motions"], SDL_MOUSEMOTION)
        report.add("  X side, motion sent to its input line",
                   fmt_spread(percentiles(xs)) if xs is not None else "unavailable (no program_start symbol)",
                   "XTest send time (CLOCK_MONOTONIC) against the log's clock, its zero read from /proc/PID/mem")
        shots = input_to_present_ms(events, SDL_MOUSEBUTTONDOWN, state["motion_to"], state["click_to"],
                                    through_shot=True)
        report.add("latency, click to the shot presented",
                   fmt_spread(percentiles(shots)) + f" ({len(shots)} of {CLICK_SAMPLES} clicks fired)",
                   "timing log: input 1025 to the present after the shot's hold")
        xc = x_to_input_ms(game, events, state["clicks"], SDL_MOUSEBUTTONDOWN)
        report.add("  X side, click sent to its input line",
                   fmt_spread(percentiles(xc)) if xc is not None else "unavailable", "as for motion")
        report.add("pace over 30 s of level 1 (with input)", fmt_spread(percentiles(step_intervals_ms(events))),
                   f"step-to-step intervals from the timing log, those with a hold left out; pace {PACE_MS} ms")
        report.add("peak RSS of zalke in the window, level 1", f"{state['rss'] / 1024:.1f} MB", "VmHWM")

    measure(report, "play: level 1, latency", run)


def emulator_at_prompt(report, display):
    """The reference a player knows: DOSBox idle at its prompt on the same display, where installed."""
    dosbox = shutil.which("dosbox")
    if not dosbox:
        report.add("DOSBox idle at its prompt", "not measured", "no dosbox on PATH (apt install dosbox)")
        return
    env = dict(display.env, SDL_AUDIODRIVER="dummy")
    emulator = subprocess.Popen([dosbox], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(EMULATOR_SETTLE_S)
        sample = Sample(emulator.pid, display)
        time.sleep(PLAY_SECONDS)
        sample.end()
        report.add("DOSBox idle at its prompt",
                   f"{sample.cpu:.2f} % of one core, X server {sample.x_cpu:.2f} %",
                   f"over {PLAY_SECONDS:.0f} s on the same Xvfb, {EMULATOR_SETTLE_S:.0f} s after its start")
    finally:
        emulator.kill()
        emulator.wait()


def compare_figures(report, display, zalke, sim):
    measure(report, "compare: DOSBox", lambda: emulator_at_prompt(report, display))
    for label, env in (("LP_NUM_THREADS=0", {"LP_NUM_THREADS": "0"}),
                       ("SDL_RENDER_DRIVER=software", {"SDL_RENDER_DRIVER": "software"})):
        state = {}

        def body(game):
            game.to_play(SHORT_GAME)
            time.sleep(LEVEL_SETTLE_S)
            state["from"] = game.to_log_us(time.monotonic_ns())
            state["cpu"] = cpu_share(game.pid, PLAY_SECONDS)
            state["to"] = game.to_log_us(time.monotonic_ns())
            state["threads"] = threads(game.pid)

        def run(label=label, env=env, body=body, state=state):
            _, events = in_game(display, zalke, sim, env, body)
            pace = percentiles(step_intervals_ms(events, state["from"], state["to"]))
            report.add(f"play CPU, level 1, {label}",
                       f"{state['cpu']:.1f} % of one core ({state['threads']} threads), "
                       f"{counts_per_second(events, 'step', state['from'], state['to']):.1f} steps/s, "
                       f"{counts_per_second(events, 'present', state['from'], state['to']):.1f} presents/s; "
                       f"pace {fmt_spread(pace)}",
                       f"as the level-1 figure, zalke started with {label}")

        measure(report, f"compare: {label}", run)


def long_game(report, display, zalke, sim):
    """A whole game at 20 s levels played by a bot that reads the window: each wave it finds the
    ring, moves the ship under it and fires; when the ring still stands after the shot it moves
    the ship to the far end of its range, away from the beam."""
    state = {"level": 0, "starts": {}, "ends": {}, "cpu": {}, "grabs": {}, "shots": 0, "dodges": 0}

    def body(game):
        game.await_title()
        x, window = game.x, game.window
        x0, g0, t0 = cpu_seconds(game.display.server.pid), Screen.grabs, time.monotonic()
        while time.monotonic() - t0 < GRAB_PROBE_S:
            Screen(x, window)
        state["grab_ms"] = 1000.0 * (cpu_seconds(game.display.server.pid) - x0) / (Screen.grabs - g0)
        game.to_play(LONG_GAME)
        playing, last_play = False, time.monotonic()
        last_right = 0.0
        fired_at, fired_t = None, 0.0
        cpu_mark = None
        while True:
            now = time.monotonic()
            if game.process.poll() is not None:
                raise Failure(f"zalke ended with {game.process.returncode} during the long game")
            screen = Screen(x, window)
            if not screen.in_play():
                if playing:
                    state["ends"][state["level"]] = game.to_log_us(time.monotonic_ns())
                    playing = False
                if now - last_play > NOT_PLAYING_END_S:
                    break  # the final screen: the game is over
                if now - last_right > RIGHT_CLICK_GAP_S:
                    x.click(3)  # the bonus screen waits for the right button
                    last_right = now
                time.sleep(0.02)
                continue
            last_play = now
            if not playing:
                if state["level"] == TARGET_LEVEL:
                    break  # a shorter run on demand ends after its last level
                playing = True
                state["level"] += 1
                state["starts"][state["level"]] = game.to_log_us(time.monotonic_ns())
                print(f"    level {state['level']} at {(now - game.play_start_ns / 1e9):.0f} s", flush=True)
                if state["level"] in SAMPLED_LEVELS + (TARGET_LEVEL,):
                    cpu_mark = (state["level"], now + LEVEL_SETTLE_S, None)
            if cpu_mark:
                level, at, start = cpu_mark
                if start is None and now >= at:
                    cpu_mark = (level, at, (game.sample(), now, Screen.grabs))
                elif start is not None and now - start[1] >= PLAY_SECONDS:
                    state["cpu"][level] = start[0].end()
                    state["grabs"][level] = (Screen.grabs - start[2]) / (now - start[1])
                    cpu_mark = None
            centre = screen.ring_centre()
            ship = screen.ship_x()
            if centre is None or ship is None:
                continue
            if fired_at is None or abs(centre - fired_at) > 6:
                x.move((centre - ship) * MOTION_UNITS_PER_COLUMN)
                time.sleep(0.02)  # the next step presents the ship there
                x.click(1)
                fired_at, fired_t = centre, now
                state["shots"] += 1
            elif now - fired_t > 0.15 and abs(ship - centre) < 150:
                far = SHIP_X_MIN if centre > 320 else SHIP_X_MAX
                x.move((far - ship) * MOTION_UNITS_PER_COLUMN)
                state["dodges"] += 1
        state["rss"] = peak_rss_kb(game.pid)
        state["seconds"] = time.monotonic() - game.play_start_ns / 1e9

    def run():
        _, events = in_game(display, zalke, sim, None, body)
        top = state["level"]
        reached = f"level {top} reached" + ("" if top >= TARGET_LEVEL else f", not {TARGET_LEVEL}: lives ran out")
        report.add("long game", f"{reached} in {state['seconds']:.0f} s; {state['shots']} aimed shots, "
                   f"{state['dodges']} dodges", "bot: XGetImage of the window each loop, XTest motion and clicks, "
                   "duration 1 difficulty 1")
        for level in sorted(state["cpu"]):
            report.add(f"play, level {level} (bot playing)", state["cpu"][level].figures(events),
                       f"over {PLAY_SECONDS:.0f} s from {LEVEL_SETTLE_S:.0f} s into the level, as the idle figures; "
                       "the X server's share includes the bot's grabs of the window")
            grabs = state["grabs"][level]
            report.add(f"  X server less the bot's grabs, level {level}",
                       f"{state['cpu'][level].x_cpu - grabs * state['grab_ms'] / 10.0:.2f} %",
                       f"{grabs:.0f} grabs/s at {state['grab_ms']:.3f} ms of X server CPU each, "
                       f"measured grabbing for {GRAB_PROBE_S:.0f} s at the title before the game")
        for level in sorted({1, top}):
            if level in state["starts"]:
                pace = step_intervals_ms(events, state["starts"][level], state["ends"].get(level))
                report.add(f"pace over level {level}", fmt_spread(percentiles(pace)) +
                           f" ({len(pace)} intervals; p99 - pace = {percentiles(pace)[1] - PACE_MS:+.2f} ms)"
                           if pace else "no samples",
                           "timing log step-to-step intervals without a hold, the whole level")
        shots = input_to_present_ms(events, SDL_MOUSEBUTTONDOWN, through_shot=True)
        report.add("latency, click to the shot presented, whole game",
                   fmt_spread(percentiles(shots)) + f" ({len(shots)} shots)", "timing log as for level 1")
        report.add("peak RSS of zalke in the window, whole game", f"{state['rss'] / 1024:.1f} MB", "VmHWM at the end")

    measure(report, "long game to level %d" % TARGET_LEVEL, run)


def replay_figures(report, display, zalke, sim):
    """The levels' cost with no input and no grabs: an aimed simulated game reaching level 24,
    recorded, then replayed in the window at the pace it was recorded."""
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory(prefix="zalke-bench-") as scratch:
        script, tape = os.path.join(scratch, "game.txt"), os.path.join(scratch, "game.ztape")
        subprocess.run([sys.executable, os.path.join(here, "..", "generators", "gen_play_script.py"),
                        "--end-ms", str(REPLAY_END_MS), script], check=True)
        traced = subprocess.run([sim, "--trace", "--record", tape, script], cwd=scratch,
                                capture_output=True, text=True)
        starts = {int(n): int(t) / 1000.0 for t, n in
                  re.findall(r"^t=(\d+) level n=(\d+) ", traced.stderr, re.M)}
        missing = [level for level in REPLAY_LEVELS if level not in starts]
        if missing:
            raise Failure(f"the aimed game never reached level {missing[0]}")
        game = subprocess.Popen([zalke, "--replay", tape], cwd=scratch, env=display.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        begun = time.monotonic()
        try:
            for level in REPLAY_LEVELS:
                time.sleep(max(0.0, begun + starts[level] + LEVEL_SETTLE_S - time.monotonic()))
                sample = Sample(game.pid, display)
                time.sleep(PLAY_SECONDS)
                report.add(f"play, level {level} (replayed)", sample.end().figures(None),
                           f"over {PLAY_SECONDS:.0f} s from {LEVEL_SETTLE_S:.0f} s into the level of an "
                           "aimed zalke-sim game, zalke --replay at 1x: no input, no grabs")
        finally:
            game.kill()
            game.wait()


def headless_figures(report, sim, bench):
    def rss():
        with tempfile.TemporaryDirectory(prefix="zalke-bench-") as scratch:
            script = os.path.join(scratch, "game.txt")
            with open(script, "w") as f:
                f.write("100 key a\n200 key 9\n300 key 5\n400 press right\n500 press right\n")
                # right clicks end the bonus screens; no shot is fired, so the lives decide the end
                f.write("".join(f"{t} press right\n" for t in range(1000, 1_600_000, 1000)))
                f.write("1600000 key x\n1600100 key Enter\n")
            # A child's peak counts what it held before its exec, so it is forked from GNU time, not
            # from this script (whose own size would be the figure).
            check(os.path.exists("/usr/bin/time"), "/usr/bin/time (GNU time) is not installed")
            peak = os.path.join(scratch, "peak")
            subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak, sim, script], cwd=scratch,
                           stdout=subprocess.DEVNULL)
            with open(peak) as f:
                kb = int(f.read().split()[-1])
            report.add("peak RSS of zalke-sim, a whole game at duration 9", f"{kb / 1024:.1f} MB",
                       "/usr/bin/time -f %M (ru_maxrss of the finished process)")

    def speed():
        out = subprocess.run([bench, "--benchmark_filter=BM_FullHeadlessGame"], capture_output=True,
                             text=True).stdout
        rows = re.findall(r"BM_FullHeadlessGame/(\d+) .*?levels=(\d+) virtual_s_per_s=([\d.]+)([kM]?)",
                          out)
        check(rows, "no virtual_s_per_s counter in the benchmark's output")
        for duration, levels, rate, unit in rows:
            scale = {"": 1, "k": 1e3, "M": 1e6}[unit]
            report.add(f"headless speed, an aimed game at duration {duration} ({levels} levels)",
                       f"{float(rate) * scale:.0f} virtual s per CPU s",
                       "zalke_bench --benchmark_filter=BM_FullHeadlessGame")

    measure(report, "headless: zalke-sim peak RSS", rss)
    measure(report, "headless: speed", speed)


def web_figures(report, site):
    """The browser page's renderer in headless Chromium, by bench/web_bench.mjs."""
    def run():
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "web_bench.mjs")
        done = subprocess.run(["node", script, site], capture_output=True, text=True, timeout=300)
        if done.returncode == 77:
            raise Skip(done.stdout.strip())
        check(done.returncode == 0, f"web_bench.mjs failed: {(done.stdout + done.stderr).strip()[-300:]}")
        for line in done.stdout.splitlines():
            name, _, share = line.rpartition(": ")
            report.add(f"browser renderer CPU, {name}", f"{float(share):.2f} % of one core",
                       "/proc/PID/stat of headless Chromium's renderers over 10 s, 1280x960 page")

    measure(report, "browser: renderer CPU", run)


def main(args):
    zalke, sim, bench, site = args.zalke, args.zalke_sim, args.zalke_bench, args.web_site
    report = Report()
    window_sections = [s for s in ("idle", "play", "compare", "replay", "long") if s in SECTIONS]
    if window_sections:
        try:
            display = Display()
        except Skip as e:
            report.failed("window figures", f"skipped: {e}")
            display = None
        if display:
            try:
                if "idle" in SECTIONS:
                    idle_figures(report, display, zalke, sim)
                if "play" in SECTIONS:
                    play_figures(report, display, zalke, sim)
                if "compare" in SECTIONS:
                    compare_figures(report, display, zalke, sim)
                if "replay" in SECTIONS:
                    measure(report, "replayed levels", lambda: replay_figures(report, display, zalke, sim))
                if "long" in SECTIONS:
                    long_game(report, display, zalke, sim)
            finally:
                display.close()
    if "web" in SECTIONS and site:
        web_figures(report, site)
    if "headless" in SECTIONS:
        headless_figures(report, sim, bench)
    print("\nplayer figures")
    for name, value, how in report.lines:
        print(f"  {name:52s} {value}")
        if how:
            print(f"  {'':52s}   measured: {how}")
    failed = [name for name, value, _ in report.lines if value.startswith("FAILED")]
    check(not failed, f"no figures for {', '.join(failed)}")


if __name__ == "__main__":
    zalke_test.main("ZALKE ZALKE_SIM ZALKE_BENCH [WEB_SITE]", main)
