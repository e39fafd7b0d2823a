# What a test script sources for a scratch folder of its own, removed when
# the test ends, and `fail`, which ends the test with a line saying why.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
