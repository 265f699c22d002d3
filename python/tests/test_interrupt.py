"""Ctrl-C and cancel during an install, with real signals on transfers that
stall: the server sends the headers (and a little of the body), then
nothing. KAVEL_HTTP_TIMEOUT is far above every wait here, so only a cancel
ends these installs in time."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import threading
from pathlib import Path
from typing import Callable, List, Optional

import pytest

import kavel
from mirror import Mirror, Stall, archive_path
from published import RELEASE_PATH, lookup_query, serve_package
from storage import leftovers

VERSION = "3.12.6"
PYTHON_DIR = Path(__file__).resolve().parents[1]
# Bounds of the waits: for the stall to begin, for the install to end.
BOUND = 60


@pytest.fixture(autouse=True)
def slow_timeout(monkeypatch: pytest.MonkeyPatch) -> None:
    # A cancel that does not work shows as a NetworkError this long after.
    monkeypatch.setenv("KAVEL_HTTP_TIMEOUT", str(3 * BOUND))


def stalled_download(mirror: Mirror) -> Stall:
    return mirror.stall(archive_path(VERSION), head=b"PK\x03\x04" + b"\0" * 4096)


def when_set(event: threading.Event, action: Callable[[], None]) -> threading.Thread:
    """Runs action on a thread of its own once event is set (within BOUND)."""
    def run() -> None:
        if event.wait(timeout=BOUND):
            action()
    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread


def interrupt_this_process() -> None:
    os.kill(os.getpid(), signal.SIGINT)


def assert_signals_restored() -> None:
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    assert signal.set_wakeup_fd(-1) == -1
    assert not [t for t in threading.enumerate() if t.name == "kavel-interrupts"]


def ignore(report: kavel.Progress) -> None:
    pass


@pytest.mark.parametrize("progress", [None, ignore], ids=["without progress", "with progress"])
def test_ctrl_c_cancels_a_stalled_download(
        mirror: Mirror, root: Path, progress: Optional[kavel.ProgressCallable]) -> None:
    stall = stalled_download(mirror)
    with kavel.Kavel(root) as k:
        sender = when_set(stall.started, interrupt_this_process)
        with pytest.raises(KeyboardInterrupt):
            k.install(VERSION, progress=progress)
        sender.join(timeout=BOUND)
        assert stall.started.is_set()
        assert stall.closed.wait(timeout=BOUND), "the transfer was not stopped"
        assert_signals_restored()
        assert leftovers(root) == []
        # The next install starts afresh and is not cancelled by the last.
        serve_package(mirror, VERSION)
        assert k.install(VERSION).version == VERSION


def test_ctrl_c_while_the_digest_is_looked_up(mirror: Mirror, root: Path) -> None:
    # The whole archive arrives; the lookup of its digest stalls, with no
    # progress report to bring Python back.
    serve_package(mirror, VERSION)
    lookup = mirror.stall(RELEASE_PATH, query=lookup_query(VERSION))
    with kavel.Kavel(root) as k:
        sender = when_set(lookup.started, interrupt_this_process)
        with pytest.raises(KeyboardInterrupt):
            k.install(VERSION)
        sender.join(timeout=BOUND)
        assert lookup.closed.wait(timeout=BOUND), "the lookup was not stopped"
        assert k.installed() == []
    assert [p for p in leftovers(root) if not p.startswith("downloads/python-")] == []
    assert_signals_restored()


def test_ctrl_c_while_the_release_index_downloads(mirror: Mirror, root: Path) -> None:
    index = mirror.stall(RELEASE_PATH, query="format=json")
    with kavel.Kavel(root) as k:
        sender = when_set(index.started, interrupt_this_process)
        with pytest.raises(KeyboardInterrupt):
            k.releases()
        sender.join(timeout=BOUND)
        assert index.closed.wait(timeout=BOUND), "the download was not stopped"
    # The release cache is as it was: there was none.
    assert list(root.glob("versions_cache*")) == []
    assert_signals_restored()


def test_cancel_from_another_thread(mirror: Mirror, root: Path) -> None:
    stall = stalled_download(mirror)
    with kavel.Kavel(root) as k:
        canceller = when_set(stall.started, kavel.cancel)
        with pytest.raises(kavel.CancelledError) as raised:
            k.install(VERSION)
        canceller.join(timeout=BOUND)
    assert raised.value.message == f"Installation of {VERSION} cancelled"
    assert raised.value.category is kavel.Category.CANCELLED
    assert stall.closed.wait(timeout=BOUND)
    assert leftovers(root) == []


def test_an_exception_in_progress_cancels_a_stalled_download(mirror: Mirror, root: Path) -> None:
    stall = stalled_download(mirror)

    class Enough(Exception):
        pass

    def progress(report: kavel.Progress) -> None:
        if stall.started.is_set():
            raise Enough()

    with kavel.Kavel(root) as k:
        with pytest.raises(Enough):
            k.install(VERSION, progress=progress)
    assert stall.closed.wait(timeout=BOUND)
    assert leftovers(root) == []


def test_a_sigint_handler_of_the_program_is_left_alone(mirror: Mirror, root: Path) -> None:
    stall = stalled_download(mirror)
    received: List[int] = []

    def handler(number: int, frame: object) -> None:
        received.append(number)
        kavel.cancel()

    previous = signal.signal(signal.SIGINT, handler)
    try:
        with kavel.Kavel(root) as k:
            sender = when_set(stall.started, interrupt_this_process)
            # Python runs the handler at the next progress report, whose
            # cancel ends the install as a cancel, not as an interrupt.
            with pytest.raises(kavel.CancelledError):
                k.install(VERSION, progress=ignore)
            sender.join(timeout=BOUND)
        assert signal.getsignal(signal.SIGINT) is handler
    finally:
        signal.signal(signal.SIGINT, previous)
    assert received == [signal.SIGINT]
    assert leftovers(root) == []


INSTALL_SCRIPT = """
import sys
import kavel
progress = (lambda report: None) if sys.argv[2] == "progress" else None
kavel.Kavel(sys.argv[1]).install("3.12.6", progress=progress)
"""


def run_and_interrupt(command: List[str], stall: Stall, cwd: Path) -> subprocess.CompletedProcess:
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR))
    child = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        started = stall.started.wait(timeout=BOUND)
        if started:
            child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=BOUND)
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate(timeout=BOUND)
    assert started, "the child's download never began"
    return subprocess.CompletedProcess(command, child.returncode, out, err)


@pytest.mark.parametrize("progress", ["none", "progress"])
def test_ctrl_c_in_a_program_that_installs(
        mirror: Mirror, root: Path, tmp_path: Path, progress: str) -> None:
    stall = stalled_download(mirror)
    done = run_and_interrupt([sys.executable, "-c", INSTALL_SCRIPT, str(root), progress],
                             stall, tmp_path)
    assert done.returncode != 0
    assert done.stderr.rstrip().endswith("KeyboardInterrupt"), done.stderr
    assert "Exception ignored" not in done.stderr
    assert stall.closed.wait(timeout=BOUND)
    assert leftovers(root) == []


def test_ctrl_c_in_python_m_kavel(mirror: Mirror, root: Path, tmp_path: Path) -> None:
    stall = stalled_download(mirror)
    done = run_and_interrupt([sys.executable, "-m", "kavel", "--root", str(root), "install",
                              VERSION], stall, tmp_path)
    # As a shell reports a command that SIGINT ended.
    assert done.returncode == 128 + signal.SIGINT
    assert "Traceback" not in done.stderr and "interrupted" in done.stderr
    assert leftovers(root) == []
