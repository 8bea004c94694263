#!/usr/bin/env python3
"""What a player feels: idle and play CPU of zalke in Xvfb, input-to-screen latency, peak memory, headless speed."""
import os
import re
import resource
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "window"))
import window_test as wt  # noqa: E402  (the Xvfb display, captures and the window's geometry)

IDLE_SECONDS = 10.0
PLAY_SECONDS = 10.0
LATENCY_SAMPLES = 10
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def peak_rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1))


def cpu_share(pid, seconds):
    """Percent of one core the process used over the next seconds of wall time."""
    c0, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return 100.0 * (cpu_seconds(pid) - c0) / (time.monotonic() - t0)


def ship_place(display, window, pattern):
    return wt.ship_left(window, display.capture(), pattern)


def latency_of(display, window, action, changed):
    """Milliseconds from the X input to the first capture showing its effect, and the capture cost."""
    start = time.monotonic()
    action()
    captures = 0
    while time.monotonic() - start < wt.WAIT_S:
        capture = display.capture()
        captures += 1
        if changed(capture):
            elapsed = time.monotonic() - start
            return 1000 * elapsed, 1000 * elapsed / captures
    return None, None


def median(values):
    values = sorted(v for v in values if v is not None)
    return values[len(values) // 2] if values else float("nan")


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: player_bench.py ZALKE ZALKE_SIM ZALKE_BENCH")
    zalke, sim, bench = map(os.path.abspath, sys.argv[1:])
    figures = []
    try:
        display = wt.Display()
    except wt.Skip as e:
        print("window figures skipped:", e)
        display = None
    if display:
        try:
            with tempfile.TemporaryDirectory(prefix="zalke-bench-") as scratch:
                screens = wt.simulator_screens(sim, scratch)
                process, window = wt.start_game(display, zalke, scratch)
                pid = process.pid
                wt.await_screen(display, window, screens["title"], "title")
                figures.append(("idle CPU, title screen (% of one core)", cpu_share(pid, IDLE_SECONDS)))
                display.xdotool("key", "a")
                time.sleep(wt.SETTLE_S)
                figures.append(("idle CPU, choices screen (%)", cpu_share(pid, IDLE_SECONDS)))
                for key in ("9", "5"):  # the longest levels: the figures of play fit in level 1
                    display.xdotool("key", key)
                display.xdotool("click", 3)
                time.sleep(wt.SETTLE_S)
                display.xdotool("click", 3)
                _, pattern = wt.ship_pattern(screens["ship_left"])
                wt.settle_ship(display, window, pattern)
                figures.append(("play CPU, level 1 (%)", cpu_share(pid, PLAY_SECONDS)))

                motion = []
                for i in range(LATENCY_SAMPLES):
                    before = wt.settle_ship(display, window, pattern)
                    step = 40 if i % 2 == 0 else -40
                    motion.append(latency_of(
                        display, window,
                        lambda: display.xdotool("mousemove_relative", "--", step, 0),
                        lambda c: wt.ship_left(window, c, pattern) not in (None, before)))
                figures.append(("motion to ship on screen, median (ms, capture-bound)",
                                median([m[0] for m in motion])))
                figures.append(("  one screen capture takes (ms)", median([m[1] for m in motion])))

                def shot_shown(capture, x):
                    # the laser column above the ship, somewhere in the field
                    return sum(capture.at(*window.to_root(x, y)) != (0, 0, 0) for y in range(60, 290, 4)) > 5
                shots = []
                for _ in range(LATENCY_SAMPLES // 2):
                    left = wt.settle_ship(display, window, pattern)
                    gun_x = left + max(dx for dx, _ in pattern) // 2
                    time.sleep(1.5)  # a new wave, whose one shot is still free
                    shots.append(latency_of(display, window, lambda: display.xdotool("click", 1),
                                            lambda c: shot_shown(c, gun_x))[0])
                figures.append(("click to shot on screen, median (ms, capture-bound)", median(shots)))

                display.xdotool("key", "Escape")
                wt.await_screen(display, window, screens["final"], "final screen")
                display.xdotool("key", "x")
                time.sleep(1.0)
                figures.append(("idle CPU, table screen (%)", cpu_share(pid, IDLE_SECONDS)))
                figures.append(("peak RSS of zalke in the window (MB)", peak_rss_kb(pid) / 1024))
                display.xdotool("key", "x")
                process.wait(5)
        except wt.Failure as e:
            print("window figures cut short:", e)
        finally:
            display.close()

    with tempfile.TemporaryDirectory(prefix="zalke-bench-") as scratch:
        script = os.path.join(scratch, "game.txt")
        with open(script, "w") as f:
            f.write("100 key a\n200 key 9\n300 key 5\n400 press right\n500 press right\n")
            # right clicks end the bonus screens; no shot is fired, so the lives decide the end
            f.write("".join(f"{t} press right\n" for t in range(1000, 1_600_000, 1000)))
            f.write("1600000 key x\n1600100 key Enter\n")
        child = subprocess.Popen([sim, script], cwd=scratch, stdout=subprocess.DEVNULL)
        _, _, usage = os.wait4(child.pid, 0)
        child.returncode = 0
        figures.append(("peak RSS of zalke-sim, a whole game at duration 9 (MB)", usage.ru_maxrss / 1024))
    out = subprocess.run([bench, "--benchmark_filter=BM_FullHeadlessGame/9"], capture_output=True,
                         text=True).stdout
    rate = re.search(r"virtual_s_per_s=([\d.]+)([kM]?)", out)
    if rate:
        scale = {"": 1, "k": 1e3, "M": 1e6}[rate.group(2)]
        figures.append(("headless speed, 24 levels at duration 9 (virtual s per CPU s)",
                        float(rate.group(1)) * scale))
    for name, value in figures:
        print(f"{name:66s} {value:10.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
