#!/usr/bin/env python3
"""Watching live games on a real zalke-hall on loopback: the list of games in progress, and their
streams (Server-Sent Events) to several watchers at once, one joining late from an offset, one
going away mid-game; each watcher gets the whole tape as the hall took it, then the entry with its
seal; one address holds only its share of streams, and the hall's bounds answer with the reason."""
import base64
import json
import os
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from live_test import ESCAPE_MS, Live, pieces, utc  # noqa: E402
import zalke_test  # noqa: E402
from zalke_test.hall import Hall, Tapes, aimed_script, check, check_status  # noqa: E402
from zalke_test.outcomes import Failure  # noqa: E402

STREAM_TIMEOUT_S = 60  # a watcher hears a piece, a heartbeat or the end far sooner than this
WATCHERS_PER_ADDRESS = 4
WAIT_S = 30
POLL_S = 0.1


class Stream:
    """A watcher's stream: the status, then its events as (name, data, id) as they come."""

    def __init__(self, hall, game, source="127.0.0.1", offset=None, last_event_id=None):
        self.socket = socket.socket()
        self.socket.settimeout(STREAM_TIMEOUT_S)
        self.socket.bind((source, 0))
        self.socket.connect(("127.0.0.1", hall.port))
        query = f"?offset={offset}" if offset is not None else ""
        extra = f"Last-Event-ID: {last_event_id}\r\n" if last_event_id is not None else ""
        self.socket.sendall(f"GET /api/live/{game}/stream{query} HTTP/1.1\r\nHost: 127.0.0.1\r\n{extra}"
                            "Accept: text/event-stream\r\n\r\n".encode())
        self.file = self.socket.makefile("rb")
        status_line = self.file.readline().decode()
        self.status = int(status_line.split()[1])
        self.headers = {}
        while (line := self.file.readline().decode().strip()):
            key, _, value = line.partition(":")
            self.headers[key.strip().lower()] = value.strip()
        self.chunked = self.headers.get("transfer-encoding") == "chunked"
        self.pending = b""

    def body(self):
        return json.loads(self.file.read(int(self.headers["content-length"])))

    def _more(self):
        if not self.chunked:
            got = self.file.read1(65536)
        else:
            size = int(self.file.readline().strip() or b"0", 16)
            got = self.file.read(size) if size else b""
            self.file.readline()
        if not got:
            raise Failure("the stream closed before its end")
        self.pending += got

    def event(self):
        while b"\n\n" not in self.pending:
            self._more()
        block, self.pending = self.pending.split(b"\n\n", 1)
        fields = {}
        for line in block.decode().split("\n"):
            if line.startswith(":"):
                continue
            key, _, value = line.partition(": ")
            fields[key] = value
        if not fields:
            return ("heartbeat", None, None)
        return fields.get("event"), json.loads(fields["data"]), fields.get("id")

    def until_end(self, start=0):
        """The tape's bytes from start as the events carried them, and the end's data."""
        got = b""
        while True:
            name, data, event_id = self.event()
            if name == "piece":
                check(data["offset"] == start + len(got), f"a piece at {data['offset']}, after {start + len(got)}")
                got += base64.b64decode(data["bytes"])
                check(int(event_id) == start + len(got), "a piece's id is the offset past it")
            elif name == "end":
                return got, data

    def close(self):
        self.file.close()
        self.socket.close()


def live_list(hall):
    status, _, body = hall.request("GET", "/api/live")
    check_status(status, 200, "the live list")
    return json.loads(body)["games"]


def wait_for(found, what):
    deadline = time.monotonic() + WAIT_S
    while not found():
        if time.monotonic() > deadline:
            raise Failure(f"never: {what}")
        time.sleep(POLL_S)


def watched(hall, tapes):
    """Three watchers from the start and one late, all given the whole tape and the sealed entry;
    one goes away after its first piece, and its place is free again."""
    live = Live(hall)
    status, _, body = hall.request("POST", "/api/live?name=" + "x" * 11, b"", {})
    check(status == 422, f"a live game's name keeps the rules: {status} {body[:80]}")
    named = hall.request("POST", "/api/live?name=Watched", b"", {}, "127.0.0.9")
    check_status(named[0], 201, "a named live game")
    listed = {g["id"]: g for g in live_list(hall)}
    check(live.id in listed and listed[live.id]["name"] is None and listed[live.id]["bytes"] == 0,
          f"a game just opened is listed, with no name: {listed}")
    check(listed[json.loads(named[2])["id"]]["name"] == "Watched", "a named one with its name")
    check(listed[live.id]["stream"] == f"/api/live/{live.id}/stream", "with its stream's address")

    cut = pieces(tapes.record(aimed_script(ESCAPE_MS, start=utc(live.clock), name="WATCH")))
    whole = b"".join(p for _, p in cut)
    watchers = [Stream(hall, live.id, "127.0.0.2") for _ in range(3)]
    leaving = Stream(hall, live.id, "127.0.0.3")
    for w in watchers + [leaving]:
        check(w.status == 200 and w.headers["content-type"] == "text/event-stream", f"a stream: {w.status}")
    results = [None] * len(watchers)

    def watch(i):
        results[i] = watchers[i].until_end()

    readers = [threading.Thread(target=watch, args=(i,)) for i in range(len(watchers))]
    for t in readers:
        t.start()
    answer = {}

    # The game's end waits for the checks made while it is in progress, however loaded the machine.
    in_progress_checked = threading.Event()

    def send():
        try:
            answer.update(zip(("status", "entry"),
                              live.send(cut, before_end=lambda: in_progress_checked.wait(WAIT_S))))
        except Failure as e:
            answer["failure"] = e

    sender = threading.Thread(target=send)
    sender.start()
    name, data, _ = leaving.event()
    check(name == "piece" and data["offset"] == 0, "the leaving watcher hears the first piece")
    leaving.close()
    # Its place is freed once the hall finds it gone, at its next piece or heartbeat. The rest of
    # the address's share is held meanwhile, so that each try asks for that one place: streams a
    # try opened and closed would hold places of their own until their own heartbeats.
    others = [Stream(hall, live.id, "127.0.0.3") for _ in range(WATCHERS_PER_ADDRESS - 1)]
    check(all(s.status == 200 for s in others), "the rest of the address's share is given")

    def place_free():
        s = Stream(hall, live.id, "127.0.0.3")
        s.close()
        return s.status == 200
    wait_for(place_free, "the place of a watcher that went away is free again")
    for s in others:
        s.close()
    wait_for(lambda: any(g["id"] == live.id and g["bytes"] > len(cut[0][1]) for g in live_list(hall)),
             "the list counts the bytes held")
    held = next(g for g in live_list(hall) if g["id"] == live.id)["bytes"]
    late = Stream(hall, live.id, "127.0.0.4", offset=held)
    in_progress_checked.set()
    sender.join()
    for t in readers:
        t.join()
    if "failure" in answer:
        raise answer["failure"]
    check_status(answer["status"], 201, "the live game's end")
    # Whether it kept the seal is the live test's matter: a machine loaded enough may lose it.
    for got, end in results:
        check(got == whole, f"a watcher got {len(got)} bytes of the {len(whole)} the hall took")
        check(end["state"] == "ended" and end["answer"] == answer["entry"], f"then the entry, seal and all: {end}")
    got, end = late.until_end(held)
    check(got == whole[held:] and end["answer"]["id"] == answer["entry"]["id"],
          "a watcher from an offset gets the rest")
    # A browser's stream opened again names the last id it heard.
    again = Stream(hall, live.id, "127.0.0.4", last_event_id=len(whole) - 10)
    got, end = again.until_end(len(whole) - 10)
    check(got == whole[-10:] and end["state"] == "ended", "Last-Event-ID resumes the stream there")
    for w in watchers + [late, again]:
        w.close()
    check(all(g["id"] != live.id for g in live_list(hall)), "an ended game leaves the list")


def bounded(hall):
    """One address's share of streams, an unknown game, an offset past the hall's copy."""
    live = Live(hall, "127.0.0.5")
    held = [Stream(hall, live.id, "127.0.0.6") for _ in range(WATCHERS_PER_ADDRESS)]
    check(all(s.status == 200 for s in held), "an address holds its share of streams")
    over = Stream(hall, live.id, "127.0.0.6")
    check(over.status == 429 and "retry-after" in over.headers, f"and no more: {over.status}")
    over.close()
    other = Stream(hall, live.id, "127.0.0.7")
    check(other.status == 200, "while another address is served")
    for s in held + [other]:
        s.close()
    unknown = Stream(hall, "0" * 32)
    check(unknown.status == 404, f"an unknown game's stream is 404: {unknown.status}")
    past = Stream(hall, live.id, offset=5)
    check(past.status == 409 and past.body()["offset"] == 0, "an offset past the hall's copy is 409 with its offset")
    for bad in ("x", "-1"):
        s = Stream(hall, live.id, offset=bad)
        check(s.status == 400, f"offset {bad!r} is refused")
        s.close()


def main(args):
    with tempfile.TemporaryDirectory(prefix="zalke-live-watch-") as scratch:
        site = os.path.join(scratch, "site")
        os.makedirs(site)
        with open(os.path.join(site, "index.html"), "w") as f:
            f.write("the site's page\n")
        hall = Hall(args, os.path.join(scratch, "main"), site, "--rate", "1000")
        try:
            watched(hall, Tapes(args.sim, os.path.join(scratch, "tapes")))
            bounded(hall)
        finally:
            hall.stop()
    print("live watch test passed")


if __name__ == "__main__":
    # ZALKE: the window program (unused here).
    # --sanitized: the programs are a sanitizer's build.
    zalke_test.main("--hall HALL --sim SIM [--zalke ZALKE] [--sanitized]", main)
