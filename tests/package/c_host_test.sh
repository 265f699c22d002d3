#!/bin/sh
# Drives the C host over a root of its own: list, activate, uninstall.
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
"$host" "$root" venv 3.13.0 "$root/my env"
expect "$(head -n 1 "$root/my env/pyvenv.cfg")" "home = $root/versions/3.13.0"
test -d "$root/my env/bin"
if "$host" "$root" venv 3.9 "$root/env2" 2>/dev/null; then echo "venv for a missing version succeeded" >&2; exit 1; fi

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
echo "c host: ok"
