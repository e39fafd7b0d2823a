#!/usr/bin/env bash
# Every tool command that README.md and the manuals under docs/ show runs as
# it stands: the lines indented by four spaces that start with
# tools/gauge-host (a line ending in "\" goes on on the next), outside
# fenced blocks, which are files. They run in order, in a scratch folder
# that holds the tree's build/, panels/, tools/ and docs/ as links and an
# empty out/, so that what they write lands in the scratch folder's out/;
# every file they name to write lies in out/. `view` runs without a display:
# it reads its options and files as it would with one and is refused, in one
# line, only for want of the display. docs/your-own-gauge.md is
# own_gauge_test's, which follows it in the unpacked archive; the build,
# test and measuring scripts (tools/*.sh) are not run here.
#
#   docs_examples_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
export WINEDEBUG=-all
source "$(dirname "$0")/scratch.sh"
ln -s "$build_dir" "$scratch/build"
for folder in panels tools docs; do
    ln -s "$source_dir/$folder" "$scratch/$folder"
done
mkdir "$scratch/out"

# doc_commands FILE: its commands, one a line.
doc_commands() {
    awk '/^```/ { fenced = !fenced; next }
         fenced { next }
         going { line = line " " substr($0, 5); sub(/^ +/, "", line) }
         !going && /^    tools\/gauge-host( |$)/ { line = substr($0, 5) }
         !going && !/^    tools\/gauge-host( |$)/ { next }
         { going = sub(/ *\\$/, "", line); if (!going) print line }' "$1"
}

# The files a command names to write: the words after -o, --output, --out,
# --junit and --record, and the folder of `new`.
written_paths() {
    local words previous=""
    read -r -a words <<<"${1%%#*}"
    for word in "${words[@]}"; do
        case "$previous" in -o | --output | --out | --junit | --record) echo "$word" ;; esac
        previous="$word"
    done
    [[ "${words[1]:-}" == new ]] && echo "${words[3]:-${words[2]}}"
    return 0
}

count=0
for doc in "$source_dir/README.md" "$source_dir"/docs/*.md; do
    [[ "$(basename "$doc")" == your-own-gauge.md ]] && continue
    name="${doc#"$source_dir/"}"
    while IFS= read -r command; do
        while IFS= read -r path; do
            [[ "$path" == out/* ]] || fail "$name: \"$command\" writes $path, outside out/"
        done < <(written_paths "$command")
        echo "\$ $command"
        status=0
        if [[ "$command" == "tools/gauge-host view "* ]]; then
            (cd "$scratch" && env -u DISPLAY bash -c "$command") </dev/null \
                >"$scratch/log" 2>&1 || status=$?
            [[ $status == 1 && "$(cat "$scratch/log")" == *"no X display"* ]] ||
                { cat "$scratch/log" >&2; fail "$name: \"$command\" was refused for more than the display"; }
        else
            (cd "$scratch" && bash -c "$command") </dev/null >"$scratch/log" 2>&1 || status=$?
            [[ $status == 0 ]] || { cat "$scratch/log" >&2; fail "$name: \"$command\" ended with $status"; }
        fi
        count=$((count + 1))
    done < <(doc_commands "$doc")
done
((count > 10)) || fail "only $count commands found in README.md and docs/"
echo "ok: the $count tool commands of README.md and docs/ work as shown"
