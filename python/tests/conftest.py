"""Fixtures: the package from this checkout, the built library, a local
mirror, and a home and storage root of the test's own."""

from __future__ import annotations

import os
import re
import sys
from pathlib import Path
from typing import Iterator

import pytest

PYTHON_DIR = Path(__file__).resolve().parents[1]
CHECKOUT = PYTHON_DIR.parent
sys.path.insert(0, str(PYTHON_DIR))
# Run by hand from a checkout, the tests use the library of the usual build.
# Absolute, since tests start processes in other directories.
if not os.environ.get("KAVEL_LIBRARY") and (CHECKOUT / "build" / "libkavel.so").exists():
    os.environ["KAVEL_LIBRARY"] = str(CHECKOUT / "build" / "libkavel.so")
if os.environ.get("KAVEL_LIBRARY"):
    os.environ["KAVEL_LIBRARY"] = os.path.abspath(os.environ["KAVEL_LIBRARY"])

from mirror import Mirror  # noqa: E402


@pytest.fixture(scope="session")
def project_version() -> str:
    """The project's version, as CMakeLists.txt sets it."""
    cmake = (CHECKOUT / "CMakeLists.txt").read_text()
    found = re.search(r"^project\(kavel VERSION (\S+)", cmake, re.M)
    assert found
    return found.group(1)


@pytest.fixture(scope="session")
def mirror_server() -> Iterator[Mirror]:
    server = Mirror()
    yield server
    server.close()


@pytest.fixture(autouse=True)
def mirror(mirror_server: Mirror, monkeypatch: pytest.MonkeyPatch, tmp_path: Path) -> Mirror:
    """Every test downloads from the local mirror only, starting with
    nothing served, and has a home directory of its own."""
    mirror_server.reset()
    monkeypatch.setenv("KAVEL_PYTHON_MIRROR", mirror_server.origin)
    home = tmp_path / "home"
    home.mkdir()
    monkeypatch.setenv("HOME", str(home))
    return mirror_server


@pytest.fixture
def root(tmp_path: Path) -> Path:
    return tmp_path / "root"
