"""install, uninstall and enable_pip, against the local mirror."""

from __future__ import annotations

from pathlib import Path
from typing import List

import pytest

import embeddable
import kavel
from kavel._records import installation_of
from mirror import Mirror, archive_path
from published import publish_digest, serve_package, sha256
from storage import leftovers

VERSION = "3.12.6"


def test_install_downloads_unpacks_and_enables_site_imports(mirror: Mirror, root: Path) -> None:
    body = serve_package(mirror, VERSION)
    with kavel.Kavel(root) as k:
        done = k.install(VERSION)
        installed = k.installed()
    version_dir = root / "versions" / VERSION
    assert done == kavel.Installation(
        version=VERSION, path=version_dir, already_installed=False,
        verification=kavel.Verification.NOT_VERIFIED, digest=None, signer=None,
        reason="release lookup failed: HTTP response code: 404")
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


def test_a_request_is_resolved_before_anything_is_fetched(mirror: Mirror, root: Path) -> None:
    # The mirror serves no release index: the built-in list answers.
    with kavel.Kavel(root) as k:
        cases = [(request, k.resolve(request, "releases"))
                 for request in ("3.12", ">=3.11,<3.12", "py3.10.x", "latest")]
        for request, version in cases:
            serve_package(mirror, version)
            assert k.install(request).version == version, request
        # Installed now: the request names the installed version.
        assert k.install("3.12").already_installed
    # Only version names reach an address.
    fetched = {r.path for r in mirror.requests() if r.path.startswith("/ftp/")}
    assert {p for p in fetched if p.endswith(".zip")} == {archive_path(v) for _, v in cases}
    assert all(p.startswith(tuple(archive_path(v) for _, v in cases)) for p in fetched)


def test_a_published_digest_verifies_the_archive(mirror: Mirror, root: Path) -> None:
    body = serve_package(mirror, VERSION)
    publish_digest(mirror, VERSION, sha256(body).upper())
    with kavel.Kavel(root) as k:
        done = k.install(VERSION)
        assert (done.verification, done.digest, done.reason) == (
            kavel.Verification.VERIFIED, sha256(body), None)
        # Installed already: nothing downloaded, nothing to say about an archive.
        again = k.install(VERSION)
    assert again.already_installed and again.verification is kavel.Verification.NOT_DOWNLOADED
    record = root / "downloads" / f"python-{VERSION}-embed-amd64.zip.sha256"
    assert record.read_text().split()[0] == sha256(body)


def test_what_an_install_says_about_its_archive() -> None:
    # The texts of kavel_archive_verification, as kavel.h gives them.
    digest = "38dc4e2c261d49c661196066edbfb70fdb16be4a79cc8220c224dfeb5636d405"
    signer = "thomas@python.org (https://accounts.google.com)"
    cases = [
        (kavel.Verification.SIGNED, f"{signer} {digest}", (digest, signer, None)),
        (kavel.Verification.VERIFIED, digest, (digest, None, None)),
        (kavel.Verification.NOT_VERIFIED, "release lookup failed: HTTP response code: 404",
         (None, None, "release lookup failed: HTTP response code: 404")),
        (kavel.Verification.NOT_DOWNLOADED, "", (None, None, None)),
    ]
    for verification, detail, (digest_of, signer_of, reason) in cases:
        done = installation_of(VERSION, Path("/r/versions") / VERSION, False, verification,
                               detail)
        assert (done.digest, done.signer, done.reason) == (digest_of, signer_of, reason), detail


def test_a_wrong_digest_keeps_nothing(mirror: Mirror, root: Path) -> None:
    serve_package(mirror, VERSION)
    publish_digest(mirror, VERSION, "0" * 64)
    with kavel.Kavel(root) as k:
        with pytest.raises(kavel.DigestMismatchError) as raised:
            k.install(VERSION)
    assert raised.value.category is kavel.Category.DIGEST_MISMATCH
    assert raised.value.message.startswith("SHA-256 mismatch for ")
    assert f"expected {'0' * 64}, got " in raised.value.message
    assert leftovers(root) == []


def test_require_digest_overrides_the_environment(
        mirror: Mirror, root: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    serve_package(mirror, VERSION)
    with kavel.Kavel(root) as k:
        with pytest.raises(kavel.NoDigestError) as raised:
            k.install(VERSION, require_digest=True)
        assert raised.value.message.startswith("No published SHA-256 for ")
        assert leftovers(root) == []
        monkeypatch.setenv("KAVEL_REQUIRE_DIGEST", "1")
        with pytest.raises(kavel.NoDigestError):
            k.install(VERSION)
        done = k.install(VERSION, require_digest=False)
    assert done.verification is kavel.Verification.NOT_VERIFIED


def test_reinstall_replaces_the_tree(mirror: Mirror, root: Path) -> None:
    serve_package(mirror, VERSION)
    launcher = root / "versions" / VERSION / "python.exe"
    with kavel.Kavel(root) as k:
        k.install(VERSION)
        k.use(VERSION)
        launcher.write_bytes(b"changed")
        assert k.install(VERSION).already_installed
        assert launcher.read_bytes() == b"changed"
        done = k.install(VERSION, reinstall=True)
        assert not done.already_installed
        assert launcher.read_bytes() == embeddable.package_files(VERSION)["python.exe"]
        assert k.current() == VERSION
    # The kept archive served the reinstall.
    assert len([r for r in mirror.requests() if r.path == archive_path(VERSION)]) == 1


def test_progress_reports_each_phase(mirror: Mirror, root: Path) -> None:
    body = serve_package(mirror, VERSION)
    publish_digest(mirror, VERSION, sha256(body))
    reports: List[kavel.Progress] = []
    with kavel.Kavel(root) as k:
        k.install(VERSION, progress=reports.append)
    phases = [r.phase for r in reports]
    download = [r for r in reports if r.phase is kavel.Phase.DOWNLOAD]
    unpack = [r for r in reports if r.phase is kavel.Phase.UNPACK]
    # In the order they come, each phase once.
    assert sorted(phases, key=list(kavel.Phase).index) == phases
    assert download and download[-1].done == len(body) and download[-1].total == len(body)
    assert download[-1].percent == pytest.approx(100.0)
    assert all(r.speed >= 0.0 for r in download)
    assert [r.done for r in download] == sorted(r.done for r in download)
    assert kavel.Phase.VERIFY in phases
    entries = len(embeddable.package_files(VERSION))
    assert [(r.done, r.total) for r in unpack] == [(i, entries) for i in range(1, entries + 1)]
    assert all(r.speed == 0.0 for r in unpack)


def test_a_kept_archive_is_reused_without_the_network(mirror: Mirror, root: Path) -> None:
    serve_package(mirror, VERSION)
    with kavel.Kavel(root) as k:
        k.install(VERSION)
        k.uninstall(VERSION)
        mirror.reset()
        reports: List[kavel.Progress] = []
        done = k.install(VERSION, progress=reports.append)
        assert [v.version for v in k.installed()] == [VERSION]
    assert mirror.requests() == []
    assert done.verification is kavel.Verification.NOT_DOWNLOADED
    assert reports and kavel.Phase.DOWNLOAD not in {r.phase for r in reports}


def test_a_progress_that_cannot_take_a_report_is_refused_first(
        mirror: Mirror, root: Path) -> None:
    serve_package(mirror, VERSION)
    cases = [3, "print", lambda: None, lambda percent, speed: None, lambda *, report: None]
    with kavel.Kavel(root) as k:
        for progress in cases:
            with pytest.raises(TypeError, match="progress must"):
                k.install(VERSION, progress=progress)  # type: ignore[arg-type]
        assert k.installed() == []
    assert mirror.requests() == []


def test_callables_of_every_shape_that_take_one_report(mirror: Mirror, root: Path) -> None:
    serve_package(mirror, VERSION)

    class Counter:
        calls = 0

        def __call__(self, report: kavel.Progress) -> None:
            Counter.calls += 1

    with kavel.Kavel(root) as k:
        for progress in (Counter(), lambda *reports: None, lambda report, extra=1: None, print):
            k.install(VERSION, reinstall=True, progress=progress)  # type: ignore[arg-type]
    assert Counter.calls > 0


class Stop(Exception):
    pass


def test_an_exception_in_progress_cancels_and_is_raised(mirror: Mirror, root: Path) -> None:
    serve_package(mirror, VERSION)
    raised_by_callable = Stop("enough")
    reports: List[kavel.Progress] = []

    def progress(report: kavel.Progress) -> None:
        reports.append(report)
        raise raised_by_callable

    with kavel.Kavel(root) as k:
        with pytest.raises(Stop) as raised:
            k.install(VERSION, progress=progress)
        assert raised.value is raised_by_callable
        # No report after the one that raised, and nothing left behind.
        assert len(reports) == 1
        assert k.installed() == []
        assert leftovers(root) == []
        # The library is usable afterwards.
        assert k.install(VERSION).version == VERSION


def test_keyboard_interrupt_in_progress_is_not_lost(mirror: Mirror, root: Path) -> None:
    serve_package(mirror, VERSION)

    def progress(report: kavel.Progress) -> None:
        raise KeyboardInterrupt

    with kavel.Kavel(root) as k:
        with pytest.raises(KeyboardInterrupt):
            k.install(VERSION, progress=progress)
        assert k.installed() == []
    assert leftovers(root) == []


def test_an_exception_in_progress_while_unpacking(mirror: Mirror, root: Path) -> None:
    serve_package(mirror, VERSION)

    def progress(report: kavel.Progress) -> None:
        if report.phase is kavel.Phase.UNPACK and report.done == 3:
            raise Stop("midway")

    with kavel.Kavel(root) as k:
        with pytest.raises(Stop):
            k.install(VERSION, progress=progress)
        assert k.installed() == []
    # The download was whole: it is kept for the next install.
    assert leftovers(root) == [f"downloads/python-{VERSION}-embed-amd64.zip"]


def test_install_failures_raise_by_category(mirror: Mirror, root: Path) -> None:
    with kavel.Kavel(root) as k:
        for request in ("", "v", "3..12"):
            with pytest.raises(kavel.InvalidArgumentError) as raised:
                k.install(request)
            assert str(raised.value) == f"not a version request: {request}"
            assert isinstance(raised.value, ValueError)
        # Not on the mirror.
        with pytest.raises(kavel.HTTPStatusError) as status:
            k.install("3.11.9")
        assert status.value.message == "HTTP response code: 404"
        assert isinstance(status.value, kavel.NetworkError)
        with pytest.raises(kavel.NoMatchError, match="^no release matches >=4$"):
            k.install(">=4")
        assert k.installed() == []
    assert not (root / "versions" / "3.11.9").exists()


def test_uninstall(mirror: Mirror, root: Path) -> None:
    serve_package(mirror, VERSION)
    with kavel.Kavel(root) as k:
        k.install(VERSION)
        k.use(VERSION)
        assert k.uninstall(f" v{VERSION} ") is None
        assert k.installed() == []
        assert k.current() is None
        with pytest.raises(kavel.NotInstalledError) as raised:
            k.uninstall(VERSION)
        assert str(raised.value) == f"Version {VERSION} is not installed"
        assert raised.value.category is kavel.Category.NOT_INSTALLED
        with pytest.raises(kavel.InvalidArgumentError, match="^Version cannot be empty$"):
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
        with pytest.raises(kavel.NotInstalledError) as raised:
            k.enable_pip("3.10.1")
        assert str(raised.value) == f"Version directory not found: {root}/versions/3.10.1"
