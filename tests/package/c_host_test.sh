#!/bin/sh
# Drives the C host over a root of its own: list, activate, uninstall, detect,
# find the project, resolve requests against a release cache written here (no
# network), clean, the root's checks, the storage tree's paths and where the
# release list came from.
set -eu
host=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

expect() {
    if [ "$1" != "$2" ]; then
        printf 'expected: %s\n     got: %s\n' "$2" "$1" >&2
        exit 1
    fi
}

expect "$("$host" "$root")" "[]"
mkdir -p "$root/versions/3.12.6" "$root/versions/3.13.0"
expect "$("$host" "$root" use 3.12)" "3.12.6"
expect "$("$host" "$root")" "[{\"version\":\"3.13.0\",\"current\":false,\"path\":\"$root/versions/3.13.0\"},{\"version\":\"3.12.6\",\"current\":true,\"path\":\"$root/versions/3.12.6\"}]"
"$host" "$root" uninstall 3.12.6
expect "$("$host" "$root")" "[{\"version\":\"3.13.0\",\"current\":false,\"path\":\"$root/versions/3.13.0\"}]"
if "$host" "$root" uninstall 3.12.6 2>/dev/null; then echo "second uninstall succeeded" >&2; exit 1; fi
expect "$("$host" "$root" compare 3.9 3.10)" "-1"
printf '3.11.4\n' > "$root/.python-version"
expect "$("$host" "$root" detect "$root")" "3.11.4"
printf '[project]\nrequires-python = ">=3.10"\n' > "$root/pyproject.toml"
rm "$root/.python-version"
expect "$("$host" "$root" detect "$root")" "3.10"
printf '[project]\nrequires-python = ">=3.10,<3.13"\n' > "$root/pyproject.toml"
mkdir -p "$root/src/pkg"
expect "$("$host" "$root" project "$root/src/pkg")" "{\"dir\":\"$root\",\"file\":\"$root/pyproject.toml\",\"kind\":\"pyproject.toml\",\"request\":\">=3.10,<3.13\",\"detected\":\"3.10\",\"unreadable\":null}"
long=$root
while [ ${#long} -le 1000 ]; do long=$long/dddddddddddddddddddddddddddddddddddddddddddddddddd; done
if "$host" "$root" project "$long" 2>/dev/null; then echo "a project path over 1000 bytes was searched" >&2; exit 1; fi
expect "$("$host" "$root" project "$long" 2>&1)" "project: Project directory path is too long: $long"
"$host" "$root" venv 3.13.0 "$root/my env"
expect "$(head -n 1 "$root/my env/pyvenv.cfg")" "home = $root/versions/3.13.0"
test -d "$root/my env/bin"
if "$host" "$root" venv 3.9 "$root/env2" 2>/dev/null; then echo "venv for a missing version succeeded" >&2; exit 1; fi
# Requests: a fresh release cache of the official site answers, so nothing
# is fetched; 3.13.0 is installed.
unset KAVEL_PYTHON_MIRROR
record() {
    printf '{"version":"%s","release_date":"2025-01-01","lts":true,"download_url":"https://www.python.org/ftp/python/%s/python-%s-embed-amd64.zip"}' "$1" "$1" "$1"
}
printf '[%s,%s,%s]' "$(record 3.13.1)" "$(record 3.12.9)" "$(record 3.11.11)" > "$root/versions_cache.json"
expect "$("$host" "$root" resolve '>=3.11,<3.13' releases)" "3.12.9"
expect "$("$host" "$root" resolve latest releases)" "3.13.1"
expect "$("$host" "$root" resolve py3.13 installed)" "3.13.0"
expect "$("$host" "$root" resolve 3.13 install)" "3.13.0"
expect "$("$host" "$root" resolve latest install)" "3.13.1"
expect "$("$host" "$root" resolve 3.12.4 install)" "3.12.4"
expect "$("$host" "$root" resolve 3.1 releases 2>&1 || true)" "resolve: no release matches 3.1 (3)"
expect "$("$host" "$root" resolve 3.12 installed 2>&1 || true)" "resolve: no installed version matches 3.12 (3)"
expect "$("$host" "$root" resolve 3.1x install 2>&1 || true)" "resolve: not a version request: 3.1x (1)"
expect "$("$host" "$root" matches 3.12 3.12.9)" "yes"
expect "$("$host" "$root" matches 3.1 3.12.9)" "no"
expect "$("$host" "$root" matches '^3.11' 3.13.1)" "yes"
expect "$("$host" "$root" matches '~3.11' 3.12.0)" "no"
expect "$("$host" "$root" matches '>=3.10,' 3.12.0 2>&1 || true)" "matches: not a version request: >=3.10, (1)"
expect "$("$host" "$root" describe ' py3.12.x')" '{"kind":"version","text":"3.12","exact":false}'
expect "$("$host" "$root" describe '>= 3.10, <3.13')" '{"kind":"specifier","text":">=3.10,<3.13","exact":false}'
expect "$("$host" "$root" describe latest)" '{"kind":"latest","text":"latest","exact":false}'
expect "$("$host" "$root" describe '3.1x')" 'null'

# clean: the archive of a version gone and its record; kept archives of
# installed versions only with --all; a staged tree no process holds.
printf 'zip' > "$root/downloads/python-3.11.9-embed-amd64.zip"
printf 'sum' > "$root/downloads/python-3.11.9-embed-amd64.zip.sha256"
printf 'kept' > "$root/downloads/python-3.13.0-embed-amd64.zip"
mkdir -p "$root/staging/3.12.6.part-1-0"
printf 'MZ' > "$root/staging/3.12.6.part-1-0/python.exe"
expect "$("$host" "$root" clean)" "{\"removed\":[{\"path\":\"$root/downloads/python-3.11.9-embed-amd64.zip\",\"bytes\":3},{\"path\":\"$root/downloads/python-3.11.9-embed-amd64.zip.sha256\",\"bytes\":3},{\"path\":\"$root/staging/3.12.6.part-1-0\",\"bytes\":2}],\"failed\":[],\"bytes_freed\":8}"
expect "$("$host" "$root" clean --all)" "{\"removed\":[{\"path\":\"$root/downloads/python-3.13.0-embed-amd64.zip\",\"bytes\":4}],\"failed\":[],\"bytes_freed\":4}"
rmdir "$root/downloads"
printf 'in the way' > "$root/downloads"
if "$host" "$root" clean 2>"$root/clean.err"; then echo "clean without downloads succeeded" >&2; exit 1; fi
expect "$(cat "$root/clean.err")" "clean: Cannot read $root/downloads: Not a directory"

# The root checked, created or only read; the paths composed beneath it.
expect "$("$host" "$root/new//deep/" init-root write)" "$root/new/deep"
test -d "$root/new/deep/versions" && test -d "$root/new/deep/downloads"
# One mkdir for each of the three directories, whether they are made or found.
if strace -f -qq -e trace=none true 2>/dev/null; then
    for tree in "$root/counted" "$root/counted"; do
        # LeakSanitizer cannot run under ptrace.
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
            strace -f -qq -e trace=mkdir,mkdirat -o "$root/trace" "$host" "$tree" init-root write >/dev/null
        expect "$(grep -c mkdir "$root/trace")" 3
    done
    rm "$root/trace"
else
    echo "no strace here: the count of mkdir calls is not checked"
fi
expect "$("$host" "$root/missing" init-root read-only)" "$root/missing"
test ! -e "$root/missing"
printf 'x' > "$root/a-file"
expect "$("$host" "$root/a-file" init-root write 2>&1 || true)" \
    "init-root: storage root $root/a-file is not a writable directory: Not a directory [9: Not a directory]"
expect "$("$host" "$root" path version-dir " v3.12.6")" "$root/versions/3.12.6"
expect "$("$host" "$root" path interpreter 3.12.6)" "$root/versions/3.12.6/python.exe"
expect "$("$host" "$root" path archive 3.12.6)" "$root/downloads/python-3.12.6-embed-amd64.zip"
expect "$("$host" "$root" path current)" "$root/current"
expect "$("$host" "$root" path version-dir ../x 2>&1 || true)" "path: Invalid version name: ../x"

# Nothing listens on port 1: the built-in list, and why.
origin=http://127.0.0.1:1
cache="$root/versions_cache-$(printf %s "$origin" | sha256sum | cut -c1-16).json"
expect "$(KAVEL_PYTHON_MIRROR=$origin "$host" "$root" releases)" \
    "{\"source\":\"builtin\",\"origin\":\"$origin\",\"index_url\":\"$origin/api/v2/downloads/release/?format=json\",\"cache_file\":\"$cache\",\"cache_age_seconds\":null,\"retry_in_seconds\":600,\"failure\":\"curl failed: Couldn't connect to server\",\"answered\":false}"
test -s "$cache"
expect "$(KAVEL_PYTHON_MIRROR=ftp://x "$host" "$root" releases)" \
    "{\"source\":\"none\",\"origin\":null,\"index_url\":null,\"cache_file\":null,\"cache_age_seconds\":null,\"retry_in_seconds\":null,\"failure\":\"KAVEL_PYTHON_MIRROR is not a usable origin: ftp://x\",\"answered\":null}"

# The clean above left a file in place of downloads.
rm "$root/downloads"
mkdir "$root/downloads"
# Installs from a kept archive, made here: three entries, one a path file.
python3 - "$root/downloads/python-3.12.6-embed-amd64.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    archive.writestr("python.exe", "MZ")
    archive.writestr("python312._pth", "python312.zip\n#import site\n")
    archive.writestr("Lib/os.py", "# os")
PY
expect "$("$host" "$root" install-with 3.12.6 cancel-first)" "0 download 0 verify 0 unpack 3 (3/3)"
test -f "$root/versions/3.12.6/Lib/os.py"
"$host" "$root" use 3.12.6 >/dev/null
echo "by hand" > "$root/versions/3.12.6/marker.txt"
expect "$("$host" "$root" install-with 3.12.6 reinstall cancel-at 2)" "-1 download 0 verify 0 unpack 2 (2/3)
Installation of 3.12.6 cancelled (category 10)"
test -f "$root/versions/3.12.6/marker.txt"
expect "$("$host" "$root" install-with 3.12.6 reinstall cancel-at 3 by-call)" "-1 download 0 verify 0 unpack 3 (3/3)
Installation of 3.12.6 cancelled (category 10)"
test -f "$root/versions/3.12.6/marker.txt"
expect "$(ls -A "$root/staging")" ""
expect "$("$host" "$root" install-with 3.12.6 reinstall)" "0 download 0 verify 0 unpack 3 (3/3)"
test ! -e "$root/versions/3.12.6/marker.txt"
test -d "$root/current/Lib"
expect "$(cat "$root/versions/3.12.6/python312._pth")" "python312.zip
import site"
echo "c host: ok"
