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
