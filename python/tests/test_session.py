"""Kavel objects, and texts across the boundary."""

from __future__ import annotations

import os
from pathlib import Path

import pytest

import kavel


def test_each_object_works_on_its_own_root(tmp_path: Path) -> None:
    first, second = tmp_path / "first", tmp_path / "second"
    (first / "versions" / "3.12.6").mkdir(parents=True)
    (second / "versions" / "3.11.9").mkdir(parents=True)
    with kavel.Kavel(first) as a:
        with kavel.Kavel(second) as b:
            assert [v.version for v in a.installed()] == ["3.12.6"]
            assert [v.version for v in b.installed()] == ["3.11.9"]
            assert b.use("3.11") == "3.11.9"
            assert a.current() is None
        # Leaving the inner block did not move the outer object's root.
        assert a.use("latest") == "3.12.6"
    assert (first / "current").is_symlink() and (second / "current").is_symlink()


def test_an_object_opens_at_its_first_call(root: Path) -> None:
    k = kavel.Kavel(root)
    assert not root.exists()
    assert k.installed() == []
    assert (root / "versions").is_dir()
    k.close()


def test_a_closed_object_refuses_calls(root: Path) -> None:
    with kavel.Kavel(root) as k:
        pass
    with pytest.raises(ValueError, match="closed"):
        k.installed()
    k.close()  # closing twice is harmless


def test_paths_may_be_str_bytes_or_path_like(tmp_path: Path) -> None:
    for root in (str(tmp_path / "a"), os.fsencode(tmp_path / "b"), tmp_path / "c"):
        with kavel.Kavel(root) as k:
            assert k.installed() == []
        assert os.path.isdir(os.path.join(os.fsdecode(root), "versions"))


def test_project_paths_that_are_not_utf8_survive(tmp_path: Path) -> None:
    project = os.fsencode(tmp_path) + b"/project-\x80"
    os.makedirs(project + b"/sub")
    with open(project + b"/.python-version", "w") as pinned:
        pinned.write("3.11\n")
    assert kavel.detect(project) == "3.11"
    assert kavel.detect(os.fsdecode(project)) == "3.11"
    found = kavel.find_project(project + b"/sub")
    assert found is not None and os.fsencode(found.dir) == project
    assert found.file is not None and os.fsencode(found.file) == project + b"/.python-version"


def test_arguments_are_checked_before_the_library_sees_them(root: Path) -> None:
    with kavel.Kavel(root) as k:
        with pytest.raises(ValueError, match="NUL"):
            k.install("3.12\x006")
        with pytest.raises(ValueError, match="NUL"):
            kavel.Kavel("root\x00")
        with pytest.raises(TypeError):
            k.use(3.12)  # type: ignore[arg-type]
    with pytest.raises(ValueError, match="NUL"):
        kavel.detect("dir\x00")
