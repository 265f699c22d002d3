"""Finding and loading libkavel, and the C prototypes of its exports."""

from __future__ import annotations

import ctypes
import os
import threading
from pathlib import Path
from typing import List, NamedTuple, Optional, Tuple

from .errors import LibraryNotFoundError

LIBRARY_VARIABLE = "KAVEL_LIBRARY"
# What the system's loader is asked for: the name the runtime package
# installs, so an installed development link is not needed.
SONAME = "libkavel.so.1"
# Looked for in the package's own directory, for a copy bundled with it.
BUNDLED_NAMES = ("libkavel.so.1", "libkavel.so")

# void (*ProgressCallback)(void *user_data, double percent, double speed)
ProgressCallback = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_double, ctypes.c_double)

_c_text = ctypes.c_char_p
_PROTOTYPES = {
    "kavel_init": (ctypes.c_int, [_c_text]),
    "kavel_cleanup": (None, []),
    "kavel_last_error": (_c_text, []),
    "kavel_semver_compare": (ctypes.c_int, [_c_text, _c_text]),
    "kavel_list_remote_json": (_c_text, []),
    "kavel_get_current_version": (_c_text, []),
    "kavel_list_installed_json": (_c_text, []),
    "kavel_install": (ctypes.c_int, [_c_text, ProgressCallback, ctypes.c_void_p]),
    "kavel_enable_pip": (ctypes.c_int, [_c_text]),
    "kavel_uninstall": (ctypes.c_int, [_c_text]),
    "kavel_use": (ctypes.c_int, [_c_text]),
    "kavel_detect_version_from_dir": (_c_text, [_c_text]),
    "kavel_create_venv": (ctypes.c_int, [_c_text, _c_text]),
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
            raise LibraryNotFoundError(
                f"{path} is not the kavel library: it has no {name}") from None
        function.restype = result
        function.argtypes = arguments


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
