"""The exceptions of the kavel package, one class per category of failure.

Every failure the library reports carries a category (``KAVEL_ERROR_*`` in
kavel.h); the package raises the subclass of :class:`KavelError` that the
category names, so a program catches what it can handle::

    try:
        k.install("3.12")
    except kavel.NetworkError as error:   # also kavel.HTTPStatusError
        print("offline?", error.cause)
"""

from __future__ import annotations

import errno as errno_codes
import os
from enum import IntEnum
from typing import Dict, Optional, Tuple, Type


class Category(IntEnum):
    """Why a call failed, as the library classifies it (``KAVEL_ERROR_*``)."""

    #: Not a failure of the library: the package itself refused the call.
    NONE = 0
    INVALID_ARGUMENT = 1
    NOT_INSTALLED = 2
    NO_MATCH = 3
    NETWORK = 4
    HTTP_STATUS = 5
    DIGEST_MISMATCH = 6
    NO_DIGEST = 7
    ARCHIVE = 8
    FILE_SYSTEM = 9
    CANCELLED = 10
    MISSING_LIBRARY = 11
    CONFIGURATION = 12
    INTERNAL = 13
    SIGNATURE = 14


class KavelError(Exception):
    """A kavel operation failed.

    ``str(error)`` and :attr:`message` hold the library's own message, for
    instance ``Version 3.9.1 is not installed``; :attr:`category` says
    which kind of failure it is and :attr:`cause` is the system's own
    reason where it gave one (``"No space left on device"``, libcurl's
    text), else None. Bytes of a path that are not UTF-8 are kept as
    surrogate escapes, so ``os.fsencode`` gives the path back unchanged.
    """

    def __init__(self, message: str, category: Category = Category.NONE,
                 cause: Optional[str] = None) -> None:
        super().__init__(message)
        self.message = message
        self.category = category
        self.cause = cause

    def __str__(self) -> str:
        return self.message

    def __reduce__(self) -> Tuple[type, Tuple[str, Category, Optional[str]]]:
        return (type(self), (self.message, self.category, self.cause))


class InvalidArgumentError(KavelError, ValueError):
    """An argument was empty, malformed or refused ("not a version request:
    3..12", "Version cannot be empty"); also a ValueError."""


class NotInstalledError(KavelError):
    """The version named is not installed."""


class NoMatchError(KavelError):
    """No version satisfies the request ("no release matches >=4")."""


class NetworkError(KavelError):
    """A transfer failed: no connection, a timeout, a broken response.
    :attr:`cause` holds libcurl's text."""


class HTTPStatusError(NetworkError):
    """The server answered with another status than 200 ("HTTP response
    code: 404"). A NetworkError too, since the download failed."""


class DigestMismatchError(KavelError):
    """The archive differs from the SHA-256 its site publishes."""


class NoDigestError(KavelError):
    """A published SHA-256 was required and none could be had."""


class ArchiveError(KavelError):
    """The archive cannot be opened or unpacked."""


class FileSystemError(KavelError, OSError):
    """A file could not be read, written or moved. Also an OSError: where
    the system gave its reason, :attr:`errno` is its code (``errno.ENOSPC``)
    and :attr:`strerror` its text, as :attr:`cause` holds it."""

    def __init__(self, message: str, category: Category = Category.FILE_SYSTEM,
                 cause: Optional[str] = None) -> None:
        super().__init__(message, category, cause)
        code = _ERRNO_OF_TEXT.get(cause or "")
        if code is not None:
            self.errno = code
            self.strerror = os.strerror(code)


class SignatureError(KavelError):
    """The archive's Sigstore bundle did not verify ("Sigstore verification
    failed for ...: identity"), or a bundle was required
    (KAVEL_REQUIRE_SIGNATURE=1) and there was none."""


class CancelledError(KavelError):
    """The call was cancelled with :func:`kavel.cancel` (an interrupt with
    Ctrl-C raises KeyboardInterrupt instead)."""


class MissingLibraryError(KavelError):
    """A library kavel needs cannot be loaded (libcurl for downloads,
    libzip for unpacking)."""


class LibraryNotFoundError(MissingLibraryError):
    """The kavel shared library itself could not be found or loaded, or is
    not kavel's. The message lists every place that was tried, and why each
    failed."""


class ConfigurationError(KavelError):
    """An environment setting cannot be used (a KAVEL_PYTHON_MIRROR that is
    not an origin, a KAVEL_ROOT that is too long)."""


class InternalError(KavelError):
    """Memory ran out, or another internal failure stopped the library."""


_CLASS_OF_CATEGORY: Dict[Category, Type[KavelError]] = {
    Category.INVALID_ARGUMENT: InvalidArgumentError,
    Category.NOT_INSTALLED: NotInstalledError,
    Category.NO_MATCH: NoMatchError,
    Category.NETWORK: NetworkError,
    Category.HTTP_STATUS: HTTPStatusError,
    Category.DIGEST_MISMATCH: DigestMismatchError,
    Category.NO_DIGEST: NoDigestError,
    Category.ARCHIVE: ArchiveError,
    Category.FILE_SYSTEM: FileSystemError,
    Category.CANCELLED: CancelledError,
    Category.MISSING_LIBRARY: MissingLibraryError,
    Category.CONFIGURATION: ConfigurationError,
    Category.INTERNAL: InternalError,
    Category.SIGNATURE: SignatureError,
}

# The library gives the system's reason as strerror's text; this C library's
# texts lead back to the codes.
_ERRNO_OF_TEXT: Dict[str, int] = {
    os.strerror(code): code for code in sorted(errno_codes.errorcode, reverse=True)
}


def error_of(message: str, category: int, cause: str) -> KavelError:
    """The exception for a failure the library reported: the class its
    category names (KavelError for a category this package does not know)."""
    try:
        known = Category(category)
    except ValueError:
        return KavelError(message, Category.NONE, cause or None)
    return _CLASS_OF_CATEGORY.get(known, KavelError)(message, known, cause or None)
