#!/usr/bin/env bash
# Installs what is missing, builds awgterm and awg-sim, and runs the whole
# test suite: unit and end-to-end tests in the default build and under
# AddressSanitizer and UndefinedBehaviorSanitizer, a clang build of
# everything with its unit tests, the Debian package checked by lintian,
# unpacked and run, awg-sim against pyvisa and lxi-tools, the 10,000-command
# soak, the end-to-end tests against awgterm.exe under Wine, its zip package
# unpacked and run, the fuzz targets for a minute each, and the static
# checks (and that each of them does fail on a broken input).
set -euo pipefail
cd "$(dirname "$0")/.."

logs=build/test-logs
mkdir -p "$logs"
# step NAME COMMAND...: runs one step with its output in a log; says how it
# went, and on a failure shows the log's tail and stops the run.
# The step runs in a subshell of its own with -e in force (bash ignores -e
# in a function called as an if condition), so that any failing command in
# it fails the step.
step() {
  local name=$1 log="$logs/$1.log" status=0
  shift
  echo "== $name"
  set +e
  (set -e; "$@") >"$log" 2>&1
  status=$?
  set -e
  if [ "$status" -ne 0 ]; then
    echo "step $name failed (status $status); the end of $log:" >&2
    tail -n 60 "$log" >&2
    exit "$status"
  fi
  grep -E '^(100% tests passed|[0-9]+% tests passed|package:|static:|fuzz |guards:|ok )' "$log" || true
}

# A test preset's own number of tests at once, or the machine's cores
# where it has fewer.
jobs() {
  local own
  own=$(python3 -c 'import json, sys
for p in json.load(open("CMakePresets.json"))["testPresets"]:
    if p["name"] == sys.argv[1]: print(p["execution"]["jobs"])' "$1")
  [ "$(nproc)" -ge "$own" ] || own=$(nproc)
  echo "$own"
}

build() { cmake --preset "$1" && cmake --build --preset "$1"; }

# The two Debian packages, awgterm and awg-sim: each lintian-clean, each
# unpacked alone and its program run, each depending on what it links.
package() {
  (cd build/default && cpack)
  local deb unpacked name depends
  for name in awgterm awg-sim; do
    deb=$(ls build/default/"$name"_*_amd64.deb)
    lintian --allow-root --fail-on error,warning "$deb"
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "$name depends on: $depends"
    unpacked=$(mktemp -d)
    dpkg-deb -x "$deb" "$unpacked"
    case $name in
    awgterm)
      "$unpacked/usr/bin/awgterm" --version
      # C++ without its runtime: the C library and utf8proc alone.
      [ "$(echo "$depends" | sed 's/ *([^)]*)//g')" = "libc6, libutf8proc2" ]
      ;;
    awg-sim) "$unpacked/usr/bin/awg-sim" --help >/dev/null ;;
    esac
    [ "$(ls "$unpacked/usr/bin")" = "$name" ]
    rm -rf "$unpacked"
    echo "package: $(basename "$deb") lintian-clean, unpacked and runs"
  done
}

wine_prefix() {
  export WINEPREFIX="$PWD/build/wine-prefix" WINEDEBUG=-all
  [ -d "$WINEPREFIX/drive_c" ] || timeout 300 /usr/lib/wine/wine64 wineboot -i
  # Wine's relay trace of MessageBoxA alone tells the tests each message box's text.
  timeout 120 /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /d MessageBoxA /f
}

windows_package() {
  (cd build/windows && cpack)
  local unzipped f
  unzipped=$(mktemp -d)
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
    build/windows/awgterm-*-win64.zip "$unzipped"
  for f in awgterm.exe README.md LICENSE awgterm.txt; do
    [ -s "$unzipped/$f" ] || { echo "missing in the zip: $f"; return 1; }
  done
  timeout 120 /usr/lib/wine/wine64 "$unzipped/awgterm.exe" --version </dev/null
  # One query against the fake instrument, by the unpacked program.
  AWGTERM_UNDER_TEST=windows AWGTERM_WINDOWS_EXE="$unzipped/awgterm.exe" WINE=/usr/lib/wine/wine64 \
    build/default/tests/awgterm_e2e_tests --gtest_filter='Receive.ShowsTheAnswer:Startup.ConnectsAndQuits'
  rm -rf "$unzipped"
  echo "package: $(basename build/windows/awgterm-*-win64.zip) unpacked and runs"
}

step install-deps tools/install-deps.sh test
for preset in default asan; do
  step "$preset-build" build "$preset"
  step "$preset-tests" ctest --preset "$preset" -j "$(jobs "$preset")"
done
step clang-build build clang
step clang-unit-tests ctest --preset clang -j "$(jobs clang)"
step package package
# Debian's interpreter: it sees the Debian Python packages.
step standard-clients timeout 600 /usr/bin/python3 tests/clients/standard_clients.py build/default/sim/awg-sim
step soak env AWGTERM_SOAK_COMMANDS=10000 ctest --preset default -L soak
step windows-build build windows
step wine-prefix wine_prefix
export WINEPREFIX="$PWD/build/wine-prefix" WINEDEBUG=-all
# The session's first run also warms the new prefix up, so that no test
# pays for it.
trap 'tools/wine-session.sh stop' EXIT
step wine-session tools/wine-session.sh start
step windows-tests ctest --preset wine -j "$(jobs wine)"
step windows-package windows_package
tools/wine-session.sh stop
trap - EXIT
step fuzz tools/fuzz.sh "${AWGTERM_FUZZ_SECONDS:-60}"
step static-checks tools/static-checks.sh
step static-guards tools/static-checks.sh --self-test
