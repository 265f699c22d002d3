"""Storage roots as the command takes them: KAVEL_ROOT, relative roots,
refused roots, and roots whose path is not UTF-8."""

from __future__ import annotations

import errno
import os
from pathlib import Path

import pytest

import kavel
from mirror import Mirror
from published import serve_package


def test_the_default_root_is_under_home(root: Path) -> None:
    home = Path(os.environ["HOME"])
    with kavel.Kavel() as k:
        assert k.root == home / ".quendrel-kavel"
        assert k.installed() == []
    assert (home / ".quendrel-kavel" / "versions").is_dir()
    assert (home / ".quendrel-kavel" / "downloads").is_dir()


def test_kavel_root_is_the_default_root(
        tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    cases = [
        (str(tmp_path / "chosen"), tmp_path / "chosen"),
        ("~/stores/kavel", Path(os.environ["HOME"]) / "stores" / "kavel"),
        ("relative/./store/", tmp_path / "relative" / "store"),
    ]
    monkeypatch.chdir(tmp_path)
    for value, expected in cases:
        monkeypatch.setenv("KAVEL_ROOT", value)
        k = kavel.Kavel()
        assert k.root == expected, value
        # Nothing is made before the first call.
        assert not expected.exists()
        with k:
            assert k.installed() == []
        assert (expected / "versions").is_dir()
    # Set but empty is not set.
    monkeypatch.setenv("KAVEL_ROOT", "")
    assert kavel.Kavel().root == Path(os.environ["HOME"]) / ".quendrel-kavel"


def test_a_relative_root_is_made_absolute_when_the_object_is_made(
        tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    (tmp_path / "here").mkdir()
    (tmp_path / "elsewhere").mkdir()
    monkeypatch.chdir(tmp_path / "here")
    k = kavel.Kavel("store")
    other = kavel.Kavel(tmp_path / "other")
    monkeypatch.chdir(tmp_path / "elsewhere")
    assert k.root == tmp_path / "here" / "store"
    with k, other:
        (k.root / "versions" / "3.12.6").mkdir()
        assert other.installed() == []
        # Back on its own root after another object's call.
        assert [v.version for v in k.installed()] == ["3.12.6"]
    assert not (tmp_path / "elsewhere" / "store").exists()


def path_of_length(base: Path, length: int) -> Path:
    """A path below base of exactly length bytes, in names of 100 bytes at
    most (a file name has at most 255)."""
    text = str(base)
    while len(text) < length:
        rest = length - len(text) - 1
        text += "/" + "r" * (rest if rest <= 100 else min(100, rest - 2))
    return Path(text)


def test_roots_that_are_refused(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    with pytest.raises(ValueError, match="root cannot be empty"):
        kavel.Kavel("")
    with pytest.raises(ValueError, match="root cannot be empty"):
        kavel.Kavel(b"")
    long_root = path_of_length(tmp_path, 512)
    with pytest.raises(kavel.InvalidArgumentError) as raised:
        kavel.Kavel(long_root)
    assert isinstance(raised.value, ValueError)
    assert raised.value.message == f"storage root {long_root} is too long: at most 511 bytes"
    # 511 bytes are fine.
    assert len(os.fsencode(path_of_length(tmp_path, 511))) == 511
    assert kavel.Kavel(path_of_length(tmp_path, 511)).root == path_of_length(tmp_path, 511)
    # From the environment, it is a setting that cannot be used.
    monkeypatch.setenv("KAVEL_ROOT", str(long_root))
    with pytest.raises(kavel.ConfigurationError):
        kavel.Kavel()
    monkeypatch.delenv("KAVEL_ROOT")
    (tmp_path / "file").write_text("")
    with pytest.raises(kavel.FileSystemError) as not_a_directory:
        kavel.Kavel(tmp_path / "file")
    assert not_a_directory.value.message == (
        f"storage root {tmp_path}/file cannot be read: Not a directory")
    assert not_a_directory.value.errno == errno.ENOTDIR
    with pytest.raises(TypeError):
        kavel.Kavel(3)  # type: ignore[arg-type]


def test_a_root_whose_path_is_not_utf8(mirror: Mirror, tmp_path: Path) -> None:
    raw = os.fsencode(tmp_path) + b"/root-\xff\xfe-\xe9"
    serve_package(mirror, "3.12.6")
    version_dir = raw + b"/versions/3.12.6"
    with kavel.Kavel(raw) as k:
        assert os.fsencode(k.root) == raw
        done = k.install("3.12.6")
        assert os.fsencode(done.path) == version_dir
        installed = k.installed()
        assert [(v.version, os.fsencode(v.path)) for v in installed] == [("3.12.6", version_dir)]
        assert installed[0].path.is_dir()
        assert k.use("3.12") == "3.12.6"
        assert k.current() == "3.12.6"
        assert os.fsencode(k.which()) == version_dir + b"/python.exe"
        assert k.install("3.12").already_installed
        with pytest.raises(kavel.NotInstalledError) as raised:
            k.use("3.11")
        # The message names the root as the library wrote it, byte for byte.
        assert os.fsencode(raised.value.message) == (
            b"Python version 3.11 is not installed at " + raw + b"/versions/3.11")
        target = os.fsencode(tmp_path) + b"/env-\xe9"
        assert os.fsencode(k.create_venv(os.fsdecode(target))) == target
        k.uninstall("3.12.6")
        assert k.installed() == []
        report = k.clean()
        assert [os.fsencode(r.path) for r in report.removed] == [
            raw + b"/downloads/python-3.12.6-embed-amd64.zip"]
    assert os.path.isfile(target + b"/pyvenv.cfg")
    # A second object on the same bytes, through str.
    with kavel.Kavel(os.fsdecode(raw)) as again:
        assert again.root == Path(os.fsdecode(raw))
        assert again.current() is None
