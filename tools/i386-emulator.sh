#!/usr/bin/env bash
# Runs 32-bit x86 programs (Wine's loader and everything under it) on
# machines whose kernel refuses them, through qemu's i386 user-mode emulator.
#
#   tools/i386-emulator.sh ensure      make 32-bit programs run on this machine
#   tools/i386-emulator.sh run CMD...  run CMD with every 32-bit program in it
#                                      emulated, even where the kernel runs them
#
# `ensure` leaves a machine that runs 32-bit programs exactly as it is. Where
# the kernel refuses them ("Exec format error"), it puts the emulator in
# $emulator_dir and registers it with binfmt_misc for i386 ELF files, with the
# F flag so that it is found from any mount namespace.
#
# Which emulator: Debian 12's own qemu-user-static (7.2) cannot run Wine's
# 32-bit loader (wineboot dies with "uncaught target signal 11"); the 10.0
# line can. Debian 12's backports carry that line built for Debian 12, so the
# package `qemu-user` is taken from bookworm-backports by apt-get, from the
# mirror the machine's own package sources name for bookworm, through a
# private apt configuration: the machine's own package sources stay as they
# are and nothing on it is installed or upgraded. Its qemu-i386 is one static
# binary, and only that file is kept.
set -euo pipefail

emulator_dir=/usr/local/lib/panel-gauges
emulator="$emulator_dir/qemu-i386"
# The name tells qemu that binfmt_misc preserves argv[0] (the P flag).
interpreter="$emulator_dir/i386-binfmt-P"
entry=panel-gauges-i386
binfmt=/proc/sys/fs/binfmt_misc
# i386 ELF executables and shared objects, as qemu's own binfmt table has it.
magic='\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\xfc\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
registration=":$entry:M::$magic:$mask:$interpreter:OPF"
release=bookworm
backports_suite=$release-backports
# Any 32-bit program does; this one is small and comes with wine32.
probe=/usr/lib/wine/wineserver32

fail() {
    echo "i386-emulator: $*" >&2
    exit 1
}

source "$(dirname "$0")/as-root.sh"

runs_32bit() {
    [ -x "$probe" ] || fail "$probe is missing; install wine32:i386 first (tools/setup.sh does)"
    "$probe" --version >/dev/null 2>&1
}

# The mirror the machine's package sources take Debian's $release from, as
# apt itself reads them (one-line and deb822 files alike).
debian_mirror() {
    apt-get indextargets --format '$(RELEASE) $(REPO_URI)' 'Identifier: Packages' 2>/dev/null |
        awk -v release="$release" '$1 == release { print $2; exit }'
}

fetch_emulator() {
    [ -x "$emulator" ] && return
    local mirror
    mirror="$(debian_mirror)"
    [ -n "$mirror" ] || fail "the machine's package sources name no mirror of Debian's $release" \
        "(see apt-get indextargets), so $backports_suite cannot be found"
    echo "i386-emulator: fetching qemu-user from $backports_suite at $mirror"
    local work
    work="$(mktemp -d)"
    # Gone however the fetch ends; run() sets its own trap afterwards.
    trap "rm -rf '$work'" EXIT
    mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
    echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $backports_suite main" \
        >"$work/sources.list"
    local apt_options=(
        -o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
        -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
        -o APT::Architectures::=amd64 -o APT::Sandbox::User=root -qq
    )
    apt-get "${apt_options[@]}" update >/dev/null || fail "cannot read the package list of $backports_suite"
    (cd "$work" && apt-get "${apt_options[@]}" download qemu-user:amd64 >/dev/null) ||
        fail "cannot download qemu-user from $backports_suite"
    dpkg-deb --fsys-tarfile "$work"/qemu-user_*.deb | tar -x -C "$work" ./usr/bin/qemu-i386 ||
        fail "the qemu-user package holds no usr/bin/qemu-i386"
    as_root install -D -m 0755 "$work/usr/bin/qemu-i386" "$emulator"
    as_root ln -sf qemu-i386 "$interpreter"
    rm -rf "$work"
    trap - EXIT
}

register() {
    [ -e "$binfmt/$entry" ] || echo "$registration" | as_root tee "$binfmt/register" >/dev/null
}

mount_binfmt() {
    grep -qw binfmt_misc /proc/filesystems ||
        fail "this kernel has no binfmt_misc, so 32-bit programs cannot be handed to an emulator"
    [ -e "$binfmt/register" ] && return
    as_root mount -t binfmt_misc binfmt_misc "$binfmt" || fail "cannot mount binfmt_misc at $binfmt"
}

ensure() {
    runs_32bit && return
    fetch_emulator
    mount_binfmt
    if [ -e "$binfmt/$entry" ]; then
        fail "32-bit programs fail although $emulator is registered; see: $probe --version"
    fi
    register
    # Registrations are lost at reboot; systemd-binfmt restores this one.
    as_root mkdir -p /etc/binfmt.d
    echo "$registration" | as_root tee "/etc/binfmt.d/$entry.conf" >/dev/null
    runs_32bit || fail "32-bit programs still fail under $emulator; see: $probe --version"
    echo "i386-emulator: this kernel does not run 32-bit programs: they now run through qemu's i386" \
        "user-mode emulator ($emulator), many times slower than natively"
}

# Inside a new user and mount namespace: a binfmt_misc instance of its own
# (Linux 6.7 and later), so the emulation ends with the namespace.
run_in_namespace() {
    mount -t binfmt_misc binfmt_misc "$binfmt"
    register
    exec "$@"
}

run() {
    [ $# -gt 0 ] || fail "usage: $0 run CMD..."
    fetch_emulator
    export PANEL_IN_EMULATOR=1
    # Its own Wine prefix and so its own wineserver, emulated as well.
    export WINEPREFIX="${WINEPREFIX:-$HOME/.wine}-emulated"
    local namespace=(unshare --user --map-root-user --mount --)
    if "${namespace[@]}" mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null; then
        exec "${namespace[@]}" "$0" _in_namespace "$@"
    fi
    # Older kernels share one binfmt_misc: register for this run only.
    echo "i386-emulator: this kernel has one binfmt_misc for the whole machine;" \
        "every 32-bit program on it runs emulated until this run ends"
    mount_binfmt
    [ -e "$binfmt/$entry" ] && exec "$@"
    register
    trap 'echo -1 | as_root tee "$binfmt/$entry" >/dev/null' EXIT
    "$@"
}

case "${1:-}" in
ensure) ensure ;;
run)
    shift
    run "$@"
    ;;
_in_namespace)
    shift
    run_in_namespace "$@"
    ;;
*) fail "usage: $0 ensure | run CMD..." ;;
esac
