#!/usr/bin/env bash
# Prints the README's tour of every command, with output captured
# from the built binary. Runs offline: a throw-away home, two versions that
# are bare directories, a small stand-in archive served from 127.0.0.1, and
# a mirror address that resolves nowhere for the release index, so the
# built-in catalogue answers. Where the archive and the digest look-ups are
# served is asked of kavel itself, so this script knows no file name of
# the library's.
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
mkdir -p "$HOME/project/lib"
printf '[project]\nname = "lib"\nrequires-python = ">=3.11, <3.13"\n' >"$HOME/project/lib/pyproject.toml"
root=$HOME/.quendrel-kavel
mkdir -p "$root/versions/3.12.6" "$root/versions/3.11.9"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# Where the mirror on that port serves 3.13.0's archive, as the library
# addresses it (nothing listens there yet, so the built-in list answers).
archive_url=$(KAVEL_PYTHON_MIRROR=http://127.0.0.1:$port "$kavel_bin" --root "$work/probe" \
    list --remote --json 2>/dev/null |
    python3 -c 'import json, sys; print(next(r["download_url"] for r in json.load(sys.stdin) if r["version"] == "3.13.0"))')
archive_file=$work/www/${archive_url#http://127.0.0.1:$port/}
mkdir -p "$(dirname "$archive_file")"

# A stand-in for the embeddable archive: the layout, not a real interpreter.
python3 - "$archive_file" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("python.exe", "MZ")
    z.writestr("python313._pth", "python313.zip\n.\n#import site\n")
    z.writestr("python313.zip", b"\0" * (3 << 20))
    for i in range(40):
        z.writestr(f"Lib/module{i}.py", "\n")
PY
# The site's digest lookups, as static answers (the query is ignored).
python3 - "$work/www" "$archive_file" <<'PY'
import hashlib, json, os, sys
www, archive = sys.argv[1], sys.argv[2]
with open(archive, "rb") as f:
    digest = hashlib.sha256(f.read()).hexdigest()
url = archive[len(www):]
for path, answer in [
    ("api/v2/downloads/release", [{"name": "Python 3.13.0", "resource_uri": "/api/v2/downloads/release/1/"}]),
    ("api/v2/downloads/release_file", [{"url": url, "sha256_sum": digest}]),
]:
    os.makedirs(f"{www}/{path}")
    with open(f"{www}/{path}/index.html", "w") as f:
        json.dump(answer, f)
PY
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/www" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 50); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $port))" 2>/dev/null && break
    sleep 0.1
done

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
    (cd "$HOME/project" && KAVEL_PYTHON_MIRROR=${mirror:-http://offline.invalid} \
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
versions (3.12.6 and 3.11.9) are bare directories, the archive that
`kavel install` downloads is a small stand-in served from 127.0.0.1, and
the release index is asked of `KAVEL_PYTHON_MIRROR=http://offline.invalid`,
which resolves nowhere.
Paths under the home directory are shown with `~`: the storage root is
`~/.quendrel-kavel`, and every command takes `--root DIR` (or `KAVEL_ROOT`)
to use another.

**What can be installed.** Releases are listed newest first. Without
network access the release index cannot be fetched, and the built-in
catalogue answers; the command says why, and when it asks again: a
built-in list stands in for ten minutes only, and `--refresh` asks at once.
`*` marks the active version, `installed` the versions already there, and a
request narrows the list. `-v` adds the index's address, the cache file and
its age.

MD
echo '```console'
show list --remote
show list --remote 3.11
show list --remote -v '>=3.12'
echo '```'
cat <<'MD'

**Install.** A prefix picks the newest matching release, by whole version
components (`3.1` would never pick 3.12). On a terminal, each phase is one
line redrawn in place, the download with the bytes received of the total,
and what the check of the archive found is said when it is found, before
the unpacking:

MD
echo '```console'
mirror=http://127.0.0.1:$port show_on_terminal install 3.13
echo '```'
cat <<'MD'

Elsewhere (a pipe, a log) the phases are plain lines; with the archive still
in `downloads`, installing again needs no network, and `--reinstall` puts a
new tree in place of the installed one in one step, so the version is never
missing. `-q` leaves only errors:

MD
echo '```console'
show uninstall 3.13.0
show install 3.13.0
show install --reinstall 3.13.0
show install -q --reinstall 3.13.0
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
`Pipfile`, here or in the nearest parent that has one, says which file
decided, and prints the request as `install` reads it (a `requires-python`
range whole: `install` picks the newest release in it); `install` with no
version installs what the project asks for, and `venv` builds on it when
it is installed (else on the active version). `pin` writes
`.python-version`, and refuses a version no release has unless told
`--force`.

MD
echo '```console'
show detect lib
show pin 3.99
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
