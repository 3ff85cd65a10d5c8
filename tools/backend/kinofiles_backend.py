#!/usr/bin/env python3
"""A stand-in for the kinofiles media back end, for tests and demos.

Serves the endpoints the library uses from a corpus directory (the bundled corpus/ by
default) over HTTP/1.1 on 127.0.0.1 only:

  GET  /api/finder/getfiles?id=ID[&s=S&e=E]   files of a title, narrowed by season/episode
  POST /api/finder/getfiles                   files by key; the body is a JSON array of keys
  GET  /api/KeyValue/StartsWith?k=PREFIX      key-value rows whose key begins with PREFIX
  GET  /api/APIFunction?name=GetAuth          the authorisation record (base64 text)
  POST /api/AAA/GetPlaybackSessions           sessions by id; the body lists the ids
  POST /api/KeyValue?key=K&value=V            stores a row (creates or replaces it)
  POST /api/AAA/UpdatePlaybackSession?key=ID  overwrites a session; the body is base64 text
  POST /api/AAA/DownloadMagnet                queues a download; the body is a JSON object

Writes are kept in memory for the life of the process; the corpus files are only read.
The first line on standard output names the address ("... listening on http://127.0.0.1:PORT");
every request is logged as one line on standard error. A port that is taken is one line on
standard error and exit status 1.

Requests are read with care, so that no two parsers can disagree on where a request ends:
a request line of the form METHOD SP TARGET SP HTTP/1.x; header lines of a token name, a
colon right after it (no blank before the colon) and a value without control characters; no
folded (continued) header line and no bare CR; exactly one Host in an HTTP/1.1 request. A body
needs one plain decimal Content-Length and at most --max-body bytes of it (413); a chunked body
is refused with 411, any other transfer coding, and Transfer-Encoding beside Content-Length,
with 400. Each refusal is an answer with "Connection: close" after which the connection
closes, so that nothing left unread can pass for a next request. Between requests a connection
waits at most --read-timeout seconds for a byte; once a request has begun, its head and body
must have arrived within --request-timeout seconds however slowly they come (408 and a closed
connection otherwise). HEAD answers carry no body.

Answers are compressed with gzip (--gzip-level, 6 by default) when the request's
Accept-Encoding accepts gzip with a weight above 0 and not below that of identity ("x-gzip"
counts as gzip, "*" as any coding not named); otherwise they go uncompressed, and a request that
refuses both gets 406. Such answers carry "Vary: Accept-Encoding". The refusals above and the
byte-exact test answers (/_backend/blob, "oversize_bytes") are never compressed.

Controls for tests, under /_backend/ (not part of the real back end):

  GET  /_backend/health      "ok"
  GET  /_backend/magnets     the queued downloads, as a JSON array
  POST /_backend/reset       reloads the corpus, empties the queue, clears the settings
  POST /_backend/control     settings for /api/ requests, a JSON object (an empty object clears):
         "latency_ms": N        wait N milliseconds before answering
         "status": N            answer with status N and a small problem body
         "oversize_bytes": N    answer 200 with a body of N bytes (a padded empty JSON array)
         "drop_after_bytes": N  announce the whole answer, send N bytes of it, close the connection
         "path": TEXT           apply them only to requests whose path and query contain TEXT
  GET  /_backend/blob?bytes=N  N bytes (0 .. 256 MiB) of a fixed pattern (byte i is
                               (i * 31 + 7) % 256), written as it is made; Range headers
                               are ignored
"""

import argparse
import base64
import binascii
import copy
import datetime
import errno
import gzip
import http.client
import io
import json
import os
import re
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_CORPUS = os.path.normpath(os.path.join(HERE, "..", "..", "corpus"))
MAX_PARTS = 10
CHUNK = 1 << 20
DEFAULT_MAX_BODY = 4 << 20
DEFAULT_READ_TIMEOUT = 10.0
DEFAULT_REQUEST_TIMEOUT = 30.0
DEFAULT_GZIP_LEVEL = 6
MAX_BLOB = 256 << 20
MAX_LINE = 65536  # bytes of the request line and of each header line
MAX_FIELDS = 100  # header lines of a request
DECIMAL = re.compile(r"[0-9]+")
TOKEN = re.compile(rb"[!#$%&'*+\-.^_`|~0-9A-Za-z]+")
REQUEST_LINE = re.compile(rb"(" + TOKEN.pattern + rb") ([^\x00-\x20\x7f]+) HTTP/([0-9])\.([0-9])")
CONTROL = re.compile(rb"[\x00-\x08\x0a-\x1f\x7f]")  # in a header value; HTAB is allowed
QVALUE = re.compile(r"0(\.[0-9]{0,3})?|1(\.0{0,3})?")
PATTERN = bytes((i * 31 + 7) % 256 for i in range(256)) * (CHUNK // 256)


def now_text():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def problem(status, title):
    return {"type": "about:blank", "title": title, "status": status}


def key_parts(key):
    """The key cut at its underscores, as p0..p9 (later parts are not given)."""
    return {"p%d" % i: part for i, part in enumerate(key.split("_")[:MAX_PARTS])}


def prefix_matches(key, prefix):
    """StartsWith over whole key parts: ORB_ONEDRIVES lists ORB_ONEDRIVES_01 but not the
    ORB_ONEDRIVESITEMS_... rows, which belong to another family."""
    if not key.startswith(prefix):
        return False
    return prefix.endswith("_") or len(key) == len(prefix) or key[len(prefix)] == "_"


class Store:
    """What the back end holds: files, key-value rows, playback sessions, the GetAuth
    record and the download queue. Every access goes through one lock."""

    def __init__(self, corpus):
        self.corpus = corpus
        self.lock = threading.Lock()
        self.load()

    def load(self):
        files, by_key, rows, sessions = [], {}, {}, {}
        not_found, getauth = problem(404, "Not Found"), None
        for name in sorted(os.listdir(self.corpus)):
            path = os.path.join(self.corpus, name)
            if name == "storages.getauth.b64.txt":
                with open(path, "r", encoding="ascii") as f:
                    getauth = f.read()
                continue
            if not name.endswith(".json"):
                continue
            with open(path, "r", encoding="utf-8") as f:
                doc = json.load(f)
            if name.startswith("getfiles."):
                if isinstance(doc, dict):
                    not_found = doc
                    continue
                for obj in doc:
                    if not isinstance(obj, dict):
                        continue
                    key = obj.get("key") or obj.get("Key")
                    if key not in by_key:
                        by_key[key] = obj
                        files.append(obj)
            elif isinstance(doc, list) and doc and all(isinstance(r, dict) for r in doc):
                if all("key" in r for r in doc):
                    for r in doc:
                        rows[r["key"]] = r.get("value")
                elif all("id" in r for r in doc):
                    for r in doc:
                        sessions[r["id"]] = dict(r)
        with self.lock:
            self.files, self.by_key, self.rows = files, by_key, rows
            self.sessions, self.not_found, self.getauth = sessions, not_found, getauth
            self.magnets = []

    # ---- reads -------------------------------------------------------------------------

    def files_of(self, imdb, season, episode):
        want = imdb.lower()
        with self.lock:
            found = [f for f in self.files
                     if str(f.get("imDbID") or f.get("imdbID") or "").lower() == want]
        if not found:
            return None
        if season is not None:
            found = [f for f in found if f.get("season") == season]
        if episode is not None:
            found = [f for f in found if f.get("episode") == episode]
        return found

    def files_by_keys(self, keys):
        with self.lock:
            return [self.by_key[k] for k in keys if k in self.by_key]

    def rows_with_prefix(self, prefix):
        with self.lock:
            items = [(k, v) for k, v in self.rows.items() if prefix_matches(k, prefix)]
        out = []
        for k, v in items:
            row = {"key": k, "value": v}
            row.update(key_parts(k))
            out.append(row)
        return out

    def sessions_by_id(self, ids):
        with self.lock:
            return [copy.deepcopy(self.sessions[i]) for i in ids if i in self.sessions]

    # ---- writes ------------------------------------------------------------------------

    def put_row(self, key, value):
        with self.lock:
            self.rows[key] = value

    def update_session(self, sid, value, position, duration):
        with self.lock:
            s = self.sessions.get(sid)
            if s is None:
                s = self.sessions[sid] = {"id": sid, "created": now_text()}
            s["value"] = value
            s["updated"] = now_text()
            if position is not None:
                s["position"], s["duration"] = position, duration
            return copy.deepcopy(s)

    def queue_magnet(self, request):
        with self.lock:
            entry = {"id": len(self.magnets) + 1, "queued": now_text()}
            entry.update(request)
            self.magnets.append(entry)
            return entry

    def queued(self):
        with self.lock:
            return copy.deepcopy(self.magnets)


class Settings:
    """Test settings for /api/ requests (see the module text)."""

    KNOBS = ("latency_ms", "status", "oversize_bytes", "drop_after_bytes")

    def __init__(self):
        self.lock = threading.Lock()
        self.values = {}

    def replace(self, values):
        clean = {}
        for name in self.KNOBS:
            v = values.get(name)
            if v is not None:
                if not isinstance(v, int) or isinstance(v, bool) or v < 0:
                    raise ValueError("%s must be a non-negative integer" % name)
                if v:
                    clean[name] = v
        path = values.get("path")
        if path is not None and not isinstance(path, str):
            raise ValueError("path must be a text")
        if path:
            clean["path"] = path
        with self.lock:
            self.values = clean
        return clean

    def for_target(self, target):
        with self.lock:
            v = dict(self.values)
        if v.get("path") and v["path"] not in target:
            return {}
        return v


def split_ids(text):
    """The ids of a GetPlaybackSessions body: a JSON array of texts, or ids separated by
    commas, semicolons or white space."""
    text = text.strip()
    if text.startswith("["):
        try:
            ids = json.loads(text)
        except ValueError:
            return None
        if not isinstance(ids, list) or not all(isinstance(i, str) for i in ids):
            return None
        return ids
    return [i for i in re.split(r"[\s,;]+", text) if i]


def content_coding(values):
    """"gzip" or "identity" for an answer to a request with these Accept-Encoding values (an
    empty list when it has none), or None when it accepts neither. gzip when its weight is
    above 0 and not below one given to identity; without the header, or with an empty one,
    answers go uncompressed: clients that do not ask are not sent gzip."""
    weights = {}
    for item in ",".join(values).split(","):
        coding, *params = [part.strip(" \t") for part in item.split(";")]
        if not coding:
            continue
        weight = 1.0
        for param in params:
            name, _, value = param.partition("=")
            if name.strip(" \t").lower() == "q":
                value = value.strip(" \t")
                weight = float(value) if QVALUE.fullmatch(value) else None
        if weight is not None:  # an element with a malformed weight counts as not sent
            weights.setdefault(coding.lower(), weight)
    any_other = weights.get("*")
    gz = weights.get("gzip", weights.get("x-gzip", any_other or 0.0))
    plain = weights.get("identity", any_other)  # None: not named, acceptable
    if gz > 0 and (plain is None or gz >= plain):
        return "gzip"
    return "identity" if plain is None or plain > 0 else None


def pattern_chunks(n):
    """The first n bytes of the blob pattern, at most CHUNK bytes at a time."""
    while n > 0:
        k = min(n, CHUNK)
        yield PATTERN[:k] if k < CHUNK else PATTERN
        n -= k


def padded_array_chunks(n):
    """n bytes of an empty JSON array padded with blanks ("[ ... ]"; one blank if n is 1)."""
    if n == 1:
        yield b" "
        return
    if n >= 2:
        yield b"["
    blanks = b" " * CHUNK
    left = n - 2
    while left > 0:
        k = min(left, CHUNK)
        yield blanks[:k]
        left -= k
    if n >= 2:
        yield b"]"


class RequestTimedOut(Exception):
    """A request that had begun did not arrive whole in time."""


class DeadlineReader(io.RawIOBase):
    """The reading side of a connection. Between requests (no deadline set) a read waits at
    most `idle` seconds for a byte; while a request is read, every read also ends at the
    request's deadline, so that its head and body get that much time in all however slowly
    they come."""

    def __init__(self, sock, idle):
        super().__init__()
        self.sock, self.idle, self.deadline = sock, idle, None

    def readable(self):
        return True

    def readinto(self, buf):
        wait = self.idle
        if self.deadline is not None:
            left = self.deadline - time.monotonic()
            if left <= 0:
                raise RequestTimedOut("the request did not arrive whole in time")
            wait = min(wait, left)
        self.sock.settimeout(wait)
        try:
            return self.sock.recv_into(buf)
        except TimeoutError:
            if self.deadline is None:
                raise  # silence between requests: the connection just ends
            raise RequestTimedOut("no byte for %g s in the middle of a request" % self.idle)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "kinofiles-backend/1"
    # Headers and body go out in separate writes; without this a kept-alive connection waits
    # for the peer's delayed acknowledgement before every body.
    disable_nagle_algorithm = True

    # ---- plumbing ----------------------------------------------------------------------

    def setup(self):
        super().setup()
        self.reader = DeadlineReader(self.connection, self.server.read_timeout)
        self.rfile = io.BufferedReader(self.reader)
        self.connection.settimeout(self.server.read_timeout)  # for the writes

    def handle_one_request(self):
        self.reader.deadline = None
        try:
            first = self.rfile.peek(1)  # waits at most --read-timeout for a next request
        except (TimeoutError, ConnectionError):
            first = b""
        if not first:
            self.close_connection = True
            return
        self.started = time.monotonic()
        self.reader.deadline = self.started + self.server.request_timeout
        self.answered = False
        self.knobs, self.coding, self.body_length = {}, None, 0
        self.command, self.path, self.request_version = "", "", "HTTP/1.1"
        try:
            super().handle_one_request()
        except RequestTimedOut as e:
            self.close_connection = True
            if not self.answered:
                self.refuse(408, str(e))
        except ConnectionError:
            self.close_connection = True

    def body_read(self):
        """The request is in: what comes next on the connection waits for the next one."""
        self.reader.deadline = None
        self.connection.settimeout(self.server.read_timeout)

    def log_request(self, code="-", size="-"):
        pass  # one line per request is written by finish_log

    def log_message(self, fmt, *args):
        sys.stderr.write("%s:%d %s\n" % (self.client_address[0], self.client_address[1],
                                          fmt % args))
        sys.stderr.flush()

    def finish_log(self, status, sent):
        ms = (time.monotonic() - self.started) * 1000.0
        sys.stderr.write('%s:%d "%s %s" %d %d%s %.1fms\n' % (
            self.client_address[0], self.client_address[1], self.command, self.path, status,
            sent, " gzip" if self.coding == "gzip" else "", ms))
        sys.stderr.flush()

    def answer(self, status, body=b"", ctype="application/json; charset=utf-8", headers=()):
        """Sends a whole answer, compressed as negotiated (self.coding; None: as it is and
        without Vary, for answers that come before or instead of negotiation)."""
        self.answered = True
        self.body_read()
        if isinstance(body, (dict, list)):
            body = json.dumps(body, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
        elif isinstance(body, str):
            body = body.encode("utf-8")
        drop = self.knobs.get("drop_after_bytes")
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if body or status not in (204, 304):
            self.send_header("Content-Type", ctype)
        if self.coding is not None:
            self.send_header("Vary", "Accept-Encoding")
            if self.coding == "gzip" and body:
                body = gzip.compress(body, self.server.gzip_level, mtime=0)
                self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            if drop is not None and drop < len(body):
                self.wfile.write(body[:drop])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                self.finish_log(status, drop)
                return
            self.wfile.write(body)
        self.finish_log(status, len(body) if self.command != "HEAD" else 0)

    def stream(self, ctype, n, chunks):
        """200 with the n bytes that chunks yields, written as they come (HEAD: the head
        only). Such answers are byte-exact test material and never compressed."""
        self.answered = True
        self.body_read()
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(n))
        self.end_headers()
        sent = 0
        if self.command != "HEAD":
            try:
                for chunk in chunks:
                    self.wfile.write(chunk)
                    sent += len(chunk)
            except (BrokenPipeError, ConnectionResetError):
                self.close_connection = True  # the client stopped reading: that is the point
        self.finish_log(200, sent)

    def refuse(self, status, title):
        """Answers status uncompressed and closes the connection: what the request sent
        after its head is never read, so it can never be taken for the next request."""
        self.close_connection = True
        self.coding = None
        return self.answer(status, problem(status, title), headers=[("Connection", "close")])

    # ---- reading a request -------------------------------------------------------------

    def parse_request(self):
        """Reads the request line and the header lines (self.raw_requestline holds the first
        line) by the rules in the module text. Sets command, path, request_version, headers
        and body_length; on a fault it has answered and returns False."""
        self.close_connection = True
        line = self.raw_requestline
        for _ in range(4):  # empty lines before a request line are skipped, a few of them
            if line not in (b"\r\n", b"\n"):
                break
            line = self.rfile.readline(MAX_LINE + 1)
        if not line.endswith(b"\n"):
            return False  # the peer ended the connection in the middle of the line
        line = line[:-2] if line.endswith(b"\r\n") else line[:-1]
        self.requestline = line.decode("latin-1")
        m = REQUEST_LINE.fullmatch(line)
        if not m:
            return self.refuse(400, "malformed request line")
        self.command, self.path = m.group(1).decode("ascii"), m.group(2).decode("latin-1")
        major, minor = int(m.group(3)), int(m.group(4))
        self.request_version = "HTTP/%d.%d" % (major, minor)
        if major != 1:
            self.request_version = "HTTP/1.1"
            return self.refuse(505, "only HTTP/1.0 and HTTP/1.1")

        fields = self.read_fields()
        if fields is None:
            return False  # the peer ended the connection in the middle of the head
        if isinstance(fields, tuple):
            return self.refuse(*fields)
        self.headers = http.client.HTTPMessage()
        for name, value in fields:
            self.headers[name] = value

        fault = self.framing(minor)
        if fault:
            return self.refuse(*fault)
        tokens = {t.strip(" \t").lower()
                  for v in self.headers.get_all("Connection") or [] for t in v.split(",")}
        self.close_connection = "close" in tokens or (minor == 0 and "keep-alive" not in tokens)
        return True

    def read_fields(self):
        """The header lines as (name, value) pairs, (status, title) of a refusal, or None
        when the connection ends first."""
        fields = []
        while True:
            raw = self.rfile.readline(MAX_LINE + 1)
            if len(raw) > MAX_LINE:
                return 431, "a header line is longer than %d bytes" % MAX_LINE
            if not raw.endswith(b"\n"):
                return None
            line = raw[:-2] if raw.endswith(b"\r\n") else raw[:-1]
            if not line:
                return fields
            if len(fields) == MAX_FIELDS:
                return 431, "more than %d header lines" % MAX_FIELDS
            if b"\r" in line:
                return 400, "a CR inside a header line"
            if line[:1] in (b" ", b"\t"):
                # A continued (obs-folded) line, or white space before the first header:
                # readers differ on what it belongs to.
                return 400, "a header line that begins with white space"
            name, colon, value = line.partition(b":")
            if not colon:
                return 400, "a header line without a colon"
            if not TOKEN.fullmatch(name):
                if TOKEN.fullmatch(name.rstrip(b" \t")):
                    return 400, "white space between a header name and its colon"
                return 400, "a header name that is not a token"
            value = value.strip(b" \t")
            if CONTROL.search(value):
                return 400, "a control character in a header value"
            fields.append((name.decode("ascii"), value.decode("latin-1")))

    def framing(self, minor):
        """Where the request ends: sets body_length, or gives (status, title) of a refusal.
        Transfer-Encoding: 411 for a chunked body (a length is wanted), 400 beside a
        Content-Length, after any other last coding and in HTTP/1.0, where none is defined;
        Content-Length: exactly one line holding one decimal number, at most --max-body."""
        hosts = self.headers.get_all("Host") or []
        if minor >= 1 and len(hosts) != 1:
            return 400, "an HTTP/1.1 request needs exactly one Host"
        codings = self.headers.get_all("Transfer-Encoding")
        lengths = self.headers.get_all("Content-Length") or []
        if codings:
            last = ",".join(codings).split(",")[-1].strip(" \t").lower()
            if lengths:
                return 400, "Content-Length together with Transfer-Encoding"
            if minor == 0 or last != "chunked":
                return 400, "the body's length cannot be known"
            return 411, "send the body with a Content-Length"
        if not lengths:
            return None
        if len(lengths) > 1:
            return 400, "one Content-Length"
        text = lengths[0]
        if not DECIMAL.fullmatch(text):
            return 400, "Content-Length must be a decimal number"
        if len(text) > 20 or int(text) > self.server.max_body:
            return 413, "the body may have at most %d bytes" % self.server.max_body
        self.body_length = int(text)
        return None

    def read_body(self):
        """The request body (b"" without one), or None when the peer closed the connection
        in the middle of it."""
        n = self.body_length
        if n and self.request_version == "HTTP/1.1" and \
                (self.headers.get("Expect") or "").lower() == "100-continue":
            self.send_response_only(100)
            self.end_headers()
        body = self.rfile.read(n) if n else b""
        if len(body) != n:
            self.close_connection = True
            return None
        self.body_read()
        return body

    def handle_any(self):
        split = urlsplit(self.path)
        path, query = split.path, parse_qs(split.query, keep_blank_values=True)
        body = self.read_body()
        if body is None:
            return  # the peer closed the connection in the middle of the body
        coding = content_coding(self.headers.get_all("Accept-Encoding") or [])
        if coding is None:
            self.coding = "identity"
            return self.answer(406, problem(406, "the answer is sent as gzip or identity"))
        self.coding = coding
        if path.startswith("/_backend/"):
            return self.tool(path, query, body)
        if not path.lower().startswith("/api/"):
            return self.answer(404, self.server.store.not_found)
        self.knobs = self.server.settings.for_target(self.path)
        if self.knobs.get("latency_ms"):
            time.sleep(self.knobs["latency_ms"] / 1000.0)
        if self.knobs.get("status"):
            code = self.knobs["status"]
            return self.answer(code, problem(code, "status set by the backend's control"))
        if self.knobs.get("oversize_bytes"):
            n = self.knobs["oversize_bytes"]
            return self.stream("application/json", n, padded_array_chunks(n))
        return self.api(path.lower(), query, body)

    do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = do_PATCH = handle_any

    # ---- the back end's endpoints ------------------------------------------------------

    def api(self, path, query, body):
        store = self.server.store
        method = "GET" if self.command == "HEAD" else self.command
        q = lambda name: (query.get(name) or [None])[0]
        routes = {
            "/api/finder/getfiles": ("GET", "POST"),
            "/api/keyvalue/startswith": ("GET",),
            "/api/apifunction": ("GET",),
            "/api/aaa/getplaybacksessions": ("POST",),
            "/api/keyvalue": ("POST",),
            "/api/aaa/updateplaybacksession": ("POST",),
            "/api/aaa/downloadmagnet": ("POST",),
        }
        allowed = routes.get(path.rstrip("/"))
        if allowed is None:
            return self.answer(404, store.not_found)
        path = path.rstrip("/")
        if method not in allowed:
            return self.answer(405, problem(405, "Method Not Allowed"),
                               headers=[("Allow", ", ".join(allowed))])

        if path == "/api/finder/getfiles" and method == "GET":
            imdb = q("id")
            if not imdb:
                return self.answer(400, problem(400, "id required"))
            try:
                season = int(q("s")) if q("s") else None
                episode = int(q("e")) if q("e") else None
            except ValueError:
                return self.answer(400, problem(400, "s and e must be numbers"))
            found = store.files_of(imdb, season, episode)
            if found is None:
                return self.answer(404, store.not_found)
            return self.answer(200, found)

        if path == "/api/finder/getfiles":
            keys = self.json_body(body)
            if not isinstance(keys, list) or not all(isinstance(k, str) for k in keys):
                return self.answer(400, problem(400, "the body must be a JSON array of keys"))
            found = store.files_by_keys(keys)
            if not found:
                return self.answer(404, store.not_found)
            return self.answer(200, found)

        if path == "/api/keyvalue/startswith":
            prefix = q("k")
            if not prefix:
                return self.answer(400, problem(400, "k required"))
            rows = store.rows_with_prefix(prefix)
            if not rows:
                return self.answer(404, store.not_found)
            return self.answer(200, rows)

        if path == "/api/apifunction":
            if q("name") != "GetAuth":
                return self.answer(404, store.not_found)
            if store.getauth is None:
                return self.answer(500, problem(500, "no GetAuth record in the corpus"))
            return self.answer(200, store.getauth, ctype="text/plain; charset=ascii")

        if path == "/api/aaa/getplaybacksessions":
            ids = split_ids(body.decode("utf-8", "replace"))
            if ids is None:
                return self.answer(400, problem(400, "unreadable ids"))
            return self.answer(200, store.sessions_by_id(ids))

        if path == "/api/keyvalue":
            key, value = q("key"), q("value")
            if not key or value is None:
                return self.answer(400, problem(400, "key and value required"))
            store.put_row(key, value)
            return self.answer(200, {"key": key, "value": value})

        if path == "/api/aaa/updateplaybacksession":
            sid = q("key")
            if not sid:
                return self.answer(400, problem(400, "key required"))
            try:
                value = base64.b64decode(b"".join(body.split()), validate=True).decode("utf-8")
            except (binascii.Error, ValueError):
                return self.answer(400, problem(400, "the body must be base64 of UTF-8 text"))
            position, duration = q("position"), q("duration")
            if not position or not duration:
                position = duration = None
            return self.answer(200, store.update_session(sid, value, position, duration))

        # /api/aaa/downloadmagnet
        req = self.json_body(body)
        if not isinstance(req, dict) or not all(isinstance(v, str) for v in req.values()):
            return self.answer(400, problem(400, "the body must be a JSON object of texts"))
        if not req.get("userId") or not (req.get("magnet") or req.get("tkey")):
            return self.answer(400, problem(400, "userId and (magnet or tkey) required"))
        entry = store.queue_magnet(req)
        return self.answer(200, {"queued": True, "id": entry["id"]})

    @staticmethod
    def json_body(body):
        try:
            return json.loads(body.decode("utf-8"))
        except ValueError:
            return None

    # ---- controls for tests ------------------------------------------------------------

    def tool(self, path, query, body):
        store, settings = self.server.store, self.server.settings
        if path == "/_backend/health":
            return self.answer(200, "ok", ctype="text/plain")
        if path == "/_backend/magnets":
            return self.answer(200, store.queued())
        if path == "/_backend/blob":
            try:
                n = int((query.get("bytes") or ["0"])[0])
            except ValueError:
                n = -1
            if n < 0 or n > MAX_BLOB:
                return self.answer(400, problem(400, "bytes must be 0 .. 256 MiB"))
            return self.stream("application/octet-stream", n, pattern_chunks(n))
        if self.command != "POST":
            return self.answer(404, problem(404, "no such control"))
        if path == "/_backend/reset":
            store.load()
            settings.replace({})
            return self.answer(200, {"reset": True})
        if path == "/_backend/control":
            values = self.json_body(body) if body else {}
            if not isinstance(values, dict):
                return self.answer(400, problem(400, "the body must be a JSON object"))
            try:
                return self.answer(200, settings.replace(values))
            except ValueError as e:
                return self.answer(400, problem(400, str(e)))
        return self.answer(404, problem(404, "no such control"))


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    max_body = DEFAULT_MAX_BODY
    read_timeout = DEFAULT_READ_TIMEOUT
    request_timeout = DEFAULT_REQUEST_TIMEOUT
    gzip_level = DEFAULT_GZIP_LEVEL


def main(argv=None):
    ap = argparse.ArgumentParser(description="Stand-in kinofiles back end on 127.0.0.1.")
    ap.add_argument("--corpus", default=DEFAULT_CORPUS,
                    help="fixture directory (default: the bundled corpus)")
    ap.add_argument("--port", type=int, default=0, help="port to listen on (default: any free one)")
    ap.add_argument("--latency-ms", type=int, default=0, help="wait this long before each answer")
    ap.add_argument("--status", type=int, default=0,
                    help="answer every /api/ request with this status")
    ap.add_argument("--max-body", type=int, default=DEFAULT_MAX_BODY,
                    help="largest request body accepted, in bytes (default: %(default)s)")
    ap.add_argument("--read-timeout", type=float, default=DEFAULT_READ_TIMEOUT,
                    help="seconds without a byte after which a connection is closed "
                         "(default: %(default)s)")
    ap.add_argument("--request-timeout", type=float, default=DEFAULT_REQUEST_TIMEOUT,
                    help="seconds from a request's first byte within which its head and body "
                         "must have arrived (default: %(default)s)")
    ap.add_argument("--gzip-level", type=int, default=DEFAULT_GZIP_LEVEL,
                    help="compression level 1 .. 9 of gzip answers (default: %(default)s)")
    args = ap.parse_args(argv)

    if not os.path.isdir(args.corpus):
        ap.error("no corpus directory %s" % args.corpus)
    if not 0 <= args.port <= 65535:
        ap.error("--port must be 0 .. 65535")
    if args.max_body < 0 or args.read_timeout <= 0 or args.request_timeout <= 0:
        ap.error("--max-body must be 0 or more, --read-timeout and --request-timeout above 0")
    if not 1 <= args.gzip_level <= 9:
        ap.error("--gzip-level must be 1 .. 9")
    try:
        server = Server(("127.0.0.1", args.port), Handler)
    except OSError as e:
        reason = "is taken" if e.errno == errno.EADDRINUSE else "cannot be used"
        sys.stderr.write("kinofiles backend: port %d on 127.0.0.1 %s (%s)\n"
                         % (args.port, reason, e.strerror or e))
        return 1
    server.max_body = args.max_body
    server.read_timeout = args.read_timeout
    server.request_timeout = args.request_timeout
    server.gzip_level = args.gzip_level
    server.store = Store(args.corpus)
    server.settings = Settings()
    try:
        server.settings.replace({"latency_ms": args.latency_ms, "status": args.status})
    except ValueError as e:
        ap.error(str(e))
    host, port = server.server_address[:2]
    print("kinofiles backend listening on http://%s:%d (corpus %s)" % (host, port, args.corpus),
          flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
