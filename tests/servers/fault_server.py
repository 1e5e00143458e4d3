#!/usr/bin/env python3
"""Scripted HTTP/1.1 test server for the faults that a well-behaved server
such as nginx will not produce.

Every behaviour is data: a case file under cases/ (see cases/README) says
what the server sends, and the URL picks the case:

    GET|HEAD /case/<name>[/anything][?key=value&...]

Query parameters override the case's scalar keys, so a test can reuse one
case with another size or stall without adding a file. The body of every
case is the deterministic pattern byte i = (i * 7 + 3) % 251, so a client
can check the bytes and digests it received without talking to the server.

Control endpoints:
    GET /log/<name>     the requests the case has received, one per line:
                        "<METHOD> <Range header>" or "<METHOD>" without one
    GET /reset          forget all logs and failure counters
    GET /reset/<name>   the same for one case
    GET /health         200 "ok"

Start: fault_server.py --port 0 --port-file F   (writes the bound port to F)
"""

import argparse
import os
import signal
import socket
import struct
import sys
import threading
import time
import urllib.parse
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))

# The pattern repeats every 251 bytes, so any window of it is a slice of one
# precomputed block starting at offset % 251.
PERIOD = 251
CHUNK = 64 * 1024
_ONE_PERIOD = bytes((i * 7 + 3) % PERIOD for i in range(PERIOD))
_BLOCK = _ONE_PERIOD * (CHUNK // PERIOD + 2)


def pattern(offset, size):
    out = bytearray()
    while size > 0:
        n = min(size, CHUNK)
        start = offset % PERIOD
        out += _BLOCK[start:start + n]
        offset += n
        size -= n
    return bytes(out)


# Keys that may appear more than once in a case file; all others are scalar.
LIST_KEYS = {"header", "fail_range"}
INT_KEYS = {
    "size", "status", "range_shift", "stall_before_ms", "stall_at", "stall_ms",
    "rate", "truncate_at", "extra_bytes", "reset_at", "fail_first",
    "fail_each_range", "redirect_status",
}
STR_KEYS = {
    "ranges", "accept_ranges", "content_length", "redirect", "fail_with",
    "keep_alive", "content_type",
}
KNOWN_KEYS = LIST_KEYS | INT_KEYS | STR_KEYS
METHOD_PREFIXES = ("get.", "head.")


class CaseError(Exception):
    pass


def parse_case_text(text, origin):
    """Returns a list of (key, value) in file order; keys keep their
    method prefix so that resolution can prefer it."""
    entries = []
    for lineno, raw in enumerate(text.splitlines(), 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        key, sep, value = line.partition(":")
        if not sep:
            raise CaseError(f"{origin}:{lineno}: expected 'key: value'")
        entries.append((key.strip(), value.strip()))
    for key, _ in entries:
        bare = key
        for prefix in METHOD_PREFIXES:
            if key.startswith(prefix):
                bare = key[len(prefix):]
        if bare not in KNOWN_KEYS:
            raise CaseError(f"{origin}: unknown key '{key}'")
    return entries


def resolve(entries, method):
    """Flattens the entries for one method: 'head.x' / 'get.x' win over 'x'
    for that method; list keys collect the general and the method's values."""
    prefix = method.lower() + "."
    general, specific = {}, {}
    lists = {k: [] for k in LIST_KEYS}
    for key, value in entries:
        if key.startswith(METHOD_PREFIXES):
            if not key.startswith(prefix):
                continue
            key = key[len(prefix):]
            target = specific
        else:
            target = general
        if key in LIST_KEYS:
            lists[key].append(value)
        else:
            target[key] = value
    behaviour = dict(general)
    behaviour.update(specific)
    behaviour.update(lists)
    for key in INT_KEYS:
        if key in behaviour:
            try:
                behaviour[key] = int(behaviour[key])
            except ValueError:
                raise CaseError(f"key '{key}' needs an integer, got '{behaviour[key]}'")
    return behaviour


def parse_range_header(value, size):
    """Single range only. Returns (first, last) inclusive, 'unsatisfiable',
    or None when the header is absent, malformed or names several ranges
    (then the whole file is sent, as HTTP allows)."""
    if not value:
        return None
    unit, _, ranges = value.partition("=")
    if unit.strip().lower() != "bytes" or "," in ranges:
        return None
    first_text, dash, last_text = ranges.strip().partition("-")
    if not dash:
        return None
    try:
        if first_text == "":
            suffix = int(last_text)
            if suffix <= 0:
                return "unsatisfiable"
            return (max(0, size - suffix), size - 1)
        first = int(first_text)
        last = int(last_text) if last_text else None
    except ValueError:
        return None
    if first < 0 or (last is not None and last < first):
        return None
    if first >= size:
        return "unsatisfiable"
    return (first, size - 1 if last is None else min(last, size - 1))


def parse_span(text):
    a, _, b = text.partition("-")
    return int(a), (int(b) if b else None)


class State:
    """Request logs and failure counters, shared by all connections."""

    def __init__(self, log_file):
        self.lock = threading.Lock()
        self.logs = {}
        self.counters = {}
        self.log_file = log_file

    def record(self, case, method, path, range_header):
        line = f"{method} {range_header}" if range_header else method
        with self.lock:
            self.logs.setdefault(case, []).append(line)
            if self.log_file:
                with open(self.log_file, "a", encoding="utf-8") as f:
                    f.write(f"{case}\t{method}\t{path}\t{range_header or '-'}\n")

    def next_count(self, key):
        """Returns how many requests with this key came before this one."""
        with self.lock:
            n = self.counters.get(key, 0)
            self.counters[key] = n + 1
            return n

    def log_of(self, case):
        with self.lock:
            return list(self.logs.get(case, []))

    def reset(self, case=None):
        with self.lock:
            if case is None:
                self.logs.clear()
                self.counters.clear()
            else:
                self.logs.pop(case, None)
                for key in [k for k in self.counters if k[0] == case]:
                    del self.counters[key]


class Abort(Exception):
    """The client went away; nothing more can be sent."""


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "kestrune-fault"

    # --- plumbing -----------------------------------------------------------

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("fault_server: " + (fmt % args) + "\n")

    def do_GET(self):
        self.dispatch("GET")

    def do_HEAD(self):
        self.dispatch("HEAD")

    def send_raw(self, status, reason, headers, body=b"", close=False):
        lines = [f"HTTP/1.1 {status} {reason}"]
        lines += headers
        if close:
            lines.append("Connection: close")
            self.close_connection = True
        head = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
        self.write(head + body)

    def write(self, data):
        try:
            self.wfile.write(data)
        except OSError as e:
            raise Abort() from e

    def text_reply(self, status, text, method="GET"):
        body = text.encode("utf-8")
        headers = ["Content-Type: text/plain; charset=utf-8",
                   f"Content-Length: {len(body)}"]
        self.send_raw(status, self.reason(status), headers,
                      b"" if method == "HEAD" else body)

    @staticmethod
    def reason(status):
        try:
            return HTTPStatus(status).phrase
        except ValueError:
            return "Status"

    def reset_connection(self):
        # Linger 0 turns the close into an RST. The close is deferred by
        # Python until rfile/wfile are closed in finish(), which happens
        # before socketserver's shutdown(SHUT_WR) could send a FIN.
        try:
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
            self.connection.close()
        except OSError:
            pass
        self.close_connection = True

    def dispatch(self, method):
        try:
            self.route(method)
        except Abort:
            self.close_connection = True
        except CaseError as e:
            sys.stderr.write(f"fault_server: {e}\n")
            try:
                self.text_reply(500, f"case error: {e}\n", method)
            except Abort:
                self.close_connection = True

    def route(self, method):
        url = urllib.parse.urlsplit(self.path)
        parts = [p for p in url.path.split("/") if p]
        if parts[:1] == ["health"]:
            return self.text_reply(200, "ok\n", method)
        if parts[:1] == ["reset"]:
            self.server.state.reset(parts[1] if len(parts) > 1 else None)
            return self.text_reply(200, "reset\n", method)
        if parts[:1] == ["log"] and len(parts) == 2:
            lines = self.server.state.log_of(parts[1])
            return self.text_reply(200, "".join(l + "\n" for l in lines), method)
        if parts[:1] == ["case"] and len(parts) >= 2:
            return self.serve_case(method, parts[1], url.query)
        return self.text_reply(404, f"no route for {url.path}\n", method)

    # --- cases --------------------------------------------------------------

    def load_case(self, name, query):
        # "<case>~<instance>" plays <case> with logs and counters of its own,
        # so that tests running at the same time do not disturb each other.
        name = name.split("~", 1)[0]
        if "/" in name or name.startswith("."):
            return None
        path = os.path.join(self.server.cases_dir, name + ".case")
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except FileNotFoundError:
            return None
        entries = parse_case_text(text, path)
        overrides = urllib.parse.parse_qsl(query, keep_blank_values=True)
        if overrides:
            entries += parse_case_text("\n".join(f"{k}: {v}" for k, v in overrides), "query")
        return entries

    def serve_case(self, method, name, query):
        entries = self.load_case(name, query)
        range_header = self.headers.get("Range")
        self.server.state.record(name, method, self.path, range_header)
        if entries is None:
            return self.text_reply(404, f"no case named '{name}'\n", method)
        behaviour = resolve(entries, method)
        if behaviour.get("keep_alive", "yes") == "no":
            self.close_connection = True

        if behaviour.get("stall_before_ms", 0) > 0:
            time.sleep(behaviour["stall_before_ms"] / 1000.0)

        size = behaviour.get("size", 0)
        requested = parse_range_header(range_header, size) if size > 0 else None

        failure = self.pick_failure(behaviour, name, method, requested)
        if failure is not None:
            return self.fail(failure, method, size, requested)

        if "redirect" in behaviour:
            location = behaviour["redirect"]
            if query and "?" not in location:
                location += "?" + query
            status = behaviour.get("redirect_status", 302)
            return self.send_raw(status, self.reason(status),
                                 [f"Location: {location}", "Content-Length: 0"])

        self.send_content(behaviour, method, size, requested)

    def pick_failure(self, behaviour, name, method, requested):
        mode = behaviour.get("fail_with", "cut")
        first, last = (requested if isinstance(requested, tuple)
                       else (0, behaviour.get("size", 0) - 1))
        for span in behaviour.get("fail_range", []):
            a, b = parse_span(span)
            b = last if b is None else b
            if first <= b and a <= last:
                return mode
        state = self.server.state
        if behaviour.get("fail_first", 0) > 0:
            if state.next_count((name, method)) < behaviour["fail_first"]:
                return mode
        if behaviour.get("fail_each_range", 0) > 0:
            if state.next_count((name, method, first)) < behaviour["fail_each_range"]:
                return mode
        return None

    def fail(self, mode, method, size, requested):
        self.close_connection = True
        if mode == "reset":
            return self.reset_connection()
        if mode == "close":
            return  # no answer at all: the client sees an empty reply
        if mode == "cut":
            first, last = requested if isinstance(requested, tuple) else (0, size - 1)
            length = last - first + 1
            headers = ["Content-Type: application/octet-stream",
                       f"Content-Length: {length}"]
            if isinstance(requested, tuple):
                headers.append(f"Content-Range: bytes {first}-{last}/{size}")
                status = 206
            else:
                status = 200
            self.send_raw(status, self.reason(status), headers, close=True)
            if method != "HEAD":
                self.write(pattern(first, length // 2))
            return
        try:
            status = int(mode)
        except ValueError:
            raise CaseError(f"fail_with must be cut, reset, close or a status, got '{mode}'")
        self.text_reply(status, f"{status} {self.reason(status)}\n", method)

    def send_content(self, behaviour, method, size, requested):
        headers = [f"Content-Type: {behaviour.get('content_type', 'application/octet-stream')}"]
        accept = behaviour.get("accept_ranges", "bytes")
        if accept not in ("", "-"):
            headers.append(f"Accept-Ranges: {accept}")

        honour = behaviour.get("ranges", "honor") != "ignore" and "status" not in behaviour
        if requested == "unsatisfiable" and honour:
            body = b""
            headers += [f"Content-Range: bytes */{size}", "Content-Length: 0"]
            return self.send_raw(416, self.reason(416), headers, body)

        if isinstance(requested, tuple) and honour:
            first, last = requested
            shift = behaviour.get("range_shift", 0)
            if shift:
                # Same length where the file allows it, but not the bytes asked for.
                length = last - first + 1
                first = min(max(0, first + shift), size - 1)
                last = min(first + length - 1, size - 1)
            status = 206
            headers.append(f"Content-Range: bytes {first}-{last}/{size}")
        else:
            first, last = 0, size - 1
            status = behaviour.get("status", 200)
        length = last - first + 1
        body_is_error = status >= 400

        declared = behaviour.get("content_length", "auto")
        close = False
        if body_is_error:
            error_body = f"{status} {self.reason(status)}\n".encode()
            headers.append(f"Content-Length: {len(error_body)}")
            for line in behaviour.get("header", []):
                headers.append(line)
            return self.send_raw(status, self.reason(status), headers,
                                 b"" if method == "HEAD" else error_body)
        if declared == "omit":
            close = True  # the end of the connection ends the body
        elif declared == "auto":
            headers.append(f"Content-Length: {length}")
        else:
            headers.append(f"Content-Length: {int(declared)}")
        headers += behaviour.get("header", [])

        cut = behaviour.get("truncate_at")
        reset_at = behaviour.get("reset_at")
        extra = behaviour.get("extra_bytes", 0)
        if cut is not None or reset_at is not None or extra > 0:
            close = True
        if close or self.close_connection:
            close = True
        self.send_raw(status, self.reason(status), headers, close=close)
        if method == "HEAD":
            return

        # Body: the response's bytes, maybe stopped early or run long.
        end = length + extra
        if cut is not None:
            end = min(end, cut)
        if reset_at is not None:
            end = min(end, reset_at)
        stall_at = behaviour.get("stall_at")
        stall_ms = behaviour.get("stall_ms", 0)
        rate = behaviour.get("rate", 0)
        step = CHUNK if rate <= 0 else max(1, min(CHUNK, rate // 20))
        sent = 0
        started = time.monotonic()
        while sent < end:
            if stall_at is not None and sent == stall_at and stall_ms > 0:
                time.sleep(stall_ms / 1000.0)
                stall_at = None
            n = min(step, end - sent)
            if stall_at is not None and sent < stall_at:
                n = min(n, stall_at - sent)
            self.write(pattern(first + sent, n))
            sent += n
            if rate > 0:
                ahead = sent / rate - (time.monotonic() - started)
                if ahead > 0:
                    time.sleep(ahead)
        if stall_at is not None and sent == stall_at and stall_ms > 0:
            time.sleep(stall_ms / 1000.0)
        if reset_at is not None and sent == reset_at:
            self.reset_connection()


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def __init__(self, address, cases_dir, log_file, verbose):
        super().__init__(address, Handler)
        self.cases_dir = cases_dir
        self.state = State(log_file)
        self.verbose = verbose


def write_atomically(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--port-file", help="write the bound port here once listening")
    parser.add_argument("--pid-file", help="write the process id here (before the port file)")
    parser.add_argument("--cases", default=os.path.join(HERE, "cases"))
    parser.add_argument("--log", help="append every case request to this file")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    server = Server((args.bind, args.port), os.path.abspath(args.cases), args.log, args.verbose)
    port = server.server_address[1]
    if args.pid_file:
        write_atomically(args.pid_file, f"{os.getpid()}\n")
    if args.port_file:
        write_atomically(args.port_file, f"{port}\n")

    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: done.set())
    worker = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1})
    worker.start()
    try:
        while not done.wait(0.2):
            pass
    finally:
        server.shutdown()
        worker.join()
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
