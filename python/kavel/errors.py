"""The exceptions of the kavel package."""

from __future__ import annotations


class KavelError(Exception):
    """A kavel operation failed.

    ``str(error)`` and :attr:`message` hold the library's own message, for
    instance ``Version 3.9.1 is not installed``. Bytes of a path in it that
    are not UTF-8 are kept as surrogate escapes, so ``os.fsencode`` gives
    the path back unchanged.
    """

    def __init__(self, message: str) -> None:
        super().__init__(message)
        self.message = message


class LibraryNotFoundError(KavelError):
    """The shared library could not be found or loaded, or is not kavel's.

    The message lists every place that was tried, and why each failed.
    """
