"""kavel: manage several Python interpreter versions for one user.

A ctypes interface to libkavel, the shared library, found through
``KAVEL_LIBRARY`` (the path of the library file, the only place tried when
set), else next to this package (the wheel's copy), else by the system's
loader (``libkavel.so.1``, as the libkavel1 package installs it).

The versions installed are python.org's Windows x86-64 embeddable
packages: on Linux their interpreter does not run natively, and
``create_venv`` then writes a minimal environment description.

    import kavel

    with kavel.Kavel() as k:                  # KAVEL_ROOT, or ~/.quendrel-kavel
        done = k.install("3.12", progress=print)
        print(done.version, done.path, done.verification)
        k.use("3.12")

``python -m kavel`` runs a small command over the package. The package's
README is the reference: every class and function, the errors, threads
and forks, progress and cancel.
"""

from typing import Any

from ._functions import (
    cancel,
    compare,
    describe_request,
    detect,
    find_project,
    library_path,
    library_version,
    matches,
    pin,
)
from ._kavel import Kavel
from ._progress import Phase, Progress, ProgressCallable
from ._records import (
    CleanReport,
    Installation,
    Installed,
    NotRemoved,
    Project,
    Release,
    ReleaseList,
    ReleaseListInfo,
    Removed,
    RequestForm,
    Verification,
)
from .errors import (
    ArchiveError,
    CancelledError,
    Category,
    ConfigurationError,
    DigestMismatchError,
    FileSystemError,
    HTTPStatusError,
    InternalError,
    InvalidArgumentError,
    KavelError,
    LibraryNotFoundError,
    MissingLibraryError,
    NetworkError,
    NoDigestError,
    NoMatchError,
    NotInstalledError,
    SignatureError,
)


def __getattr__(name: str) -> Any:
    # __version__ is the library's own, read when first asked for, so that
    # importing the package does not load the library.
    if name == "__version__":
        return library_version()
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


__all__ = [
    "ArchiveError",
    "CancelledError",
    "Category",
    "CleanReport",
    "ConfigurationError",
    "DigestMismatchError",
    "FileSystemError",
    "HTTPStatusError",
    "Installation",
    "Installed",
    "InternalError",
    "InvalidArgumentError",
    "Kavel",
    "KavelError",
    "LibraryNotFoundError",
    "MissingLibraryError",
    "NetworkError",
    "NoDigestError",
    "NoMatchError",
    "NotInstalledError",
    "NotRemoved",
    "Phase",
    "Progress",
    "ProgressCallable",
    "Project",
    "Release",
    "ReleaseList",
    "ReleaseListInfo",
    "Removed",
    "RequestForm",
    "SignatureError",
    "Verification",
    "cancel",
    "compare",
    "describe_request",
    "detect",
    "find_project",
    "library_path",
    "library_version",
    "matches",
    "pin",
]
