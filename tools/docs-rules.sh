#!/usr/bin/env bash
# The table of check's rules in docs/check.md, made from the rule table in
# the tool as `gauge-host check --help` prints it: written between the
# file's two marker lines (the docs_rules target), or, with --check, compared
# with what is there (docs_rules_test), failing on any difference.
#
#   tools/docs-rules.sh [--check] DOC
set -euo pipefail
check=""
if [[ "${1:-}" == --check ]]; then
    check=1
    shift
fi
doc="$1"
root="$(cd "$(dirname "$0")/.." && pwd)"
begin='<!-- rules: made by tools/docs-rules.sh from check --help -->'
end='<!-- end of rules -->'
grep -qxF "$begin" "$doc" && grep -qxF "$end" "$doc" ||
    { echo "docs-rules: $doc has no marker lines for the table" >&2; exit 1; }

# After "Rules (...):", one line a rule: ID SEVERITY TEXT, the severity a
# word with, for the family's own values, "(error with --strict)" after it.
help="$("$root/tools/gauge-host" check --help)"
table="$(awk '
    /^Rules \(/ { rules = 1; print "| rule | severity | what it checks |"; print "|---|---|---|"; next }
    rules && /^  [a-z]+\.[a-z]+ / {
        id = $1
        rest = $0
        sub(/^ +[^ ]+ +/, "", rest)
        match(rest, /^(error|warning|note)( \(error with --strict\))?/)
        severity = substr(rest, 1, RLENGTH)
        text = substr(rest, RLENGTH + 1)
        sub(/^ +/, "", text)
        gsub(/\|/, "\\|", text)
        printf "| `%s` | %s | %s |\n", id, severity, text
        next
    }
    rules { rules = 0 }' <<<"$help")"
[[ "$(wc -l <<<"$table")" -gt 2 ]] || { echo "docs-rules: check --help listed no rules" >&2; exit 1; }

made="$(mktemp)"
trap 'rm -f "$made"' EXIT
awk -v begin="$begin" -v end="$end" -v table="$table" '
    $0 == begin { print; print table; skipping = 1; next }
    $0 == end { skipping = 0 }
    !skipping { print }' "$doc" >"$made"
if [[ -n "$check" ]]; then
    diff -u "$doc" "$made" >&2 ||
        { echo "FAIL: $doc's table of rules differs from check --help (diff above); cmake --build --preset default --target docs_rules writes it again" >&2; exit 1; }
    echo "ok: $doc's table of rules is the tool's"
else
    cp "$made" "$doc"
fi
