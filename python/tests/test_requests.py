"""Version requests: the shared tables of cases (tests/data), and resolve."""

from __future__ import annotations

import json
from pathlib import Path
from typing import Any, List

import pytest

import kavel

DATA = Path(__file__).resolve().parents[2] / "tests" / "data"


def table(name: str) -> List[Any]:
    rows: List[Any] = json.loads((DATA / name).read_text())
    assert rows, name
    return rows


def test_matches_answers_the_shared_table() -> None:
    wrong = [row for row in table("request_cases.json")
             if kavel.matches(row["request"], row["version"]) != row["matches"]]
    assert wrong == []


def test_describe_request_answers_the_shared_table() -> None:
    for row in table("request_forms.json"):
        expected = row["describes"]
        if expected is None:
            with pytest.raises(kavel.InvalidArgumentError) as raised:
                kavel.describe_request(row["request"])
            assert raised.value.message == f"not a version request: {row['request']}"
            with pytest.raises(kavel.InvalidArgumentError):
                kavel.matches(row["request"], "3.12.6")
        else:
            assert kavel.describe_request(row["request"]) == kavel.RequestForm(
                **expected), row["request"]


def test_no_version_satisfies_a_request() -> None:
    assert kavel.matches("latest", None) is False


def test_resolve_in_each_place(root: Path) -> None:
    for name in ("3.12.6", "3.12.10", "3.11.2", "3.12"):
        (root / "versions" / name).mkdir(parents=True)
    with kavel.Kavel(root) as k:
        releases = k.releases()
        newest_312 = max((r.version for r in releases if kavel.matches("3.12", r.version)),
                         key=lambda v: tuple(map(int, v.split("."))))
        cases = [
            ("3.12", "installed", "3.12"),  # named exactly before any other
            ("3.12.x", "installed", "3.12"),
            (">=3.12.1", "installed", "3.12.10"),
            ("~=3.11.0", "installed", "3.11.2"),
            ("latest", "installed", "3.12.10"),
            ("3.12", "releases", newest_312),
            ("latest", "releases", releases[0].version),
            # Install: an installed match, else a full name as it stands,
            # else the newest release.
            ("3.11", "install", "3.11.2"),
            ("3.9.99", "install", "3.9.99"),
            ("3.13", "install", "3.13.0"),
            ("latest", "install", releases[0].version),
        ]
        for request, where, version in cases:
            assert k.resolve(request, where) == version, (request, where)
        assert k.resolve("3.11") == "3.11.2"
        with pytest.raises(kavel.NoMatchError, match="^no installed version matches 3.13$"):
            k.resolve("3.13", "installed")
        with pytest.raises(kavel.NoMatchError, match="^no release matches 4$"):
            k.resolve("4", "releases")
        with pytest.raises(kavel.InvalidArgumentError, match="^not a version request: 3.x.1$"):
            k.resolve("3.x.1")
