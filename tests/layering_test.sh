#!/usr/bin/env bash
# The host library's folders are layers: a file includes headers of its own
# folder and of the folders below it, never of one above.
#
#   layering_test.sh HOST_DIR
set -euo pipefail
host="$1"
layers=(containment module picture kinds serving render panel tooling)

rank_of_folder() {
    local i
    for i in "${!layers[@]}"; do
        [[ "${layers[$i]}" == "$1" ]] && echo "$i" && return
    done
    echo "layering_test: host/$1 is no known layer" >&2
    return 1
}

# Every header of the host, by file name, and the folder it lies in.
declare -A folder_of
for layer in "${layers[@]}"; do
    [[ -d "$host/$layer" ]] || { echo "layering_test: host/$layer is missing" >&2; exit 1; }
    for header in "$host/$layer"/*.h; do
        folder_of["$(basename "$header")"]="$layer"
    done
done

status=0
for dir in "$host"/*/; do
    layer="$(basename "$dir")"
    rank="$(rank_of_folder "$layer")"
    for file in "$dir"*.h "$dir"*.cpp; do
        [[ -e "$file" ]] || continue
        while read -r included; do
            name="$(basename "$included")"
            target="${folder_of[$name]:-}"
            [[ -n "$target" ]] || continue # framework, gdi or a library
            if (($(rank_of_folder "$target") > rank)); then
                echo "FAIL: host/$layer/$(basename "$file") includes $included from host/$target, a layer above"
                status=1
            fi
        done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
    done
done
for file in "$host"/*.h "$host"/*.cpp; do
    [[ -e "$file" ]] && echo "FAIL: $(basename "$file") lies in host/ outside every layer" && status=1
done
[[ $status -eq 0 ]] && echo "ok: every include of host/ runs down its layers"
exit $status
