"""The records that the listing methods return, read from the library's JSON."""

from __future__ import annotations

import json
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Dict, List

from .errors import KavelError


@dataclass(frozen=True)
class Release:
    """A release that can be installed, as the release list names it."""

    version: str
    #: "YYYY-MM-DD", or "unknown" when the release index gives no date.
    release_date: str
    #: The library's flag, true for the 3.10 to 3.13 series.
    lts: bool
    #: Where the release's embeddable x86-64 package is downloaded from.
    download_url: str


@dataclass(frozen=True)
class Installed:
    """An installed version: a directory in the storage root's "versions"."""

    version: str
    #: True for the active version (the one "current" points at).
    current: bool
    path: Path


def _records(text: bytes, what: str) -> List[Dict[str, Any]]:
    try:
        records = json.loads(text.decode("utf-8", "surrogateescape"))
    except ValueError as error:
        raise KavelError(f"the {what} is not JSON ({error})") from None
    if not isinstance(records, list) or not all(isinstance(r, dict) for r in records):
        raise KavelError(f"the {what} is not a JSON array of objects")
    return records


def _member(record: Dict[str, Any], key: str, kind: type, what: str) -> Any:
    value = record.get(key)
    if not isinstance(value, kind):
        raise KavelError(f"a record of the {what} has no {kind.__name__} {key!r}: {record}")
    return value


def releases_from_json(text: bytes) -> List[Release]:
    # A cache file that is young enough is returned as it is, so the text
    # may be anything a damaged file holds.
    what = "release list (a release cache file in the storage root may be damaged)"
    return [
        Release(
            version=_member(r, "version", str, what),
            release_date=_member(r, "release_date", str, what),
            lts=_member(r, "lts", bool, what),
            download_url=_member(r, "download_url", str, what),
        )
        for r in _records(text, what)
    ]


def installed_from_json(text: bytes) -> List[Installed]:
    what = "installed list"
    return [
        Installed(
            version=_member(r, "version", str, what),
            current=_member(r, "current", bool, what),
            path=Path(_member(r, "path", str, what)),
        )
        for r in _records(text, what)
    ]
