#!/bin/sh
# The failure messages the public header lists (the quoted texts of its
# "Errors:" lists) are the library's own: each stands as a string literal in
# the sources, and every message the sources pass to set_error is listed.
set -eu
header=$1
sources=$2
listed=$(mktemp)
used=$(mktemp)
trap 'rm -f "$listed" "$used"' EXIT

# An "Errors:" line and the lines indented below it, one quoted text a line.
awk '
    /^ \* Errors: "/ { in_list = 1 }
    in_list && !/^ \* (Errors: |  +)"/ { in_list = 0 }
    in_list { sub(/^ \* (Errors: |  +)/, ""); print }
' "$header" | sort -u >"$listed"
[ -s "$listed" ] || { echo "no Errors: lists in $header" >&2; exit 1; }

status=0
while IFS= read -r message; do
    case $message in
        \"*\") ;;
        *) echo "not one quoted text: $message" >&2; status=1; continue ;;
    esac
    if ! grep -rqF -- "$message" "$sources"; then
        echo "listed in the header but in no source: $message" >&2
        status=1
    fi
done <"$listed"

# The first argument of every set_error call, across line breaks.
grep -rhzoP 'set_error\(\s*error_category::[a-z_]+,\s*"(?:[^"\\]|\\.)*"' "$sources" | tr '\0' '\n' |
    sed -n 's/^set_error([[:space:]]*error_category::[a-z_]*,[[:space:]]*\(".*"\)$/\1/p' | sort -u >"$used"
while IFS= read -r message; do
    if ! grep -qxF -- "$message" "$listed"; then
        echo "set in the sources but listed in no Errors: list of the header: $message" >&2
        status=1
    fi
done <"$used"

[ "$status" -eq 0 ] && echo "messages: $(wc -l <"$listed") listed, each in the sources; $(wc -l <"$used") set, each listed"
exit "$status"
