"""A local HTTP server for the tests: KAVEL_PYTHON_MIRROR points at it.

Listens on 127.0.0.1 at an ephemeral port and answers from a thread of its
own; nothing it serves leaves the machine. Bodies are served by exact path
and query, else by exact path (any query); any other path answers 404. A
path may also stall: its answer sends the headers and a few bytes, then
nothing more until the client goes away.
"""

from __future__ import annotations

import socket
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from typing import Dict, List, NamedTuple, Optional, Tuple, Union
from urllib.parse import urlsplit


class Request(NamedTuple):
    path: str
    query: str
    user_agent: str


class Stall:
    """An answer that never ends: the status, headers declaring ``length``
    bytes, the first ``head`` bytes of the body, then silence."""

    def __init__(self, length: int, head: bytes) -> None:
        self.length = length
        self.head = head
        #: Set once the headers and head are sent.
        self.started = threading.Event()
        #: Set once the client has closed the connection.
        self.closed = threading.Event()


class _Answer(NamedTuple):
    status: int
    body: bytes


_Route = Union[_Answer, Stall]


class Mirror:
    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._routes: Dict[Tuple[str, Optional[str]], _Route] = {}
        self._requests: List[Request] = []
        self._stalled: List[socket.socket] = []
        self._server = ThreadingHTTPServer(("127.0.0.1", 0), self._handler())
        self._server.daemon_threads = True
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    @property
    def origin(self) -> str:
        return f"http://127.0.0.1:{self._server.server_address[1]}"

    def serve(self, path: str, body: bytes, status: int = 200,
              query: Optional[str] = None) -> None:
        """Answers path (with that query only, when given) with body."""
        with self._lock:
            self._routes[(path, query)] = _Answer(status, body)

    def stall(self, path: str, length: int = 1 << 20, head: bytes = b"",
              query: Optional[str] = None) -> Stall:
        """Answers path (with that query only, when given) with a Stall."""
        stall = Stall(length, head)
        with self._lock:
            self._routes[(path, query)] = stall
        return stall

    def requests(self) -> List[Request]:
        with self._lock:
            return list(self._requests)

    def reset(self) -> None:
        """Serves nothing again and lets every stalled answer end."""
        with self._lock:
            self._routes.clear()
            self._requests.clear()
            stalled, self._stalled = self._stalled, []
        for connection in stalled:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self) -> None:
        self.reset()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=10)

    def _route(self, target: str, user_agent: str) -> _Route:
        parts = urlsplit(target)
        with self._lock:
            self._requests.append(Request(parts.path, parts.query, user_agent))
            return self._routes.get((parts.path, parts.query)) or self._routes.get(
                (parts.path, None), _Answer(404, b"not found\n"))

    def _hold(self, connection: socket.socket, stall: Stall) -> None:
        with self._lock:
            self._stalled.append(connection)
        stall.started.set()
        # Returns once the client closes (or reset() shuts the socket).
        try:
            while connection.recv(4096):
                pass
        except OSError:
            pass
        stall.closed.set()

    def _handler(self) -> type:
        mirror = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self) -> None:  # the name http.server calls
                route = mirror._route(self.path, self.headers.get("User-Agent", ""))
                if isinstance(route, Stall):
                    self.send_response(200)
                    self.send_header("Content-Length", str(route.length))
                    self.end_headers()
                    self.wfile.write(route.head)
                    self.wfile.flush()
                    mirror._hold(self.connection, route)
                    self.close_connection = True
                    return
                self.send_response(route.status)
                self.send_header("Content-Length", str(len(route.body)))
                self.end_headers()
                self.wfile.write(route.body)

            def log_message(self, *args: object) -> None:
                pass

        return Handler


def archive_path(version: str) -> str:
    """The URL path of a release's embeddable package."""
    return f"/ftp/python/{version}/python-{version}-embed-amd64.zip"
