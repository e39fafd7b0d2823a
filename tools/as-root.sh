# Sourced by the scripts that change the machine.
#
# as_root CMD...: runs CMD as root: as it is where the script runs as root,
# through sudo elsewhere; where there is no sudo, says what needs root in
# one line and ends the script.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null; then
        sudo "$@"
    else
        echo "$(basename "$0"): this step needs root (or sudo): $*" >&2
        exit 1
    fi
}
