#!/usr/bin/python3
"""Writes the benchmark inputs into a directory.

  make_inputs.py DIR

  DIR/package.zip     shaped like an embeddable Python package: about 25
                      entries, 12 to 14 MB compressed, one large stored inner
                      ZIP of 800 compiled-module-like members, DLL-like files
                      that are half incompressible, and a few text files
  DIR/smallfiles.zip  3000 small text files in 60 folders
  DIR/bytes-N.zip     for N of 1, 10 and 100: an archive of about N MiB, ten
                      DLL-like files of N / 5 MiB each (the growth in bytes)
  DIR/entries-N.zip   for N of 300, 3000 and 30000: N text files of 1000
                      bytes, 50 to a folder (the growth in entries)

Everything is generated from a fixed seed, so every run measures the same
bytes. Standard library only.
"""

import io
import os
import random
import sys
import zipfile

SEED = 20241007
WORDS = (
    "def class return import from self None True False if elif else for while in not and or "
    "try except finally with as yield lambda raise assert pass break continue global "
    "args kwargs value result path name data buffer length index count offset size "
    "os sys re io abc typing collections functools itertools encoding errors module "
    "__init__ __name__ __all__ _check _format _parse _read _write _close _open"
).split()

# (name, uncompressed size) of the binary members, as in a real package.
DLL_LIKE = [
    ("python.exe", 100_000), ("pythonw.exe", 98_000), ("python3.dll", 66_000),
    ("python313.dll", 6_800_000), ("vcruntime140.dll", 118_000),
    ("vcruntime140_1.dll", 49_000), ("libcrypto-3.dll", 5_000_000),
    ("libssl-3.dll", 770_000), ("libffi-8.dll", 38_000), ("sqlite3.dll", 1_500_000),
    ("_asyncio.pyd", 65_000), ("_bz2.pyd", 85_000), ("_ctypes.pyd", 130_000),
    ("_decimal.pyd", 260_000), ("_elementtree.pyd", 130_000), ("_hashlib.pyd", 65_000),
    ("_lzma.pyd", 160_000), ("_socket.pyd", 80_000), ("_sqlite3.pyd", 90_000),
    ("_ssl.pyd", 180_000), ("pyexpat.pyd", 200_000), ("select.pyd", 30_000),
    ("unicodedata.pyd", 1_100_000), ("_zoneinfo.pyd", 25_000),
]
INNER_MODULES = 800
SMALL_FOLDERS = 60
SMALL_FILES_PER_FOLDER = 50
GROWTH_MIB = (1, 10, 100)
GROWTH_FILES_PER_ARCHIVE = 10
GROWTH_ENTRIES = (300, 3000, 30000)
GROWTH_ENTRY_SIZE = 1000
GROWTH_TEXTS = 100  # distinct contents, used in turn


def entry(name, compress_type=zipfile.ZIP_DEFLATED):
    """A member with a fixed time stamp, so the archives are the same on every run."""
    info = zipfile.ZipInfo(name, date_time=(2024, 10, 7, 12, 0, 0))
    info.compress_type = compress_type
    return info


def source_text(rng, size):
    """Python-looking text of about size bytes (compresses about 3 to 4 times)."""
    out = []
    total = 0
    while total < size:
        indent = "    " * rng.randrange(0, 3)
        line = indent + " ".join(rng.choices(WORDS, k=rng.randrange(3, 10))) + "\n"
        out.append(line)
        total += len(line)
    return "".join(out)[:size].encode()


def dll_bytes(rng, size):
    """Alternating 4 KiB blocks: random (incompressible) and code-like (low entropy)."""
    block = 4096
    pattern = bytes(rng.randrange(0, 256) for _ in range(64))
    code = bytes(b ^ (j & 3) for j, b in enumerate(pattern)) * (block // len(pattern))
    chunks = []
    for i in range(0, size, block):
        n = min(block, size - i)
        chunks.append(rng.randbytes(n) if (i // block) % 2 == 0 else code[:n])
    return b"".join(chunks)


def pyc_bytes(rng, size):
    """A compiled module: a small header, then code-like text mixed with some noise."""
    body = source_text(rng, size - size // 8 - 16) + rng.randbytes(size // 8)
    return b"\xf3\x0d\x0d\x0a" + b"\0" * 12 + body


def inner_zip(rng):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as zf:
        for i in range(INNER_MODULES):
            folder = ("", "encodings/", "email/", "json/", "asyncio/", "importlib/")[i % 6]
            size = int(rng.lognormvariate(9.2, 0.8)) + 200
            zf.writestr(entry(f"{folder}module_{i:03d}.pyc"), pyc_bytes(rng, size))
    return buf.getvalue()


def write_package(path, rng):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zf:
        for name, size in DLL_LIKE:
            zf.writestr(entry(name), dll_bytes(rng, size))
        zf.writestr(entry("python313.zip", zipfile.ZIP_STORED), inner_zip(rng))
        zf.writestr(entry("python313._pth"), b"python313.zip\n.\n\n# Uncomment to run site.main() automatically\n#import site\n")
        zf.writestr(entry("LICENSE.txt"), source_text(rng, 35_000))


def write_small_files(path, rng):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zf:
        for folder in range(SMALL_FOLDERS):
            zf.writestr(entry(f"pkg_{folder:02d}/", zipfile.ZIP_STORED), b"")
            for i in range(SMALL_FILES_PER_FOLDER):
                size = rng.randrange(300, 4000)
                zf.writestr(entry(f"pkg_{folder:02d}/file_{i:02d}.py"), source_text(rng, size))


def write_growth_in_bytes(path, rng, mib):
    """DLL-like content deflates to about half: 2 * mib MiB unpacked."""
    size = 2 * mib * 1024 * 1024 // GROWTH_FILES_PER_ARCHIVE
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zf:
        for i in range(GROWTH_FILES_PER_ARCHIVE):
            zf.writestr(entry(f"lib{i}.dll"), dll_bytes(rng, size))


def write_growth_in_entries(path, rng, count):
    texts = [source_text(rng, GROWTH_ENTRY_SIZE) for _ in range(GROWTH_TEXTS)]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zf:
        for i in range(count):
            zf.writestr(entry(f"pkg_{i // SMALL_FILES_PER_FOLDER:03d}/file_{i:05d}.py"),
                        texts[i % GROWTH_TEXTS])


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_inputs.py DIR")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_package(os.path.join(out, "package.zip"), random.Random(SEED))
    write_small_files(os.path.join(out, "smallfiles.zip"), random.Random(SEED + 1))
    for mib in GROWTH_MIB:
        write_growth_in_bytes(os.path.join(out, f"bytes-{mib}.zip"), random.Random(SEED + 2), mib)
    for count in GROWTH_ENTRIES:
        write_growth_in_entries(os.path.join(out, f"entries-{count}.zip"),
                                random.Random(SEED + 3), count)


if __name__ == "__main__":
    main()
