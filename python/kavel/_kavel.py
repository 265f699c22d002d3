"""The Kavel object and the module functions, over the C library."""

from __future__ import annotations

import threading
from types import TracebackType
from typing import Callable, List, Optional, Type

from ._library import ProgressCallback, library
from ._records import Installed, Release, installed_from_json, releases_from_json
from ._text import PathArg, from_c, optional_to_c, to_c
from .errors import KavelError

#: progress(percent, speed): percent of the download, then of the unpacked
#: entries; speed in MiB/s while downloading, 0.0 while unpacking.
Progress = Callable[[float, float], object]


class _Serialised:
    """The one lock around every library call.

    The library keeps its state in process-wide variables and is called
    from one thread at a time. A call made from inside a progress callback
    (on the thread that holds the lock) would re-enter the library in the
    middle of an install, so it fails instead of waiting for ever.
    """

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._holder: Optional[int] = None
        # The Kavel whose root the library is initialised on, if any.
        self.active: Optional[Kavel] = None

    def __enter__(self) -> _Serialised:
        if self._holder == threading.get_ident():
            raise KavelError("the kavel library cannot be called from inside a progress callback")
        self._lock.acquire()
        self._holder = threading.get_ident()
        return self

    def __exit__(self, *exc_info: object) -> None:
        self._holder = None
        self._lock.release()


_library_lock = _Serialised()


def _last_error() -> KavelError:
    return KavelError(from_c(library().handle.kavel_last_error()))


class _ProgressRelay:
    """Passes progress reports on to a Python callable and keeps the first
    exception it raises; the C call cannot be stopped, so later reports are
    dropped and the exception is raised once the install has returned."""

    def __init__(self, progress: Progress) -> None:
        self._progress = progress
        self.error: Optional[BaseException] = None
        self.function = ProgressCallback(self._report)

    def _report(self, _user_data: object, percent: float, speed: float) -> None:
        if self.error is not None:
            return
        try:
            self._progress(percent, speed)
        except BaseException as error:  # even KeyboardInterrupt: install raises it
            self.error = error


class Kavel:
    """One storage root of the kavel library.

    Use it in a ``with`` block: entering initialises the library on
    ``root`` and leaving releases the library's state, as ``open()`` and
    ``close()`` do; a method called before either opens the object first.
    ``root=None`` is the default root, ``$HOME/.quendrel-kavel``.

    Every result is a Python object of its own (``str``, ``list``, frozen
    dataclasses): nothing refers to the library's memory, so results stay
    valid whatever is called later. Calls are serialised process-wide by
    one lock, since the library is called from one thread at a time; a call
    on another thread waits, a call from inside a progress callback raises
    KavelError. Several Kavel objects may be used at once: each call
    re-initialises the library on its object's root when another object's
    root was in use.

    Every failure raises KavelError with the library's message.
    """

    def __init__(self, root: Optional[PathArg] = None) -> None:
        self._root = optional_to_c(root, "root")
        self._closed = False

    @property
    def root(self) -> Optional[str]:
        """The storage root as given, or None for the default root."""
        return None if self._root is None else from_c(self._root)

    def open(self) -> Kavel:
        """Initialises the library on this object's root (creating the root
        and its "versions" and "downloads" directories)."""
        with _library_lock:
            self._activate()
        return self

    def close(self) -> None:
        """Releases the library's state; later calls raise ValueError."""
        with _library_lock:
            if _library_lock.active is self:
                library().handle.kavel_cleanup()
                _library_lock.active = None
            self._closed = True

    def __enter__(self) -> Kavel:
        return self.open()

    def __exit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        self.close()

    def __repr__(self) -> str:
        state = " closed" if self._closed else ""
        return f"<kavel.Kavel root={self.root!r}{state}>"

    def _activate(self) -> None:
        # Called with the lock held.
        if self._closed:
            raise ValueError("operation on a closed Kavel")
        if _library_lock.active is not self:
            library().handle.kavel_init(self._root)
            _library_lock.active = self

    def _call(self, name: str, *arguments: object) -> None:
        with _library_lock:
            self._activate()
            if getattr(library().handle, name)(*arguments) != 0:
                raise _last_error()

    def releases(self) -> List[Release]:
        """The releases that can be installed: from the release cache while
        it is younger than a day, else from the release index (or the
        ``KAVEL_PYTHON_MIRROR`` origin), else from a built-in table."""
        with _library_lock:
            self._activate()
            text = library().handle.kavel_list_remote_json()
        return releases_from_json(text)

    def installed(self) -> List[Installed]:
        """The installed versions, newest first."""
        with _library_lock:
            self._activate()
            text = library().handle.kavel_list_installed_json()
        return installed_from_json(text)

    def current(self) -> Optional[str]:
        """The active version's name, or None when none is active."""
        with _library_lock:
            self._activate()
            name = from_c(library().handle.kavel_get_current_version())
        return name or None

    def install(self, version: str, progress: Optional[Progress] = None) -> None:
        """Downloads (or reuses from "downloads") the embeddable x86-64
        package of ``version`` and unpacks it; an installed version is left
        as it is.

        ``progress(percent, speed)`` is called on this thread during the
        download and once per unpacked entry. An exception it raises is
        kept and raised here once the library returns (the work itself
        cannot be stopped); after it, no more reports are passed on.
        """
        name = to_c(version, "version")
        relay = _ProgressRelay(progress) if progress is not None else None
        failure: Optional[KavelError] = None
        with _library_lock:
            self._activate()
            # The function pointer at address 0 is NULL: no progress reports.
            callback = relay.function if relay else ProgressCallback(0)
            result = library().handle.kavel_install(name, callback, None)
            if result != 0:
                failure = _last_error()
        if relay is not None and relay.error is not None:
            if failure is not None and hasattr(relay.error, "add_note"):
                relay.error.add_note(f"kavel install also failed: {failure}")
            raise relay.error
        if failure is not None:
            raise failure

    def uninstall(self, version: str) -> None:
        """Removes an installed version (the downloaded package is kept);
        when it is the active one, no version is active afterwards."""
        self._call("kavel_uninstall", to_c(version, "version"))

    def use(self, version: str) -> str:
        """Makes an installed version the active one, named exactly, by
        "latest", or by a leading part such as "3.12" (the newest installed
        match), and returns the name of the version now active."""
        with _library_lock:
            self._activate()
            handle = library().handle
            if handle.kavel_use(to_c(version, "version")) != 0:
                raise _last_error()
            return from_c(handle.kavel_get_current_version())

    def enable_pip(self, version: str) -> None:
        """Turns on "import site" in an installed version's ._pth file and
        creates its "Scripts" directory."""
        self._call("kavel_enable_pip", to_c(version, "version"))

    def create_venv(self, version: Optional[str], target: PathArg) -> None:
        """Creates a virtual environment in ``target`` for an installed
        version (None: the active one). The version's interpreter runs
        ``-m venv``; where it cannot run (as the Windows interpreters cannot
        on Linux), a minimal "bin" and "pyvenv.cfg" are written instead."""
        self._call("kavel_create_venv", optional_to_c(version, "version"),
                   to_c(target, "target"))


def detect(directory: Optional[PathArg] = None) -> Optional[str]:
    """The version a project directory asks for, read from
    ".python-version", "pyproject.toml" or "Pipfile" (in that order), or
    None when none of them answers. ``directory=None`` is the current
    directory. Needs no Kavel object."""
    argument = optional_to_c(directory, "directory")
    with _library_lock:
        found = from_c(library().handle.kavel_detect_version_from_dir(argument))
    return found or None


def compare(a: Optional[str], b: Optional[str]) -> int:
    """-1, 0 or 1 as version ``a`` is older than, the same as, or newer
    than ``b`` ("3.12", "v3.12.0", "3.13.0-rc1"); None is older than any
    version."""
    left, right = optional_to_c(a, "a"), optional_to_c(b, "b")
    with _library_lock:
        order: int = library().handle.kavel_semver_compare(left, right)
    return (order > 0) - (order < 0)


def library_path() -> str:
    """The file or name the shared library was loaded from (loading it now
    if need be)."""
    return library().path
