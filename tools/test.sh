#!/usr/bin/env bash
# Installs what is missing, builds awgterm and awg-sim, and runs the whole
# test suite twice: in the default build and under AddressSanitizer and
# UndefinedBehaviorSanitizer; then cross-builds awgterm.exe and runs its
# end-to-end tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh test
for preset in default asan; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "== $preset tests"
  ctest --preset "$preset"
done

echo "== windows build"
cmake --preset windows >/dev/null
cmake --build --preset windows
echo "== windows tests under Wine"
export WINEPREFIX="$PWD/build/wine-prefix" WINEDEBUG=-all
[ -d "$WINEPREFIX" ] || timeout 300 /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
ctest --preset wine
