#!/usr/bin/env python3
"""The Debian packages: built with CPack from the package preset, hardened as Debian builds
(lintian's hardening tags and readelf on each program), zalke-hall's dependencies free of SDL;
lintian clean; installed, the service enabled by its maintainer scripts, played from the menu's
launcher under Xvfb, its table found in the XDG directory, and purged again."""
import fcntl
import glob
import os
import shutil
import subprocess
import tempfile
import time

import zalke_test
from zalke_test.display import Display
from zalke_test.game import SETTLE_S, Window, await_screen, check_title_strokes, simulator_screens
from zalke_test.outcomes import Skip, check, require_tools

JOBS = "8"
LAUNCHER = "/usr/games/zalke-launcher"
# What the package must hold, where Debian puts a game's files.
EXPECTED = ("./usr/games/zalke", "./usr/games/zalke-launcher", "./usr/share/man/man6/zalke.6.gz",
            "./usr/share/doc/zalke/copyright",
            "./usr/share/doc/zalke/changelog.Debian.gz",
            "./usr/share/applications/io.github.zalke.ZALKE.desktop",
            "./usr/share/metainfo/io.github.zalke.ZALKE.metainfo.xml",
            "./usr/share/icons/hicolor/256x256/apps/zalke.png")
# The game with no window, which the hall replays with.
SIM_EXPECTED = ("./usr/games/zalke-sim", "./usr/share/man/man6/zalke-sim.6.gz", "./usr/share/doc/zalke-sim/copyright",
                "./usr/share/doc/zalke-sim/changelog.Debian.gz")
TABLE_WAIT_S = 10.0
# The hall's package: the server, its service, its configuration (a conffile) and its manual page.
HALL_EXPECTED = ("./usr/sbin/zalke-hall", "./usr/lib/systemd/system/zalke-hall.service", "./etc/zalke-hall.conf",
                 "./usr/share/man/man8/zalke-hall.8.gz", "./usr/share/doc/zalke-hall/copyright",
                 "./usr/share/doc/zalke-hall/changelog.Debian.gz")
HALL_UNIT = "/usr/lib/systemd/system/zalke-hall.service"
# Where the maintainer scripts enable the service, per the unit's [Install] section.
HALL_ENABLED = "/etc/systemd/system/multi-user.target.wants/zalke-hall.service"
INSTALL_LOCK = "/run/lock/zalke-package-test.lock"
# Each program as the packages lay it, and what readelf must find in it: bound at load time and
# read-only after relocation (relro, bindnow), position-independent, with the stack protector and
# fortified functions of glibc.
PROGRAMS = {"zalke": "usr/games/zalke", "zalke-sim": "usr/games/zalke-sim", "zalke-hall": "usr/sbin/zalke-hall"}


def run(*args, **kwargs):
    result = subprocess.run(list(args), capture_output=True, text=True, **kwargs)
    check(result.returncode == 0, f"{' '.join(args)} failed: {(result.stdout + result.stderr).strip()[-2000:]}")
    return result.stdout


def package_file(build, name="zalke"):
    found = glob.glob(os.path.join(build, f"{name}_*.deb"))
    check(len(found) == 1, f"expected one {name} package in {build}, found {found}")
    return found[0]


def check_contents(deb, expected):
    contents = run("dpkg-deb", "-c", deb)
    for path in expected:
        check(any(line.split()[5] == path for line in contents.splitlines()), f"{os.path.basename(deb)} lacks {path}")


def check_hall_package(deb):
    check_contents(deb, HALL_EXPECTED)
    depends = run("dpkg-deb", "-f", deb, "Depends")
    check("zalke-sim (= " in depends and "libpq5" in depends and "libmicrohttpd" in depends and
          "zalke (" not in depends, f"the hall's Depends: {depends}")
    with tempfile.TemporaryDirectory(prefix="zalke-hall-control-") as control:
        run("dpkg-deb", "-e", deb, control)
        with open(os.path.join(control, "conffiles")) as f:
            check(f.read().split() == ["/etc/zalke-hall.conf"], "/etc/zalke-hall.conf is not a conffile")
        for script in ("postinst", "prerm", "postrm"):
            path = os.path.join(control, script)
            check(os.access(path, os.X_OK), f"the hall's package has no {script}")
            run("sh", "-n", path)
            with open(path) as f:
                check("zalke-hall.service" in f.read(), f"{script} does not see to the service")


def depends_names(field):
    """The packages a Depends field names, each alternative's first choice."""
    return [part.split("|")[0].split("(")[0].strip() for part in field.split(",") if part.strip()]


def dependency_closure(debs, name):
    """Every package installing name's package brings in, ours (not in apt's lists) by their own
    Depends, the rest as apt-cache resolves them."""
    ours = {package: depends_names(run("dpkg-deb", "-f", deb, "Depends")) for package, deb in debs.items()}
    seen, theirs, todo = set(), set(), list(ours[name])
    while todo:
        dependency = todo.pop()
        if dependency in seen:
            continue
        seen.add(dependency)
        if dependency in ours:
            todo.extend(ours[dependency])
        else:
            theirs.add(dependency)
    listed = run("apt-cache", "depends", "--recurse", "--no-recommends", "--no-suggests", "--no-conflicts",
                 "--no-breaks", "--no-replaces", "--no-enhances", *sorted(theirs))
    closure = {line.strip() for line in listed.splitlines() if line and not line.startswith((" ", "<"))}
    return closure | (seen & set(ours))


def check_hardening(debs, lint_output):
    tags = [line for line in lint_output.splitlines() if ": hardening-" in line]
    check(not tags, f"lintian's hardening tags: {tags}")
    with tempfile.TemporaryDirectory(prefix="zalke-unpacked-") as root:
        for deb in debs.values():
            run("dpkg-deb", "-x", deb, root)
        for name, path in PROGRAMS.items():
            program = os.path.join(root, path)
            header, dynamic = run("readelf", "-hW", program), run("readelf", "-dW", program)
            segments, symbols = run("readelf", "-lW", program), run("readelf", "--dyn-syms", "-W", program)
            check("DYN (Position-Independent Executable" in header or "Type:                              DYN" in header,
                  f"{name} is not position-independent")
            check(" PIE" in dynamic and "BIND_NOW" in dynamic, f"{name} is not bound now as a PIE: {dynamic[-600:]}")
            check("GNU_RELRO" in segments, f"{name} has no read-only relocations")
            check("__stack_chk_fail" in symbols, f"{name} has no stack protector")
            fortified = sorted({word.split("@")[0] for word in symbols.split() if word.startswith("__") and
                                word.split("@")[0].endswith("_chk") and word != "__stack_chk_fail"})
            check(fortified, f"{name} calls none of glibc's fortified functions")
            print(f"{name}: PIE, relro, bindnow, stack protector, fortified {', '.join(fortified)}")


def build_package(source, build):
    require_tools("dpkg-deb", "dpkg-shlibdeps", "lintian", "fakeroot", "readelf", "apt-cache")
    for old in glob.glob(os.path.join(build, "zalke*.deb")):
        os.remove(old)
    # The package preset, as make package configures it; no site, so the hall's is left empty.
    run("cmake", "--preset", "package", "-B", build, cwd=source)
    run("cmake", "--build", build, "-j", JOBS)
    run("cpack", "-G", "DEB", cwd=build)
    debs = {name: package_file(build, name) for name in ("zalke", "zalke-sim", "zalke-hall")}
    deb = debs["zalke"]
    check_contents(deb, EXPECTED)
    check_contents(debs["zalke-sim"], SIM_EXPECTED)
    depends = run("dpkg-deb", "-f", deb, "Depends")
    check("libsdl2" in depends and "libc6" in depends, f"Depends from dpkg-shlibdeps: {depends}")
    check(run("dpkg-deb", "-f", deb, "Section").strip() == "games", "the package is not in games")
    sim_depends = run("dpkg-deb", "-f", debs["zalke-sim"], "Depends")
    check("libpng" in sim_depends and "sdl" not in sim_depends.lower(), f"zalke-sim's Depends: {sim_depends}")
    check("zalke (<< " in run("dpkg-deb", "-f", debs["zalke-sim"], "Replaces"),
          "zalke-sim does not replace the zalke that held it")
    check_hall_package(debs["zalke-hall"])
    lint = subprocess.run(["lintian", "--fail-on", "error", "--display-info", "--tag-display-limit", "0",
                           *debs.values()], capture_output=True, text=True)
    print(lint.stdout.strip() or "lintian: no tags")
    check(lint.returncode == 0, f"lintian reports errors: {lint.stderr.strip()}")
    check_hardening(debs, lint.stdout)
    for name, path in debs.items():
        closure = dependency_closure(debs, name)
        sdl = sorted(p for p in closure if "sdl" in p.lower())
        if name != "zalke":
            check(not sdl, f"{name}'s dependencies bring in SDL: {sdl}")
        print(f"{os.path.basename(path)}: {os.path.getsize(path)} bytes, installs {len(closure)} packages "
              f"with its dependencies{' (SDL among them)' if sdl else ', none of them SDL'}")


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
        # The package built here has no browser build in its site, which the hall refuses to serve.
        site = os.path.join(data, "site")
        os.makedirs(site)
        with open(os.path.join(site, "index.html"), "w") as f:
            f.write("the site's page\n")
        hall = subprocess.Popen(["/usr/sbin/zalke-hall", "--config", "/etc/zalke-hall.conf", "--listen",
                                 "127.0.0.1:0", "--data", os.path.join(data, "hall"), "--site", site],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            line = hall.stdout.readline()
            if "serving http://127.0.0.1:" not in line:
                hall.terminate()
                check(False, f"the installed hall did not start: {line!r} {hall.communicate(timeout=TABLE_WAIT_S)[1]!r}")
        finally:
            hall.terminate()
            hall.wait(TABLE_WAIT_S)
    print("zalke-hall: starts from /etc/zalke-hall.conf")


def installed(package):
    result = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Status}", package], capture_output=True, text=True)
    return result.returncode == 0 and result.stdout.strip() not in ("", "not-installed", "config-files")


def install_and_play(build, sim):
    if os.geteuid() != 0:
        raise Skip("installing the packages system-wide needs root")
    require_tools("Xvfb", "xdotool", "xwd", "xwininfo", "convert", "dpkg-query")
    debs = [package_file(build, name) for name in ("zalke", "zalke-sim", "zalke-hall")]
    # One install at a time on this machine, whichever build tree's test it is.
    with open(INSTALL_LOCK, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        present = [name for name in ("zalke", "zalke-sim", "zalke-hall") if installed(name)]
        if present:
            raise Skip(f"{', '.join(present)} already installed here, which the test would replace and remove")
        run("dpkg", "-i", *debs)
        try:
            check(os.path.islink(HALL_ENABLED), f"the service is not enabled on install: no {HALL_ENABLED}")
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
            run("dpkg", "--purge", "zalke-hall", "zalke-sim", "zalke")
    check(not os.path.exists(LAUNCHER), "dpkg --purge left the launcher behind")
    check(not os.path.lexists(HALL_ENABLED) and not os.path.exists("/etc/zalke-hall.conf"),
          "dpkg --purge left the service enabled or its configuration behind")
    print("packages: installed, the service enabled, played, and purged with the service's state")


def main(args):
    if args.install:
        install_and_play(args.package_build_dir, args.install)
    else:
        build_package(args.source_dir, args.package_build_dir)
    print("package test passed")


if __name__ == "__main__":
    zalke_test.main("SOURCE_DIR PACKAGE_BUILD_DIR [--install ZALKE_SIM]", main)
