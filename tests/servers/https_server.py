#!/usr/bin/env python3
"""A small HTTPS server for the updater's tests, on 127.0.0.1 and a free port.

  https_server.py certs DIR
      Makes a test CA (ca.pem) and three server certificates in DIR with
      openssl: server.pem (SAN IP:127.0.0.1, from the test CA), wrongname.pem
      (SAN DNS:wrong.invalid, from the test CA) and untrusted.pem (SAN
      IP:127.0.0.1, from a second CA that nobody trusts). Each has its .key.

  https_server.py serve --cert PEM --key KEY --root DIR --port-file FILE
                        --log FILE [--mode MODE] [--mode-path PREFIX]
                        [--mode-file FILE]
      Serves the files under DIR. Writes the chosen port to FILE once it
      listens. Logs every request line and header to the log. MODE makes it
      misbehave (for requests whose path starts with PREFIX, all by default):
        normal        serve the file
        status:N      answer status N with a short body
        truncate      announce more bytes than it sends, then close
        stall         send the headers and a few bytes, then nothing
        stall-head    accept the request and never answer
        redirect      302 to the same path over plain http
        huge          a 200 answer of 5 MiB + 1 without a length, then close
        slow:N        serve the file at about N bytes per second
      With --mode-file the mode is read from that file at each request (when
      it exists and is not empty), so a test can change it without a restart.
"""
import argparse
import http.server
import os
import ssl
import subprocess
import sys
import tempfile
import threading
import time

HUGE_BYTES = 5 * 1024 * 1024 + 1


def make_certs(folder):
    def run(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def ca(name, subject):
        run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", name + ".key", "-out", name + ".pem", "-days", "2",
            "-subj", subject, "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")

    def leaf(name, ca_name, san):
        ext = os.path.join(folder, name + ".ext")
        with open(ext, "w") as f:
            f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\n"
                    "extendedKeyUsage=serverAuth\n" % san)
        run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=taliq test server")
        run("x509", "-req", "-in", name + ".csr", "-CA", ca_name + ".pem", "-CAkey",
            ca_name + ".key", "-set_serial", str(int.from_bytes(os.urandom(8), "big")),
            "-out", name + ".pem", "-days", "2", "-extfile", ext)

    ca("ca", "/CN=Taliq Test CA")
    ca("rogue_ca", "/CN=Rogue Test CA")
    leaf("server", "ca", "IP:127.0.0.1")
    leaf("wrongname", "ca", "DNS:wrong.invalid")
    leaf("untrusted", "rogue_ca", "IP:127.0.0.1")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        self.request = self.server.tls.wrap_socket(self.request, server_side=True)
        super().setup()

    def log_message(self, format, *args):
        pass

    def log_request_text(self):
        with self.server.log_lock:
            with open(self.server.log_path, "a") as log:
                log.write(self.requestline + "\n")
                for name, value in self.headers.items():
                    log.write("%s: %s\n" % (name, value))
                log.write("\n")

    def do_GET(self):
        self.log_request_text()
        mode = self.server.mode
        if self.server.mode_file:
            try:
                with open(self.server.mode_file) as f:
                    mode = f.read().strip() or mode
            except OSError:
                pass
        if not self.path.startswith(self.server.mode_path):
            mode = "normal"
        if mode == "normal":
            self.serve_file(0)
        elif mode.startswith("slow:"):
            self.serve_file(int(mode[5:]))
        elif mode.startswith("status:"):
            code = int(mode[7:])
            body = b"status %d\n" % code
            self.send_response(code)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif mode == "truncate":
            data = self.file_bytes() or b"<software/>"
            self.send_response(200)
            self.send_header("Content-Length", str(len(data) + 100))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)
            self.close_connection = True
        elif mode == "stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"<software>")
            self.wfile.flush()
            self.hang()
        elif mode == "stall-head":
            self.hang()
        elif mode == "redirect":
            port = self.server.server_address[1]
            self.send_response(302)
            self.send_header("Location", "http://127.0.0.1:%d%s" % (port, self.path))
            self.send_header("Content-Length", "6")
            self.end_headers()
            self.wfile.write(b"moved\n")
        elif mode == "huge":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            chunk = b" " * 65536
            left = HUGE_BYTES
            try:
                while left > 0:
                    n = min(left, len(chunk))
                    self.wfile.write(chunk[:n])
                    left -= n
            except OSError:
                pass
            self.close_connection = True
        else:
            self.send_error(500, "unknown mode")

    def hang(self):
        while not self.server.stopping.wait(1):
            pass
        self.close_connection = True

    def file_path(self):
        relative = self.path.split("?", 1)[0].lstrip("/")
        root = os.path.realpath(self.server.root)
        path = os.path.realpath(os.path.join(root, relative))
        if not path.startswith(root + os.sep) or not os.path.isfile(path):
            return None
        return path

    def file_bytes(self):
        path = self.file_path()
        if path is None:
            return None
        with open(path, "rb") as f:
            return f.read()

    def serve_file(self, rate):
        path = self.file_path()
        if path is None:
            body = b"not found\n"
            self.send_response(404)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        size = os.path.getsize(path)
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        try:
            with open(path, "rb") as f:
                step = max(1, rate // 10) if rate else 1 << 20
                while True:
                    data = f.read(step)
                    if not data:
                        break
                    self.wfile.write(data)
                    if rate:
                        self.wfile.flush()
                        if self.server.stopping.wait(0.1):
                            break
        except OSError:
            self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def serve(args):
    server = Server(("127.0.0.1", 0), Handler)
    server.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    server.tls.load_cert_chain(args.cert, args.key)
    server.root = args.root
    server.mode = args.mode
    server.mode_path = args.mode_path
    server.mode_file = args.mode_file
    server.log_path = args.log
    server.log_lock = threading.Lock()
    server.stopping = threading.Event()
    open(args.log, "a").close()
    folder = os.path.dirname(os.path.abspath(args.port_file))
    with tempfile.NamedTemporaryFile("w", dir=folder, delete=False) as f:
        f.write(str(server.server_address[1]))
    os.rename(f.name, args.port_file)
    try:
        server.serve_forever(poll_interval=0.05)
    finally:
        server.stopping.set()


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    certs = sub.add_parser("certs")
    certs.add_argument("folder")
    s = sub.add_parser("serve")
    s.add_argument("--cert", required=True)
    s.add_argument("--key", required=True)
    s.add_argument("--root", required=True)
    s.add_argument("--port-file", required=True)
    s.add_argument("--log", required=True)
    s.add_argument("--mode", default="normal")
    s.add_argument("--mode-path", default="/")
    s.add_argument("--mode-file", default="")
    args = parser.parse_args()
    if args.command == "certs":
        make_certs(args.folder)
    else:
        serve(args)


if __name__ == "__main__":
    sys.exit(main())
