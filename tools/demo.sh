#!/usr/bin/env bash
# Builds awgterm and the awg-sim instrument simulator, starts awg-sim on
# 127.0.0.1 (or another loopback address when port 4000 there is taken), runs
# awgterm against it in the foreground, in a scratch folder of its own (what
# is downloaded lands there, not in the clone), and stops the simulator and
# removes that folder afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh build
cmake --preset default >/dev/null
cmake --build --preset default --target awgterm awg-sim >/dev/null

log=$(mktemp)
work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -f "$log"
  rm -rf "$work"
}
trap cleanup EXIT

address=127.0.0.1
for attempt in $(seq 1 20); do
  : >"$log"
  build/default/sim/awg-sim --address "$address" 2>"$log" &
  sim_pid=$!
  for _ in $(seq 1 50); do
    grep -q 'listening on' "$log" && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  if grep -q 'listening on' "$log"; then break; fi
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
  address="127.$((RANDOM % 254 + 1)).$((RANDOM % 254 + 1)).$((RANDOM % 254 + 1))"
done
if [ -z "$sim_pid" ]; then
  echo "awg-sim could not start:" >&2
  cat "$log" >&2
  exit 1
fi
echo "awg-sim is listening on $address port 4000 (type ? for help, q to quit)"
echo "awgterm runs in $work: files downloaded there are removed when the demo ends"
awgterm=$PWD/build/default/awgterm
status=0
(cd "$work" && "$awgterm" "$address") || status=$?
exit "$status"
