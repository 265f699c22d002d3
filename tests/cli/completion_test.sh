#!/usr/bin/env bash
# The completion scripts: bash loads its script and completes commands,
# options and versions; zsh and fish read theirs when they are installed.
set -euo pipefail
kavel=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

expect() {
    if [ "$1" != "$2" ]; then
        printf 'expected: %s\n     got: %s\n' "$2" "$1" >&2
        exit 1
    fi
}

"$kavel" completion bash >"$work/kavel.bash"
bash -n "$work/kavel.bash"
expect "$(bash -c 'source "$1" && complete -p kavel' _ "$work/kavel.bash")" "complete -F _kavel kavel"

# The candidates bash offers for a line whose last word is being typed.
candidates() {
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _kavel
             printf "%s\n" "${COMPREPLY[@]}"' _ "$work/kavel.bash" "$@"
}

# The scripts ask the kavel on PATH for versions; nothing may reach the
# network, so the mirror is a closed local port and the built-in list answers.
export PATH="$(dirname "$kavel"):$PATH" HOME="$work/home" KAVEL_PYTHON_MIRROR=http://127.0.0.1:1
root=$work/root
mkdir -p "$HOME" "$root/versions/3.12.6" "$root/versions/3.11.4" "$root/versions/3.13.0"

expect "$(candidates kavel ins)" "install"
expect "$(candidates kavel --root "$root" -q uni)" "uninstall"
expect "$(candidates kavel list --re)" "--remote
--refresh"
expect "$(candidates kavel list --ref)" "--refresh"
expect "$(candidates kavel install --rei)" "--reinstall"
expect "$(candidates kavel --q)" "--quiet"
expect "$(candidates kavel help enable)" "enable-pip"
expect "$(candidates kavel completion f)" "fish"
expect "$(candidates kavel --root "$root" use 3.1)" "$(printf '3.13.0\n3.12.6\n3.11.4')"
expect "$(candidates kavel use --root "$root" 3.12)" "3.12.6"
expect "$(candidates kavel --root "$root" venv --python 3.11)" "3.11.4"
expect "$(candidates kavel --root "$root" which 3.13)" "3.13.0"
expect "$(candidates kavel cl)" "clean"
expect "$(candidates kavel --root "$root" install 3.12.)" "$(printf '3.12.6\n3.12.5\n3.12.4\n3.12.3\n3.12.2\n3.12.1\n3.12.0')"
mkdir -p "$work/projects/alpha"
expect "$(cd "$work" && candidates kavel detect projects/al)" "projects/alpha"

"$kavel" completion zsh >"$work/_kavel"
"$kavel" completion fish >"$work/kavel.fish"
head -1 "$work/_kavel" | grep -qx '#compdef kavel'
grep -q '^complete -c kavel -n __fish_use_subcommand -a install ' "$work/kavel.fish"
if command -v zsh >/dev/null; then zsh -n "$work/_kavel"; fi
if command -v fish >/dev/null; then fish --no-execute "$work/kavel.fish"; fi

# An unknown shell is a usage error.
set +e
"$kavel" completion tcsh >/dev/null 2>&1
status=$?
set -e
expect "$status" 2
