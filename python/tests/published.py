"""What the local mirror serves for a release: its package and, when asked,
the SHA-256 the downloads API publishes for it."""

from __future__ import annotations

import hashlib
import json

import embeddable
from mirror import Mirror, archive_path

RELEASE_PATH = "/api/v2/downloads/release/"
FILE_PATH = "/api/v2/downloads/release_file/"
# The id the release lookup answers with, any number the API could give.
RELEASE_ID = "917"


def lookup_query(version: str) -> str:
    """The query of the release lookup of version."""
    return f"name=Python%20{version}&format=json"


def serve_package(mirror: Mirror, version: str) -> bytes:
    """Serves the package of version (embeddable.package) and returns it."""
    body = embeddable.package(version)
    mirror.serve(archive_path(version), body)
    return body


def publish_digest(mirror: Mirror, version: str, digest: str) -> None:
    """Serves the two lookups that give digest as the package's SHA-256."""
    mirror.serve(RELEASE_PATH, json.dumps([
        {"name": f"Python {version}",
         "resource_uri": f"{mirror.origin}{RELEASE_PATH}{RELEASE_ID}/"}]).encode(),
        query=lookup_query(version))
    mirror.serve(FILE_PATH, json.dumps([
        {"url": f"{mirror.origin}{archive_path(version)}", "sha256_sum": digest}]).encode(),
        query=f"release={RELEASE_ID}&format=json")


def sha256(body: bytes) -> str:
    return hashlib.sha256(body).hexdigest()
