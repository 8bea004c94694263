#!/usr/bin/env python3
"""A live client for the browser's tests: opens a live game on the hall at --port, records a short
game from the hall's clock with zalke-sim and sends its pieces at their game's pace. Prints the
game's id once it is open and has its first piece, then the entry the hall made, as JSON lines."""
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from live_test import ESCAPE_MS, Live, pieces, utc  # noqa: E402
import zalke_test  # noqa: E402
from zalke_test.hall import Client, Tapes, aimed_script, check_status  # noqa: E402


def main(args):
    hall = Client()
    hall.port = int(args.port)
    with tempfile.TemporaryDirectory(prefix="zalke-live-send-") as scratch:
        live = Live(hall)
        script = aimed_script(ESCAPE_MS, start=utc(live.clock), name=args.name or "LIVE")
        cut = pieces(Tapes(args.sim, scratch).record(script))
        print(json.dumps({"id": live.id}), flush=True)
        status, entry = live.send(cut)
        check_status(status, 201, "the live game's end")
        print(json.dumps({"entry": entry}), flush=True)


if __name__ == "__main__":
    zalke_test.main("--port port --sim SIM [--name name]", main)
