"""Kavel objects, the lock around the library, and texts across the boundary."""

from __future__ import annotations

import os
import threading
from pathlib import Path

import pytest

import embeddable
import kavel
from mirror import archive_path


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


def test_bytes_that_are_not_utf8_survive(tmp_path: Path) -> None:
    raw = os.fsencode(tmp_path) + b"/root-\xff\xfe"
    with kavel.Kavel(raw) as k:
        assert k.root == os.fsdecode(raw)
        with pytest.raises(kavel.KavelError) as raised:
            k.use("3.12")
        # The message names the root as the library wrote it, byte for byte.
        expected = b"Python version 3.12 is not installed at " + raw + b"/versions/3.12"
        assert os.fsencode(str(raised.value)) == expected
        (Path(os.fsdecode(raw)) / "versions" / "3.12.6").mkdir()
        target = os.fsencode(tmp_path) + b"/env-\xe9"
        k.create_venv("3.12.6", os.fsdecode(target))
    assert os.path.isfile(target + b"/pyvenv.cfg")
    project = os.fsencode(tmp_path) + b"/project-\x80"
    os.mkdir(project)
    with open(project + b"/.python-version", "w") as pinned:
        pinned.write("3.11\n")
    assert kavel.detect(project) == "3.11"
    assert kavel.detect(os.fsdecode(project)) == "3.11"


def test_arguments_are_checked_before_the_library_sees_them(root: Path) -> None:
    with kavel.Kavel(root) as k:
        with pytest.raises(ValueError, match="NUL"):
            k.install("3.12\x006")
        with pytest.raises(TypeError):
            k.use(3.12)  # type: ignore[arg-type]
    with pytest.raises(ValueError, match="NUL"):
        kavel.detect("dir\x00")


def test_calls_from_other_threads_wait_for_the_running_one(mirror, root: Path) -> None:
    mirror.serve(archive_path("3.12.6"), embeddable.package("3.12.6"))
    in_callback, release = threading.Event(), threading.Event()
    finished = threading.Event()

    def progress(percent: float, speed: float) -> None:
        if not in_callback.is_set():
            in_callback.set()
            assert release.wait(timeout=30)

    def other_thread() -> None:
        kavel.compare("3.9", "3.10")
        finished.set()

    with kavel.Kavel(root) as k:
        installer = threading.Thread(target=k.install, args=("3.12.6", progress))
        installer.start()
        assert in_callback.wait(timeout=30)
        other = threading.Thread(target=other_thread)
        other.start()
        # Held inside the library's call, the lock keeps the other thread out.
        assert not finished.wait(timeout=0.3)
        release.set()
        installer.join(timeout=30)
        other.join(timeout=30)
        assert finished.is_set() and not installer.is_alive()
        assert [v.version for v in k.installed()] == ["3.12.6"]
