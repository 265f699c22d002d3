"""The module's functions: calls that need no storage root."""

from __future__ import annotations

import os
from pathlib import Path
from typing import Optional

from ._gate import gate
from ._library import failure, library
from ._records import (
    Project,
    RequestForm,
    project_from_json,
    request_form_from_json,
)
from ._text import PathArg, from_c, optional_to_c, to_c

# What pin writes, as `kavel pin` does.
PIN_FILE = ".python-version"


def compare(a: Optional[str], b: Optional[str]) -> int:
    """-1, 0 or 1 as version ``a`` is older than, the same as, or newer
    than ``b`` ("3.12", "v3.12.0", "3.13.0-rc1"); None is older than any
    version, "" is version 0. Never waits for another thread's call (the
    library's comparison touches no state)."""
    left, right = optional_to_c(a, "a"), optional_to_c(b, "b")
    order: int = library().handle.kavel_semver_compare(left, right)
    return (order > 0) - (order < 0)


def matches(request: str, version: Optional[str]) -> bool:
    """Whether ``version`` satisfies ``request``: "3.12.8" satisfies "3.12",
    ">=3.10,<3.13" and "~=3.11", never "3.1" (prefixes match whole
    components). None satisfies nothing. InvalidArgumentError when request
    is not a request."""
    wanted, name = to_c(request, "request"), optional_to_c(version, "version")
    with gate.held("kavel.matches()", in_callback=True):
        answer: int = library().handle.kavel_request_matches(wanted, name)
        if answer < 0:
            raise failure()
    return answer == 1


def describe_request(request: str) -> RequestForm:
    """What a request is: its kind ("version", "latest" or "specifier"),
    its text as the library reads it (" py3.12.x" is "3.12") and whether it
    names a release in full. InvalidArgumentError when it is not a
    request."""
    wanted = to_c(request, "request")
    with gate.held("kavel.describe_request()", in_callback=True):
        text = library().handle.kavel_describe_request_json(wanted)
        if text == b"null":
            raise failure()
    return request_form_from_json(text)


def detect(directory: Optional[PathArg] = None) -> Optional[str]:
    """The version a project directory asks for, read from
    ".python-version", "pyproject.toml" or "Pipfile" (in that order) in the
    directory itself, or None when none of them answers (see find_project
    for parents and the file that decided). None is the current
    directory."""
    argument = optional_to_c(directory, "directory")
    with gate.held("kavel.detect()", in_callback=True):
        found = from_c(library().handle.kavel_detect_version_from_dir(argument))
    return found or None


def find_project(directory: Optional[PathArg] = None) -> Optional[Project]:
    """The project a directory belongs to: the directory itself or its
    nearest parent, up to "/", that holds ".python-version",
    "pyproject.toml" or "Pipfile"; None when there is none. The Project says
    which file decided and what it asks for. None is the current directory.
    InvalidArgumentError when its absolute path is longer than 1000
    bytes."""
    argument = optional_to_c(directory, "directory")
    with gate.held("kavel.find_project()", in_callback=True):
        text = library().handle.kavel_find_project_json(argument)
        if text == b"":
            raise failure()
    return project_from_json(text)


def pin(request: str, directory: Optional[PathArg] = None) -> Path:
    """Writes the request, as the library reads it (" py3.12.x" is "3.12"),
    to ".python-version" in ``directory`` (None: the current directory),
    as ``kavel pin`` does, and returns the file's absolute path.
    InvalidArgumentError when it is not a request; OSError when the file
    cannot be written."""
    text = describe_request(request).text
    folder = os.path.abspath(optional_to_c(directory, "directory") or os.getcwdb())
    path = os.path.join(folder, os.fsencode(PIN_FILE))
    with open(path, "wb") as pinned:
        pinned.write(os.fsencode(text) + b"\n")
    return Path(os.fsdecode(path))


def cancel() -> None:
    """Asks the install (or release-list download) that is running, on
    any thread, to stop at its next check (at least once a second); the
    install then raises CancelledError and leaves nothing behind. A cancel
    while nothing runs cancels nothing later. Never waits; safe from a
    signal handler and from a progress callable."""
    library().handle.kavel_cancel()


def library_version() -> str:
    """The version of the kavel library loaded, such as "1.0.0"."""
    return from_c(library().handle.kavel_library_version())


def library_path() -> str:
    """The file or name the shared library was loaded from (loading it now
    if need be)."""
    return library().path

