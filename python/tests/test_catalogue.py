"""releases, installed and current."""

from __future__ import annotations

import dataclasses
import datetime
import json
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
        cached = k.releases()
        refreshed = k.releases(refresh=True)
    assert releases == [
        kavel.Release("3.12.7", datetime.date(2024, 10, 1), True,
                      f"{mirror.origin}/ftp/python/3.12.7/python-3.12.7-embed-amd64.zip"),
        kavel.Release("3.9.20", None, False,
                      f"{mirror.origin}/ftp/python/3.9.20/python-3.9.20-embed-amd64.zip"),
    ]
    assert releases == cached == refreshed
    info = releases.info
    assert (info.source, info.live, info.failure, info.answered) == ("index", True, None, True)
    assert info.origin == mirror.origin
    assert info.index_url == f"{mirror.origin}{INDEX_PATH}?format=json"
    assert info.cache_file is not None and info.cache_file.parent == root
    assert (cached.info.source, cached.info.live) == ("cache", True)
    assert cached.info.cache_age_seconds is not None
    assert refreshed.info.source == "index"
    # The second listing came from the cache, the refresh from the index.
    assert [r.path for r in mirror.requests()] == [INDEX_PATH, INDEX_PATH]


def test_without_an_index_the_built_in_table_answers(root: Path) -> None:
    with kavel.Kavel(root) as k:
        releases = k.releases()
    assert len(releases) == 22
    assert releases[0].version == "3.13.0"
    assert releases[0].release_date == datetime.date(2024, 10, 7)
    assert releases[-1] == kavel.Release(
        "3.8.20", datetime.date(2024, 9, 6), False, releases[-1].download_url)
    assert all(isinstance(r, kavel.Release) for r in releases)
    info = releases.info
    assert (info.source, info.live, info.answered) == ("builtin", False, True)
    assert info.failure == "HTTP response code: 404"
    assert info.retry_in_seconds is not None and 0 < info.retry_in_seconds <= 600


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


def test_an_unusable_mirror_lists_nothing(root: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("KAVEL_PYTHON_MIRROR", "http://user@mirror.invalid")
    with kavel.Kavel(root) as k:
        releases = k.releases()
    assert releases == []
    assert (releases.info.source, releases.info.live, releases.info.origin) == ("none", False, None)
    assert releases.info.failure == (
        "KAVEL_PYTHON_MIRROR is not a usable origin: http://user@mirror.invalid")
