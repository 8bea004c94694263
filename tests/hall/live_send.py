#!/usr/bin/env python3
"""A live client for the browser's tests: opens a live game on the hall at --port, records a short
game from the hall's clock with zalke-sim and sends its pieces at their game's pace. Prints the
game's id once it is open and has its first piece, then the entry the hall made, as JSON lines."""
import argparse
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from live_test import ESCAPE_MS, Live, pieces, utc  # noqa: E402
from zalke_test.hall import Client, Tapes, aimed_script, check_status  # noqa: E402
from zalke_test.outcomes import run_test  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--name", default="LIVE")
    args = parser.parse_args()
    hall = Client()
    hall.port = args.port
    with tempfile.TemporaryDirectory(prefix="zalke-live-send-") as scratch:
        live = Live(hall)
        cut = pieces(Tapes(args.sim, scratch).record(aimed_script(ESCAPE_MS, start=utc(live.clock), name=args.name)))
        print(json.dumps({"id": live.id}), flush=True)
        status, entry = live.send(cut)
        check_status(status, 201, "the live game's end")
        print(json.dumps({"entry": entry}), flush=True)


if __name__ == "__main__":
    run_test(main)
