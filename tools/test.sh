#!/usr/bin/env bash
# Installs what is missing, builds awgterm and awg-sim, and runs the whole
# test suite: unit and end-to-end tests in the default build and under
# AddressSanitizer and UndefinedBehaviorSanitizer, the Debian package
# unpacked and run, awg-sim against pyvisa and lxi-tools, the 10,000-command
# soak, the end-to-end tests against awgterm.exe under Wine, its zip package
# unpacked and run, the fuzz targets for a minute each, and the static checks.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh test
# As many tests at once as there are cores (the presets' 16 at most).
jobs=$(nproc)
[ "$jobs" -le 16 ] || jobs=16
for preset in default asan; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "== $preset tests"
  ctest --preset "$preset" -j "$jobs"
done

echo "== package"
(cd build/default && cpack >/dev/null)
unpacked=$(mktemp -d)
dpkg-deb -x build/default/awgterm_*_amd64.deb "$unpacked"
"$unpacked/usr/bin/awgterm" --version
"$unpacked/usr/bin/awg-sim" --help >/dev/null
echo "package: $(basename build/default/awgterm_*_amd64.deb) unpacked and runs"
rm -rf "$unpacked"

echo "== awg-sim against pyvisa and lxi-tools"
# Debian's interpreter: it sees the Debian Python packages.
timeout 600 /usr/bin/python3 tests/clients/standard_clients.py build/default/sim/awg-sim

echo "== soak"
AWGTERM_SOAK_COMMANDS=10000 ctest --preset default -L soak

echo "== windows build"
cmake --preset windows >/dev/null
cmake --build --preset windows
echo "== windows tests under Wine"
export WINEPREFIX="$PWD/build/wine-prefix" WINEDEBUG=-all
[ -d "$WINEPREFIX" ] || timeout 300 /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
# Wine's relay trace of MessageBoxA alone tells the tests each message box's text.
timeout 120 /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /d MessageBoxA /f \
  >/dev/null 2>&1
ctest --preset wine -j "$jobs"

echo "== windows package"
(cd build/windows && cpack >/dev/null)
unzipped=$(mktemp -d)
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
  build/windows/awgterm-*-win64.zip "$unzipped"
for f in awgterm.exe README.md awgterm.txt; do [ -s "$unzipped/$f" ] || { echo "missing in the zip: $f" >&2; exit 1; }; done
timeout 120 /usr/lib/wine/wine64 "$unzipped/awgterm.exe" --version </dev/null
# One query against the fake instrument, by the unpacked program.
AWGTERM_UNDER_TEST=windows AWGTERM_WINDOWS_EXE="$unzipped/awgterm.exe" WINE=/usr/lib/wine/wine64 \
  build/default/tests/awgterm_e2e_tests --gtest_filter='Receive.ShowsTheAnswer:Startup.ConnectsAndQuits'
echo "package: $(basename build/windows/awgterm-*-win64.zip) unpacked and runs"
rm -rf "$unzipped"

echo "== fuzz"
tools/fuzz.sh "${AWGTERM_FUZZ_SECONDS:-60}"

echo "== static checks"
tools/static-checks.sh
