"""Progress reports of an install, passed from the library to a Python
callable."""

from __future__ import annotations

import inspect
from dataclasses import dataclass
from enum import Enum
from typing import Any, Callable, Optional

from ._gate import Install, gate
from ._interrupt import Interrupts
from ._library import PHASE_DOWNLOAD, PHASE_UNPACK, PHASE_VERIFY, ProgressFunction, ProgressReport


class Phase(str, Enum):
    """The part of an install a report is about, in the order they come."""

    #: Bytes of the archive received; only when the archive is downloaded.
    DOWNLOAD = "download"
    #: The archive's Sigstore bundle or SHA-256 being fetched or checked.
    VERIFY = "verify"
    #: Archive entries written, one report per entry.
    UNPACK = "unpack"


_PHASES = {PHASE_DOWNLOAD: Phase.DOWNLOAD, PHASE_VERIFY: Phase.VERIFY, PHASE_UNPACK: Phase.UNPACK}


@dataclass(frozen=True)
class Progress:
    """One report of an install's progress, as the progress callable gets it."""

    phase: Phase
    #: DOWNLOAD: bytes received; VERIFY: bytes hashed (0 while the digest
    #: is looked up); UNPACK: the entry's position, from 1.
    done: int
    #: The same, in all; None when not known (a server that declares no
    #: length, the lookup of a digest).
    total: Optional[int]
    #: done of total, 0.0 to 100.0; None when total is not known.
    percent: Optional[float]
    #: DOWNLOAD: average MiB/s since the transfer began; otherwise 0.0.
    speed: float


#: What install's ``progress`` is: called with each Progress report.
ProgressCallable = Callable[[Progress], Any]


def check_progress(progress: Optional[ProgressCallable]) -> None:
    """TypeError unless progress is None or can be called with one report."""
    if progress is None:
        return
    if not callable(progress):
        raise TypeError(f"progress must be callable, not {type(progress).__name__}")
    try:
        signature = inspect.signature(progress)
    except (TypeError, ValueError):  # some builtins have none to show
        return
    try:
        signature.bind(None)
    except TypeError as error:
        raise TypeError(f"progress must accept one argument, a kavel.Progress ({error})") from None


class Relay:
    """The C progress function of one install: passes each report on to
    the Python callable and asks the library to cancel once the callable
    raised or SIGINT came. The first exception of the callable is kept for
    install to raise once the library has returned."""

    def __init__(self, progress: Optional[ProgressCallable], install: Install,
                 interrupts: Interrupts) -> None:
        self._progress = progress
        self._install = install
        self._interrupts = interrupts
        self.error: Optional[BaseException] = None
        self.function = ProgressFunction(self._report)

    def _report(self, _user_data: object, report: Any) -> int:
        if self.error is not None or self._interrupts.received:
            return 1
        phase = _PHASES.get(report.contents.phase)
        if self._progress is None or phase is None:
            return 0
        try:
            with gate.progress_callable(self._install):
                self._progress(_progress_of(phase, report.contents))
        except BaseException as error:  # even KeyboardInterrupt: install raises it
            self.error = error
            return 1
        return 1 if self._interrupts.received else 0


def _progress_of(phase: Phase, report: ProgressReport) -> Progress:
    known = report.total != 0
    return Progress(
        phase=phase,
        done=report.done,
        total=report.total if known else None,
        percent=report.percent if known else None,
        speed=report.speed,
    )
