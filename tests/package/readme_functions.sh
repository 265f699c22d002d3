#!/bin/sh
# The README's table of the library's functions has one row for each function
# of the public header, and none for a function the header does not declare.
set -eu
readme=$1
header=$2
declared=$(sed -n 's/^KAVEL_API[^(]*[ *]\(kavel_[a-z_]*\)(.*/\1/p' "$header" | sort)
# The rows of the table under "## The library", up to the next heading.
tabled=$(awk '/^## /{inside = ($0 == "## The library")} inside && /^\| `/' "$readme" |
    sed -n 's/^| `[^`(]*[ *]\(kavel_[a-z_]*\)(.*/\1/p' | sort)
if [ -z "$tabled" ]; then
    echo "no table of functions under \"## The library\" in $readme" >&2
    exit 1
fi
if [ "$tabled" != "$declared" ]; then
    echo "the README's table of functions differs from the header's (< README, > header):" >&2
    printf '%s\n' "$tabled" > /tmp/kavel_readme_functions.$$
    printf '%s\n' "$declared" | diff /tmp/kavel_readme_functions.$$ - >&2 || true
    rm -f /tmp/kavel_readme_functions.$$
    exit 1
fi
echo "README: one row for each function of the header"
