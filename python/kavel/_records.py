"""The results of the package's calls, read from the library's JSON."""

from __future__ import annotations

import datetime
import json
from dataclasses import dataclass
from enum import Enum
from pathlib import Path
from typing import Any, Dict, List, Optional, Type, TypeVar

from .errors import KavelError

_T = TypeVar("_T")


@dataclass(frozen=True)
class Release:
    """A release that can be installed, as the release list names it."""

    version: str
    #: The day of the release, or None when the release index gives none.
    release_date: Optional[datetime.date]
    #: The library's flag, true for the 3.10 to 3.13 series.
    lts: bool
    #: Where the release's embeddable x86-64 package is downloaded from.
    download_url: str


@dataclass(frozen=True)
class ReleaseListInfo:
    """Where a release list came from."""

    #: "index" (downloaded just now), "cache" (the release cache, fresh or
    #: kept after a failed refresh), "builtin" (the library's built-in
    #: table: the index could not be had) or "none" (an unusable
    #: KAVEL_PYTHON_MIRROR; the list is empty).
    source: str
    #: The origin listed ("https://www.python.org" or the mirror); None with "none".
    origin: Optional[str]
    #: Its release index; None with "none".
    index_url: Optional[str]
    #: Its release cache file; None with "none".
    cache_file: Optional[Path]
    #: The cache file's age when it was read, None when there was none.
    cache_age_seconds: Optional[int]
    #: With "builtin": how long until a listing asks the index again.
    retry_in_seconds: Optional[int]
    #: Why the index gave no list ("curl failed: ..."), or None.
    failure: Optional[str]
    #: Whether a server answered for the index; None when none was asked.
    answered: Optional[bool]

    @property
    def live(self) -> bool:
        """True when the list is the release index's (downloaded now or
        cached), False for the built-in table or an empty list."""
        return self.source in ("index", "cache")


class ReleaseList(List[Release]):
    """The releases, newest first: a list of Release, with :attr:`info`
    saying where they came from."""

    def __init__(self, releases: List[Release], info: ReleaseListInfo) -> None:
        super().__init__(releases)
        self.info = info


@dataclass(frozen=True)
class Installed:
    """An installed version: a directory in the storage root's "versions"."""

    version: str
    #: True for the active version (the one "current" points at).
    current: bool
    path: Path


class Verification(str, Enum):
    """What an install established about the archive it used."""

    #: Its Sigstore bundle verified for the release manager of its series
    #: (see signer); also for a kept archive whose kept bundle verified again.
    SIGNED = "signed"
    #: Downloaded, and its SHA-256 matched the published one.
    VERIFIED = "verified"
    #: Downloaded, but no published SHA-256 could be had (see reason).
    NOT_VERIFIED = "not verified"
    #: Nothing was downloaded: the version was installed already, or a kept
    #: archive was used.
    NOT_DOWNLOADED = "not downloaded"


@dataclass(frozen=True)
class Installation:
    """What install did."""

    #: The version name installed (what the request resolved to).
    version: str
    #: Its version directory.
    path: Path
    #: True when the version was installed already and left as it was.
    already_installed: bool
    verification: Verification
    #: With SIGNED and VERIFIED: the archive's SHA-256, 64 lowercase
    #: hexadecimal digits.
    digest: Optional[str]
    #: With SIGNED: who signed it, "<e-mail> (<OpenID Connect issuer>)", as
    #: in "thomas@python.org (https://accounts.google.com)".
    signer: Optional[str]
    #: With NOT_VERIFIED: why no digest could be had.
    reason: Optional[str]


def installation_of(version: str, path: Path, already_installed: bool,
                    verification: Verification, detail: str) -> Installation:
    """An Installation from what kavel_archive_verification says: a signed
    archive's detail is "<signer> <digest>", a verified one's the digest, an
    unverified one's the reason."""
    digest = signer = reason = None
    if verification is Verification.SIGNED:
        signer, _, digest = detail.rpartition(" ")
    elif verification is Verification.VERIFIED:
        digest = detail
    elif verification is Verification.NOT_VERIFIED:
        reason = detail
    return Installation(version, path, already_installed, verification, digest, signer, reason)


@dataclass(frozen=True)
class Project:
    """The project a directory belongs to, and what it asks for."""

    #: The directory holding the project file: the one searched or a parent.
    dir: Path
    #: The file that decided, or the unreadable one; None when none names a version.
    file: Optional[Path]
    #: Its name: ".python-version", "pyproject.toml" or "Pipfile"; or None.
    kind: Optional[str]
    #: What the deciding file asks for, kept whole (">=3.10,<3.13", "^3.11");
    #: None without one.
    request: Optional[str]
    #: What detect() says for dir (the version it reads), or None.
    detected: Optional[str]
    #: The system's reason when file exists but cannot be read, else None.
    unreadable: Optional[str]


@dataclass(frozen=True)
class Removed:
    """A file or tree clean removed."""

    path: Path
    #: Its size (for a tree, its files' sizes together).
    bytes: int


@dataclass(frozen=True)
class NotRemoved:
    """A file or tree clean meant to remove and could not."""

    path: Path
    #: The system's reason ("Permission denied").
    reason: str


@dataclass(frozen=True)
class CleanReport:
    """What clean removed."""

    removed: List[Removed]
    failed: List[NotRemoved]
    bytes_freed: int


@dataclass(frozen=True)
class RequestForm:
    """What a version request is, as the library reads it."""

    #: "version" (a release or a prefix), "latest" or "specifier".
    kind: str
    #: The request as read: "3.12" for " py3.12.x", ">=3.10,<3.13" for
    #: ">= 3.10, < 3.13".
    text: str
    #: True for a release named in full ("3.12.6").
    exact: bool


def parse(text: bytes, what: str) -> Any:
    """The JSON in a library text. Bytes that are not UTF-8 and escapes of
    them (\\udcXX) both become surrogate escapes, as os.fsdecode makes."""
    try:
        return json.loads(text.decode("utf-8", "surrogateescape"))
    except ValueError as error:
        raise KavelError(f"the {what} is not JSON ({error})") from None


def _member(record: Any, key: str, kind: Type[_T], what: str, optional: bool = False) -> _T:
    value = record.get(key) if isinstance(record, dict) else None
    if value is None and optional:
        return value  # type: ignore[return-value]
    # bool is an int, and a count is never one.
    if not isinstance(value, kind) or (kind is int and isinstance(value, bool)):
        raise KavelError(f"a record of the {what} has no {kind.__name__} {key!r}: {record}")
    return value


def _optional_path(text: Optional[str]) -> Optional[Path]:
    return None if text is None else Path(text)


def _records(text: bytes, what: str) -> List[Dict[str, Any]]:
    records = parse(text, what)
    if not isinstance(records, list) or not all(isinstance(r, dict) for r in records):
        raise KavelError(f"the {what} is not a JSON array of objects")
    return records


def _release_date(text: str, what: str) -> Optional[datetime.date]:
    if text == "unknown":
        return None
    try:
        return datetime.date.fromisoformat(text)
    except ValueError:
        raise KavelError(f"a record of the {what} has a release date that is no date: "
                         f"{text!r}") from None


# A cache file that is young enough is returned as it is, so the text may
# be anything a damaged file holds.
_RELEASE_LIST = "release list (a release cache file in the storage root may be damaged)"


def releases_from_json(text: bytes, info: ReleaseListInfo) -> ReleaseList:
    what = _RELEASE_LIST
    return ReleaseList([
        Release(
            version=_member(r, "version", str, what),
            release_date=_release_date(_member(r, "release_date", str, what), what),
            lts=_member(r, "lts", bool, what),
            download_url=_member(r, "download_url", str, what),
        )
        for r in _records(text, what)
    ], info)


def release_list_info_from_json(text: bytes) -> ReleaseListInfo:
    what = "release list's source"
    record = parse(text, what)
    return ReleaseListInfo(
        source=_member(record, "source", str, what),
        origin=_member(record, "origin", str, what, optional=True),
        index_url=_member(record, "index_url", str, what, optional=True),
        cache_file=_optional_path(_member(record, "cache_file", str, what, optional=True)),
        cache_age_seconds=_member(record, "cache_age_seconds", int, what, optional=True),
        retry_in_seconds=_member(record, "retry_in_seconds", int, what, optional=True),
        failure=_member(record, "failure", str, what, optional=True),
        answered=_member(record, "answered", bool, what, optional=True),
    )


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


def project_from_json(text: bytes) -> Optional[Project]:
    what = "project description"
    record = parse(text, what)
    if record is None:
        return None
    found = _member(record, "dir", str, what)
    file = _member(record, "file", str, what, optional=True)
    return Project(
        dir=Path(found),
        file=_optional_path(file),
        kind=_member(record, "kind", str, what, optional=True),
        request=_member(record, "request", str, what, optional=True),
        detected=_member(record, "detected", str, what) or None,
        unreadable=_member(record, "unreadable", str, what, optional=True),
    )


def clean_report_from_json(text: bytes) -> CleanReport:
    what = "clean report"
    record = parse(text, what)
    return CleanReport(
        removed=[Removed(Path(_member(r, "path", str, what)), _member(r, "bytes", int, what))
                 for r in _member(record, "removed", list, what)],
        failed=[NotRemoved(Path(_member(r, "path", str, what)), _member(r, "reason", str, what))
                for r in _member(record, "failed", list, what)],
        bytes_freed=_member(record, "bytes_freed", int, what),
    )


def request_form_from_json(text: bytes) -> RequestForm:
    what = "request description"
    record = parse(text, what)
    return RequestForm(
        kind=_member(record, "kind", str, what),
        text=_member(record, "text", str, what),
        exact=_member(record, "exact", bool, what),
    )
