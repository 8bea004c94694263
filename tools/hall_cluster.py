#!/usr/bin/env python3
"""Several zalke-hall processes on one PostgreSQL server of their own: the server in a directory,
run as an ordinary user (nobody when started by root), reached on a unix socket in that directory
only, and the halls on loopback ports, for make hall-cluster. The server and the halls are
zalke_test.hall's in tests/support, which the hall's tests and load benchmark use too."""
import argparse
import os
import signal
import sys

from zalke_test.hall import HallProcess, Postgres


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--hall", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--site", required=True)
    parser.add_argument("--dir", required=True, help="the cluster's directory: pg/ and one directory a hall")
    parser.add_argument("--halls", type=int, default=3)
    parser.add_argument("--port", type=int, default=8080, help="the first hall's port; the others follow it")
    args = parser.parse_args()
    pg = Postgres(os.path.join(args.dir, "pg"))
    halls = []
    stop = []
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGCHLD):
        signal.signal(sig, lambda *_: stop.append(True))
    try:
        if pg.running():
            pg.stop()
        pg.ensure()
        print(f"PostgreSQL in {pg.data}, on {pg.url}")
        for i in range(args.halls):
            data = os.path.join(args.dir, f"hall{i + 1}")
            halls.append(HallProcess(args.hall, args.sim, pg.url, data, args.site, data + ".log",
                                     "--listen", f"127.0.0.1:{args.port + i}"))
            print(f"hall {i + 1}: http://127.0.0.1:{halls[-1].port}/hall.html (log {data}.log)", flush=True)
        stop.clear()  # the server's own tools ended while it started
        print("Ctrl+C stops the halls and the server", flush=True)
        while not stop:
            signal.pause()
    finally:
        signal.signal(signal.SIGCHLD, signal.SIG_DFL)
        for h in halls:
            h.stop()
        if pg.running():
            pg.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
