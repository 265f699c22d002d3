"""kavel: manage several Python interpreter versions for one user.

A ctypes interface to libkavel, the shared library, found through
``KAVEL_LIBRARY`` (the path of the library file, the only place tried when
set), else next to this package, else by the system's loader
(``libkavel.so.1``, as the libkavel1 package installs it).

The versions installed are python.org's Windows x86-64 embeddable
packages: on Linux their interpreter does not run natively, and
``create_venv`` then writes a minimal environment description.

    with kavel.Kavel(root="/tmp/store") as k:
        k.install("3.12.6", progress=lambda percent, speed: None)
        k.use("3.12")
        print(k.current(), [v.version for v in k.installed()])
"""

from ._kavel import Kavel, Progress, compare, detect, library_path
from ._records import Installed, Release
from .errors import KavelError, LibraryNotFoundError

__version__ = "1.0.0"

__all__ = [
    "Installed",
    "Kavel",
    "KavelError",
    "LibraryNotFoundError",
    "Progress",
    "Release",
    "compare",
    "detect",
    "library_path",
]
