"""A local HTTP server for the tests: KAVEL_PYTHON_MIRROR points at it.

Listens on 127.0.0.1 at an ephemeral port and answers from a thread of its
own; nothing it serves leaves the machine. Bodies are served by exact path
(the query is not part of it); any other path answers 404.
"""

from __future__ import annotations

import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from typing import Dict, List, NamedTuple, Tuple
from urllib.parse import urlsplit


class Request(NamedTuple):
    path: str
    query: str
    user_agent: str


class Mirror:
    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._routes: Dict[str, Tuple[int, bytes]] = {}
        self._requests: List[Request] = []
        self._server = ThreadingHTTPServer(("127.0.0.1", 0), self._handler())
        self._server.daemon_threads = True
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    @property
    def origin(self) -> str:
        return f"http://127.0.0.1:{self._server.server_address[1]}"

    def serve(self, path: str, body: bytes, status: int = 200) -> None:
        with self._lock:
            self._routes[path] = (status, body)

    def requests(self) -> List[Request]:
        with self._lock:
            return list(self._requests)

    def reset(self) -> None:
        with self._lock:
            self._routes.clear()
            self._requests.clear()

    def close(self) -> None:
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=10)

    def _answer(self, target: str, user_agent: str) -> Tuple[int, bytes]:
        parts = urlsplit(target)
        with self._lock:
            self._requests.append(Request(parts.path, parts.query, user_agent))
            return self._routes.get(parts.path, (404, b"not found\n"))

    def _handler(self) -> type:
        mirror = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self) -> None:  # the name http.server calls
                status, body = mirror._answer(self.path, self.headers.get("User-Agent", ""))
                self.send_response(status)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args: object) -> None:
                pass

        return Handler


def archive_path(version: str) -> str:
    """The URL path of a release's embeddable package."""
    return f"/ftp/python/{version}/python-{version}-embed-amd64.zip"
