#!/usr/bin/env bash
# Runs the default, sanitizer and Wine test suites again and again while
# busy loops keep every core of the machine busy, and prints each test that
# failed with how often: a test that fails here now and then fails for
# someone. For maintainers, before a change lands; it takes long, so it is
# not part of tools/test.sh, which it expects to have run (the builds and
# the Wine prefix are its).
# Usage: tools/stress.sh [RUNS]   (RUNS: 5 when not given)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
cores=$(nproc)
suites=(default asan wine)
logs=build/stress-logs
rm -rf "$logs"
mkdir -p "$logs"
for build in default asan windows; do
  [ -d "build/$build" ] || { echo "stress: build/$build is missing: run tools/test.sh first" >&2; exit 2; }
done

# The load: one busy loop per core, each ended by its own time limit even
# if this script is killed before it can end them.
busy=()
stop_load() {
  local pid
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy=()
}
export WINEPREFIX="$PWD/build/wine-prefix" WINEDEBUG=-all
trap 'stop_load; tools/wine-session.sh stop' EXIT
for _ in $(seq "$cores"); do
  timeout 6h bash -c 'while :; do :; done' &
  busy+=("$!")
done
tools/wine-session.sh start >/dev/null

echo "stress: $runs runs of the ${suites[*]} suites at -j $cores, with $cores busy loops"
failures="$logs/failures"
: >"$failures"
for run in $(seq "$runs"); do
  for suite in "${suites[@]}"; do
    # The wine preset shares its build directory with default.
    dir=build/$suite
    [ "$suite" != wine ] || dir=build/default
    log="$logs/$suite-$run.log"
    start=$SECONDS
    ctest --preset "$suite" -j "$cores" >"$log" 2>&1 || true
    # ctest lists the failed tests of its last run as NUMBER:NAME.
    failed=0
    if [ -s "$dir/Testing/Temporary/LastTestsFailed.log" ] && grep -qE ', [1-9][0-9]* tests failed' "$log"; then
      failed=$(wc -l <"$dir/Testing/Temporary/LastTestsFailed.log")
      sed "s/^[0-9]*:/$suite /" "$dir/Testing/Temporary/LastTestsFailed.log" >>"$failures"
    fi
    summary=$(grep -E '^[0-9]+% tests passed' "$log" || echo "no summary (see $log)")
    echo "$suite run $run: $summary ($((SECONDS - start)) s)"
  done
done

if [ -s "$failures" ]; then
  echo "stress: failed tests (runs out of $runs):"
  sort "$failures" | uniq -c | sort -rn
  exit 1
fi
echo "stress: every suite passed $runs of $runs runs"
