"""Small archives shaped like python.org's Windows embeddable packages."""

from __future__ import annotations

import io
import random
import zipfile
from typing import Dict


# Entries carry this time, not the time of writing, so the same package is
# the same bytes whenever it is made.
ENTRY_TIME = (2024, 9, 7, 12, 0, 0)


def _write(archive: zipfile.ZipFile, name: str, content: bytes) -> None:
    archive.writestr(zipfile.ZipInfo(name, ENTRY_TIME), content, zipfile.ZIP_DEFLATED)


def package_files(version: str) -> Dict[str, bytes]:
    """The entries of the package of version ("3.12.6"), name to content:
    what the real package holds, in miniature."""
    major, minor = version.split(".")[:2]
    tag = f"{major}{minor}"
    # Incompressible bytes, so the download is long enough to report on.
    noise = random.Random(version).randbytes(1 << 20)
    stdlib = io.BytesIO()
    with zipfile.ZipFile(stdlib, "w") as library:
        _write(library, "os.pyc", b"\x00" * 64)
        _write(library, "encodings/__init__.pyc", b"\x00" * 64)
    return {
        "python.exe": b"MZ python launcher",
        "pythonw.exe": b"MZ windowed launcher",
        "python3.dll": b"MZ stable ABI",
        f"python{tag}.dll": b"MZ" + noise,
        f"python{tag}.zip": stdlib.getvalue(),
        f"python{tag}._pth": (f"python{tag}.zip\n.\n\n# Uncomment to run site.main() "
                              "automatically\n#import site\n").encode(),
        "_ssl.pyd": b"MZ ssl module",
        "vcruntime140.dll": b"MZ runtime",
        "LICENSE.txt": b"licence text\n",
    }


def package(version: str) -> bytes:
    """The archive of package_files(version), entries in that order."""
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w") as archive:
        for name, content in package_files(version).items():
            _write(archive, name, content)
    return data.getvalue()
