"""clean: what the library leaves behind, removed and reported."""

from __future__ import annotations

from pathlib import Path

import kavel
from mirror import Mirror
from published import serve_package


def archive(root: Path, version: str) -> Path:
    return root / "downloads" / f"python-{version}-embed-amd64.zip"


def test_clean_removes_archives_of_versions_gone_then_all(mirror: Mirror, root: Path) -> None:
    sizes = {version: len(serve_package(mirror, version)) for version in ("3.12.6", "3.11.9")}
    with kavel.Kavel(root) as k:
        k.install("3.12.6")
        k.install("3.11.9")
        k.uninstall("3.11.9")
        # A staged tree that no process holds.
        stray = root / "staging" / "3.13.0.part-4194304-0"
        stray.mkdir(parents=True)
        (stray / "python.exe").write_bytes(b"MZ" * 8)
        report = k.clean()
        assert report.removed[0] == kavel.Removed(archive(root, "3.11.9"), sizes["3.11.9"])
        assert kavel.Removed(stray, 16) in report.removed
        assert report.failed == []
        assert report.bytes_freed == sum(r.bytes for r in report.removed)
        assert not stray.exists() and not archive(root, "3.11.9").exists()
        assert archive(root, "3.12.6").is_file()
        assert k.clean() == kavel.CleanReport([], [], 0)
        everything = k.clean(all_archives=True)
        assert everything.removed == [kavel.Removed(archive(root, "3.12.6"), sizes["3.12.6"])]
        assert [v.version for v in k.installed()] == ["3.12.6"]
