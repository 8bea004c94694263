"""The hall of fame for its tests and benchmarks: zalke-hall on loopback over SQLite or over a
PostgreSQL server of its own (run as an ordinary user), a client for its API, and tapes that
zalke-sim records of aimed games."""
import calendar
import functools
import glob
import hashlib
import http.client
import json
import os
import pwd
import resource
import signal
import socket
import subprocess
import tempfile
import threading
import time
import zlib
from urllib.parse import quote

from zalke_test import outcomes
from zalke_test.aim import ship_under_enemy
from zalke_test.outcomes import Failure

REQUEST_TIMEOUT_S = 60
DATABASE = "hall"
SUPERUSER = "zalke"
SOCKET_PORT = 5432  # names the socket file only: the server listens on no TCP address
START_TIMEOUT_S = 120
# The server's own limits: room for many halls' pools; no checkpoints forced by a short load.
SERVER_SETTINGS = ("-c", "max_connections=200", "-c", "max_wal_size=1GB", "-c", "unix_socket_permissions=0700")


# The hall's tests list what they showed.
check = functools.partial(outcomes.check, said=True)


def check_status(got, wanted, what):
    if got != wanted:
        raise Failure(f"{what}: status {got}, not {wanted}")


# --- tapes from zalke-sim ----------------------------------------------------------------------

def aimed_script(escape_ms, start="2026-01-01 12:00:00", name="", step_us=None, stop_ms=None, duration=1,
                 difficulty=1):
    """A game at the choices given (duration 1, difficulty 1 unless told): the ship under each
    second's enemy, firing, Escape at escape_ms, then the final screen, the table and the name
    typed (none: Enter alone). stop_ms ends the run in play instead, a game that never reaches its
    end."""
    epoch = calendar.timegm(time.strptime(start, "%Y-%m-%d %H:%M:%S"))
    lines = [f"start {start}"] + ([f"step {step_us}"] if step_us else [])
    lines += ["100 key Space", f"200 key {duration}", f"300 key {difficulty}", "400 press right", "500 press right"]
    for t in range(600, stop_ms or escape_ms, 40):
        if t % 1000 == 0:
            lines.append(f"{t} move {ship_under_enemy(epoch + t // 1000)}")
        lines.append(f"{t} press left")
    if stop_ms:
        return "\n".join(lines + [f"{stop_ms} end"]) + "\n"
    # Long after the slowest wave: the final screen waits for its key, the table for the name.
    t = escape_ms + 10_000 if step_us else escape_ms + 5_000
    lines += [f"{escape_ms} key Esc", f"{t} key x"]
    lines += [f"{t + 1000 + 100 * i} key {ch}" for i, ch in enumerate(name)]
    lines.append(f"{t + 2000} key Enter")
    return "\n".join(lines) + "\n"


class Tapes:
    """Recordings made by zalke-sim, each in a fresh directory (no zalke.dat: the default table)."""

    def __init__(self, sim, root):
        self.sim, self.root, self.count = sim, root, 0

    def record(self, script, status=1):
        self.count += 1
        here = os.path.join(self.root, f"tape{self.count}")
        os.makedirs(here)
        with open(os.path.join(here, "game.txt"), "w") as f:
            f.write(script)
        result = subprocess.run([self.sim, "--record", "game.ztape", "game.txt"], cwd=here, capture_output=True)
        if result.returncode != status:
            raise Failure(f"zalke-sim recorded with status {result.returncode}: {result.stderr[-300:]}")
        with open(os.path.join(here, "game.ztape"), "rb") as f:
            return f.read()

    def replayed_score(self, tape):
        """The final score zalke-sim --replay traces for the tape."""
        with tempfile.TemporaryDirectory(dir=self.root) as here:
            with open(os.path.join(here, "t.ztape"), "wb") as f:
                f.write(tape)
            result = subprocess.run([self.sim, "--trace", "--replay", "t.ztape"], cwd=here, capture_output=True,
                                    text=True)
            finals = [line for line in result.stderr.splitlines() if " final " in line]
            if result.returncode != 1 or len(finals) != 1:
                raise Failure(f"the replay ended with {result.returncode}: {result.stderr[-300:]}")
            return int(finals[0].split("score=")[1].split()[0])


# --- one game in other bytes, and an old hall's entries ----------------------------------------

HEADER_LINES = 3


def split_tape(tape):
    """The tape's three header lines and its inflated body."""
    at = 0
    for _ in range(HEADER_LINES):
        at = tape.index(b"\n", at) + 1
    return tape[:at], zlib.decompress(tape[at:])


def deflated(body, level=9, strategy=zlib.Z_DEFAULT_STRATEGY, wbits=15, mem_level=8, flush_every=0,
             flush=zlib.Z_SYNC_FLUSH):
    """A zlib stream of body as another writer would make it, optionally flushed every so many bytes."""
    packer = zlib.compressobj(level, zlib.DEFLATED, wbits, mem_level, strategy)
    step = flush_every or len(body) or 1
    out = b"".join(packer.compress(body[i:i + step]) + (packer.flush(flush) if flush_every else b"")
                   for i in range(0, len(body), step))
    return out + packer.flush()


def byte_forms(tape):
    """One game in other bytes: re-compressed at other levels, strategies, windows and flush points,
    and its header's start and version lines edited."""
    header, body = split_tape(tape)
    recompressed = [
        deflated(body, level=0), deflated(body, level=1), deflated(body, level=6),
        deflated(body, strategy=zlib.Z_FILTERED), deflated(body, strategy=zlib.Z_HUFFMAN_ONLY),
        deflated(body, strategy=zlib.Z_RLE), deflated(body, strategy=zlib.Z_FIXED),
        deflated(body, wbits=9, mem_level=1), deflated(body, flush_every=97),
        deflated(body, flush_every=1000, flush=zlib.Z_FULL_FLUSH),
    ]
    forms = [header + r for r in recompressed]
    lines = header.split(b"\n")
    forms.append(b"\n".join([lines[0], lines[1], b"start 2025-07-04 01:02:03 UTC", b""]) + deflated(body))
    forms.append(b"\n".join([lines[0], b"version zalke web", lines[2], b""]) + deflated(body, level=5))
    return forms


def old_hall_rows(tapes):
    """What an old hall may hold, oldest first, as (tape, name, hidden): a game and a later copy of
    it in other bytes; a hidden game and a shown copy; a game this hall cannot replay."""
    first = tapes.record(aimed_script(3000, start="2026-05-01 08:00:00"))
    hidden = tapes.record(aimed_script(3500, start="2026-05-02 08:00:00"))
    foreign = tapes.record(aimed_script(4000, start="2026-05-03 08:00:00")).replace(
        b"version zalke 1.0.0", b"version zalke 0.9.0", 1)
    return [(first, "First", 0), (hidden, "Hidden", 1), (byte_forms(first)[2], "Copier", 0),
            (byte_forms(hidden)[4], "Shown", 0), (foreign, "Foreign", 0)]


def old_hall_score(name):
    """The score an old hall kept for a row: the copies above the rest, so that a rank still
    counting them would show."""
    return 500 if name in ("Copier", "Shown") else 100


def check_keyed(hall, rows, log, what):
    """After the hall keyed the old rows: the first of each game is its entry, a copy is off the
    lists, a hidden game hidden in every form, the unreplayable entry kept and logged."""
    (first, _, _), (hidden, _, _), (copy, _, _) = rows[:3]
    listed = {g["id"]: g["name"] for g in hall.games()}
    ids = [hashlib.sha256(r[0]).hexdigest() for r in rows]
    check(listed == {ids[0]: "First", ids[4]: "Foreign"}, f"{what}: the first of each shown game is listed: {listed}")
    for rank, gid in enumerate((g["id"] for g in hall.games()), 1):
        status, _, one = hall.request("GET", "/api/games/" + gid)
        check(status == 200 and json.loads(one)["rank"] == rank, f"{what}: {gid[:8]} ranks {rank}, the copies gone")
    status, _, entry = hall.post(byte_forms(first)[6], "First")
    check(status == 200 and entry["id"] == ids[0], f"{what}: a new form of the first game finds it ({status})")
    status, _, answer = hall.post(copy, "Copier")
    check(status == 409 and answer["error"] == "this game is already on the hall as First",
          f"{what}: the copy posted again is the first's: {status} {answer}")
    for form in (hidden, byte_forms(hidden)[4], byte_forms(hidden)[7]):
        status, _, _ = hall.post(form, "Hidden")
        check_status(status, 410, f"{what}: the hidden game in any form")
    check(f"the entry {ids[4]} keeps no game" in log(), f"{what}: the entry it cannot replay is named in the log")
    return ids


# --- the hall -----------------------------------------------------------------------------------

class Client:
    """The hall's HTTP API on 127.0.0.1 at self.port."""

    def request(self, method, path, body=None, headers=None, source=None):
        """source: the loopback address the request comes from (127.0.0.2, ...), 127.0.0.1 if none."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=REQUEST_TIMEOUT_S,
                                                source_address=(source, 0) if source else None)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    @staticmethod
    def connect_from(port, source):
        """A bare connection to the hall from source."""
        s = socket.socket()
        s.settimeout(REQUEST_TIMEOUT_S)
        s.bind((source, 0))
        s.connect(("127.0.0.1", port))
        return s

    def post(self, tape, name=None, headers=None, source=None):
        path = "/api/games" + (f"?name={quote(name, safe='')}" if name is not None else "")
        status, headers, body = self.request("POST", path, tape,
                                             {"Content-Type": "application/octet-stream", **(headers or {})}, source)
        return status, headers, json.loads(body) if body else None

    def post_announced(self, tape):
        """A post that announces its length and waits for the hall's go-ahead (Expect: 100-continue)
        before sending the body, as curl does for a large one: a hall that refuses the length
        answers at once, with the body unsent."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=REQUEST_TIMEOUT_S) as s:
            s.sendall(f"POST /api/games?name=Poster HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {len(tape)}\r\n"
                      "Content-Type: application/octet-stream\r\nExpect: 100-continue\r\n\r\n".encode())
            response = http.client.HTTPResponse(s)
            response.begin()
            if response.status == 100:
                raise Failure("the hall asked for a body it must refuse by its length")
            return response.status, dict(response.getheaders()), json.loads(response.read())

    def games(self, query=""):
        status, _, body = self.request("GET", "/api/games?limit=100" + query)
        check_status(status, 200, "the list")
        return json.loads(body)["games"]


class Hall(Client):
    """zalke-hall on 127.0.0.1, on a port it picks, its data in data_dir; run through run_as (setpriv
    and its options, say) and with env for its environment when given."""

    def __init__(self, args, data_dir, site, *options, run_as=(), env=None):
        self.data_dir = data_dir
        command = [args.hall, "--listen", "127.0.0.1:0", "--data", data_dir, "--site", site, "--sim", args.sim]
        if args.sanitized:
            command += ["--worker-memory", "0"]
        self.log = open(os.path.join(data_dir + ".log"), "a")
        self.process = subprocess.Popen(list(run_as) + command + list(options), stdout=subprocess.PIPE, stderr=self.log,
                                        text=True, env=env)
        line = self.process.stdout.readline()
        if "serving http://127.0.0.1:" not in line:
            self.process.kill()
            self.process.wait()
            self.log.close()
            with open(data_dir + ".log") as f:
                raise Failure(f"zalke-hall did not start: {line!r}, its log ending {f.read()[-500:]!r}")
        self.port = int(line.split("127.0.0.1:")[1].split("/")[0])

    def stop(self, sig=signal.SIGTERM):
        self.process.send_signal(sig)
        self.process.wait(REQUEST_TIMEOUT_S)
        self.log.close()


# --- attacks on the front ----------------------------------------------------------------------

def make_site(site):
    """A site as the hall wants one: its index.html."""
    os.makedirs(site, exist_ok=True)
    with open(os.path.join(site, "index.html"), "w") as f:
        f.write("the site's page\n")


def raise_descriptor_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


class Attack:
    """Connections from each of sources (loopback addresses), per_source of them, that send opening
    and then one byte of trickle every TRICKLE_S, opened again as soon as the hall closes them; on a
    thread of its own until stop()."""
    TRICKLE_S = 0.25

    def __init__(self, port, sources, per_source, opening=b"", trickle=b""):
        self.port, self.opening, self.trickle = port, opening, trickle
        self.wanted = [(source, i) for source in sources for i in range(per_source)]
        self.open, self.closed_by_hall = {}, 0
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _connect(self, key):
        s = socket.socket()
        try:
            s.bind((key[0], 0))
            s.settimeout(REQUEST_TIMEOUT_S)
            s.connect(("127.0.0.1", self.port))
            s.setblocking(False)
            s.send(self.opening)
        except OSError:
            s.close()
            return
        self.open[key] = (s, 0)

    def _run(self):
        while not self.stopping.is_set():
            for key in self.wanted:
                if key not in self.open:
                    self._connect(key)
            for key, (s, sent) in list(self.open.items()):
                gone = False
                try:
                    if sent < len(self.trickle):
                        s.send(self.trickle[sent:sent + 1])
                        self.open[key] = (s, sent + 1)
                    gone = s.recv(4096) == b""  # an answer is read and dropped; the end is the hall's close
                except (BlockingIOError, InterruptedError):
                    pass
                except OSError:
                    gone = True
                if gone:
                    s.close()
                    del self.open[key]
                    with self.lock:
                        self.closed_by_hall += 1
            self.stopping.wait(self.TRICKLE_S)
        for s, _ in self.open.values():
            s.close()

    def held(self):
        """How many of its connections are open now."""
        return len(self.open)

    def cut_off(self):
        with self.lock:
            return self.closed_by_hall

    def stop(self):
        self.stopping.set()
        self.thread.join()
# --- a worker held by the sandbox probe -----------------------------------------------------------

def wait_for(found, what, timeout_s=REQUEST_TIMEOUT_S):
    """found() once it is not empty, checked every few milliseconds until timeout_s pass."""
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        result = found()
        if result:
            return result
        time.sleep(0.01)
    raise Failure(f"waited {timeout_s} s for {what}")


def held_worker(data_dir, other_than=None):
    """The directory of the sandbox probe's worker that waits in data_dir's work directory (but
    other_than's), once it waits (it made "held" there); the test lets it go by writing "go" beside it."""
    return wait_for(lambda: [os.path.dirname(p) for p in glob.glob(os.path.join(data_dir, "work", "worker-*", "held"))
                             if os.path.dirname(p) != other_than], "the held worker")[0]


def verified_line(sim, tape, scratch):
    """zalke-sim --verify's line for the tape, for a held worker to print."""
    with tempfile.TemporaryDirectory(dir=scratch) as here:
        with open(os.path.join(here, "game.ztape"), "wb") as f:
            f.write(tape)
        return subprocess.run([sim, "--verify", "game.ztape"], cwd=here, capture_output=True, text=True).stdout


def release(worker_dir, line):
    """Lets the held worker go, printing line, or crashing when line is empty."""
    with open(os.path.join(worker_dir, "go.new"), "w") as f:
        f.write(line)
    os.chmod(os.path.join(worker_dir, "go.new"), 0o644)
    os.rename(os.path.join(worker_dir, "go.new"), os.path.join(worker_dir, "go"))


# --- halls on PostgreSQL ------------------------------------------------------------------------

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


class HallProcess(Client):
    """zalke-hall on 127.0.0.1 on a port it picks, on the database, its workers' files in data_dir."""

    def __init__(self, hall, sim, url, data_dir, site, log_path, *options):
        self.data_dir = data_dir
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
