#!/usr/bin/env bash
# Prints the README's tour of every command, with output captured
# from the built binary. Runs offline: a throw-away home, two versions that
# are bare directories, a small stand-in archive served from 127.0.0.1, and
# a mirror address where nothing listens for the release index, so the
# built-in catalogue answers.
#   cli/tour.sh [path/to/kavel]
set -euo pipefail
kavel_bin=$(realpath "${1:-build/cli/kavel}")
work=$(mktemp -d /tmp/kavel-tour.XXXXXX)
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home NO_COLOR=1
mkdir -p "$HOME/project" "$work/www/ftp/python/3.13.0"
root=$HOME/.quendrel-kavel
mkdir -p "$root/versions/3.12.6" "$root/versions/3.11.9"

# A stand-in for the embeddable archive: the layout, not a real interpreter.
python3 - "$work/www/ftp/python/3.13.0/python-3.13.0-embed-amd64.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("python.exe", "MZ")
    z.writestr("python313._pth", "python313.zip\n.\n#import site\n")
    z.writestr("python313.zip", b"\0" * (3 << 20))
    for i in range(40):
        z.writestr(f"Lib/module{i}.py", "\n")
PY
# The site's digest lookups, as static answers (the query is ignored).
python3 - "$work/www" <<'PY'
import hashlib, json, os, sys
www = sys.argv[1]
name = "python-3.13.0-embed-amd64.zip"
with open(f"{www}/ftp/python/3.13.0/{name}", "rb") as f:
    digest = hashlib.sha256(f.read()).hexdigest()
for path, answer in [
    ("api/v2/downloads/release", [{"name": "Python 3.13.0", "resource_uri": "/api/v2/downloads/release/1/"}]),
    ("api/v2/downloads/release_file", [{"url": f"/ftp/python/3.13.0/{name}", "sha256_sum": digest}]),
]:
    os.makedirs(f"{www}/{path}")
    with open(f"{www}/{path}/index.html", "w") as f:
        json.dump(answer, f)
PY
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/www" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 50); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $port))" 2>/dev/null && break
    sleep 0.1
done
closed_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# Shows "$ kavel ARGS" and what it printed on both streams; a non-zero exit
# is shown after the output.
show() {
    local shown= arg
    for arg in "$@"; do
        [[ $arg =~ [^A-Za-z0-9._/~=+-] ]] && arg="'$arg'"
        shown+=" $arg"
    done
    echo "\$ kavel${shown}" | sed "s#$work/home#~#g"
    set +e
    (cd "$HOME/project" && KAVEL_PYTHON_MIRROR=${mirror:-http://127.0.0.1:$closed_port} \
        "$kavel_bin" "$@" 2>&1) | sed "s#$work/home#~#g"
    local status=${PIPESTATUS[0]}
    set -e
    [ "$status" -eq 0 ] || echo "(exit status $status)"
}

# The screen a terminal is left with: the text after each line's last
# carriage return.
show_on_terminal() {
    echo "\$ kavel $*"
    (cd "$HOME/project" && KAVEL_PYTHON_MIRROR=$mirror script -qec "$kavel_bin $*" /dev/null) |
        sed -e 's/\x1b\[[0-9;]*[A-Za-z]//g' -e 's/\r$//' -e 's/.*\r//' -e "s#$work/home#~#g"
}

cat <<'MD'
## A tour of the kavel command

Captured from the built binary on a machine without network access: two
versions (3.12.6 and 3.11.9) are bare directories, and the archive that
`kavel install` downloads is a small stand-in served from 127.0.0.1.
Paths under the home directory are shown with `~`: the storage root is
`~/.quendrel-kavel`, and every command takes `--root DIR` (or `KAVEL_ROOT`)
to use another.

**What can be installed.** Releases are listed newest first. Without
network access the release index cannot be fetched, and the built-in
catalogue answers; the command says so. `*` marks the active version,
`installed` the versions already there, and a prefix narrows the list.
`--refresh` fetches the index even while the cached list is fresh.

MD
echo '```console'
show list --remote
show list --remote 3.11
echo '```'
cat <<'MD'

**Install.** A prefix picks the newest matching release, by whole version
components (`3.1` would never pick 3.12). On a terminal, each phase is one
line redrawn in place:

MD
echo '```console'
mirror=http://127.0.0.1:$port show_on_terminal install 3.13
echo '```'
cat <<'MD'

Elsewhere (a pipe, a log) the phases are plain lines; with the archive still
in `downloads`, a reinstall needs no network:

MD
echo '```console'
show uninstall 3.13.0
show install 3.13.0
echo '```'
cat <<'MD'

**What is installed, and which is active.** Results go to standard output,
hints and progress to standard error, so output pipes cleanly.

MD
echo '```console'
show use 3.13
show list
show current
show which
show use latest
show list --json
echo '```'
cat <<'MD'

`use` changes no `PATH`: it points the `current` link at the version, and
`which` prints the interpreter it holds, the Windows `python.exe`.
MD
cat <<'MD'

**Requests.** Versions can be written as other tools taught: `v3.12`,
`python3.12`, `3.12.x`, or a specifier as `requires-python` writes it.
A version already installed that satisfies the request is used as it is,
and a request that no release satisfies stops before any download:

MD
echo '```console'
show install '>=3.11,<3.13'
show use py3.11
show install '~=3.14.0'
echo '```'
cat <<'MD'

**Projects.** `detect` reads `.python-version`, `pyproject.toml` or
`Pipfile`, here or in the nearest parent that has one, and says which file
decided; `install` with no version installs what the project asks for
(a `requires-python` range gives the newest release in it), and `venv`
builds on it when it is installed (else on the active version). `pin`
writes `.python-version`.

MD
echo '```console'
show pin 3.12
show detect
show install
show venv .venv
show venv --python 3.11 .venv-3.11
echo '```'
cat <<'MD'

The interpreters cannot run on Linux, so the library wrote a minimal
environment description (`bin/` and `pyvenv.cfg`), and the command says so;
an interpreter that runs makes the environment itself with
`python -I -m venv`, isolated, so a `venv.py` in the project or on
`PYTHONPATH` cannot run in place of the standard module.

**Site imports** (needed by pip) are enabled by `install`; `enable-pip` does
it again for a version, and `uninstall` removes one:

MD
echo '```console'
show enable-pip 3.12.6
show uninstall 3.11.9
echo '```'
cat <<'MD'

**Housekeeping.** Archives stay in `downloads` so a reinstall needs no
network; `clean` removes those of versions that are no longer installed
(and leftover temporary files), `clean --all` every one:

MD
echo '```console'
show uninstall 3.13.0
show clean
echo '```'
cat <<'MD'

**When something is wrong**, the exit status says what kind: 1 for a failed
operation, with the reason on standard error, and 2 for a mistyped command
line.

MD
echo '```console'
show use 3.10
show detect /
show list --root /etc/passwd
show use
show instal 3.12
echo '```'
cat <<'MD'

Every command explains itself with `--help` (or `kavel help COMMAND`),
`kavel completion bash` prints a completion script, and `kavel --version`
names the release:

MD
echo '```console'
show --version
show --help
echo '```'
