#!/usr/bin/env python3
"""The Debian package: built with CPack and clean under lintian; installed, played from the menu's
launcher under Xvfb, its table found in the XDG directory, and removed again."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

from zalke_test.display import Display
from zalke_test.game import SETTLE_S, Window, await_screen, check_title_strokes, simulator_screens
from zalke_test.outcomes import Skip, check, require_tools, run_test

JOBS = "8"
LAUNCHER = "/usr/games/zalke-launcher"
# What the package must hold, where Debian puts a game's files.
EXPECTED = ("./usr/games/zalke", "./usr/games/zalke-sim", "./usr/games/zalke-launcher",
            "./usr/share/man/man6/zalke.6.gz", "./usr/share/man/man6/zalke-sim.6.gz",
            "./usr/share/doc/zalke/copyright",
            "./usr/share/doc/zalke/changelog.Debian.gz",
            "./usr/share/applications/io.github.zalke.ZALKE.desktop",
            "./usr/share/metainfo/io.github.zalke.ZALKE.metainfo.xml",
            "./usr/share/icons/hicolor/256x256/apps/zalke.png")
TABLE_WAIT_S = 10.0
# The hall's package: the server, its service, its configuration (a conffile) and its manual page.
HALL_EXPECTED = ("./usr/sbin/zalke-hall", "./usr/lib/systemd/system/zalke-hall.service", "./etc/zalke-hall.conf",
                 "./usr/share/man/man8/zalke-hall.8.gz", "./usr/share/doc/zalke-hall/copyright",
                 "./usr/share/doc/zalke-hall/changelog.Debian.gz")
HALL_UNIT = "/usr/lib/systemd/system/zalke-hall.service"


def run(*args, **kwargs):
    result = subprocess.run(list(args), capture_output=True, text=True, **kwargs)
    check(result.returncode == 0, f"{' '.join(args)} failed: {(result.stdout + result.stderr).strip()[-2000:]}")
    return result.stdout


def package_file(build, name="zalke"):
    found = glob.glob(os.path.join(build, f"{name}_*.deb"))
    check(len(found) == 1, f"expected one {name} package in {build}, found {found}")
    return found[0]


def check_hall_package(deb):
    contents = run("dpkg-deb", "-c", deb)
    for path in HALL_EXPECTED:
        check(any(line.split()[5] == path for line in contents.splitlines()), f"the hall's package lacks {path}")
    depends = run("dpkg-deb", "-f", deb, "Depends")
    check("zalke (= " in depends and "libpq5" in depends and "libmicrohttpd" in depends,
          f"the hall's Depends: {depends}")
    with tempfile.TemporaryDirectory(prefix="zalke-hall-control-") as control:
        run("dpkg-deb", "-e", deb, control)
        with open(os.path.join(control, "conffiles")) as f:
            check(f.read().split() == ["/etc/zalke-hall.conf"], "/etc/zalke-hall.conf is not a conffile")


def build_package(source, build):
    require_tools("dpkg-deb", "dpkg-shlibdeps", "lintian", "fakeroot")
    for old in glob.glob(os.path.join(build, "zalke_*.deb")) + glob.glob(os.path.join(build, "zalke-hall_*.deb")):
        os.remove(old)
    run("cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DZALKE_DEBIAN_LAYOUT=ON",
        "-DZALKE_TESTS=OFF", "-DCMAKE_INSTALL_PREFIX=/usr")
    run("cmake", "--build", build, "-j", JOBS)
    run("cpack", "-G", "DEB", cwd=build)
    deb = package_file(build)
    contents = run("dpkg-deb", "-c", deb)
    for path in EXPECTED:
        check(any(line.split()[5] == path for line in contents.splitlines()), f"the package lacks {path}")
    depends = run("dpkg-deb", "-f", deb, "Depends")
    check("libsdl2" in depends and "libc6" in depends, f"Depends from dpkg-shlibdeps: {depends}")
    check(run("dpkg-deb", "-f", deb, "Section").strip() == "games", "the package is not in games")
    hall = package_file(build, "zalke-hall")
    check_hall_package(hall)
    lint = subprocess.run(["lintian", "--fail-on", "error", "--tag-display-limit", "0", deb, hall],
                          capture_output=True, text=True)
    print(lint.stdout.strip() or "lintian: no tags")
    check(lint.returncode == 0, f"lintian reports errors: {lint.stderr.strip()}")
    print(f"{os.path.basename(deb)}: {os.path.getsize(deb)} bytes, Depends: {depends.strip()}")
    print(f"{os.path.basename(hall)}: {os.path.getsize(hall)} bytes")


def play_from_menu(display, screens, scratch):
    """A game from the launcher: title, choices, Escape, final score, table, end."""
    data_home = os.path.join(scratch, "data")
    env = dict(display.env, XDG_DATA_HOME=data_home, HOME=os.path.join(scratch, "home"))
    process = subprocess.Popen([LAUNCHER], cwd=scratch, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        window = Window(display, process)
        display.xdotool("mousemove", *window.centre())
        capture = await_screen(display, window, screens["title"], "title")
        check_title_strokes(window, capture, screens["title"])
        print("title: on screen from the launcher")
        for key in ("a", "5", "5"):
            display.xdotool("key", key)
            time.sleep(SETTLE_S)
        await_screen(display, window, screens["choices"], "choices")
        display.xdotool("click", 3)
        await_screen(display, window, screens["controls"], "controls")
        display.xdotool("click", 3)
        time.sleep(SETTLE_S)
        display.xdotool("key", "Escape")
        await_screen(display, window, screens["final"], "final screen")
        display.xdotool("key", "space")
        time.sleep(SETTLE_S)
        table = os.path.join(data_home, "zalke", "zalke.dat")
        deadline = time.monotonic() + TABLE_WAIT_S
        while not os.path.exists(table) and time.monotonic() < deadline:
            time.sleep(0.1)
        check(os.path.exists(table), f"no {table} after the game")
        check(os.path.getsize(table) == 260, f"{table} holds {os.path.getsize(table)} bytes, not 260")
        check(not os.path.exists(os.path.join(scratch, "zalke.dat")), "zalke.dat was written where the launcher started")
        display.xdotool("key", "space")
        status = process.wait(TABLE_WAIT_S)
        check(status == 1, f"the game ended with status {status}")
        print(f"game: ended with status 1, its table in {table}")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def serve_installed_hall():
    """The installed hall starts from its installed configuration, its data elsewhere for the test."""
    if shutil.which("systemd-analyze"):
        result = subprocess.run(["systemd-analyze", "verify", HALL_UNIT], capture_output=True, text=True)
        check(result.returncode == 0, f"systemd-analyze verify: {result.stderr.strip()}")
    with tempfile.TemporaryDirectory(prefix="zalke-hall-package-") as data:
        hall = subprocess.Popen(["/usr/sbin/zalke-hall", "--config", "/etc/zalke-hall.conf", "--listen",
                                 "127.0.0.1:0", "--data", data], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        try:
            line = hall.stdout.readline()
            check("serving http://127.0.0.1:" in line, f"the installed hall did not start: {line!r}")
        finally:
            hall.terminate()
            hall.wait(TABLE_WAIT_S)
    print("zalke-hall: starts from /etc/zalke-hall.conf")


def install_and_play(build, sim):
    if os.geteuid() != 0:
        raise Skip("installing the package needs root")
    if os.environ.get("CI") != "true":
        raise Skip("installs the package system-wide only on CI (CI=true)")
    require_tools("Xvfb", "xdotool", "xwd", "xwininfo", "convert")
    deb = package_file(build)
    run("dpkg", "-i", deb, package_file(build, "zalke-hall"))
    try:
        serve_installed_hall()
        check(os.access(LAUNCHER, os.X_OK), f"{LAUNCHER} is not installed")
        display = Display()
        try:
            with tempfile.TemporaryDirectory(prefix="zalke-package-") as scratch:
                screens = simulator_screens(sim, scratch)
                play_from_menu(display, screens, scratch)
        finally:
            display.close()
    finally:
        run("dpkg", "-r", "zalke-hall", "zalke")
    check(not os.path.exists(LAUNCHER), "dpkg -r left the launcher behind")
    print("package: installed, played and removed")


def main():
    if len(sys.argv) not in (4, 5) or sys.argv[1] not in ("build", "install"):
        sys.exit("usage: package_test.py build|install SOURCE_DIR PACKAGE_BUILD_DIR [ZALKE_SIM]")
    source, build = map(os.path.abspath, sys.argv[2:4])
    if sys.argv[1] == "build":
        build_package(source, build)
    else:
        install_and_play(build, os.path.abspath(sys.argv[4]))
    print("package test passed")


if __name__ == "__main__":
    run_test(main)
