"""The one lock around the library's state, and what a progress callable
may call while an install holds it.

The library keeps its state in process-wide variables and is called from
one thread at a time: every call that touches that state holds the lock,
and a call on another thread waits. A progress callable runs on the thread
that holds the lock, inside the library's install; kavel.h lets it call
some functions there (the installed list, the active version, use,
uninstall, enable_pip and create_venv of other versions, and those that
need no initialisation) and forbids others (install, the release list,
init and cleanup). So the lock is re-entered, without waiting, by exactly
the calls allowed there, and every other call from that thread is refused
rather than left to wait for ever.
"""

from __future__ import annotations

import os
import threading
from contextlib import contextmanager
from typing import Iterator, NamedTuple, Optional

from .errors import KavelError


class Install(NamedTuple):
    """The install whose progress callable is running."""

    #: The Kavel object installing; its root is the library's.
    owner: object
    #: The version name being installed.
    version: str


class Gate:
    def __init__(self) -> None:
        self._reset()

    def _reset(self) -> None:
        self._lock = threading.Lock()
        self._holder: Optional[int] = None
        self._running: Optional[Install] = None
        #: The object whose root the library is initialised on, if any.
        self.active: Optional[object] = None

    @contextmanager
    def held(self, what: str, *, in_callback: bool = False,
             owner: Optional[object] = None) -> Iterator[Optional[Install]]:
        """Holds the lock while the block calls the library. Yields None,
        or the install whose progress callable makes this call when
        ``in_callback`` allows it there; ``owner`` is the Kavel object the
        call works on, which must then be the installing one."""
        if self._holder != threading.get_ident():
            with self._lock:
                self._holder = threading.get_ident()
                try:
                    yield None
                finally:
                    self._holder = None
            return
        running = self._running
        if running is None:
            # A signal handler's call, between two library calls of this thread.
            raise KavelError(f"{what} cannot be called while another kavel call runs on "
                             "this thread")
        if not in_callback:
            raise KavelError(f"{what} cannot be called from inside a progress callable")
        if owner is not None and owner is not running.owner:
            raise KavelError(f"{what} of another Kavel object cannot be called from inside "
                             "a progress callable")
        yield running

    @contextmanager
    def progress_callable(self, install: Install) -> Iterator[None]:
        """Marks the time a progress callable runs, on the thread that holds
        the lock."""
        self._running = install
        try:
            yield
        finally:
            self._running = None


gate = Gate()
# A child forked while another thread held the lock would wait for ever; it
# also starts over on its root, as nothing tells what that thread left.
os.register_at_fork(after_in_child=gate._reset)
