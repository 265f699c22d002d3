"""The exception classes: each chosen by the library's category, each
provoked by a real failure where one can be had here."""

from __future__ import annotations

import errno
import os
import pickle
import socket
import subprocess
import sys
from pathlib import Path

import pytest

import kavel
from mirror import Mirror, archive_path
from published import publish_digest, serve_package

VERSION = "3.12.6"
PYTHON_DIR = Path(__file__).resolve().parents[1]
DATA = PYTHON_DIR.parent / "tests" / "data"

CLASSES = [
    (kavel.Category.INVALID_ARGUMENT, kavel.InvalidArgumentError),
    (kavel.Category.NOT_INSTALLED, kavel.NotInstalledError),
    (kavel.Category.NO_MATCH, kavel.NoMatchError),
    (kavel.Category.NETWORK, kavel.NetworkError),
    (kavel.Category.HTTP_STATUS, kavel.HTTPStatusError),
    (kavel.Category.DIGEST_MISMATCH, kavel.DigestMismatchError),
    (kavel.Category.NO_DIGEST, kavel.NoDigestError),
    (kavel.Category.ARCHIVE, kavel.ArchiveError),
    (kavel.Category.FILE_SYSTEM, kavel.FileSystemError),
    (kavel.Category.CANCELLED, kavel.CancelledError),
    (kavel.Category.MISSING_LIBRARY, kavel.MissingLibraryError),
    (kavel.Category.CONFIGURATION, kavel.ConfigurationError),
    (kavel.Category.INTERNAL, kavel.InternalError),
    (kavel.Category.SIGNATURE, kavel.SignatureError),
]


def test_every_category_has_its_class() -> None:
    assert {category for category, _ in CLASSES} == set(kavel.Category) - {kavel.Category.NONE}
    assert len({cls for _, cls in CLASSES}) == len(CLASSES)
    for category, cls in CLASSES:
        assert issubclass(cls, kavel.KavelError), cls
    # Where Python has a class for the same failure, it is one too.
    assert issubclass(kavel.InvalidArgumentError, ValueError)
    assert issubclass(kavel.FileSystemError, OSError)
    assert issubclass(kavel.HTTPStatusError, kavel.NetworkError)
    assert issubclass(kavel.LibraryNotFoundError, kavel.MissingLibraryError)


def test_an_error_pickles_with_its_category_and_cause() -> None:
    error = kavel.FileSystemError("Cannot read /r/downloads: No space left on device",
                                  kavel.Category.FILE_SYSTEM, "No space left on device")
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is kavel.FileSystemError
    assert (copy.message, copy.category, copy.cause) == (
        error.message, error.category, error.cause)
    assert copy.errno == errno.ENOSPC and str(copy) == error.message


def raised_by(call: object) -> kavel.KavelError:
    with pytest.raises(kavel.KavelError) as raised:
        call()  # type: ignore[operator]
    return raised.value


def check(error: kavel.KavelError, cls: type, message: str, cause: object = None) -> None:
    assert type(error) is cls, error
    assert error.message == str(error) == message
    assert error.category is dict(map(reversed, CLASSES))[cls]  # type: ignore[arg-type]
    if cause is not None:
        assert error.cause == cause


def test_failures_of_the_library_by_category(mirror: Mirror, root: Path) -> None:
    with kavel.Kavel(root) as k:
        check(raised_by(lambda: k.resolve("3..12")), kavel.InvalidArgumentError,
              "not a version request: 3..12")
        check(raised_by(lambda: k.use("3.11")), kavel.NotInstalledError,
              f"Python version 3.11 is not installed at {root}/versions/3.11")
        check(raised_by(lambda: k.resolve(">=4", "releases")), kavel.NoMatchError,
              "no release matches >=4")
        check(raised_by(lambda: k.install("3.11.9")), kavel.HTTPStatusError,
              "HTTP response code: 404")

        mirror.serve(archive_path(VERSION), b"not a zip archive")
        error = raised_by(lambda: k.install(VERSION))
        assert type(error) is kavel.ArchiveError and error.message.startswith(
            "miniz failed to open zip archive: ")

        serve_package(mirror, "3.11.8")
        publish_digest(mirror, "3.11.8", "f" * 64)
        error = raised_by(lambda: k.install("3.11.8"))
        assert type(error) is kavel.DigestMismatchError

        serve_package(mirror, "3.10.11")
        error = raised_by(lambda: k.install("3.10.11", require_digest=True))
        assert type(error) is kavel.NoDigestError
        assert error.message.startswith("No published SHA-256 for ")


def test_signature_failures(mirror: Mirror, root: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    serve_package(mirror, VERSION)
    archive = root / "downloads" / f"python-{VERSION}-embed-amd64.zip"
    with kavel.Kavel(root) as k:
        monkeypatch.setenv("KAVEL_REQUIRE_SIGNATURE", "1")
        check(raised_by(lambda: k.install(VERSION)), kavel.SignatureError,
              f"No Sigstore bundle for {archive}: bundle download failed: HTTP response code: 404")
        monkeypatch.delenv("KAVEL_REQUIRE_SIGNATURE")
        # python.org's own bundle, of another file: it signs another digest.
        mirror.serve(archive_path(VERSION) + ".sigstore",
                     (DATA / "python-3.12.5.tgz.sigstore").read_bytes())
        check(raised_by(lambda: k.install(VERSION)), kavel.SignatureError,
              f"Sigstore verification failed for {archive}: message digest",
              cause="38dc4e2c261d49c661196066edbfb70fdb16be4a79cc8220c224dfeb5636d405")
        assert k.installed() == []


def test_a_network_failure_carries_libcurls_text(
        root: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    # A port that was just free: nothing listens there.
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    monkeypatch.setenv("KAVEL_PYTHON_MIRROR", f"http://127.0.0.1:{port}")
    with kavel.Kavel(root) as k:
        error = raised_by(lambda: k.install(VERSION))
    assert type(error) is kavel.NetworkError
    assert error.message == f"curl failed: {error.cause}"
    assert error.cause and "connect" in error.cause.lower()


def test_a_file_system_failure_is_an_os_error_with_its_errno(root: Path) -> None:
    root.mkdir()
    (root / "downloads").write_text("a file where a directory belongs")
    with kavel.Kavel(root) as k:
        with pytest.raises(OSError) as raised:
            k.clean()
    error = raised.value
    assert isinstance(error, kavel.FileSystemError)
    assert error.message == f"Cannot read {root}/downloads: Not a directory"
    assert error.cause == "Not a directory" == os.strerror(errno.ENOTDIR)
    assert error.errno == errno.ENOTDIR and error.strerror == "Not a directory"
    assert str(error) == error.message


def test_an_unusable_setting_is_a_configuration_error(
        root: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("KAVEL_PYTHON_MIRROR", "ftp://mirror.invalid")
    with kavel.Kavel(root) as k:
        check(raised_by(lambda: k.install(VERSION)), kavel.ConfigurationError,
              "KAVEL_PYTHON_MIRROR is not a usable origin: ftp://mirror.invalid")


def test_a_missing_libzip_is_a_missing_library_error(mirror: Mirror, tmp_path: Path) -> None:
    # The loader finds this "libzip.so.4" first, and cannot load it.
    libraries = tmp_path / "lib"
    libraries.mkdir()
    (libraries / "libzip.so.4").write_bytes(b"not a library")
    serve_package(mirror, VERSION)
    script = ("import sys, kavel\n"
              "try:\n"
              "    kavel.Kavel(sys.argv[1]).install('3.12.6')\n"
              "except kavel.MissingLibraryError as error:\n"
              "    print(type(error).__name__, error.category.name, error.message, sep='|')\n")
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR), LD_LIBRARY_PATH=str(libraries))
    done = subprocess.run([sys.executable, "-c", script, str(tmp_path / "root")], env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    name, category, message = done.stdout.rstrip("\n").split("|")
    assert (name, category) == ("MissingLibraryError", "MISSING_LIBRARY")
    assert message.startswith(f"cannot load libzip: {libraries}/libzip.so.4: ")


def test_the_packages_own_refusals(root: Path) -> None:
    with kavel.Kavel(root) as k:
        error = raised_by(lambda: k.which())
    check(error, kavel.NotInstalledError, "No version is active")
    with pytest.raises(kavel.InvalidArgumentError) as raised:
        kavel.Kavel(root).resolve("3.12", where="elsewhere")
    assert "where must be one of 'install', 'installed', 'releases'" in str(raised.value)
