#!/usr/bin/env bash
# Measures what CI pays: clones the current commit into a temporary folder
# and runs .ci/run there pinned to two cores with ccache off, then prints the
# wall minutes of the build and of the tests separately, with the ten
# slowest tests and the ten slowest build targets.
#
#   tools/ci-time.sh [cores]        cores: a taskset list, default "0,1"
#   CI_TIME_KEEP=1 tools/ci-time.sh keeps the clone (its path is printed)
#
# The packages are installed before the clock starts (tools/install-deps.sh),
# so the figure is the build and the test run, not apt.
set -euo pipefail

cores="${1:-0,1}"
repo="$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)"
commit="$(git -C "$repo" rev-parse HEAD)"
work="$(mktemp -d /tmp/ci-time.XXXXXX)"
log="$work/ci.log"

bash "$repo/tools/install-deps.sh"

git clone -q --no-hardlinks "$repo" "$work/src"
git -C "$work/src" checkout -q "$commit"
echo "ci-time: commit $commit in $work/src, cores $cores, ccache off"

# Every line of .ci/run is stamped with the seconds since the start; the
# first line ctest prints marks the end of the build.
start=$(date +%s.%N)
set +e
( cd "$work/src" && CCACHE_DISABLE=1 taskset -c "$cores" bash .ci/run ) 2>&1 |
  while IFS= read -r line; do
    now=$(date +%s.%N)
    printf '%.1f\t%s\n' "$(echo "$now - $start" | bc)" "$line"
  done > "$log"
rc=${PIPESTATUS[0]}
set -e
end=$(date +%s.%N)

split=$(awk -F'\t' '$2 ~ /^Test project / { print $1; exit }' "$log")
total=$(echo "$end - $start" | bc)
[ -n "$split" ] || split="$total"

printf 'ci-time: exit code %s\n' "$rc"
printf 'ci-time: build %.1f min, tests %.1f min, total %.1f min\n' \
  "$(echo "$split / 60" | bc -l)" "$(echo "($total - $split) / 60" | bc -l)" "$(echo "$total / 60" | bc -l)"
grep -E 'tests passed|tests failed' "$log" | cut -f2- || true

echo "ci-time: ten slowest tests (s)"
cut -f2- "$log" | grep -E 'Test +#[0-9]+: ' |
  sed -E 's/.*Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec.*/\2 \1/' | sort -rn | head -10

echo "ci-time: ten slowest build targets (s)"
ninja_log="$work/src/build/test/.ninja_log"
if [ -f "$ninja_log" ]; then
  awk -F'\t' 'NR > 1 { printf "%.1f %s\n", ($2 - $1) / 1000, $4 }' "$ninja_log" | sort -rn | head -10
fi

if [ -n "${CI_TIME_KEEP:-}" ]; then
  echo "ci-time: kept $work"
else
  rm -rf "$work"
fi
exit "$rc"
