#!/bin/sh
# Drives the C host over a root of its own: list, activate, uninstall, detect,
# find the project.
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
echo "c host: ok"
