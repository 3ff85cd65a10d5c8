#!/usr/bin/env python3
"""The substitute back end under raw requests over a socket: request bodies it must refuse
(and close the connection after), its read time limit and body cap, HEAD answers without
body, and how `make backend` starts (its address first) or fails (a taken port, one line).

    test_backend_wire.py BACKEND_SCRIPT SOURCE_DIR
"""

import os
import re
import socket
import subprocess
import sys
import time
import unittest

SCRIPT = None
SOURCE_DIR = None
READ_TIMEOUT = 1.0
MAX_BODY = 1000


def start_backend(*extra):
    proc = subprocess.Popen(
        [sys.executable, SCRIPT, "--port", "0", "--read-timeout", str(READ_TIMEOUT),
         "--max-body", str(MAX_BODY)] + list(extra),
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline()
    m = re.search(r"http://127\.0\.0\.1:(\d+)", line)
    if not m:
        proc.kill()
        raise RuntimeError("the back end said %r" % line)
    return proc, int(m.group(1))


class Wire:
    """One connection; reads answers by their Content-Length."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.buf = b""

    def close(self):
        self.sock.close()

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode("latin-1"))

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            return False
        self.buf += chunk
        return True

    def answer(self, head_only=False):
        """(status, headers, body) of the next answer, or None when the connection ended."""
        while b"\r\n\r\n" not in self.buf:
            if not self._fill():
                return None
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1])
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        n = 0 if head_only else int(headers.get("content-length", "0"))
        while len(self.buf) < n:
            if not self._fill():
                break
        body, self.buf = self.buf[:n], self.buf[n:]
        return status, headers, body

    def more_within(self, seconds):
        """True when more bytes than those buffered arrive in time."""
        if self.buf:
            return True
        self.sock.settimeout(seconds)
        try:
            return self._fill()
        except socket.timeout:
            return False
        finally:
            self.sock.settimeout(10)

    def closed_within(self, seconds):
        """True when the peer closes the connection (after what is buffered) in time."""
        self.sock.settimeout(seconds)
        try:
            while self._fill():
                pass
            return True
        except socket.timeout:
            return False


class BackendWire(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.proc, cls.port = start_backend()

    @classmethod
    def tearDownClass(cls):
        cls.proc.terminate()
        cls.proc.wait(10)

    def wire(self):
        w = Wire(self.port)
        self.addCleanup(w.close)
        return w

    def row_exists(self, key):
        w = self.wire()
        w.send("GET /api/KeyValue/StartsWith?k=%s HTTP/1.1\r\nHost: t\r\n\r\n" % key)
        return w.answer()[0] == 200

    def test_bad_lengths_are_refused_and_end_the_connection(self):
        smuggled = ("GET /api/KeyValue?key=SMUGGLED_%d&value=1 HTTP/1.1\r\nHost: t\r\n"
                    "Content-Length: 0\r\n\r\n")
        cases = [
            ("negative", ["-5"], 400),
            ("not a number", ["abc"], 400),
            ("a sign", ["+5"], 400),
            ("an underscore", ["1_0"], 400),
            ("hexadecimal", ["0x10"], 400),
            ("an exponent", ["1e3"], 400),
            ("two lengths that differ", ["5", "6"], 400),
            ("huge", ["9" * 30], 413),
            ("too many digits to convert", ["9" * 5000], 413),
            ("over the body cap", [str(MAX_BODY + 1)], 413),
        ]
        for i, (what, lengths, status) in enumerate(cases):
            with self.subTest(what):
                w = self.wire()
                head = "".join("Content-Length: %s\r\n" % v for v in lengths)
                w.send("POST /api/KeyValue?key=K&value=V HTTP/1.1\r\nHost: t\r\n" + head +
                       "\r\nhello" + smuggled % i)
                got = w.answer()
                self.assertIsNotNone(got)
                self.assertEqual(got[0], status)
                self.assertEqual(got[1].get("connection"), "close")
                self.assertTrue(w.closed_within(5), "connection left open")
                self.assertEqual(w.buf, b"", "a second answer followed")
                self.assertFalse(self.row_exists("SMUGGLED_%d" % i))

    def test_an_encoded_body_is_refused_with_411(self):
        for te in ("chunked", "gzip, chunked", "identity"):
            with self.subTest(te):
                w = self.wire()
                w.send("POST /api/KeyValue?key=K&value=V HTTP/1.1\r\nHost: t\r\n"
                       "Transfer-Encoding: %s\r\nContent-Length: 5\r\n\r\n"
                       "5\r\nhello\r\n0\r\n\r\n" % te)
                got = w.answer()
                self.assertEqual(got[0], 411)
                self.assertTrue(w.closed_within(5))
                self.assertEqual(w.buf, b"")

    def test_good_requests_share_a_connection(self):
        w = self.wire()
        for i in range(3):
            body = '["k%d"]' % i
            w.send("POST /api/KeyValue?key=KEEP_%d&value=v HTTP/1.1\r\nHost: t\r\n"
                   "Content-Length: %d\r\n\r\n%s" % (i, len(body), body))
            self.assertEqual(w.answer()[0], 200)
        body = b"x" * MAX_BODY
        w.send(b"POST /api/KeyValue?key=KEEP_CAP&value=v HTTP/1.1\r\nHost: t\r\n"
               b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
        self.assertEqual(w.answer()[0], 200)
        self.assertTrue(self.row_exists("KEEP_2"))

    def test_a_silent_connection_is_closed_after_the_read_time_limit(self):
        for what, sent in [("nothing", ""), ("half a head", "GET /api/x HTTP/1.1\r\nHost"),
                           ("half a body",
                            "POST /api/KeyValue?key=K&value=V HTTP/1.1\r\nHost: t\r\n"
                            "Content-Length: 10\r\n\r\nabc")]:
            with self.subTest(what):
                w = self.wire()
                w.send(sent)
                t0 = time.monotonic()
                self.assertTrue(w.closed_within(READ_TIMEOUT + 9), "still open")
                self.assertGreaterEqual(time.monotonic() - t0, READ_TIMEOUT * 0.8)

    def test_head_gets_no_body(self):
        w = self.wire()
        knobs = '{"oversize_bytes":5000,"path":"oversize"}'
        w.send("POST /_backend/control HTTP/1.1\r\nHost: t\r\nContent-Length: %d\r\n\r\n%s"
               % (len(knobs), knobs))
        self.assertEqual(w.answer()[0], 200)
        self.addCleanup(self.reset)
        for target in ("/api/finder/getfiles?id=tt0111161", "/api/finder/getfiles?oversize=1",
                       "/_backend/blob?bytes=100", "/nowhere"):
            with self.subTest(target):
                w.send("HEAD %s HTTP/1.1\r\nHost: t\r\n\r\n" % target)
                status, headers, _ = w.answer(head_only=True)
                self.assertIn(status, (200, 404))
                self.assertGreater(int(headers["content-length"]), 0)
                self.assertFalse(w.more_within(0.3), "bytes after the head: %r" % w.buf[:40])
                # The next answer on the connection comes right after the head.
                w.send("GET /_backend/health HTTP/1.1\r\nHost: t\r\n\r\n")
                status, _, body = w.answer()
                self.assertEqual((status, body), (200, b"ok"))

    def reset(self):
        w = self.wire()
        w.send("POST /_backend/reset HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n")
        w.answer()


def plain_make_env():
    """The environment without what a calling make hands down (job server, flags)."""
    return {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}


class MakeBackend(unittest.TestCase):
    def test_the_first_line_names_the_port(self):
        proc = subprocess.Popen(["make", "-C", SOURCE_DIR, "--no-print-directory", "backend",
                                 "BACKEND_ARGS=--port 0"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                start_new_session=True, env=plain_make_env())
        try:
            line = proc.stdout.readline()
            self.assertRegex(line, r"^kinofiles backend listening on http://127\.0\.0\.1:\d+ ")
            port = int(re.search(r":(\d+) ", line).group(1))
            with socket.create_connection(("127.0.0.1", port), timeout=5):
                pass
        finally:
            os.killpg(proc.pid, 15)
            proc.communicate(timeout=10)

    def test_a_taken_port_is_one_line(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            direct = subprocess.run([sys.executable, SCRIPT, "--port", str(port)],
                                    capture_output=True, text=True, timeout=20)
            self.assertEqual(direct.returncode, 1)
            self.assertEqual(direct.stdout, "")
            self.assertEqual(direct.stderr,
                             "kinofiles backend: port %d on 127.0.0.1 is taken "
                             "(Address already in use)\n" % port)
            made = subprocess.run(["make", "-s", "-C", SOURCE_DIR, "--no-print-directory",
                                   "backend", "BACKEND_ARGS=--port %d" % port],
                                  capture_output=True, text=True, timeout=20,
                                  env=plain_make_env())
            self.assertNotEqual(made.returncode, 0)
            self.assertEqual(made.stderr.splitlines()[0], direct.stderr.rstrip("\n"))
            self.assertNotIn("Traceback", made.stderr)


if __name__ == "__main__":
    SCRIPT, SOURCE_DIR = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
