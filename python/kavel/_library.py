"""Finding and loading libkavel, and the C prototypes of its exports."""

from __future__ import annotations

import ctypes
import os
import threading
from pathlib import Path
from typing import List, NamedTuple, Optional, Tuple

from ._text import from_c
from .errors import KavelError, LibraryNotFoundError, error_of

LIBRARY_VARIABLE = "KAVEL_LIBRARY"
# What the system's loader is asked for: the name the runtime package
# installs, so an installed development link is not needed.
SONAME = "libkavel.so.1"
# Looked for in the package's own directory, for a copy bundled with it.
BUNDLED_NAMES = ("libkavel.so.1", "libkavel.so")

_c_text = ctypes.c_char_p


class ProgressReport(ctypes.Structure):
    """struct kavel_progress"""

    _fields_ = [
        ("phase", ctypes.c_int),
        ("done", ctypes.c_ulonglong),
        ("total", ctypes.c_ulonglong),
        ("percent", ctypes.c_double),
        ("speed", ctypes.c_double),
    ]


# int (*kavel_progress_fn)(void *user_data, const kavel_progress *report)
ProgressFunction = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(ProgressReport))


class InstallOptions(ctypes.Structure):
    """struct kavel_install_options"""

    _fields_ = [
        ("size", ctypes.c_ulong),
        ("progress", ProgressFunction),
        ("user_data", ctypes.c_void_p),
        ("reinstall", ctypes.c_int),
        ("require_digest", ctypes.c_int),
    ]


# Constants of kavel.h.
ROOT_READ_ONLY = 1
RESOLVE_RELEASES, RESOLVE_INSTALLED, RESOLVE_INSTALL = 0, 1, 2
PHASE_DOWNLOAD, PHASE_VERIFY, PHASE_UNPACK = 1, 2, 3
ARCHIVE_NOT_DOWNLOADED, ARCHIVE_VERIFIED, ARCHIVE_NOT_VERIFIED, ARCHIVE_SIGNED = 0, 1, 2, 3
CLEAN_ALL_ARCHIVES = 1
PATH_ROOT, PATH_VERSION_DIR, PATH_ARCHIVE, PATH_INTERPRETER = 0, 1, 2, 3

_int, _text_out = ctypes.c_int, _c_text
_PROTOTYPES = {
    "kavel_init": (_int, [_c_text]),
    "kavel_init_root": (_int, [_c_text, _int]),
    "kavel_cleanup": (None, []),
    "kavel_last_error": (_text_out, []),
    "kavel_last_error_category": (_int, []),
    "kavel_last_error_cause": (_text_out, []),
    "kavel_library_version": (_text_out, []),
    "kavel_semver_compare": (_int, [_c_text, _c_text]),
    "kavel_list_remote_json": (_text_out, []),
    "kavel_refresh_remote_json": (_text_out, []),
    "kavel_release_list_info_json": (_text_out, []),
    "kavel_get_current_version": (_text_out, []),
    "kavel_list_installed_json": (_text_out, []),
    "kavel_install_with": (_int, [_c_text, ctypes.POINTER(InstallOptions)]),
    "kavel_cancel": (None, []),
    "kavel_archive_verification": (_int, [ctypes.POINTER(ctypes.c_char_p)]),
    "kavel_enable_pip": (_int, [_c_text]),
    "kavel_uninstall": (_int, [_c_text]),
    "kavel_use": (_int, [_c_text]),
    "kavel_detect_version_from_dir": (_text_out, [_c_text]),
    "kavel_find_project_json": (_text_out, [_c_text]),
    "kavel_create_venv": (_int, [_c_text, _c_text]),
    "kavel_resolve_request": (_text_out, [_c_text, _int]),
    "kavel_request_matches": (_int, [_c_text, _c_text]),
    "kavel_describe_request_json": (_text_out, [_c_text]),
    "kavel_clean_json": (_text_out, [_int]),
    "kavel_path": (_text_out, [_int, _c_text]),
}


class Loaded(NamedTuple):
    handle: ctypes.CDLL
    path: str


class _Attempt(NamedTuple):
    what: str
    name: str


def _attempts() -> List[_Attempt]:
    chosen = os.environ.get(LIBRARY_VARIABLE, "")
    if chosen:
        # A library named on purpose is the only one tried: falling back to
        # another copy would hide the mistake.
        return [_Attempt(f"{LIBRARY_VARIABLE}={chosen}", chosen)]
    here = Path(__file__).resolve().parent
    attempts = [_Attempt(str(here / name), str(here / name)) for name in BUNDLED_NAMES]
    attempts.append(_Attempt(f"{SONAME} through the system's loader", SONAME))
    return attempts


def _open(attempt: _Attempt) -> Tuple[Optional[ctypes.CDLL], str]:
    if os.sep in attempt.name and not os.path.exists(attempt.name):
        return None, "no such file"
    try:
        return ctypes.CDLL(attempt.name), ""
    except OSError as error:
        return None, str(error)


def _bind(handle: ctypes.CDLL, path: str) -> None:
    for name, (result, arguments) in _PROTOTYPES.items():
        try:
            function = getattr(handle, name)
        except AttributeError:
            what = "an older kavel library than this package needs" if hasattr(
                handle, "kavel_init") else "the kavel library"
            raise LibraryNotFoundError(f"{path} is not {what}: it has no {name}") from None
        function.restype = result
        function.argtypes = arguments


def load(path: str) -> Loaded:
    """The library in the file path, bound to the prototypes; for a build
    that asks a given file (the first load of library() tries the usual
    places instead)."""
    handle, reason = _open(_Attempt(path, path))
    if handle is None:
        raise LibraryNotFoundError(f"cannot load the kavel library {path}: {reason}")
    _bind(handle, path)
    return Loaded(handle, path)


def _load() -> Loaded:
    failures = []
    for attempt in _attempts():
        handle, reason = _open(attempt)
        if handle is None:
            failures.append(f"  {attempt.what}: {reason}")
            continue
        _bind(handle, attempt.name)
        return Loaded(handle, attempt.name)
    raise LibraryNotFoundError(
        "cannot load the kavel library; tried:\n" + "\n".join(failures) +
        f"\nSet {LIBRARY_VARIABLE} to the path of libkavel.so, or install libkavel1.")


_loaded: Optional[Loaded] = None
_loading = threading.Lock()


def library() -> Loaded:
    """The loaded library, loaded at the first call."""
    global _loaded
    with _loading:
        if _loaded is None:
            _loaded = _load()
        return _loaded


def failure() -> KavelError:
    """The exception for the failure the library recorded last."""
    handle = library().handle
    return error_of(from_c(handle.kavel_last_error()),
                    handle.kavel_last_error_category(),
                    from_c(handle.kavel_last_error_cause()))
