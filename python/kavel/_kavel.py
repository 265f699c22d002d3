"""The Kavel object: one storage root of the library."""

from __future__ import annotations

import ctypes
import os
from pathlib import Path
from types import TracebackType
from typing import Dict, List, Optional, Type

from ._gate import Install, gate
from ._interrupt import Interrupts
from ._library import (
    ARCHIVE_NOT_VERIFIED,
    ARCHIVE_SIGNED,
    ARCHIVE_VERIFIED,
    CLEAN_ALL_ARCHIVES,
    PATH_INTERPRETER,
    PATH_ROOT,
    PATH_VERSION_DIR,
    RESOLVE_INSTALL,
    RESOLVE_INSTALLED,
    RESOLVE_RELEASES,
    ROOT_READ_ONLY,
    InstallOptions,
    failure,
    library,
)
from ._progress import ProgressCallable, Relay, check_progress
from ._records import (
    CleanReport,
    Installation,
    Installed,
    ReleaseList,
    Verification,
    clean_report_from_json,
    installation_of,
    installed_from_json,
    release_list_info_from_json,
    releases_from_json,
    request_form_from_json,
)
from ._text import PathArg, from_c, optional_to_c, to_c
from .errors import (
    Category,
    CancelledError,
    InvalidArgumentError,
    KavelError,
    NotInstalledError,
)

_PLACES: Dict[str, int] = {
    "install": RESOLVE_INSTALL,
    "installed": RESOLVE_INSTALLED,
    "releases": RESOLVE_RELEASES,
}


class Kavel:
    """One storage root of the kavel library.

    ``Kavel()`` is the default root: ``KAVEL_ROOT`` when it is set and not
    empty (a leading ``~/`` is the home directory), else
    ``~/.quendrel-kavel``. ``Kavel(root)`` is that directory (str, bytes or
    path-like; bytes that are not UTF-8 are kept). Either way the root is
    made absolute when the object is made, so a later ``os.chdir`` changes
    nothing, and checked as the command checks it: ``""`` and a root
    longer than the library takes (511 bytes) raise InvalidArgumentError (a
    ValueError), a root that is not a searchable directory FileSystemError.
    Nothing is created until the first call.

    Use it in a ``with`` block, or call :meth:`open` and :meth:`close`: a
    method called before opens the object itself. Every result is a Python
    object of its own (``str``, ``Path``, frozen dataclasses), valid
    whatever is called later. Calls are serialised process-wide by one lock
    (see the package's documentation for threads, forks and progress
    callables). Several Kavel objects may be used at once: a call
    re-initialises the library on its object's root when another object's
    root was in use.

    Failures raise the subclass of KavelError that the library's category
    names (NotInstalledError, NoMatchError, NetworkError, ...).
    """

    def __init__(self, root: Optional[PathArg] = None) -> None:
        given = optional_to_c(root, "root")
        if given == b"":
            raise InvalidArgumentError("root cannot be empty: None is the default root",
                                       Category.INVALID_ARGUMENT)
        self._closed = False
        with gate.held("Kavel()"):
            handle = library().handle
            # The library is on this root now, but initialised read-only.
            gate.active = None
            if handle.kavel_init_root(given, ROOT_READ_ONLY) != 0:
                error = failure()
                if given is not None and error.category == Category.CONFIGURATION:
                    raise InvalidArgumentError(error.message, Category.INVALID_ARGUMENT,
                                               error.cause)
                raise error
            self._root: bytes = handle.kavel_path(PATH_ROOT, None)

    @property
    def root(self) -> Path:
        """The storage root, absolute."""
        return Path(from_c(self._root))

    def open(self) -> Kavel:
        """Initialises the library on this object's root, creating the root
        and its "versions" and "downloads" directories where it can (a root
        that cannot be written shows in the calls that write)."""
        with gate.held("Kavel.open()"):
            self._activate()
        return self

    def close(self) -> None:
        """Releases the library's state; later calls raise ValueError.
        Closing twice is harmless."""
        with gate.held("Kavel.close()"):
            if gate.active is self:
                library().handle.kavel_cleanup()
                gate.active = None
            self._closed = True

    def __enter__(self) -> Kavel:
        return self.open()

    def __exit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        self.close()

    def __repr__(self) -> str:
        state = " closed" if self._closed else ""
        return f"<kavel.Kavel root={str(self.root)!r}{state}>"

    def _activate(self) -> None:
        # Called with the lock held.
        if self._closed:
            raise ValueError("operation on a closed Kavel")
        if gate.active is not self:
            library().handle.kavel_init(self._root)
            gate.active = self

    def _resolve(self, request: bytes, where: int) -> bytes:
        name: bytes = library().handle.kavel_resolve_request(request, where)
        if not name:
            raise failure()
        return name

    def _path(self, kind: int, version: Optional[bytes]) -> Path:
        path: bytes = library().handle.kavel_path(kind, version)
        if not path:
            raise failure()
        return Path(from_c(path))

    # Catalogue ------------------------------------------------------------

    def releases(self, refresh: bool = False) -> ReleaseList:
        """The releases that can be installed, newest first: from the
        release cache while it is younger than a day, else from the release
        index (of ``KAVEL_PYTHON_MIRROR`` when set), else from the library's
        built-in table. ``refresh=True`` asks the index first even when the
        cache is fresh. The list's ``info`` says which answered
        (``info.live`` is False for the built-in table). Ctrl-C while the
        index downloads raises KeyboardInterrupt. Raises KavelError when a
        release cache file is damaged."""
        handle = library().handle
        with gate.held("Kavel.releases()"):
            with Interrupts() as interrupts:
                self._activate()
                fetch = handle.kavel_refresh_remote_json if refresh else handle.kavel_list_remote_json
                text = fetch()
                info = handle.kavel_release_list_info_json()
        if interrupts.received:
            raise KeyboardInterrupt
        return releases_from_json(text, release_list_info_from_json(info))

    def installed(self) -> List[Installed]:
        """The installed versions, newest first. Allowed in a progress
        callable."""
        with gate.held("Kavel.installed()", in_callback=True, owner=self):
            self._activate()
            text = library().handle.kavel_list_installed_json()
        return installed_from_json(text)

    def current(self) -> Optional[str]:
        """The active version's name, or None when none is active. Allowed
        in a progress callable."""
        with gate.held("Kavel.current()", in_callback=True, owner=self):
            self._activate()
            name = from_c(library().handle.kavel_get_current_version())
        return name or None

    def resolve(self, request: str, where: str = "install") -> str:
        """The version name a request picks ("3.12", ">=3.10,<3.13",
        "latest", ...; see the package's documentation), among:

        - ``"install"``: what install acts on: the newest installed version
          that satisfies it (not for "latest"), else a release named in
          full as it stands, else the newest release that satisfies it;
        - ``"installed"``: the installed versions (allowed in a progress
          callable);
        - ``"releases"``: the release list, as releases() reads it.

        Raises InvalidArgumentError for a text that is not a request (or an
        unknown ``where``) and NoMatchError when nothing satisfies it."""
        if where not in _PLACES:
            raise InvalidArgumentError(
                f"where must be one of {', '.join(map(repr, _PLACES))}, not {where!r}",
                Category.INVALID_ARGUMENT)
        wanted = to_c(request, "request")
        with gate.held("Kavel.resolve()", in_callback=where == "installed", owner=self):
            # Only the release list may be downloaded, and long.
            with Interrupts(enabled=where != "installed") as interrupts:
                self._activate()
                name = self._resolve(wanted, _PLACES[where])
        if interrupts.received:
            raise KeyboardInterrupt
        return from_c(name)

    # Installation ---------------------------------------------------------

    def install(self, request: str, *, reinstall: bool = False,
                require_digest: Optional[bool] = None,
                progress: Optional[ProgressCallable] = None) -> Installation:
        """Installs the version a request names (resolved as
        ``resolve(request, "install")``: "3.12" installs the newest 3.12
        release unless a 3.12 is installed) and returns what was done.

        Downloads python.org's embeddable x86-64 package (or reuses the one
        kept in "downloads"), verifies its Sigstore bundle (without one,
        checks it against the SHA-256 its site publishes) and unpacks it. An installed version is left as it is,
        unless ``reinstall``: then it is replaced in one step, never missing
        meanwhile. ``require_digest=True`` refuses an archive without a
        published SHA-256 (NoDigestError), False allows it, None follows
        ``KAVEL_REQUIRE_DIGEST``.

        ``progress(report)``, when given, is called on this thread with a
        Progress for each report of the download, verify and unpack phases.
        An exception it raises cancels the install, which leaves what was
        there before (an archive that arrived whole is kept), and is raised
        here once the library has returned.

        Ctrl-C (SIGINT) during the call, on the main thread while SIGINT has
        Python's default handler, cancels the install and raises
        KeyboardInterrupt when the library returns; kavel.cancel() from
        another thread makes it raise CancelledError. A progress callable
        is checked before any work: TypeError unless it can be called with
        one argument."""
        check_progress(progress)
        wanted = to_c(request, "request")
        handle = library().handle
        with gate.held("Kavel.install()", owner=self):
            with Interrupts() as interrupts:
                self._activate()
                name = self._resolve(wanted, RESOLVE_INSTALL)
                interrupts.raise_if_received()
                path = self._path(PATH_VERSION_DIR, name)
                already = not reinstall and path.is_dir()
                relay = Relay(progress, Install(self, from_c(name)), interrupts)
                options = InstallOptions(
                    size=ctypes.sizeof(InstallOptions), progress=relay.function, user_data=None,
                    reinstall=1 if reinstall else 0,
                    require_digest=-1 if require_digest is None else int(bool(require_digest)))
                failed = handle.kavel_install_with(name, ctypes.byref(options)) != 0
                error = failure() if failed else None
                detail = ctypes.c_char_p()
                verification = handle.kavel_archive_verification(ctypes.byref(detail))
        if interrupts.received:
            raise KeyboardInterrupt
        if relay.error is not None:
            if error is not None and not isinstance(error, CancelledError) and hasattr(
                    relay.error, "add_note"):
                relay.error.add_note(f"kavel install also failed: {error}")
            raise relay.error
        if error is not None:
            raise error
        return installation_of(
            from_c(name), path, already,
            _VERIFICATIONS.get(verification, Verification.NOT_DOWNLOADED), from_c(detail.value))

    def uninstall(self, version: str) -> None:
        """Removes an installed version, named exactly (the downloaded
        package is kept); when it is the active one, no version is active
        afterwards. NotInstalledError when it is not installed. Allowed in
        a progress callable, on another version than the one installing."""
        name = to_c(version, "version")
        with gate.held("Kavel.uninstall()", in_callback=True, owner=self) as running:
            _refuse_the_installing_version("Kavel.uninstall()", running, name)
            self._activate()
            if library().handle.kavel_uninstall(name) != 0:
                raise failure()

    def enable_pip(self, version: str) -> None:
        """Turns on "import site" in an installed version's ._pth file and
        creates its "Scripts" directory. Allowed in a progress callable, on
        another version than the one installing."""
        name = to_c(version, "version")
        with gate.held("Kavel.enable_pip()", in_callback=True, owner=self) as running:
            _refuse_the_installing_version("Kavel.enable_pip()", running, name)
            self._activate()
            if library().handle.kavel_enable_pip(name) != 0:
                raise failure()

    def clean(self, all_archives: bool = False) -> CleanReport:
        """Removes what the library leaves behind: unfinished downloads and
        staged trees that no process works on, the release index download,
        and kept archives of versions that are not installed (every kept
        archive with ``all_archives``). Files another process uses are left
        alone. FileSystemError when "downloads" cannot be read."""
        with gate.held("Kavel.clean()", owner=self):
            self._activate()
            text = library().handle.kavel_clean_json(CLEAN_ALL_ARCHIVES if all_archives else 0)
            if text == b"null":
                raise failure()
        return clean_report_from_json(text)

    # Activation -------------------------------------------------------------

    def use(self, request: str) -> str:
        """Makes an installed version the active one, named exactly, by
        "latest", or by a leading part such as "3.12" (the newest installed
        match), and returns the name of the version now active.
        NotInstalledError when none matches. Allowed in a progress
        callable, on another version than the one installing."""
        name = to_c(request, "version")
        with gate.held("Kavel.use()", in_callback=True, owner=self) as running:
            _refuse_the_installing_version("Kavel.use()", running, name)
            self._activate()
            handle = library().handle
            if handle.kavel_use(name) != 0:
                raise failure()
            return from_c(handle.kavel_get_current_version())

    def which(self, version: Optional[str] = None) -> Path:
        """The interpreter of an installed version: the newest installed
        one that satisfies ``version`` (a request), or the active one.
        NotInstalledError when none is active, NoMatchError when none
        satisfies it."""
        wanted = optional_to_c(version, "version")
        with gate.held("Kavel.which()", owner=self):
            self._activate()
            if wanted is None:
                name = library().handle.kavel_get_current_version()
                if not name:
                    raise NotInstalledError("No version is active", Category.NOT_INSTALLED)
            else:
                name = self._resolve(wanted, RESOLVE_INSTALLED)
            return self._path(PATH_INTERPRETER, name)

    def create_venv(self, target: PathArg, version: Optional[str] = None) -> Path:
        """Creates a virtual environment in ``target`` for an installed
        version (None: the active one) and returns its absolute path. The
        version's interpreter runs ``-I -m venv``; where it cannot run (as
        the Windows interpreters cannot on Linux), a minimal "bin" and
        "pyvenv.cfg" are written instead. Allowed in a progress callable,
        for another version than the one installing."""
        where = to_c(target, "target")
        name = optional_to_c(version, "version")
        with gate.held("Kavel.create_venv()", in_callback=True, owner=self) as running:
            _refuse_the_installing_version("Kavel.create_venv()", running, name)
            self._activate()
            if library().handle.kavel_create_venv(name, where) != 0:
                raise failure()
        return Path(os.path.abspath(from_c(where)))


_VERIFICATIONS = {
    ARCHIVE_SIGNED: Verification.SIGNED,
    ARCHIVE_VERIFIED: Verification.VERIFIED,
    ARCHIVE_NOT_VERIFIED: Verification.NOT_VERIFIED,
}


def _refuse_the_installing_version(what: str, running: Optional[Install],
                                   name: Optional[bytes]) -> None:
    """kavel.h allows these calls from a progress callable on other versions
    than the one installing; name None is the active version."""
    if running is None:
        return
    handle = library().handle
    if name is None:
        name = handle.kavel_get_current_version()
    described = handle.kavel_describe_request_json(name)
    version = request_form_from_json(described).text if described != b"null" else from_c(name)
    if version == running.version:
        raise KavelError(f"{what} of {version}, the version being installed, cannot be called "
                         "from inside its progress callable")
