"""``python -m kavel``: a small command over the package, to try it before
writing code.

    python -m kavel list                 installed versions, * for the active one
    python -m kavel list --remote        releases that can be installed
    python -m kavel install 3.12         install (--reinstall, --require-digest)
    python -m kavel use 3.12             make an installed version the active one
    python -m kavel current              the active version

``--root DIR`` (before the command) chooses the storage root; by default
``KAVEL_ROOT``, else ``~/.quendrel-kavel``. Failures print the library's
message and exit with status 1; Ctrl-C cancels an install and exits with
status 130.
"""

from __future__ import annotations

import argparse
import signal
import sys
from typing import List, Optional, TextIO

from ._kavel import Kavel
from ._progress import Phase, Progress
from .errors import KavelError

PROGRAM = "python -m kavel"
_MIB = 1 << 20


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog=PROGRAM, description="Manage Python versions "
                                     "with the kavel library.")
    parser.add_argument("--root", help="storage root (default: KAVEL_ROOT, else "
                        "~/.quendrel-kavel)")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    listing = commands.add_parser("list", help="installed versions, or releases with --remote")
    listing.add_argument("--remote", action="store_true", help="releases that can be installed")
    listing.add_argument("--refresh", action="store_true",
                         help="with --remote: ask the release index even if the cache is fresh")
    install = commands.add_parser("install", help="install the version a request names")
    install.add_argument("request", help='a version or request: 3.12, 3.12.6, ">=3.10,<3.13"')
    install.add_argument("--reinstall", action="store_true",
                         help="install an installed version again")
    install.add_argument("--require-digest", action="store_true",
                         help="refuse an archive without a published SHA-256")
    use = commands.add_parser("use", help="make an installed version the active one")
    use.add_argument("request", help="an installed version, a leading part, or latest")
    commands.add_parser("current", help="the active version")
    return parser


class _ProgressLine:
    """One line on a terminal that each report rewrites."""

    def __init__(self, stream: TextIO) -> None:
        self._stream = stream
        self._shown = False

    def __call__(self, report: Progress) -> None:
        if report.phase is Phase.DOWNLOAD:
            text = f"downloading {report.done / _MIB:.1f} MiB"
            if report.total is not None:
                text += f" of {report.total / _MIB:.1f} MiB ({report.percent:.0f}%)"
            text += f", {report.speed:.1f} MiB/s"
        elif report.phase is Phase.VERIFY:
            text = "verifying"
        else:
            text = f"unpacking {report.done}/{report.total or '?'}"
        self._stream.write(f"\r\x1b[K{text}")
        self._stream.flush()
        self._shown = True

    def end(self) -> None:
        if self._shown:
            self._stream.write("\r\x1b[K")
            self._stream.flush()


def _list(k: Kavel, remote: bool, refresh: bool) -> int:
    if not remote:
        installed = k.installed()
        for version in installed:
            print(f"{'*' if version.current else ' '} {version.version:<10} {version.path}")
        if not installed:
            print("No Python versions installed. Install one with: "
                  f"{PROGRAM} install 3.12", file=sys.stderr)
        return 0
    releases = k.releases(refresh=refresh)
    if not releases.info.live:
        reason = f" ({releases.info.failure})" if releases.info.failure else ""
        print(f"offline: showing the built-in list of {len(releases)} releases{reason}",
              file=sys.stderr)
    for release in releases:
        date = release.release_date.isoformat() if release.release_date else "unknown"
        print(f"{release.version:<10} {date}{'  lts' if release.lts else ''}")
    return 0


def _install(k: Kavel, request: str, reinstall: bool, require_digest: bool) -> int:
    line = _ProgressLine(sys.stderr) if sys.stderr.isatty() else None
    try:
        done = k.install(request, reinstall=reinstall, progress=line,
                         require_digest=True if require_digest else None)
    finally:
        if line is not None:
            line.end()
    if done.already_installed:
        print(f"{done.version} is already installed in {done.path}")
        return 0
    how = {"signed": f"signed by {done.signer}",
           "verified": f"verified, SHA-256 {done.digest}",
           "not verified": f"not verified: {done.reason}",
           "not downloaded": "from the kept archive"}[done.verification.value]
    print(f"Installed {done.version} in {done.path} ({how})")
    return 0


def _current(k: Kavel) -> int:
    name = k.current()
    if name is None:
        print(f"{PROGRAM}: no version is active; choose one with: {PROGRAM} use VERSION",
              file=sys.stderr)
        return 1
    print(name)
    return 0


def main(arguments: Optional[List[str]] = None) -> int:
    """Runs the command with these arguments (default: sys.argv[1:]) and
    returns its exit status."""
    options = _parser().parse_args(arguments)
    try:
        with Kavel(options.root) as k:
            if options.command == "list":
                return _list(k, options.remote, options.refresh)
            if options.command == "install":
                return _install(k, options.request, options.reinstall, options.require_digest)
            if options.command == "use":
                print(f"Now using {k.use(options.request)}")
                return 0
            return _current(k)
    except KavelError as error:
        print(f"{PROGRAM} {options.command}: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print(f"{PROGRAM} {options.command}: interrupted", file=sys.stderr)
        return 128 + signal.SIGINT
