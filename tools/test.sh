#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the tests under Wine.
#
# PANEL_EMULATE=1 runs the tests with every 32-bit program emulated, as on a
# machine whose kernel refuses 32-bit programs, even where it runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
# The tests need no display (the window test starts an X server of its own)
# and run in a Wine prefix of their own, made once here, so that their Wine
# programs never hold the desktop of a user's prefix. The emulated run has a
# prefix of its own already (the user's, named "-emulated").
unset DISPLAY
if [[ -z "${PANEL_IN_EMULATOR:-}" ]]; then
    user_prefix="${WINEPREFIX:-$HOME/.wine}"
    export WINEPREFIX="$user_prefix-tests"
    tools/setup.sh
    if [[ "${PANEL_EMULATE:-0}" == 1 ]]; then
        exec env WINEPREFIX="$user_prefix" tools/i386-emulator.sh run tools/test.sh "$@"
    fi
else
    tools/setup.sh # the emulated run's own Wine prefix
fi
# Wine's server and desktop for the whole build and test run, holding no
# step's or test's output; they end a few seconds after this script.
tools/wine-session.sh
# Unformatted code fails the run before anything is built.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
export WINEDEBUG=-all
cmake --preset default >/dev/null
cmake --build --preset default
status=0
ctest --preset default || status=$?
# CTest counts a program whose skipped tests pass as passed: name each
# skipped test and say why, then count the tests themselves. A program that
# failed without a failing GoogleTest test of its own (a script, a crash, a
# time-out) counts as one failure; a passing script as one pass.
awk -v status="$status" '/^[0-9]+\/[0-9]+ Testing: / { program = $3; ran = 0; program_failed = 0 }
     /^\[ RUN      \]/ { test = $4 }
     /: Skipped$/ { getline reason; print "skipped: " test ": " reason }
     /^\[  PASSED  \] [0-9]+ test/ { passed += $4; ran = 1 }
     /^\[  FAILED  \] [0-9]+ test/ { failed += $4; program_failed += $4 }
     /^\[  SKIPPED \] [0-9]+ test/ { skipped += $4 }
     /^Test Passed\.$/ { if (!ran && !program_failed) passed++ }
     /^Test Failed\.$|^Test (Not Run|Timeout)|\*\*\*(Timeout|Exception)/ {
         if (!program_failed) { failed++; print "failed: " program " (the program itself)" }
         program_failed = -1 }
     END { if (status != 0 && failed == 0) { failed = 1; print "failed: ctest exited " status }
           printf "%d passed, %d failed, %d skipped\n", passed, failed, skipped }' \
    build/Testing/Temporary/LastTest.log
exit "$status"
