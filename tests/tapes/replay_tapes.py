#!/usr/bin/env python3
"""Replays every tape of the corpus (tapes.txt) with a build's zalke-sim and checks that each ends
as it did when it was recorded: the same status, trace, last screen and zalke.dat; and the worked
example of docs/tape-format.md, its bytes as the page spells them, to the outcome the page gives.

usage: replay_tapes.py [--wine] [--node] ZALKE_SIM
--wine runs a Windows zalke-sim.exe under Wine in a private prefix, --node a browser build's
zalke-sim.js under Node.js. Exit status: 0 passed, 1 failed, 77 skipped (no Wine or Node here)."""
import os
import shutil
import struct
import subprocess
import tempfile
import zlib

import zalke_test
from zalke_test.outcomes import Skip, check

HERE = os.path.dirname(os.path.abspath(__file__))
FORMAT_DOC = os.path.join(HERE, "..", "..", "docs", "tape-format.md")
PREFIX_TIMEOUT_S = 120
REPLAY_TIMEOUT_S = 300
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def corpus():
    """(name, status) of each tape in tapes.txt."""
    with open(os.path.join(HERE, "tapes.txt")) as f:
        rows = [line.split(None, 2) for line in f if line.strip() and not line.startswith("#")]
    return [(row[0], int(row[1])) for row in rows]


def png_pixels(path):
    """The picture's width, height and its pixels as RGB triples, for the PNGs of 8-bit samples that
    the simulator and libpng write (paletted or RGB, not interlaced)."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(PNG_SIGNATURE):
        raise ValueError(f"{path} is not a PNG")
    at, chunks, idat = len(PNG_SIGNATURE), {}, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IDAT":
            idat += body
        else:
            chunks.setdefault(kind, body)
        at += 12 + length
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"])
    if depth != 8 or colour not in (2, 3) or interlace:
        raise ValueError(f"{path}: depth {depth}, colour type {colour}, interlace {interlace}")
    channels = 3 if colour == 2 else 1
    stride = width * channels
    raw, rows, previous = zlib.decompress(idat), [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up, corner = previous[i], previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append(bytes(line))
        previous = line
    pixels = b"".join(rows)
    if colour == 3:
        palette = chunks[b"PLTE"]
        pixels = b"".join(palette[3 * p:3 * p + 3] for p in pixels)
    return width, height, pixels


def first_difference(a, b):
    a_lines, b_lines = a.splitlines(), b.splitlines()
    for n, (x, y) in enumerate(zip(a_lines, b_lines), 1):
        if x != y:
            return f"line {n}: {x!r}, expected {y!r}"
    return f"{len(a_lines)} lines, expected {len(b_lines)}"


class Runner:
    """How the build's zalke-sim is started: directly, under Node.js, or under Wine."""

    def __init__(self, how, sim, scratch):
        self.env = dict(os.environ)
        self.command = [sim]
        if how == "--node":
            if not shutil.which("node"):
                raise Skip("node is not installed")
            self.command = ["node", sim]
        elif how == "--wine":
            if not shutil.which("wine"):
                raise Skip("wine is not installed")
            self.env.update(WINEPREFIX=os.path.join(scratch, "prefix"), WINEDEBUG="-all",
                            WINEDLLOVERRIDES="winemenubuilder.exe=d")
            self.env.pop("DISPLAY", None)
            try:
                boot = subprocess.run(["wine", "wineboot", "--init"], env=self.env, capture_output=True,
                                      text=True, timeout=PREFIX_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                raise Skip(f"wine wineboot --init did not finish in {PREFIX_TIMEOUT_S} s")
            if boot.returncode != 0:
                raise Skip(f"Wine cannot run here: wineboot ended with {boot.returncode}")
            self.command = ["wine", sim]

    def replay(self, directory, tape, *outputs):
        return subprocess.run([*self.command, "--trace", "--replay", tape, *outputs], cwd=directory, env=self.env,
                              capture_output=True, timeout=REPLAY_TIMEOUT_S)


def check_tape(runner, scratch, name, status):
    """What differs from the recorded outcome of the tape; nothing when it replays as recorded."""
    directory = os.path.join(scratch, name)
    os.makedirs(os.path.join(directory, "files"))
    tape = name + ".ztape"
    shutil.copy(os.path.join(HERE, tape), directory)
    result = runner.replay(directory, tape, "--snap-end", "last.png", "--replay-files", "files")
    trace = result.stderr.decode(errors="replace").replace("\r\n", "\n")
    if result.returncode != status:
        return f"ended with status {result.returncode}, not {status}: {trace[-300:]!r}"
    with open(os.path.join(HERE, name + ".trace")) as f:
        expected = f.read()
    if trace != expected:
        return "its trace differs at " + first_difference(trace, expected)
    shown, recorded = (png_pixels(p) for p in (os.path.join(directory, "last.png"),
                                                os.path.join(HERE, name + ".png")))
    if shown != recorded:
        wrong = sum(shown[2][i:i + 3] != recorded[2][i:i + 3] for i in range(0, len(recorded[2]), 3))
        return f"its last screen differs from {name}.png in {wrong} pixels"
    left = sorted(os.listdir(os.path.join(directory, "files")))
    dat = os.path.join(HERE, name + ".dat")
    if left != (["zalke.dat"] if os.path.exists(dat) else []):
        return f"the game left the files {left}"
    if left:
        with open(dat, "rb") as f, open(os.path.join(directory, "files", "zalke.dat"), "rb") as g:
            if f.read() != g.read():
                return f"the zalke.dat it left differs from {name}.dat"
    if os.path.exists(os.path.join(directory, "zalke.dat")):
        return "the replay wrote zalke.dat"
    return None


def doc_block(text, kind):
    """The lines of the page's fenced block of that kind."""
    start = text.index(f"```{kind}\n") + len(kind) + 4
    return text[start:text.index("```", start)].splitlines()


def worked_example():
    """The example tape's bytes, the leading hex pairs of each line of its block, and the trace and
    status the page says its replay gives."""
    with open(FORMAT_DOC, encoding="utf-8") as f:
        text = f.read()
    data = bytearray()
    for line in doc_block(text, "tape-example"):
        for word in line.split():
            if len(word) != 2 or any(c not in "0123456789abcdef" for c in word):
                break
            data.append(int(word, 16))
    return bytes(data), "".join(line + "\n" for line in doc_block(text, "tape-example-outcome"))


def check_worked_example(runner, scratch):
    """What differs from the page's account of its worked example; nothing when it replays so."""
    data, trace = worked_example()
    directory = os.path.join(scratch, "worked-example")
    os.makedirs(directory)
    with open(os.path.join(directory, "example.ztape"), "wb") as f:
        f.write(data)
    result = runner.replay(directory, "example.ztape")
    shown = result.stderr.decode(errors="replace").replace("\r\n", "\n")
    if result.returncode != 1:
        return f"ended with status {result.returncode}, not 1: {shown[-300:]!r}"
    if shown != trace:
        return "its trace differs at " + first_difference(shown, trace)
    return None


def main(args):
    how = "--wine" if args.wine else "--node" if args.node else None
    failures = 0
    with tempfile.TemporaryDirectory(prefix="zalke-tapes-") as scratch:
        runner = Runner(how, args.zalke_sim, scratch)
        for name, status in corpus():
            fault = check_tape(runner, scratch, name, status)
            print(f"{'FAILED' if fault else 'ok'} - {name}" + (f": {fault}" if fault else ""))
            failures += fault is not None
        fault = check_worked_example(runner, scratch)
        print(f"{'FAILED' if fault else 'ok'} - the worked example of docs/tape-format.md" +
              (f": {fault}" if fault else ""))
        failures += fault is not None
        if how == "--wine":
            subprocess.run(["wineserver", "-k"], env=runner.env, capture_output=True)
    check(not failures, f"{failures} of the corpus's replays differ from their recorded outcome")


if __name__ == "__main__":
    zalke_test.main("[--wine] [--node] ZALKE_SIM", main)
