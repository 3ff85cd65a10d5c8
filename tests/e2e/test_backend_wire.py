#!/usr/bin/env python3
"""The substitute back end under raw requests over a socket: request heads and bodies it must
refuse (and close the connection after), its time limits and body cap, HEAD answers without
body, the blob written as it is made, gzip answers by Accept-Encoding, and how
`make backend` starts (its address first) or fails (a taken port, one line).

    test_backend_wire.py BACKEND_SCRIPT SOURCE_DIR
"""

import os
import gzip
import re
import socket
import subprocess
import sys
import threading
import time
import unittest

SCRIPT = None
SOURCE_DIR = None
READ_TIMEOUT = 1.0
REQUEST_TIMEOUT = 2.0
MAX_BODY = 1000


def start_backend(*extra):
    proc = subprocess.Popen(
        [sys.executable, SCRIPT, "--port", "0", "--read-timeout", str(READ_TIMEOUT),
         "--request-timeout", str(REQUEST_TIMEOUT), "--max-body", str(MAX_BODY)] + list(extra),
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline()
    m = re.search(r"http://127\.0\.0\.1:(\d+)", line)
    if not m:
        proc.kill()
        raise RuntimeError("the back end said %r" % line)
    return proc, int(m.group(1))


def stop_backend(proc):
    proc.terminate()
    proc.wait(10)
    proc.stdout.close()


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
        stop_backend(cls.proc)

    def wire(self):
        w = Wire(self.port)
        self.addCleanup(w.close)
        return w

    def row_exists(self, key):
        w = self.wire()
        w.send("GET /api/KeyValue/StartsWith?k=%s HTTP/1.1\r\nHost: t\r\n\r\n" % key)
        return w.answer()[0] == 200

    def test_heads_that_readers_could_frame_differently_are_refused(self):
        # The body of each request is itself a request that stores a row: a reader that takes
        # the wrong length for the first request would store it.
        smuggled = ("POST /api/KeyValue?key=SMUGGLED_%d&value=1 HTTP/1.1\r\nHost: t\r\n"
                    "Content-Length: 0\r\n\r\n")
        line, host = "POST /api/KeyValue?key=K&value=V HTTP/1.1\r\n", "Host: t\r\n"
        cases = [
            # what, request line and head ({n}: the length of the body), status
            ("a blank before the colon", host + "Content-Length : {n}\r\n", 400),
            ("a tab before the colon", host + "Content-Length\t: {n}\r\n", 400),
            ("a folded line after Host", host + " Content-Length: {n}\r\n", 400),
            ("a folded line with a tab", "X-Note: a\r\n\tContent-Length: {n}\r\n" + host, 400),
            ("white space before the first header", " Content-Length: {n}\r\n" + host, 400),
            ("a line without a colon", host + "Content-Length {n}\r\n", 400),
            ("a name that is not a token", host + "Content@Length: {n}\r\n", 400),
            ("a bare CR in a value", host + "X-A: a\rContent-Length: {n}\r\n", 400),
            ("a NUL in a value", host + "X-A: a\x00b\r\nContent-Length: {n}\r\n", 400),
            ("no Host in HTTP/1.1", "Content-Length: {n}\r\n", 400),
            ("two Hosts", host + "Host: u\r\nContent-Length: {n}\r\n", 400),
            ("two equal lengths", host + "Content-Length: {n}\r\nContent-Length: {n}\r\n", 400),
            ("two lengths that differ", host + "Content-Length: 5\r\nContent-Length: 6\r\n", 400),
            ("a list of lengths", host + "Content-Length: {n}, {n}\r\n", 400),
            ("negative", host + "Content-Length: -5\r\n", 400),
            ("not a number", host + "Content-Length: abc\r\n", 400),
            ("a sign", host + "Content-Length: +5\r\n", 400),
            ("an underscore", host + "Content-Length: 1_0\r\n", 400),
            ("hexadecimal", host + "Content-Length: 0x10\r\n", 400),
            ("an exponent", host + "Content-Length: 1e3\r\n", 400),
            ("huge", host + "Content-Length: %s\r\n" % ("9" * 30), 413),
            ("too many digits to convert", host + "Content-Length: %s\r\n" % ("9" * 5000), 413),
            ("over the body cap", host + "Content-Length: %d\r\n" % (MAX_BODY + 1), 413),
            ("chunked", host + "Transfer-Encoding: chunked\r\n", 411),
            ("chunked last", host + "Transfer-Encoding: gzip, chunked\r\n", 411),
            ("chunked and a length", host + "Transfer-Encoding: chunked\r\n"
             "Content-Length: {n}\r\n", 400),
            ("identity", host + "Transfer-Encoding: identity\r\n", 400),
            ("chunked not last", host + "Transfer-Encoding: chunked, gzip\r\n", 400),
            ("a coding in HTTP/1.0", "POST /api/KeyValue?key=K&value=V HTTP/1.0\r\n" + host +
             "Transfer-Encoding: chunked\r\n", 400),
            ("two blanks in the request line", "POST  /api/KeyValue?key=K&value=V HTTP/1.1\r\n" +
             host + "Content-Length: {n}\r\n", 400),
            ("HTTP/2.0", "POST /api/KeyValue?key=K&value=V HTTP/2.0\r\n" + host, 505),
        ]
        for i, (what, head, status) in enumerate(cases):
            with self.subTest(what):
                body = smuggled % i
                if not head.startswith("POST "):
                    head = line + head
                w = self.wire()
                w.send(head.replace("{n}", str(len(body))) + "\r\n" + body)
                got = w.answer()
                self.assertIsNotNone(got, "no answer")
                self.assertEqual(got[0], status)
                self.assertEqual(got[1].get("connection"), "close")
                self.assertNotIn("content-encoding", got[1])
                self.assertTrue(w.closed_within(5), "connection left open")
                self.assertEqual(w.buf, b"", "a second answer followed")
                self.assertFalse(self.row_exists("SMUGGLED_%d" % i), "the body was a request")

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

    def test_a_request_that_trickles_in_is_cut_off_at_its_deadline(self):
        head = "POST /api/KeyValue?key=TRICKLE&value=V HTTP/1.1\r\nHost: t\r\n"
        for what, first, rest in [
                ("the head", "", head + "X-Pad: " + "a" * 200),
                ("the body", head + "Content-Length: 200\r\n\r\n", "b" * 200)]:
            with self.subTest(what):
                w = self.wire()
                t0 = time.monotonic()
                w.send(first + rest[0])
                stop = threading.Event()

                def trickle():  # a byte every quarter of the read time limit
                    for c in rest[1:]:
                        if stop.wait(READ_TIMEOUT / 4):
                            return
                        try:
                            w.send(c)
                        except OSError:
                            return
                sender = threading.Thread(target=trickle)
                sender.start()
                try:
                    got = w.answer()
                    took = time.monotonic() - t0
                finally:
                    stop.set()
                    sender.join()
                self.assertIsNotNone(got, "closed without an answer")
                self.assertEqual(got[0], 408)
                self.assertGreaterEqual(took, REQUEST_TIMEOUT * 0.9)
                self.assertLess(took, REQUEST_TIMEOUT + READ_TIMEOUT)
                self.assertTrue(w.closed_within(5), "connection left open")

    def test_each_request_on_a_connection_has_its_own_deadline(self):
        w = self.wire()
        t0 = time.monotonic()
        for i in range(4):
            if i:
                time.sleep(REQUEST_TIMEOUT / 3)
            w.send("GET /_backend/health HTTP/1.1\r\nHost: t\r\n\r\n")
            self.assertEqual(w.answer()[0], 200, "request %d" % i)
        self.assertGreater(time.monotonic() - t0, REQUEST_TIMEOUT)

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

    def get(self, target, *headers, method="GET"):
        w = self.wire()
        w.send("%s %s HTTP/1.1\r\nHost: t\r\n%s\r\n"
               % (method, target, "".join(h + "\r\n" for h in headers)))
        return w.answer(head_only=method == "HEAD")

    def test_answers_are_gzip_when_the_request_accepts_it(self):
        target = "/api/finder/getfiles?id=tt0944947"
        status, plain_headers, plain = self.get(target)
        self.assertEqual(status, 200)
        self.assertNotIn("content-encoding", plain_headers)
        self.assertEqual(plain_headers.get("vary"), "Accept-Encoding")
        cases = [
            # Accept-Encoding (None: no such header), the coding of the answer
            (None, None), ("", None), ("gzip", "gzip"), ("x-gzip", "gzip"),
            ("GZIP ; Q=1.0", "gzip"), ("deflate, gzip;q=0.2", "gzip"), ("*", "gzip"),
            ("gzip, identity;q=0", "gzip"), ("gzip;q=0", None), ("gzip;q=0.000", None),
            ("deflate, br", None), ("gzip;q=0.5, identity", None),
            ("*;q=0.5, gzip;q=0.2", None), ("*;q=0, identity", None),
            ("gzip;q=0, *", None), ("gzip;q=2", None), ("gzip;q=abc", None),
            ("identity;q=0", 406), ("*;q=0", 406), ("gzip;q=0, identity;q=0", 406),
        ]
        for accept, coding in cases:
            with self.subTest(accept):
                extra = () if accept is None else ("Accept-Encoding: " + accept,)
                status, headers, body = self.get(target, *extra)
                self.assertEqual(headers.get("vary"), "Accept-Encoding")
                if coding == 406:
                    self.assertEqual(status, 406)
                    self.assertNotIn("content-encoding", headers)
                    continue
                self.assertEqual(status, 200)
                self.assertEqual(headers.get("content-encoding"), coding)
                self.assertEqual(gzip.decompress(body) if coding else body, plain)
                if coding:
                    self.assertLess(len(body), len(plain) * 3 // 4)
                    # HEAD: the head the GET would have, no body
                    _, head, _ = self.get(target, *extra, method="HEAD")
                    self.assertEqual((head.get("content-encoding"), head.get("content-length")),
                                     ("gzip", str(len(body))))
        for what, target, extra in [
                ("a refused head", "/_backend/health", "Host: u"),
                ("the blob", "/_backend/blob?bytes=5000", "X-A: b")]:
            with self.subTest(what):
                _, headers, _ = self.get(target, "Accept-Encoding: gzip", extra)
                self.assertNotIn("content-encoding", headers)
                self.assertNotIn("vary", headers)

    def test_the_blob_is_written_as_it_is_made(self):
        proc, port = start_backend()
        self.addCleanup(stop_backend, proc)
        pattern = bytes((i * 31 + 7) % 256 for i in range(256))
        n = (2 << 20) + 77  # past two of the pieces it is written in
        w = Wire(port)
        self.addCleanup(w.close)
        w.send("GET /_backend/blob?bytes=%d HTTP/1.1\r\nHost: t\r\n\r\n" % n)
        status, _, body = w.answer()
        self.assertEqual(status, 200)
        self.assertEqual(body, (pattern * (n // 256 + 1))[:n])
        big = 256 << 20
        before = peak_rss_kib(proc.pid)
        w.send("HEAD /_backend/blob?bytes=%d HTTP/1.1\r\nHost: t\r\n\r\n" % big)
        status, headers, _ = w.answer(head_only=True)
        self.assertEqual((status, headers["content-length"]), (200, str(big)))
        self.assertFalse(w.more_within(0.3), "bytes after the head")
        self.assertLess(peak_rss_kib(proc.pid) - before, 32 << 10, "HEAD built the blob")
        w.send("GET /_backend/blob?bytes=%d HTTP/1.1\r\nHost: t\r\n\r\n" % big)
        got = 0
        while b"\r\n\r\n" not in w.buf:
            w._fill()
        got -= w.buf.index(b"\r\n\r\n") + 4
        while got + len(w.buf) < big:
            got += len(w.buf)
            w.buf = b""
            self.assertTrue(w._fill(), "the blob ended after %d bytes" % got)
        self.assertLess(peak_rss_kib(proc.pid) - before, 32 << 10, "GET built the blob")

    def reset(self):
        w = self.wire()
        w.send("POST /_backend/reset HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n")
        w.answer()


def peak_rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmHWM:\s+(\d+) kB", f.read()).group(1))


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
