#!/usr/bin/env bash
# The file `gauge-host check --junit` writes, read by a JUnit reader of
# Debian's (python3-junitparser): a suite for each module, a case for each
# rule with its time and a class name without dots, a failure exactly where
# the check found an error or a warning, and a rule that did not run
# skipped, with why.
#
#   check_junit_test.sh TOOL_EXE FIXTURE_DIR
set -euo pipefail
tool="$1"
fixtures="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

status=0
wine "$tool" check "Z:$fixtures/rogue_none.gau" "Z:$fixtures/rogue_list_loops.gau" \
    "Z:$fixtures/rogue_unterminated.gau" "Z:$fixtures/rogue_no_exports.gau" --json \
    --junit "Z:$scratch/check.xml" \
    >"$scratch/check.json" || status=$?
if [[ "$status" != 1 ]]; then
    echo "check_junit_test: the check ended with $status, not 1" >&2
    exit 1
fi

# Debian's python, where the package installs the reader.
/usr/bin/python3 - "$scratch/check.xml" "$scratch/check.json" <<'PY'
import json
import sys

from junitparser import Error, Failure, JUnitXml, Skipped, TestSuite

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
    skipped = set()
    file_name = module["file"].replace("\\", "/").split("/")[-1]
    for case in cases:
        if case.classname != file_name.replace(".", "_") or "." in case.classname:
            problems.append(f"case {case.name} has the class {case.classname}")
        if case.time is None or case.time < 0:
            problems.append(f"case {case.name} has no time")
        for result in case.result:
            if isinstance(result, Error):
                problems.append(f"case {case.name} is an error, not a failure")
            if isinstance(result, Failure):
                failed.add(case.name)
                if not result.message or not result.text:
                    problems.append(f"the failure of {case.name} says nothing")
            if isinstance(result, Skipped):
                skipped.add(case.name)
                if not result.message:
                    problems.append(f"the skipped {case.name} does not say why")
    # A module whose file or records leave nothing to run has the rules of
    # the later groups skipped, and only those.
    if ("not_run" in module) != bool(skipped):
        problems.append(f"{suite.name}: skipped {sorted(skipped)}, not run: {module.get('not_run')}")
    if skipped and ("callbacks.sweep" not in skipped or failed & skipped):
        problems.append(f"{suite.name}: skipped {sorted(skipped)}, failed {sorted(failed)}")
    if failed != failing:
        problems.append(f"{suite.name}: failures {sorted(failed)}, findings {sorted(failing)}")
    if (suite.tests != len(cases) or suite.failures != len(failed) or suite.errors != 0
            or suite.skipped != len(skipped)):
        problems.append(f"{suite.name}: counts {suite.tests}/{suite.failures}/{suite.errors}/"
                        f"{suite.skipped}")
    if not any(c.name == "callbacks.textend" for c in cases):
        problems.append(f"{suite.name} has no case for callbacks.textend")
for problem in problems:
    print("check_junit_test:", problem, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
echo "check_junit_test: the JUnit file reads as the check's findings"
