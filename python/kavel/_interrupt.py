"""Ctrl-C during a long library call: cancel through the library, then
raise KeyboardInterrupt once the call has returned.

While C code runs, Python only notes that SIGINT arrived; its handler runs
at the next Python code, which may be a progress callback (where an
exception would be lost) or the end of the call (which may be a stalled
transfer's timeout away). So for the time of the call, on the main thread
and only while SIGINT has Python's default handler:

- the signal's wakeup byte (signal.set_wakeup_fd) is read by a thread of
  our own, which asks the library to cancel at once, also while no
  progress report brings the main thread back to Python;
- the handler is one that raises nothing: it only notes the interrupt,
  which the progress function (see _progress) answers with a cancel at
  the next report. It asks the library for nothing itself, since it may
  run after the call has returned, and a cancel asked for while nothing
  runs would stay for a later call that does not forget it.

Another SIGINT handler, one the program set (or SIG_IGN), is left alone.
"""

from __future__ import annotations

import os
import select
import signal
import threading
from types import FrameType, TracebackType
from typing import Any, List, Optional, Type

from ._library import library


class Interrupts:
    """``with Interrupts() as interrupts:`` around a library call;
    ``interrupts.received`` says whether SIGINT came meanwhile. Not
    ``enabled``, it changes nothing, for a call that does not last."""

    def __init__(self, enabled: bool = True) -> None:
        self._enabled = enabled
        self.received = False
        self._previous_handler: Any = None
        self._previous_wakeup = -1
        self._watcher: Optional[threading.Thread] = None
        self._pipes: List[int] = []

    def __enter__(self) -> Interrupts:
        if (not self._enabled or threading.current_thread() is not threading.main_thread()
                or signal.getsignal(signal.SIGINT) is not signal.default_int_handler):
            return self
        wakeup_read, wakeup_write = os.pipe()
        stop_read, stop_write = os.pipe()
        self._pipes = [wakeup_read, wakeup_write, stop_read, stop_write]
        os.set_blocking(wakeup_write, False)
        self._previous_handler = signal.signal(signal.SIGINT, self._on_signal)
        self._previous_wakeup = signal.set_wakeup_fd(wakeup_write)
        self._watcher = threading.Thread(target=self._watch, args=(wakeup_read, stop_read),
                                         name="kavel-interrupts", daemon=True)
        self._watcher.start()
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        if self._watcher is None:
            return
        # The handler goes last: until then an interrupt is only noted.
        try:
            signal.set_wakeup_fd(self._previous_wakeup)
            os.write(self._pipes[3], b"x")
            self._watcher.join()
        finally:
            for pipe in self._pipes:
                os.close(pipe)
            self._watcher = None
            signal.signal(signal.SIGINT, self._previous_handler)

    def raise_if_received(self) -> None:
        """Before a library call starts: an interrupt that came already."""
        if self.received:
            raise KeyboardInterrupt

    def _on_signal(self, _number: int, _frame: Optional[FrameType]) -> None:
        self.received = True

    def _watch(self, wakeup_read: int, stop_read: int) -> None:
        while True:
            ready, _, _ = select.select([wakeup_read, stop_read], [], [])
            if stop_read in ready:
                return
            numbers = os.read(wakeup_read, 512)
            if self._previous_wakeup >= 0:
                # Passed on to whoever listened before (an event loop).
                try:
                    os.write(self._previous_wakeup, numbers)
                except OSError:
                    pass
            if signal.SIGINT in numbers:
                self.received = True
                library().handle.kavel_cancel()
