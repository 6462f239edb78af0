"""A time-stamping service for the tests, on the loopback address only: it
answers each RFC 3161 request posted to it with a reply that
`openssl ts -reply` signs with the given certificate and key. It prints its
port on the first line of standard output, then serves until it is ended,
or for at most the given number of seconds.

Usage: timestamp-server.py CERT KEY CHAIN SECONDS
"""
import http.server
import os
import subprocess
import sys
import tempfile
import threading

cert, key, chain, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
work = tempfile.mkdtemp()
config = os.path.join(work, "tsa.cnf")
with open(os.path.join(work, "serial"), "w") as serial:
    serial.write("01\n")
with open(config, "w") as text:
    text.write(f"""[tsa]
default_tsa = test_tsa
[test_tsa]
dir = {work}
serial = {work}/serial
signer_cert = {cert}
certs = {chain}
signer_key = {key}
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
""")


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        reply = subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile", "/dev/stdin",
                                "-out", "/dev/stdout"], input=query, capture_output=True)
        status = 200 if reply.returncode == 0 else 500
        self.send_response(status)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply.stdout)))
        self.end_headers()
        self.wfile.write(reply.stdout)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
threading.Timer(seconds, server.shutdown).start()
server.serve_forever()
