"""The lock around the library: other threads, progress callables and
forked children."""

from __future__ import annotations

import os
import select
import threading
from pathlib import Path
from typing import Callable, List

import pytest

import kavel
from mirror import Mirror
from published import serve_package

VERSION = "3.12.6"
BOUND = 60


class Blocked:
    """An install on a thread of its own whose progress callable waits, at
    its first report, until released: the lock is held meanwhile."""

    def __init__(self, k: kavel.Kavel) -> None:
        self.in_callable = threading.Event()
        self.release = threading.Event()
        self.done: List[kavel.Installation] = []
        self._thread = threading.Thread(target=self._install, args=(k,), daemon=True)
        self._thread.start()
        assert self.in_callable.wait(timeout=BOUND)

    def _install(self, k: kavel.Kavel) -> None:
        self.done.append(k.install(VERSION, progress=self._progress))

    def _progress(self, report: kavel.Progress) -> None:
        if not self.in_callable.is_set():
            self.in_callable.set()
            assert self.release.wait(timeout=BOUND)

    def finish(self) -> kavel.Installation:
        self.release.set()
        self._thread.join(timeout=BOUND)
        assert not self._thread.is_alive() and self.done
        return self.done[0]


def test_calls_from_other_threads_wait_for_the_running_one(mirror: Mirror, root: Path) -> None:
    serve_package(mirror, VERSION)
    seen: List[List[str]] = []
    calling = threading.Event()

    def other_thread() -> None:
        calling.set()
        seen.append([v.version for v in k.installed()])

    with kavel.Kavel(root) as k:
        install = Blocked(k)
        other = threading.Thread(target=other_thread)
        other.start()
        assert calling.wait(timeout=BOUND)
        install.finish()
        other.join(timeout=BOUND)
    # It waited: the version it lists was put in place after the callable.
    assert seen == [[VERSION]]


def test_compare_does_not_wait_for_an_install(mirror: Mirror, root: Path) -> None:
    serve_package(mirror, VERSION)
    answers: List[int] = []
    answered = threading.Event()

    def other_thread() -> None:
        answers.append(kavel.compare("3.9", "3.10"))
        kavel.library_version()
        answered.set()

    with kavel.Kavel(root) as k:
        install = Blocked(k)
        threading.Thread(target=other_thread, daemon=True).start()
        # The install still holds the lock while this is answered.
        assert answered.wait(timeout=BOUND)
        assert answers == [-1]
        install.finish()


def test_a_progress_callable_may_call_what_kavel_h_allows(
        mirror: Mirror, root: Path, tmp_path: Path) -> None:
    serve_package(mirror, VERSION)
    for name in ("3.11.9", "3.10.1"):
        (root / "versions" / name).mkdir(parents=True)
    (root / "versions" / "3.11.9" / "python311._pth").write_text("python311.zip\n#import site\n")
    project = tmp_path / "project"
    project.mkdir()
    (project / ".python-version").write_text("3.11\n")
    answers: List[object] = []

    def progress(report: kavel.Progress) -> None:
        if answers:
            return
        answers.extend([
            kavel.compare("3.9", "3.10"),
            k.current(),
            [v.version for v in k.installed()],
            k.use("3.11"),
            k.resolve("3.11", "installed"),
            kavel.detect(project),
            kavel.find_project(project) is not None,
            kavel.matches("3.12", VERSION),
            kavel.describe_request("py3.12").text,
            k.enable_pip("3.11.9"),
            k.create_venv(tmp_path / "env", "3.11.9"),
            k.uninstall("3.10.1"),
        ])

    with kavel.Kavel(root) as k:
        done = k.install(VERSION, progress=progress)
        assert done.version == VERSION
        assert k.current() == "3.11.9"
        assert [v.version for v in k.installed()] == [VERSION, "3.11.9"]
    assert answers == [-1, None, ["3.11.9", "3.10.1"], "3.11.9", "3.11.9", "3.11", True, True,
                       "3.12", None, tmp_path / "env", None]
    assert (tmp_path / "env" / "pyvenv.cfg").is_file()


def test_a_progress_callable_is_refused_what_kavel_h_forbids(
        mirror: Mirror, root: Path, tmp_path: Path) -> None:
    serve_package(mirror, VERSION)
    (root / "versions" / "3.11.9").mkdir(parents=True)
    other = kavel.Kavel(tmp_path / "other")
    refusals: List[str] = []

    def progress(report: kavel.Progress) -> None:
        if refusals:
            return
        calls: List[Callable[[], object]] = [
            lambda: k.install("3.11.9"),
            lambda: k.releases(),
            lambda: k.resolve("3.12", "install"),
            lambda: k.resolve("3.12", "releases"),
            lambda: k.clean(),
            lambda: k.which(),
            lambda: k.close(),
            lambda: kavel.Kavel(tmp_path / "third"),
            lambda: other.installed(),
            lambda: k.use(VERSION),
            lambda: k.uninstall(f"v{VERSION}"),
        ]
        for call in calls:
            with pytest.raises(kavel.KavelError) as raised:
                call()
            assert raised.value.category is kavel.Category.NONE
            refusals.append(raised.value.message)

    with kavel.Kavel(root) as k:
        assert k.install(VERSION, progress=progress).version == VERSION
        assert k.current() is None
    assert refusals == [
        "Kavel.install() cannot be called from inside a progress callable",
        "Kavel.releases() cannot be called from inside a progress callable",
        "Kavel.resolve() cannot be called from inside a progress callable",
        "Kavel.resolve() cannot be called from inside a progress callable",
        "Kavel.clean() cannot be called from inside a progress callable",
        "Kavel.which() cannot be called from inside a progress callable",
        "Kavel.close() cannot be called from inside a progress callable",
        "Kavel() cannot be called from inside a progress callable",
        "Kavel.installed() of another Kavel object cannot be called from inside a progress "
        "callable",
        f"Kavel.use() of {VERSION}, the version being installed, cannot be called from "
        "inside its progress callable",
        f"Kavel.uninstall() of {VERSION}, the version being installed, cannot be called from "
        "inside its progress callable",
    ]
    assert not (tmp_path / "third").exists()


def wait_for_child(pid: int) -> int:
    """The exit status of a forked child, waited for at most BOUND seconds."""
    descriptor = os.pidfd_open(pid)
    try:
        ready, _, _ = select.select([descriptor], [], [], BOUND)
    finally:
        os.close(descriptor)
    if not ready:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        raise AssertionError("the forked child did not end")
    return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])


def test_a_forked_child_does_not_inherit_the_lock(mirror: Mirror, root: Path) -> None:
    serve_package(mirror, VERSION)
    (root / "versions" / "3.11.9").mkdir(parents=True)
    with kavel.Kavel(root) as k:
        install = Blocked(k)
        pid = os.fork()
        if pid == 0:  # the child: the lock another thread held is free here
            status = 1
            try:
                status = 0 if ([v.version for v in k.installed()] == ["3.11.9"]
                               and kavel.Kavel(root).current() is None
                               and kavel.matches("3", "3.11.9")) else 2
            finally:
                os._exit(status)
        try:
            assert wait_for_child(pid) == 0
        finally:
            install.finish()
