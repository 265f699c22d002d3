#!/usr/bin/env bash
# `cmake --install` of the cli component puts the command, its manual page
# and its completion scripts in place, and the page renders.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" --component cli >/dev/null
test -x "$prefix/bin/kavel"
test -s "$prefix/share/bash-completion/completions/kavel"
test -s "$prefix/share/zsh/vendor-completions/_kavel"
test -s "$prefix/share/fish/vendor_completions.d/kavel.fish"
page=$prefix/share/man/man1/kavel.1.gz
test -s "$page"

warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
    printf 'man warns:\n%s\n' "$warnings" >&2
    exit 1
fi
text=$(MANWIDTH=200 MANPAGER=cat man -l "$page")
for heading in NAME SYNOPSIS DESCRIPTION OPTIONS "VERSION REQUESTS" PROJECTS COMMANDS ENVIRONMENT FILES; do
    grep -qx "$heading" <<<"$text" || { echo "no section $heading" >&2; exit 1; }
done
grep -q "kavel - install, switch between and use several Python versions" <<<"$text"
grep -q "Windows x86-64 embeddable packages" <<<"$text"
# Each command's own help is in the page, line for line as the command prints it.
for command in list install uninstall use current enable-pip detect venv which clean pin completion \
    help; do
    while IFS= read -r line; do
        [ -z "$line" ] && continue
        grep -qF -- "$line" <<<"$text" || { printf 'not in the page: %s\n' "$line" >&2; exit 1; }
    done < <("$prefix/bin/kavel" help "$command")
done
