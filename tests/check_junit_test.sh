#!/usr/bin/env bash
# The file `gauge-host check --junit` writes, read by a JUnit reader of
# Debian's (python3-junitparser): a suite for each module, a case for each
# rule, a failure exactly where the check found an error or a warning.
#
#   check_junit_test.sh TOOL_EXE FIXTURE_DIR
set -euo pipefail
tool="$1"
fixtures="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

status=0
wine "$tool" check "Z:$fixtures/rogue_none.gau" "Z:$fixtures/rogue_list_loops.gau" \
    "Z:$fixtures/rogue_unterminated.gau" --json --junit "Z:$scratch/check.xml" \
    >"$scratch/check.json" || status=$?
if [[ "$status" != 1 ]]; then
    echo "check_junit_test: the check ended with $status, not 1" >&2
    exit 1
fi

# Debian's python, where the package installs the reader.
/usr/bin/python3 - "$scratch/check.xml" "$scratch/check.json" <<'PY'
import json
import sys

from junitparser import Error, Failure, JUnitXml, TestSuite

xml = JUnitXml.fromfile(sys.argv[1])
report = json.load(open(sys.argv[2]))
suites = list(xml)
problems = []
if [s.name for s in suites] != [m["file"] for m in report["modules"]]:
    problems.append(f"suites {[s.name for s in suites]} are not the modules checked")
for suite, module in zip(suites, report["modules"]):
    if not isinstance(suite, TestSuite):
        problems.append(f"{suite!r} is no test suite")
        continue
    failing = {f["rule"] for f in module["findings"] if f["severity"] != "note"}
    cases = list(suite)
    failed = set()
    for case in cases:
        if case.classname != module["file"]:
            problems.append(f"case {case.name} has the class {case.classname}")
        for result in case.result:
            if isinstance(result, Error):
                problems.append(f"case {case.name} is an error, not a failure")
            if isinstance(result, Failure):
                failed.add(case.name)
                if not result.message or not result.text:
                    problems.append(f"the failure of {case.name} says nothing")
    if failed != failing:
        problems.append(f"{suite.name}: failures {sorted(failed)}, findings {sorted(failing)}")
    if suite.tests != len(cases) or suite.failures != len(failed) or suite.errors != 0:
        problems.append(f"{suite.name}: counts {suite.tests}/{suite.failures}/{suite.errors}")
    if not any(c.name == "callbacks.textend" for c in cases):
        problems.append(f"{suite.name} has no case for callbacks.textend")
for problem in problems:
    print("check_junit_test:", problem, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
echo "check_junit_test: the JUnit file reads as the check's findings"
