#!/usr/bin/env bash
# Prints the table of tests/TestCosts.txt from the timings ctest kept in a
# build folder after a whole run (Testing/Temporary/CTestCostData.txt, each
# test's average seconds over the runs it kept): the longest tests first,
# "<seconds> <test name>".
#
#   tools/test-costs.sh [build folder] [count] > tests/TestCosts.txt
#                                   defaults: build/test, 40 tests
set -euo pipefail

dir="${1:-build/test}"
count="${2:-40}"
data="$dir/Testing/Temporary/CTestCostData.txt"
[ -f "$data" ] || { echo "test-costs: no timings in $data (run ctest there first)" >&2; exit 1; }

cat <<'HEAD'
# The longest tests' seconds, from a whole `ctest -j` run of the test
# configuration (tools/test-costs.sh); cmake/TestCosts.cmake gives them to
# ctest as their COST, so that it starts them first also in a fresh build.
# Remake it when tests are added, split or made faster.
HEAD
# Lines "<name> <runs> <average seconds>" up to the "---" that begins the
# list of failed tests.
# (ctest keeps the lines of tests since renamed; their names match no test.)
awk '$0 == "---" { exit } NF == 3 { printf "%.1f %s\n", $3, $1 }' "$data" | sort -rn -k1,1 | awk -v n="$count" 'NR <= n'

