#!/usr/bin/env python3
"""zalke --post to a hall behind TLS with a private certificate: a real zalke-hall on loopback,
fronted by a TLS proxy on Python's ssl module with a self-signed certificate. The client posts when
it is told to trust that certificate (--cacert, SSL_CERT_FILE, CURL_CA_BUNDLE), and otherwise ends
with the status of a post that will not pass, in its own words."""
import hashlib
import os
import select
import socket
import ssl
import subprocess
import tempfile
import threading

import zalke_test
from zalke_test.hall import REQUEST_TIMEOUT_S, Hall, Tapes, aimed_script, check
from zalke_test.outcomes import require_tools

UNTRUSTED = 8
USAGE = 2
RELAY_CHUNK = 65536
# Names the certificate holds: loopback's first address and localhost, not 127.0.0.2.
CERTIFICATE_NAMES = "subjectAltName=IP:127.0.0.1,DNS:localhost"


def self_signed(directory):
    """A certificate of its own signing and its key, as an operator makes one for a private hall."""
    key, certificate = os.path.join(directory, "hall.key"), os.path.join(directory, "hall.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", certificate, "-days", "2", "-subj", "/CN=private hall",
                    "-addext", CERTIFICATE_NAMES], check=True, capture_output=True)
    return certificate, key


class TlsProxy:
    """HTTPS on address:port in front of the hall's plain HTTP, a thread per connection."""

    def __init__(self, address, certificate, key, hall_port):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(certificate, key)
        self.hall_port = hall_port
        self.listener = socket.create_server((address, 0))
        self.port = self.listener.getsockname()[1]
        self.handshakes_refused = 0
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.relay, args=(client,), daemon=True).start()

    def relay(self, client):
        try:
            secure = self.context.wrap_socket(client, server_side=True)
        except (ssl.SSLError, OSError):
            self.handshakes_refused += 1
            client.close()
            return
        with secure, socket.create_connection(("127.0.0.1", self.hall_port)) as hall:
            ends = {secure: hall, hall: secure}
            while True:
                # Bytes TLS has already decrypted wait in the socket, not in the kernel.
                ready = [secure] if secure.pending() else select.select(list(ends), [], [], REQUEST_TIMEOUT_S)[0]
                if not ready:
                    return
                for end in ready:
                    try:
                        data = end.recv(RELAY_CHUNK)
                    except (ssl.SSLError, OSError):
                        return
                    if not data:
                        return
                    ends[end].sendall(data)

    def close(self):
        self.listener.close()


def main(args):
    require_tools("openssl")
    with tempfile.TemporaryDirectory(prefix="zalke-tls-") as scratch:
        site = os.path.join(scratch, "site")
        os.makedirs(site)
        with open(os.path.join(site, "index.html"), "w") as f:
            f.write("the site's page\n")
        certificate, key = self_signed(scratch)
        tapes = Tapes(args.sim, scratch)
        tape = tapes.record(aimed_script(6000))
        with open(os.path.join(scratch, "game.ztape"), "wb") as f:
            f.write(tape)
        hall = Hall(args, os.path.join(scratch, "hall"), site, "--rate", "1000")
        proxy = TlsProxy("127.0.0.1", certificate, key, hall.port)
        elsewhere = TlsProxy("127.0.0.2", certificate, key, hall.port)
        try:
            base = f"https://127.0.0.1:{proxy.port}/"
            # No variable of the test's own environment may choose the authorities for a case.
            plain = {k: v for k, v in os.environ.items() if k not in ("SSL_CERT_FILE", "CURL_CA_BUNDLE")}
            missing = os.path.join(scratch, "none.pem")
            cases = (
                ("--cacert", [base, "--cacert", certificate], {}, 0, "Rank "),
                ("SSL_CERT_FILE", [base], {"SSL_CERT_FILE": certificate}, 0, "(posted before)"),
                ("CURL_CA_BUNDLE", [base], {"CURL_CA_BUNDLE": certificate}, 0, "(posted before)"),
                ("the system's authorities", [base], {}, UNTRUSTED, "the hall's certificate is not trusted ("),
                ("a certificate that names another address", [f"https://127.0.0.2:{elsewhere.port}/", "--cacert",
                                                              certificate], {}, UNTRUSTED,
                 "the hall's certificate is not trusted ("),
                ("--cacert over SSL_CERT_FILE", [base, "--cacert", certificate], {"SSL_CERT_FILE": missing}, 0,
                 "(posted before)"),
                ("an address that is no hall's", ["https://[::1/"], {}, UNTRUSTED, "is no hall's address"),
                ("an authorities' file that is missing", [base, "--cacert", missing], {}, USAGE,
                 "No such file or directory"),
                ("SSL_CERT_FILE naming a missing file", [base], {"SSL_CERT_FILE": missing}, USAGE,
                 "SSL_CERT_FILE " + missing),
                ("an authorities' file of no certificate", [base, "--cacert", os.path.join(scratch, "game.ztape")],
                 {}, UNTRUSTED, "no certificate authorities"),
            )
            for what, post, env, status, said in cases:
                result = subprocess.run([args.zalke, "--post", *post, "--name", "Private", "game.ztape"],
                                        cwd=scratch, env=dict(plain, **env), capture_output=True, text=True,
                                        timeout=REQUEST_TIMEOUT_S)
                check(result.returncode == status and said in result.stdout + result.stderr,
                      f"{what}: status {result.returncode} (wanted {status}), "
                      f"{(result.stdout + result.stderr).strip()!r}")
            gid = hashlib.sha256(tape).hexdigest()
            status, _, _ = hall.request("GET", f"/api/games/{gid}")
            check(status == 200, f"the game posted over TLS is the hall's: {status}")
            check(proxy.handshakes_refused > 0, "the client that did not trust the hall ended its handshake")
        finally:
            proxy.close()
            elsewhere.close()
            hall.stop()
    print("tls test passed")


if __name__ == "__main__":
    # --sanitized: the programs are a sanitizer's build.
    zalke_test.main("--hall HALL --sim SIM --zalke ZALKE [--sanitized]", main)
