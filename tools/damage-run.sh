#!/usr/bin/env bash
# Runs thousands of damaged copies of the four real modules through the tool
# and tallies how each run ended: exit 0, exit 1 by the kind of damage its
# message names, internal errors, hangs and anything else.
#
#   tools/damage-run.sh [--jobs N] [--commands info,state,render] SEED COUNT
#
# Copy n of series SEED is the same on every machine (build/bin/damage-modules
# makes it again: damage-modules SEED n 1 OUTDIR MODULE...). Copies that end
# in an internal error, a hang or anything else are kept in
# damage-run-SEED/ with what was damaged; the script then exits 1.
# Under the emulator: tools/i386-emulator.sh run tools/damage-run.sh SEED COUNT
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs=$(nproc)
commands=info,state,render
# Past the tool's watchdog (5 s) and its grace (5 s), with room for an emulator.
limit=120
while [[ $# -gt 2 ]]; do
    case "$1" in
    --jobs) jobs="$2" ;;
    --commands) commands="$2" ;;
    *) break ;;
    esac
    shift 2
done
if [[ $# -ne 2 || ! "$1" =~ ^[0-9]+$ || ! "$2" =~ ^[0-9]+$ ]]; then
    echo "usage: $0 [--jobs N] [--commands info,state,render] SEED COUNT" >&2
    exit 2
fi
seed=$1
count=$2
for built in bin/damage-modules.exe bin/gauge-host.exe modules/vd_epr.gau; do
    [[ -f "$root/build/$built" ]] || {
        echo "damage-run: build/$built is missing; run tools/build.sh or tools/test.sh first" >&2
        exit 2
    }
done
export WINEDEBUG=-all
"$root/tools/wine-session.sh"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
modules=()
for module in vd_epr kestrum ORV.Barowin vd_low_oil_press; do
    modules+=("Z:$root/build/modules/$module.gau")
done
started=$SECONDS
wine "$root/build/bin/damage-modules.exe" "$seed" 0 "$count" "Z:$work/copies" "${modules[@]}" \
    >"$work/copies.txt"

# One run: prints "outcome<TAB>file<TAB>command<TAB>message" on one line.
run_one() {
    local file=$1 command=$2 path="$work/copies/$1" status=0
    local words=("$command" "$path")
    [[ "$command" == render ]] && words+=(-o "$work/out/$file.png")
    timeout -k 10 "$limit" "$root/tools/gauge-host" "${words[@]}" \
        >/dev/null 2>"$work/err/$file.$command" || status=$?
    local err lines outcome
    err="$(cat "$work/err/$file.$command")"
    lines=$(grep -c '' "$work/err/$file.$command" || true)
    rm -f "$work/err/$file.$command" "$work/out/$file.png"
    if [[ $status -eq 124 || $status -eq 137 ]]; then
        outcome=hang
    elif [[ "$err" == *"internal error"* ]]; then
        outcome=internal
    elif [[ $status -eq 0 && -z "$err" ]]; then
        outcome=ok
    elif [[ $status -eq 1 && $lines -eq 1 && "$err" == "gauge-host: $path: "* ]]; then
        outcome=refused
    else
        outcome="other (exit $status)"
    fi
    err="${err#"gauge-host: $path: "}"
    printf '%s\t%s\t%s\t%s\n' "$outcome" "$file" "$command" "${err//$'\n'/ | }"
}
export -f run_one
export work limit root
mkdir -p "$work/err" "$work/out"
cut -f1 "$work/copies.txt" | while read -r file; do
    for command in ${commands//,/ }; do
        printf '%s %s\n' "$file" "$command"
    done
done | xargs -P "$jobs" -L 1 bash -c 'run_one "$@"' _ >"$work/results.txt"

# The kind of damage a refusal names, from its wording.
awk -F'\t' -v seed="$seed" -v copies="$count" -v commands="$commands" -v jobs="$jobs" \
    -v seconds=$((SECONDS - started)) '
    function kind(m) {
        if (m ~ /the tool.s process (was killed|ended)/) return "process ended by module code (said by tools/gauge-host)"
        if (m ~ /library entry point/) return "entry point faulted or refused"
        if (m ~ /Windows loader/) return "refused or faulted in the Windows loader"
        if (m ~ /^it imports|its import|import directory|import address table/) return "imports"
        if (m ~ /its export|export directory/) return "exports"
        if (m ~ /base relocation/) return "relocations"
        if (m ~ /resource/) return "resources"
        if (m ~ /TLS/) return "TLS"
        if (m ~ /load configuration|debug|certificate|bound import|delay import|global pointer|exception directory|architecture|runtime header|reserved directory/) return "other directories"
        if (m ~ /its section|section table/) return "section table"
        if (m ~ /entry point at RVA/) return "entry point address"
        if (m ~ /^not a Windows module|built for machine|a program, not|cut off|optional header|alignments|image base|size in memory|headers. size|no sections|sections, more/) return "headers"
        if (m ~ /module code faulted|did not return|ExitProcess|stack overflow/) return "module code faulted or hung"
        return "the records (gauge header, elements)"
    }
    { runs++ }
    $1 == "ok" { ok++; next }
    $1 == "refused" { refused++; kinds[kind($4)]++; next }
    { bad[$1]++; print "  " $1 ": " $2 " (" $3 "): " $4 > "/dev/stderr" }
    END {
        printf "damaged copies: %d (seed %d), runs: %d (%s), %d at once, %d s\n", copies, seed, runs, commands, jobs, seconds
        printf "  exit 0%30d\n", ok
        printf "  exit 1%30d\n", refused
        for (k in kinds) printf "    %-36s%6d\n", k, kinds[k] | "sort"
        close("sort")
        printf "  internal errors%21d\n", bad["internal"]
        printf "  hangs%31d\n", bad["hang"]
        other = runs - ok - refused - bad["internal"] - bad["hang"]
        printf "  other%31d\n", other
    }' "$work/results.txt"

# Keep the copies that failed, with what was damaged, to run them again.
if grep -qv -e '^ok	' -e '^refused	' "$work/results.txt"; then
    kept="damage-run-$seed"
    mkdir -p "$kept"
    grep -v -e '^ok	' -e '^refused	' "$work/results.txt" | cut -f2 | sort -u | while read -r file; do
        cp "$work/copies/$file" "$kept/"
        grep "^$file	" "$work/copies.txt" >>"$kept/copies.txt"
    done
    echo "damage-run: failing copies kept in $kept/" >&2
    exit 1
fi
