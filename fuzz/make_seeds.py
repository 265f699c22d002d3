#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/seeds/<target>/,
each file named by the SHA-1 of its bytes. Run again after changing it.
The seeds are kept in git; what fuzzing adds to them is not (scripts/fuzz)."""
import hashlib
import io
import json
import pathlib
import struct
import warnings
import zipfile

warnings.filterwarnings("ignore", "Duplicate name")

SEEDS = pathlib.Path(__file__).resolve().parent / "seeds"


def put(target, data):
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogateescape")
    folder = SEEDS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / hashlib.sha1(data).hexdigest()).write_bytes(data)


def project(mask, *files):
    """Mask bit 0: .python-version, bit 1: pyproject.toml, bit 2: Pipfile;
    every file but the last is preceded by its 16-bit length."""
    out = bytes([mask])
    for i, text in enumerate(files):
        raw = text.encode()
        out += raw if i == len(files) - 1 else struct.pack("<H", len(raw)) + raw
    return out


def project_seeds():
    for text in ["3.12.6\n", "v3.11\n", "  # comment\n\n3.10 # why\n", "#only\n\n", "v\n",
                 "3.9\r\n", "\t3.13.0  \n", "x" * 300 + "\n3.8\n"]:
        put("project_detect", project(1, text))
    for line in ["requires-python = '>=3.9'", "requires-python = '>=3.8,<4.0'", "python = '^3.11'",
                 "requires-python = '~=3.10'", "python_version = '3.12'", "requires-python = '!=3.0'",
                 "requires-python =\t'3.9'", "[tool.poetry.dependencies]\npython = \"^3.11\"",
                 "# requires-python = '3.7'", "python_version = " + "1" * 80]:
        put("project_detect", project(2, line + "\n"))
    for line in ["python_version = '3.11'", "python_full_version = '3.11.4'", "python_version = '*'",
                 "python_version = ''\npython_version = \"3.10\"", "[requires]\npython_version=3.9"]:
        put("project_detect", project(4, line + "\n"))
    put("project_detect", project(7, "#\n", "python = '^3.11'\n", "python_version = '3.9'\n"))
    put("project_detect", project(6, "name = 'x'\n", "python_version = \"3.12\"\n"))


def site_seeds():
    for text in ["python312.zip\n.\n#import site\n", "python312.zip\n.\n\n# Uncomment\n# import site\n",
                 "import site\n", "# do not import site here\n", "#  import site\n",
                 "#import sitecustomize\n", "abc", "abc\n", "", "##import site\n",
                 "#import site\n#import site\n", "a\0b#import site\n", "x" * 5000 + "\n#import site\n"]:
        put("site_imports", text)


def entry_seeds():
    for name in ["python.exe", "Lib/os.py", "./python.exe", "/Lib/os.py", ".hidden", "..\\..\\evil.txt",
                 "../evil.txt", "Lib/../../evil.txt", "Lib/..", "Lib\\site-packages\\x.pth", "DLLs/",
                 "...", "a/./b", "a//b", "C:\\Windows\\x", "a\0/../b", "\x01\x7f/\x1b[31m",
                 "a/" * 300 + "..", "Lib/" + "x" * 1500 + "/..."]:
        put("entry_name", name)


def index_seeds():
    release = lambda name, date="2024-09-07T12:00:00Z", pre=False: {
        "name": name, "slug": name.lower().replace(" ", "-"), "release_date": date,
        "pre_release": pre, "is_published": True}
    put("release_index", json.dumps([release("Python 3.12.6"), release("Python 3.13.0rc2", pre=True),
                                     release("Python 2.7.18"), release("Python 3.9.20", "2024-09-06")]))
    put("release_index", json.dumps([release("Python 3.10.15", ""), {"name": "Python 3.11.9"},
                                     {"name": 3.11}, 7, None, release("python 3.12.0"),
                                     release("Python 3"), release("Python 3.23.12", 12)],
                                    separators=(",", ":")))
    put("release_index", '[{"name":"Python 3.12.6","name":"Python 2.7","pre_release":"true"}]')
    put("release_index", '[{"name":"Python 3.8.20","release_date":"2024-\u00e9\u00e9\u00e9\u00e9\u00e9"}]')
    put("release_index", '{"name":"Python 3.12.6"}')
    put("release_index", "[]")
    put("release_index", '[{"name":"Python 3.\\u0000x"},]')
    put("release_index", '[{"name":"Python 3.12.6\\"\\\\\\/\\n\\u001f"}]')


def archive(entries):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for name, content, kind in entries:
            info = zipfile.ZipInfo(name, (2024, 9, 7, 12, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED if kind == "deflate" else zipfile.ZIP_STORED
            if kind == "dir":
                info.external_attr = (0o40755 << 16) | 0x10
            elif kind == "link":
                info.external_attr = 0o120777 << 16
            elif kind == "setuid":
                info.external_attr = 0o104755 << 16
            z.writestr(info, content)
    return buffer.getvalue()


def zip_seeds():
    f = lambda name, content="x", kind="deflate": (name, content, kind)
    put("zip_install", archive([f("python.exe", "MZ launcher"), f("python312.dll", "dll" * 200),
                                f("python312.zip", "PK library", "store"),
                                f("python312._pth", "python312.zip\n.\n#import site\n"),
                                f("DLLs/", "", "dir"), f("DLLs/_ctypes.pyd", "pyd")]))
    put("zip_install", archive([f("../evil.txt"), f("..\\..\\evil.txt"), f("/abs"), f("Lib/../../x"),
                                f("Lib/.."), f("Lib\\site-packages\\x.pth"), f("C:/x")]))
    put("zip_install", archive([f("link", "../../../outside", "link"), f("link/through.txt"),
                                f("Lib", "/tmp", "link"), f("Lib/x.py")]))
    put("zip_install", archive([f("a.txt", "first"), f("a.txt", "second"), f("a.txt/", "", "dir"),
                                f("python.exe", "", "setuid"), f("\x01ctl\x1b.txt"), f("dir/", "", "dir"),
                                f("dir", "file over dir")]))
    put("zip_install", archive([f("zeros.bin", "\0" * 65536), f("python312._pth", "import site\n")]))
    put("zip_install", b"PK\x05\x06" + b"\0" * 18)
    # Well-formed archives described entry by entry: an odd first byte, then
    # (kind, name, content) with kind 0 file, 1 directory, 2 link, 3 set-id
    # file, 4 DOS directory.
    piece = lambda text: struct.pack("<H", len(text)) + text.encode("latin-1")
    described = lambda entries: b"\x01" + b"".join(bytes([k]) + piece(n) + piece(c) for k, n, c in entries)
    put("zip_install", described([(0, "python.exe", "MZ"), (0, "python312._pth", "python312.zip\n.\n#import site\n"),
                                  (1, "DLLs", ""), (0, "DLLs/_ctypes.pyd", "pyd"), (0, "Lib/os.py", "# os")]))
    put("zip_install", described([(0, "../evil.txt", "a"), (0, "..\\..\\evil.txt", "b"), (0, "/abs", "c"),
                                  (0, "Lib/../../x", "d"), (0, "a/./b", "e"), (0, "a//c", "f")]))
    put("zip_install", described([(2, "link", "../../../outside"), (0, "link/through.txt", "x"),
                                  (2, "Lib", "/tmp"), (0, "Lib", "over")]))
    put("zip_install", described([(0, "a.txt", "first"), (0, "a.txt", "second"), (1, "a.txt", ""),
                                  (3, "python.exe", "setuid"), (4, "Doc", ""), (0, "Doc/index.html", "<html>"),
                                  (0, "\x01ctl\x1b.txt", "ctl")]))
    put("zip_install", b"")


def version_seeds():
    """Up to four versions, separated by NUL bytes."""
    for names in [["3.12.6", "3.12.10"], [" v3.12.1\n", "V3", "vv3"], ["3.13.0rc2", "3.13.0", "3.13.0a1"],
                  ["latest", "3", "3.12"], ["9223372036854775807.1", "-1.2.3", "3..4"],
                  ["3.12.6" + "x" * 80, "v", "   "], ["1.2.3.4", "01.02", "3.12.6-dev"]]:
        put("version", "\0".join(names))


if __name__ == "__main__":
    version_seeds()
    project_seeds()
    site_seeds()
    entry_seeds()
    index_seeds()
    zip_seeds()
