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

Requests are read with care: a body needs a plain decimal Content-Length (400 otherwise,
411 for a chunked or otherwise encoded body), at most --max-body bytes of it (413), and a
connection on which no byte arrives for --read-timeout seconds is closed. Each of these
refusals closes the connection, so that nothing left unread can pass for a next request.
HEAD answers carry no body.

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
  GET  /_backend/blob?bytes=N  N bytes of a fixed pattern (byte i is (i * 31 + 7) % 256);
                               Range headers are ignored
"""

import argparse
import base64
import binascii
import copy
import datetime
import errno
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
DECIMAL = re.compile(r"[0-9]+")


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


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "kinofiles-backend/1"
    # Headers and body go out in separate writes; without this a kept-alive connection waits
    # for the peer's delayed acknowledgement before every body.
    disable_nagle_algorithm = True

    # ---- plumbing ----------------------------------------------------------------------

    def log_request(self, code="-", size="-"):
        pass  # one line per request is written by finish_log

    def log_message(self, fmt, *args):
        sys.stderr.write("%s:%d %s\n" % (self.client_address[0], self.client_address[1],
                                          fmt % args))
        sys.stderr.flush()

    def finish_log(self, status, sent):
        ms = (time.monotonic() - self.started) * 1000.0
        sys.stderr.write('%s:%d "%s %s" %d %d %.1fms\n' % (
            self.client_address[0], self.client_address[1], self.command, self.path, status,
            sent, ms))
        sys.stderr.flush()

    def answer(self, status, body=b"", ctype="application/json; charset=utf-8", headers=()):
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

    def oversize(self, n):
        """200 with a body of n bytes that is an empty JSON array padded with blanks."""
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(n))
        self.end_headers()
        if self.command == "HEAD":
            return self.finish_log(200, 0)
        sent = 0
        try:
            if n >= 2:
                self.wfile.write(b"[")
                sent = 1
            pad = b" " * CHUNK
            while sent < n - 1:
                k = min(CHUNK, n - 1 - sent)
                self.wfile.write(pad[:k])
                sent += k
            if sent < n:
                self.wfile.write(b"]" if n >= 2 else b" ")
                sent += 1
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True  # the client stopped reading: that is the point
        self.finish_log(200, sent)

    def refuse(self, status, title):
        """Answers status and closes the connection: what the request sent after its head
        is never read, so it can never be taken for the next request."""
        self.close_connection = True
        return self.answer(status, problem(status, title), headers=[("Connection", "close")])

    def read_body(self):
        """The request body, or (status, title) of the refusal."""
        if self.headers.get_all("Transfer-Encoding"):
            return 411, "send the body with a Content-Length"
        lengths = self.headers.get_all("Content-Length") or []
        values = {v.strip(" \t") for v in lengths}
        if not values:
            return b""
        if len(values) != 1:
            return 400, "one Content-Length"
        text = values.pop()
        if not DECIMAL.fullmatch(text):
            return 400, "Content-Length must be a decimal number"
        if len(text) > 20 or int(text) > self.server.max_body:
            return 413, "the body may have at most %d bytes" % self.server.max_body
        n = int(text)
        body = self.rfile.read(n) if n else b""
        if len(body) != n:
            self.close_connection = True
            return None
        return body

    def handle_any(self):
        self.started = time.monotonic()
        self.knobs = {}
        split = urlsplit(self.path)
        path, query = split.path, parse_qs(split.query, keep_blank_values=True)
        body = self.read_body()
        if body is None:
            return  # the peer closed the connection in the middle of the body
        if isinstance(body, tuple):
            return self.refuse(*body)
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
            return self.oversize(self.knobs["oversize_bytes"])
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
            if n < 0 or n > 256 << 20:
                return self.answer(400, problem(400, "bytes must be 0 .. 256 MiB"))
            data = bytes((i * 31 + 7) % 256 for i in range(256)) * (n // 256 + 1)
            return self.answer(200, data[:n], ctype="application/octet-stream")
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

    def finish_request(self, request, client_address):
        # A connection on which nothing arrives for read_timeout seconds is closed (the
        # handler's reads then time out and it ends the connection).
        request.settimeout(self.read_timeout)
        super().finish_request(request, client_address)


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
    args = ap.parse_args(argv)

    if not os.path.isdir(args.corpus):
        ap.error("no corpus directory %s" % args.corpus)
    if not 0 <= args.port <= 65535:
        ap.error("--port must be 0 .. 65535")
    if args.max_body < 0 or args.read_timeout <= 0:
        ap.error("--max-body must be 0 or more and --read-timeout above 0")
    try:
        server = Server(("127.0.0.1", args.port), Handler)
    except OSError as e:
        reason = "is taken" if e.errno == errno.EADDRINUSE else "cannot be used"
        sys.stderr.write("kinofiles backend: port %d on 127.0.0.1 %s (%s)\n"
                         % (args.port, reason, e.strerror or e))
        return 1
    server.max_body = args.max_body
    server.read_timeout = args.read_timeout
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
