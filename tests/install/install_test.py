#!/usr/bin/env python3
"""The install tree: every file in place, the desktop entry, metadata and manual pages clean, the icons,
the launcher, and the uninstall that takes it all away again."""
import os
import re
import shutil
import stat
import subprocess
import tempfile

import zalke_test
from zalke_test.outcomes import Skip, check

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")
APP_ID = "io.github.zalke.ZALKE"
ICON_SIZES = (16, 32, 48, 64, 128, 256)
SVG_CANVAS = 32  # the SVG's squares are the pixels of the 32x32 icon
# The game has no homepage, and an address that does not exist would be worse than none. AppStream
# 1.0 (Debian 13) warns of the missing one; 0.16 (Debian 12) has no such tag and refuses to be told.
HOMEPAGE_TAG_SINCE = (1, 0)


def run(*args, **kwargs):
    return subprocess.run(list(args), capture_output=True, text=True, **kwargs)


def clean(what, result):
    """A checker passed with nothing to say, or what it said fails the test."""
    said = (result.stdout + result.stderr).strip()
    check(result.returncode == 0, f"{what} failed: {said}")
    return said


def appstream_validate(path):
    version = re.search(r"(\d+)\.(\d+)", run("appstreamcli", "--version").stdout)
    known = version is not None and tuple(map(int, version.groups())) >= HOMEPAGE_TAG_SINCE
    override = ["--override=url-homepage-missing=info"] if known else []
    return run("appstreamcli", "validate", "--no-net", *override, path)


def png_pixels(path):
    """Width, height and the rows of (r, g, b) of a PNG, through ImageMagick's text format."""
    out = run("convert", path, "-depth", "8", "txt:-", check=True).stdout.splitlines()
    width, height = map(int, re.match(r"# ImageMagick pixel enumeration: (\d+),(\d+),", out[0]).groups())
    rows = [[None] * width for _ in range(height)]
    for line in out[1:]:
        m = re.match(r"(\d+),(\d+): \(\s*(\d+),\s*(\d+),\s*(\d+)", line)
        rows[int(m[2])][int(m[1])] = tuple(int(m[i]) for i in (3, 4, 5))
    return width, height, rows


def svg_pixels(path):
    """The SVG's squares painted on a grid of the canvas."""
    with open(path) as f:
        text = f.read()
    grid = [[None] * SVG_CANVAS for _ in range(SVG_CANVAS)]
    for attrs in re.findall(r"<rect ([^>]*)/>", text):
        a = dict(re.findall(r'(\w+)="([^"]*)"', attrs))
        x, y = int(a.get("x", 0)), int(a.get("y", 0))
        colour = tuple(int(a["fill"][i:i + 2], 16) for i in (1, 3, 5))
        for row in range(y, y + int(a["height"])):
            for col in range(x, x + int(a["width"])):
                grid[row][col] = colour
    return grid


def check_icons(share):
    icons = os.path.join(share, "icons", "hicolor")
    pictures = {}
    for size in ICON_SIZES:
        path = os.path.join(icons, f"{size}x{size}", "apps", "zalke.png")
        check(os.path.isfile(path), f"no icon {path}")
        described = run("file", "-b", path, check=True).stdout
        check(f"PNG image data, {size} x {size}" in described, f"{path}: {described.strip()}")
        pictures[size] = png_pixels(path)[2]
    base = pictures[32]
    for size in (64, 128, 256):
        factor = size // 32
        enlarged = [[base[y // factor][x // factor] for x in range(size)] for y in range(size)]
        check(pictures[size] == enlarged, f"the {size} icon is not the 32 icon in blocks of {factor}")
    colours = {c for row in base for c in row}
    check(len(colours) >= 4, f"the 32 icon holds only {sorted(colours)}")
    check((0xFF, 0xFF, 0xFF) in colours, "the 32 icon shows no white ship")
    svg = os.path.join(icons, "scalable", "apps", "zalke.svg")
    check(os.path.isfile(svg), f"no icon {svg}")
    check(svg_pixels(svg) == base, "the SVG's squares differ from the 32 icon's pixels")
    print(f"icons: {', '.join(map(str, ICON_SIZES))} and the SVG, one picture in {len(colours)} colours")


def check_manual(bindir, share, program):
    """The program's manual page is man --warnings clean, has its sections and tells of every option
    its --help lists, with the option's argument, and of every exit status."""
    page = os.path.join(share, "man", "man6", program + ".6")
    result = run("man", "--warnings", "-l", page, env=dict(os.environ, MANWIDTH="200"))
    check(result.returncode == 0 and result.stderr == "", f"man --warnings {program}.6: {result.stderr}")
    shown = result.stdout
    for section in ("SYNOPSIS", "OPTIONS", "FILES", "EXIT STATUS"):
        check(section in shown, f"{program}.6 has no {section}")
    help_text = run(os.path.join(bindir, program), "--help").stdout
    options = re.findall(r"^\s+(--[a-z-]+(?:=\S+)?)", help_text, re.MULTILINE)
    check(len(options) > 2, f"{program} --help lists no options: {help_text!r}")
    missing = [o for o in options if not re.search(r"^\s+" + re.escape(o) + r"(?:\s|$)", shown, re.MULTILINE)]
    check(not missing, f"{program}.6 lacks {missing}")
    statuses = re.findall(r"^ (\d)  ", help_text.split("Exit status:")[-1], re.MULTILINE)
    absent = [s for s in statuses if not re.search(r"^\s+" + s + r"\s+\S", shown, re.MULTILINE)]
    check(statuses and not absent, f"{program}.6 lacks the exit statuses {absent or 'of --help'}")
    print(f"manual page {program}(6): man --warnings clean, all {len(options)} options of --help "
          f"and its exit statuses {', '.join(statuses)}")


def check_launcher(bindir, scratch):
    launcher = os.path.join(bindir, "zalke-launcher")
    check(os.access(launcher, os.X_OK), f"{launcher} is not executable")
    data_home = os.path.join(scratch, "data home")
    result = run(launcher, "--version", env=dict(os.environ, XDG_DATA_HOME=data_home))
    check(result.returncode == 0 and re.match(r"zalke \d+\.\d+\.\d+ \(ORB of ZALKE ver 1\.3\)\n", result.stdout),
          f"the launcher did not run zalke: {result.stdout}{result.stderr}")
    made = os.path.join(data_home, "zalke")
    check(os.path.isdir(made), "the launcher did not create its directory")
    check(stat.S_IMODE(os.stat(made).st_mode) == 0o700, "the launcher's directory is not private")
    home = os.path.join(scratch, "home")
    result = run(launcher, "--version", env=dict(os.environ, HOME=home, XDG_DATA_HOME="relative"))
    check(result.returncode == 0, result.stderr)
    check(os.path.isdir(os.path.join(home, ".local", "share", "zalke")),
          "a relative XDG_DATA_HOME was not replaced by ~/.local/share")
    # What the game says on standard error also goes to the log, as it would from the menu, and
    # the game's own status and output are the launcher's.
    state_home = os.path.join(scratch, "state home")
    log = os.path.join(state_home, "zalke", "zalke.log")
    for args, status in ((["--no-such-option"], 2), (["--help"], 0)):
        result = run(launcher, *args, env=dict(os.environ, XDG_DATA_HOME=data_home, XDG_STATE_HOME=state_home))
        logged = open(log).read() if os.path.exists(log) else ""
        said = result.stderr if status else result.stdout
        check(result.returncode == status and said.startswith("zalke: unrecognized option" if status else "Usage: zalke"),
              f"the launcher {args} ended with {result.returncode}, saying {said!r}")
    check(logged.count("--no-such-option") == 1 and "Usage" not in logged,
          f"the log holds {logged!r}")
    print("launcher: runs zalke, creates its private directory, ignores a relative XDG_DATA_HOME, "
          "keeps the game's errors in $XDG_STATE_HOME/zalke/zalke.log")

    # Tapes named relative to where the launcher is started are found there, however the option is
    # written; what the game says of them names them there.
    started = os.path.join(scratch, "started here")
    os.makedirs(started)
    with open(os.path.join(started, "notes.txt"), "w") as f:
        f.write("not a tape\n")
    with open(os.path.join(started, "bad.ztape"), "w") as f:
        f.write("not a tape either\n")
    # The tape is looked at once a window can open: SDL's dummy driver stands in for a display.
    env = dict(os.environ, XDG_DATA_HOME=data_home, SDL_VIDEODRIVER="dummy")
    for args, status, said in ((["--record", "notes.txt"], 2, "other than a tape"),
                               (["--rec=notes.txt"], 2, "other than a tape"),
                               (["--scale", "2", "--replay=bad.ztape"], 4, "not a tape of this game"),
                               (["--repl", "./bad.ztape"], 4, "not a tape of this game")):
        result = run(launcher, *args, env=env, cwd=started)
        check(result.returncode == status and said in result.stderr and started in result.stderr,
              f"launcher {args} ended with {result.returncode}: {result.stderr.strip()}")
    check(not os.listdir(made), f"a tape's name reached the data directory: {os.listdir(made)}")
    print("launcher: a tape's relative name is taken from where it was started")

    # A data directory that cannot be made is said where a player from the menu sees it: here a
    # desktop notification, which a stand-in for notify-send keeps.
    blocked = os.path.join(scratch, "blocked")
    with open(blocked, "w") as f:
        f.write("a file where the data home should be\n")
    tools = os.path.join(scratch, "tools")
    os.makedirs(tools)
    notified = os.path.join(scratch, "notified")
    notify = os.path.join(tools, "notify-send")
    with open(notify, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" > '{notified}'\n")
    os.chmod(notify, 0o755)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(XDG_DATA_HOME=blocked, PATH=tools + os.pathsep + os.environ["PATH"])
    result = run(launcher, env=env)
    check(result.returncode != 0, "the launcher went on without its directory")
    check(os.path.exists(notified), f"no notification said so: {result.stderr.strip()}")
    with open(notified) as f:
        shown = f.read()
    check("cannot make or enter the game's directory" in shown and blocked in shown,
          f"the notification said {shown!r}")
    check("cannot make or enter" in result.stderr, f"standard error said {result.stderr!r}")
    print("launcher: a directory it cannot make is said in a notification, and it ends with",
          result.returncode)


def main(args):
    build = args.build_dir
    missing = [t for t in ("desktop-file-validate", "appstreamcli", "man", "file", "convert")
               if not shutil.which(t)]
    if missing:
        raise Skip(", ".join(missing) + " not installed")
    with tempfile.TemporaryDirectory(prefix="zalke-install-") as scratch:
        # A prefix with a space and a quote: the launcher and the entry must keep it one word.
        prefix = os.path.join(scratch, "pre fix's")
        # A directory of another program's beside ours, which the uninstall must leave alone.
        foreign = os.path.join(prefix, "share", "applications", "other.desktop")
        os.makedirs(os.path.dirname(foreign))
        open(foreign, "w").close()
        installed = os.path.join(scratch, "installed.txt")
        result = run("bash", os.path.join(SCRIPTS, "install.sh"), build, prefix, installed)
        check(result.returncode == 0, f"install.sh: {result.stderr}")
        bindir, share = os.path.join(prefix, "bin"), os.path.join(prefix, "share")
        for program in ("zalke", "zalke-sim", "zalke-launcher"):
            check(os.access(os.path.join(bindir, program), os.X_OK), f"no bin/{program}")
        for doc in ("NOTICE", "copyright"):
            check(os.path.isfile(os.path.join(share, "doc", "zalke", doc)), f"no doc/zalke/{doc}")
        with open(os.path.join(share, "doc", "zalke", "copyright")) as f:
            check("Files: *\nCopyright: 2026 Zalke Makers\nLicense: Expat\n" in f.read(),
                  "the copyright file does not give the game's own files the Expat licence")

        desktop = os.path.join(share, "applications", APP_ID + ".desktop")
        check(clean("desktop-file-validate", run("desktop-file-validate", desktop)) == "",
              "desktop-file-validate has remarks")
        with open(desktop) as f:
            entry = f.read()
        check("Categories=Game;ArcadeGame;" in entry, "the entry is not in Game;ArcadeGame;")
        check(f"StartupWMClass={APP_ID}\n" in entry, "the entry does not name the window's class")
        print("desktop entry: desktop-file-validate clean")

        metainfo = os.path.join(share, "metainfo", APP_ID + ".metainfo.xml")
        said = clean("appstreamcli validate", appstream_validate(metainfo))
        with open(metainfo) as f:
            check("<project_license>MIT</project_license>" in f.read(), "the metainfo's licence is not MIT")
        print("metainfo:", said.splitlines()[-1] if said else "valid")

        for program in ("zalke", "zalke-sim"):
            check_manual(bindir, share, program)
        launcher_page = os.path.join(share, "man", "man6", "zalke-launcher.6")
        check(os.path.realpath(launcher_page) == os.path.realpath(os.path.join(share, "man", "man6", "zalke.6")),
              "zalke-launcher.6 does not lead to zalke.6")

        check_icons(share)
        check_launcher(bindir, scratch)

        check(not os.path.exists(os.path.join(prefix, "etc")) and
              not os.path.exists(os.path.join(bindir, "zalke-hall")), "make install laid the hall")
        # A file the user changed since the install is theirs now: kept, and said so.
        with open(desktop, "a") as f:
            f.write("# the user's own line\n")
        result = run("bash", os.path.join(SCRIPTS, "uninstall.sh"), installed)
        check(result.returncode == 0, f"uninstall.sh: {result.stderr}")
        check(f"kept {desktop}: changed since make install" in result.stdout,
              f"the uninstall did not say it kept the changed entry: {result.stdout[-500:]}")
        left = sorted(os.path.relpath(os.path.join(d, f), prefix)
                      for d, dirs, files in os.walk(prefix) for f in dirs + files)
        check(left == ["share", "share/applications", f"share/applications/{APP_ID}.desktop",
                       "share/applications/other.desktop"],
              f"the uninstall left {left}")
        print("uninstall: every file and directory of the install taken away, a changed one and another's kept")
    print("install test passed")


if __name__ == "__main__":
    zalke_test.main("BUILD_DIR", main)
