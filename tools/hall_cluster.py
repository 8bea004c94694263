#!/usr/bin/env python3
"""Several zalke-hall processes on one PostgreSQL server of their own: the server in a directory,
run as an ordinary user (nobody when started by root), reached on a unix socket in that directory
only, and the halls on loopback ports. Run alone it starts a cluster for make hall-cluster; the
hall's tests and load benchmark import it."""
import argparse
import glob
import os
import pwd
import signal
import subprocess
import sys

DATABASE = "hall"
SUPERUSER = "zalke"
SOCKET_PORT = 5432  # names the socket file only: the server listens on no TCP address
START_TIMEOUT_S = 120
# The server's own limits: room for many halls' pools; no checkpoints forced by a short load.
SERVER_SETTINGS = ("-c", "max_connections=200", "-c", "max_wal_size=1GB", "-c", "unix_socket_permissions=0700")


def postgres_bin(program):
    found = sorted(glob.glob(f"/usr/lib/postgresql/*/bin/{program}"))
    if not found:
        raise RuntimeError(f"no {program} under /usr/lib/postgresql (scripts/setup.sh installs postgresql)")
    return found[-1]


class Postgres:
    """A PostgreSQL server in root/data with its socket in root/socket, made on first start."""

    def __init__(self, root):
        self.root = os.path.abspath(root)
        self.data = os.path.join(self.root, "data")
        self.socket = os.path.join(self.root, "socket")
        self.log = os.path.join(self.root, "postgres.log")
        # The server never runs as root: as root, everything here belongs to nobody.
        self.as_user = ["runuser", "-u", "nobody", "--"] if os.geteuid() == 0 else []
        self.url = f"postgresql:///{DATABASE}?host={self.socket}&user={SUPERUSER}"

    def run(self, *command, check=True):
        result = subprocess.run(self.as_user + list(command), capture_output=True, text=True, cwd="/")
        if check and result.returncode != 0:
            raise RuntimeError(f"{' '.join(command)}: {(result.stdout + result.stderr).strip()[-1500:]}")
        return result

    def ensure(self):
        """Makes the server's directory on first use and starts it."""
        os.makedirs(self.socket, mode=0o700, exist_ok=True)
        if self.as_user:
            nobody = pwd.getpwnam("nobody")
            for path in (self.root, self.socket):
                os.chown(path, nobody.pw_uid, nobody.pw_gid)
        os.chmod(self.root, 0o755)
        os.chmod(self.socket, 0o700)
        made = not os.path.exists(os.path.join(self.data, "PG_VERSION"))
        if made:
            self.run(postgres_bin("initdb"), "-D", self.data, "-U", SUPERUSER, "--auth=trust", "-E", "UTF8",
                     "--no-sync")
        self.start()
        if made:
            self.run(postgres_bin("createdb"), "-h", self.socket, "-p", str(SOCKET_PORT), "-U", SUPERUSER, DATABASE)
        return self

    def start(self):
        options = " ".join(["-k", self.socket, "-p", str(SOCKET_PORT), "-c", "listen_addresses="] +
                           list(SERVER_SETTINGS))
        self.run(postgres_bin("pg_ctl"), "-D", self.data, "-l", self.log, "-w", "-t", str(START_TIMEOUT_S),
                 "-o", options, "start")

    def stop(self, mode="fast"):
        """fast: the clients are cut off and the server shuts down cleanly; immediate: as a crash."""
        self.run(postgres_bin("pg_ctl"), "-D", self.data, "-m", mode, "-w", "-t", str(START_TIMEOUT_S), "stop")

    def running(self):
        if not os.path.exists(os.path.join(self.data, "PG_VERSION")):
            return False
        return self.run(postgres_bin("pg_ctl"), "-D", self.data, "status", check=False).returncode == 0

    def query(self, sql):
        """Rows of text, fields split at tabs."""
        out = self.run("psql", "-h", self.socket, "-p", str(SOCKET_PORT), "-U", SUPERUSER, "-d", DATABASE,
                       "-X", "-A", "-t", "-F", "\t", "-v", "ON_ERROR_STOP=1", "-c", sql).stdout
        return [line.split("\t") for line in out.splitlines() if line]


class HallProcess:
    """zalke-hall on 127.0.0.1 on a port it picks, on the database, its workers' files in data_dir."""

    def __init__(self, hall, sim, url, data_dir, site, log_path, *options):
        os.makedirs(data_dir, exist_ok=True)
        command = [hall, "--listen", "127.0.0.1:0", "--database", url, "--data", data_dir, "--site", site,
                   "--sim", sim] + list(options)
        self.log = open(log_path, "a")
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.process.stdout.readline()
        if "serving http://127.0.0.1:" not in line:
            self.process.kill()
            self.process.wait()
            self.log.close()
            raise RuntimeError(f"zalke-hall did not start (see {log_path}): {line!r}")
        self.port = int(line.split("127.0.0.1:")[1].split("/")[0])

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        self.process.wait()
        self.log.close()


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
