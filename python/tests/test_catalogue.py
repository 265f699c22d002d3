"""releases, installed and current."""

from __future__ import annotations

import dataclasses
import json
import os
from pathlib import Path

import pytest

import kavel

INDEX_PATH = "/api/v2/downloads/release/"


def test_releases_come_from_the_release_index(mirror, root: Path) -> None:
    mirror.serve(INDEX_PATH, json.dumps([
        {"name": "Python 3.12.7", "release_date": "2024-10-01T00:00:00Z", "pre_release": False},
        {"name": "Python 3.14.0a1", "release_date": "2024-10-15", "pre_release": True},
        {"name": "Python 3.9.20", "release_date": "", "pre_release": False},
    ]).encode())
    with kavel.Kavel(root) as k:
        releases = k.releases()
    assert releases == [
        kavel.Release("3.12.7", "2024-10-01", True,
                      f"{mirror.origin}/ftp/python/3.12.7/python-3.12.7-embed-amd64.zip"),
        kavel.Release("3.9.20", "unknown", False,
                      f"{mirror.origin}/ftp/python/3.9.20/python-3.9.20-embed-amd64.zip"),
    ]
    assert [r.path for r in mirror.requests()] == [INDEX_PATH]


def test_without_an_index_the_built_in_table_answers(root: Path) -> None:
    with kavel.Kavel(root) as k:
        releases = k.releases()
    assert len(releases) == 22
    assert releases[0].version == "3.13.0" and releases[0].release_date == "2024-10-07"
    assert releases[-1] == kavel.Release(
        "3.8.20", "2024-09-06", False, releases[-1].download_url)
    assert all(isinstance(r, kavel.Release) for r in releases)


def test_a_damaged_release_cache_raises(root: Path) -> None:
    with kavel.Kavel(root) as k:
        assert len(k.releases()) == 22  # and cached, under whatever name
    caches = list(root.glob("versions_cache*.json"))
    assert caches
    # Fresh and long enough, so the library returns them as they stand.
    for damaged, message in [("this file was damaged by something " * 2, "not JSON"),
                             ('[{"version":"3.12.6","lts":"yes","download_url":"x"}]',
                              "no str 'release_date'")]:
        for cache in caches:
            cache.write_text(damaged)
        with kavel.Kavel(root) as k:
            with pytest.raises(kavel.KavelError) as raised:
                k.releases()
        assert "release cache file in the storage root may be damaged" in str(raised.value)
        assert message in str(raised.value)


def test_installed_and_current(root: Path) -> None:
    with kavel.Kavel(root) as k:
        assert k.installed() == []
        assert k.current() is None
        for name in ("3.9.19", "3.13.0", "3.12.10", "3.12.6"):
            (root / "versions" / name).mkdir()
        assert k.use("3.12") == "3.12.10"
        assert k.current() == "3.12.10"
        installed = k.installed()
    assert [(v.version, v.current) for v in installed] == [
        ("3.13.0", False), ("3.12.10", True), ("3.12.6", False), ("3.9.19", False)]
    assert installed[1].path == root / "versions" / "3.12.10"
    assert isinstance(installed[1].path, Path)


def test_results_are_frozen_copies(root: Path) -> None:
    (root / "versions" / "3.12.6").mkdir(parents=True)
    with kavel.Kavel(root) as k:
        first = k.installed()
        release = k.releases()[0]
        # The library frees the text of an earlier call at the next one and
        # at cleanup; the Python results do not depend on it.
        k.installed()
    assert first[0].version == "3.12.6"
    with pytest.raises(dataclasses.FrozenInstanceError):
        first[0].version = "3.13.0"  # type: ignore[misc]
    with pytest.raises(dataclasses.FrozenInstanceError):
        release.lts = False  # type: ignore[misc]


def test_the_default_root_is_under_home(root: Path) -> None:
    home = Path(os.environ["HOME"])
    with kavel.Kavel() as k:
        assert k.root is None
        assert k.installed() == []
    assert (home / ".quendrel-kavel" / "versions").is_dir()
    assert (home / ".quendrel-kavel" / "downloads").is_dir()
