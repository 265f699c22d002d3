"""Texts across the C boundary: str, bytes and path-like in, str out."""

from __future__ import annotations

import os
from typing import Optional, Union

#: What a path argument may be.
PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def to_c(value: PathArg, what: str) -> bytes:
    """The bytes the library gets: the file-system encoding, with surrogate
    escapes turned back into the bytes they stand for."""
    if not isinstance(value, (str, bytes, os.PathLike)):
        raise TypeError(f"{what} must be str, bytes or os.PathLike, not {type(value).__name__}")
    encoded = os.fsencode(value)
    if b"\0" in encoded:
        raise ValueError(f"{what} contains a NUL byte")
    return encoded


def optional_to_c(value: Optional[PathArg], what: str) -> Optional[bytes]:
    return None if value is None else to_c(value, what)


def from_c(value: Optional[bytes]) -> str:
    """A library text as str; bytes that are not UTF-8 become surrogate
    escapes, as in os.fsdecode."""
    return os.fsdecode(value or b"")
