"""install, uninstall and enable_pip, against the local mirror."""

from __future__ import annotations

from pathlib import Path

import pytest

import embeddable
import kavel
from mirror import archive_path

VERSION = "3.12.6"


def serve_package(mirror, version: str = VERSION) -> bytes:
    body = embeddable.package(version)
    mirror.serve(archive_path(version), body)
    return body


def test_install_downloads_unpacks_and_enables_site_imports(mirror, root: Path) -> None:
    body = serve_package(mirror)
    with kavel.Kavel(root) as k:
        assert k.install(VERSION) is None
        installed = k.installed()
    version_dir = root / "versions" / VERSION
    assert installed == [kavel.Installed(VERSION, False, version_dir)]
    for name, content in embeddable.package_files(VERSION).items():
        if not name.endswith("._pth"):
            assert (version_dir / name).read_bytes() == content, name
    assert (version_dir / "python312._pth").read_text() == (
        "python312.zip\n.\n\n# Uncomment to run site.main() automatically\nimport site")
    assert (version_dir / "Scripts").is_dir()
    assert (root / "downloads" / f"python-{VERSION}-embed-amd64.zip").read_bytes() == body
    archive_requests = [r for r in mirror.requests() if r.path == archive_path(VERSION)]
    assert len(archive_requests) == 1
    assert archive_requests[0].user_agent == "quendrel-kavel/1.0"


def test_progress_reports_the_download_then_each_entry(mirror, root: Path) -> None:
    serve_package(mirror)
    reports = []
    with kavel.Kavel(root) as k:
        k.install(VERSION, progress=lambda percent, speed: reports.append((percent, speed)))
    entries = len(embeddable.package_files(VERSION))
    unpacking = reports[-entries:]
    assert [percent for percent, _ in unpacking] == pytest.approx(
        [100.0 * i / entries for i in range(1, entries + 1)])
    assert [speed for _, speed in unpacking] == [0.0] * entries
    assert all(0.0 <= percent <= 100.0 and speed >= 0.0 for percent, speed in reports)


def test_a_kept_archive_is_reused_without_the_network(mirror, root: Path) -> None:
    serve_package(mirror)
    with kavel.Kavel(root) as k:
        k.install(VERSION)
        k.uninstall(VERSION)
        mirror.reset()
        reports = []
        k.install(VERSION, progress=lambda percent, speed: reports.append(speed))
        assert [v.version for v in k.installed()] == [VERSION]
    assert mirror.requests() == []
    assert reports and set(reports) == {0.0}


def test_install_failures_raise_the_library_message(mirror, root: Path) -> None:
    cases = [
        ("", "Version cannot be empty"),
        ("v", "Version cannot be empty"),
    ]
    with kavel.Kavel(root) as k:
        for version, message in cases:
            with pytest.raises(kavel.KavelError) as raised:
                k.install(version)
            assert str(raised.value) == message, version
            assert raised.value.message == message
        # Not on the mirror: the transfer's own message, naming the status.
        with pytest.raises(kavel.KavelError, match="404"):
            k.install("3.11.9")
        assert k.installed() == []
    assert not (root / "versions" / "3.11.9").exists()


class Stop(Exception):
    pass


def test_an_exception_in_progress_is_raised_after_the_install(mirror, root: Path) -> None:
    serve_package(mirror)
    calls = []
    raised_by_callback = Stop("enough")

    def progress(percent: float, speed: float) -> None:
        calls.append(percent)
        raise raised_by_callback

    with kavel.Kavel(root) as k:
        with pytest.raises(Stop) as raised:
            k.install(VERSION, progress=progress)
        assert raised.value is raised_by_callback
        # The library cannot be stopped: the install completed, and the
        # callable saw no report after the one that raised.
        assert calls == calls[:1]
        assert [v.version for v in k.installed()] == [VERSION]
        # The library is usable afterwards.
        assert k.use(VERSION) == VERSION


def test_keyboard_interrupt_in_progress_is_not_lost(mirror, root: Path) -> None:
    serve_package(mirror)

    def progress(percent: float, speed: float) -> None:
        raise KeyboardInterrupt

    with kavel.Kavel(root) as k:
        with pytest.raises(KeyboardInterrupt):
            k.install(VERSION, progress=progress)


def test_a_failed_install_still_raises_the_callbacks_exception(mirror, root: Path) -> None:
    # Served as a broken archive: the download succeeds, the unpack fails.
    mirror.serve(archive_path(VERSION), b"not a zip archive")

    def progress(percent: float, speed: float) -> None:
        raise Stop("from the callback")

    with kavel.Kavel(root) as k:
        with pytest.raises(Stop) as raised:
            k.install(VERSION, progress=progress)
        notes = getattr(raised.value, "__notes__", None)
        if hasattr(raised.value, "add_note"):
            assert notes and notes[0].startswith("kavel install also failed: ")
        assert k.installed() == []


def test_the_library_cannot_be_reentered_from_progress(mirror, root: Path) -> None:
    serve_package(mirror)

    def progress(percent: float, speed: float) -> None:
        k.current()

    with kavel.Kavel(root) as k:
        with pytest.raises(kavel.KavelError, match="inside a progress callback"):
            k.install(VERSION, progress=progress)


def test_uninstall(mirror, root: Path) -> None:
    serve_package(mirror)
    with kavel.Kavel(root) as k:
        k.install(VERSION)
        k.use(VERSION)
        assert k.uninstall(f" v{VERSION} ") is None
        assert k.installed() == []
        assert k.current() is None
        with pytest.raises(kavel.KavelError) as raised:
            k.uninstall(VERSION)
        assert str(raised.value) == f"Version {VERSION} is not installed"
        with pytest.raises(kavel.KavelError, match="^Version cannot be empty$"):
            k.uninstall("")
    assert (root / "downloads" / f"python-{VERSION}-embed-amd64.zip").is_file()


def test_enable_pip(root: Path) -> None:
    version_dir = root / "versions" / "3.11.9"
    version_dir.mkdir(parents=True)
    (version_dir / "python311._pth").write_text("python311.zip\n.\n# import site\n")
    with kavel.Kavel(root) as k:
        assert k.enable_pip("3.11.9") is None
        assert (version_dir / "python311._pth").read_text() == "python311.zip\n.\nimport site"
        assert (version_dir / "Scripts").is_dir()
        with pytest.raises(kavel.KavelError) as raised:
            k.enable_pip("3.10.1")
        assert str(raised.value) == f"Version directory not found: {root}/versions/3.10.1"
