#!/usr/bin/env python3
"""Watchers of one live game on a real zalke-hall on loopback: how many streams the hall holds at
once (4 an address, from 250 loopback addresses), and the delay from a piece sent to its event read
by each watcher, p50 and p99, with the hall's CPU while they watch."""
import os
import re
import selectors
import socket
import statistics
import sys
import tempfile
import time

import zalke_test
from zalke_test.hall import Hall, Tapes, aimed_script, raise_descriptor_limit

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "hall"))
import live_test  # noqa: E402
from live_test import ESCAPE_MS, Live, pieces, utc  # noqa: E402

WATCHERS = 1000
PER_ADDRESS = 4  # the hall's share of streams for one address
PIECE_US = 250_000  # pieces of a short game cut finer than a client's, for more of them
PIECE_GAP_S = 0.25  # pieces sent faster than a game's, for more of them in the time
READ_TIMEOUT_S = 30
EVENT_ID = re.compile(rb"id: (\d+)\n")


def hall_cpu(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def open_watchers(port, game):
    streams = []
    for i in range(WATCHERS):
        source = f"127.0.{1 + i // PER_ADDRESS // 250}.{2 + i // PER_ADDRESS % 250}"
        s = socket.socket()
        s.bind((source, 0))
        s.connect(("127.0.0.1", port))
        s.sendall(f"GET /api/live/{game}/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
        streams.append(s)
    return streams


def main(args):
    raise_descriptor_limit()
    with tempfile.TemporaryDirectory(prefix="zalke-live-bench-") as root:
        site = os.path.join(root, "site")
        os.makedirs(site)
        with open(os.path.join(site, "index.html"), "w") as f:
            f.write("the site's page\n")
        args.sanitized = False
        hall = Hall(args, os.path.join(root, "data"), site, "--rate", "1000", "--connections", "4096")
        try:
            live = Live(hall)
            live_test.PIECE_US = PIECE_US
            cut = pieces(Tapes(args.sim, root).record(aimed_script(ESCAPE_MS, start=utc(live.clock))))
            streams = open_watchers(hall.port, live.id)
            selector = selectors.DefaultSelector()
            held = {}
            for s in streams:
                s.setblocking(False)
                selector.register(s, selectors.EVENT_READ)
                held[s] = b""
            seen = {}  # (watcher, offset past the piece): when it was read
            sent = {}  # offset past the piece: when it was sent
            refused = set()
            cpu_before = hall_cpu(hall.process.pid)
            offset, next_piece = 0, time.monotonic()
            pending = list(cut)
            deadline = None
            while True:
                now = time.monotonic()
                if pending and now >= next_piece:
                    _, piece = pending.pop(0)
                    sent[offset + len(piece)] = time.monotonic()
                    status, _ = live.put(offset, piece, end=False)
                    offset += len(piece)
                    next_piece = now + PIECE_GAP_S
                    if not pending:
                        deadline = time.monotonic() + READ_TIMEOUT_S
                if deadline and (time.monotonic() > deadline or
                                 len(seen) >= (WATCHERS - len(refused)) * len(sent)):
                    break
                for key, _ in selector.select(timeout=0.01):
                    s = key.fileobj
                    got = s.recv(65536)
                    at = time.monotonic()
                    if not got:
                        selector.unregister(s)
                        continue
                    held[s] += got
                    if held[s].startswith(b"HTTP/1.1 ") and not held[s].startswith(b"HTTP/1.1 200"):
                        refused.add(s)
                    for m in EVENT_ID.finditer(held[s]):
                        seen.setdefault((s, int(m.group(1))), at)
                    held[s] = held[s][-32:]
            cpu = hall_cpu(hall.process.pid) - cpu_before
            delays = sorted((at - sent[past]) * 1000 for (_, past), at in seen.items() if past in sent)
            served = WATCHERS - len(refused)
            print(f"live watching: one game, {served} of {WATCHERS} watchers held ({PER_ADDRESS} an address), "
                  f"{len(sent)} pieces")
            print(f"  pieces read: {len(delays)} of {served * len(sent)}")
            print(f"  delay from the piece sent to each watcher's read: median {statistics.median(delays):.1f} ms, "
                  f"p99 {delays[int(len(delays) * 0.99) - 1]:.1f} ms, most {delays[-1]:.1f} ms")
            print(f"  the hall's CPU while they watched: {cpu:.2f} s for {len(delays)} events")
            for s in streams:
                s.close()
        finally:
            hall.stop()


if __name__ == "__main__":
    zalke_test.main("HALL SIM", main)
