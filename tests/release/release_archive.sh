# What the release tests share, sourced by each: a scratch folder of the
# test's own, fail, the release archive built with CPack from what the build
# has made (nothing is built again) and unpacked into an empty folder, and
# the commands the archive's documents show, run as a reader would run them.
set -euo pipefail
unset GAUGE_HOST_EXE # the archive's own tool, not the build's
export WINEDEBUG=-all

source "$(dirname "${BASH_SOURCE[0]}")/../scratch.sh"

# unpack_release CPACK CONFIG VERSION: the archive, unpacked into
# $scratch/unpacked; sets release_name and release_dir, its one folder.
unpack_release() {
    local cpack=$1 config=$2 version=$3
    "$cpack" --config "$config" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
        { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
    release_name="panel_gauges-$version-win32"
    [[ -f "$scratch/out/$release_name.zip" ]] || fail "no $release_name.zip among: $(ls "$scratch/out")"
    mkdir "$scratch/unpacked"
    (cd "$scratch/unpacked" && cmake -E tar xf "$scratch/out/$release_name.zip")
    [[ "$(ls "$scratch/unpacked")" == "$release_name" ]] || fail "the archive's top folder is not $release_name"
    release_dir="$scratch/unpacked/$release_name"
}

# document_commands FILE: the commands a document shows, one a line: its
# lines indented by four spaces that start with a command (fenced blocks are
# files, not commands).
document_commands() {
    awk '/^```/ { fenced = !fenced; next }
         !fenced && /^    (\.\.?\/gauge-host|gauge-host\.exe|kit\/setup\.sh|sha256sum|cmake)( |$)/ { print substr($0, 5) }' "$1"
}

# run_document_commands FILE: runs them in order in the current folder, each
# as it stands (through bash) but for two: a command prompt's gauge-host.exe
# runs through Wine, its words as they are (a backslash is a Windows path's);
# and `view`, which waits for its window to close, is `state` on the same
# file (it finds and loads the same module or panel; the window tests open
# windows).
run_document_commands() {
    local line count=0 words
    while IFS= read -r line; do
        echo "\$ $line"
        read -r -a words <<<"${line/ view / state }"
        if [[ "${words[0]}" == gauge-host.exe ]]; then
            wine "${words[@]}"
        else
            bash -c "${line/ view / state }"
        fi </dev/null >"$scratch/command.log" 2>&1 ||
            { cat "$scratch/command.log" >&2; fail "$(basename "$1")'s \"$line\" failed"; }
        count=$((count + 1))
    done < <(document_commands "$1")
    ((count > 0)) || fail "$1 shows no command"
}
