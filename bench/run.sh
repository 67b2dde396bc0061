#!/usr/bin/env bash
# Runs awgterm's benchmark on loopback (a few minutes at the default sizes).
# Extra arguments go to bench/bench.py (--sizes, --reps, --queries).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh build
missing=()
for p in socat python3 time; do [ -x "/usr/bin/$p" ] || missing+=("$p"); done
if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
cmake --preset default >/dev/null
cmake --build --preset default --target awgterm awgbench-endpoint awgbench-editor awgbench-client >/dev/null
exec python3 bench/bench.py --build build/default "$@"
