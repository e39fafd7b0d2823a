#!/usr/bin/env bash
# Both sides of the worker boundary include protocol/; what runs beside
# module code (worker/) includes no command code, and protocol/ neither side:
# no header of the commands (the top of tools/gauge_host), of the tool's side
# of the boundary (front/) or of the viewer, and protocol/ none of worker/.
#
#   worker_includes_test.sh TOOL_DIR
set -euo pipefail
tool="$1"

declare -A command_header
for header in "$tool"/*.h "$tool"/front/*.h "$tool"/viewer/*.h "$tool"/check/check_command.h; do
    command_header["$(basename "$header")"]=1
done
declare -A worker_header
for header in "$tool"/worker/*.h; do
    worker_header["$(basename "$header")"]=1
done

status=0
check_folder() {
    local folder="$1" also_forbidden="$2" file included name
    for file in "$tool/$folder"/*.h "$tool/$folder"/*.cpp; do
        [[ -e "$file" ]] || continue
        while read -r included; do
            name="$(basename "$included")"
            if [[ "$included" == front/* || "$included" == viewer/* ||
                  -n "${command_header[$name]:-}" ]] ||
                { [[ -n "$also_forbidden" ]] && [[ -n "${worker_header[$name]:-}" ]]; }; then
                echo "FAIL: $folder/$(basename "$file") includes $included"
                status=1
            fi
        done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
    done
}
check_folder worker ""
check_folder protocol worker
[[ $status -eq 0 ]] && echo "ok: worker/ and protocol/ include no command code"
exit $status
