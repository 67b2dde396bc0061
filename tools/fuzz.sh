#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan, UBSan) and runs each for a bounded
# time, all at once, starting from the committed seeds. Fails on any finding;
# a crashing input is kept in build/fuzz/findings/. Usage: tools/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target download_fuzz linereader_fuzz console_fuzz terminal_fuzz

work=build/fuzz/run
rm -rf "$work"
mkdir -p "$work" build/fuzz/findings
pids=()
for target in download linereader console terminal; do
  mkdir -p "$work/$target"
  cp fuzz/corpus/$target/* "$work/$target/"
  build/fuzz/fuzz/${target}_fuzz -max_total_time="$seconds" -max_len=70000 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix=build/fuzz/findings/$target- "$work/$target" >"$work/$target.log" 2>&1 &
  pids+=($!)
done
status=0
i=0
for target in download linereader console terminal; do
  if wait "${pids[$i]}"; then
    echo "fuzz $target: $(grep -E '^Done [0-9]+ runs' "$work/$target.log" || echo done), no findings"
  else
    echo "fuzz $target: FINDING" >&2
    tail -n 40 "$work/$target.log" >&2
    status=1
  fi
  i=$((i + 1))
done
exit "$status"
