#!/usr/bin/env bash
# Static checks: the layout (.clang-format) of every C++ source, clang-tidy
# (.clang-tidy) over the program's and the simulator's code, cppcheck, and
# the rule that only src/platform talks to the operating system. Each check
# fails when its tool is missing or crashes, not only when it finds
# something. With --self-test, each check is run once against a
# deliberately broken input and must fail there.
# Usage: tools/static-checks.sh [--self-test]
set -euo pipefail
cd "$(dirname "$0")/.."

need() {
  command -v "$1" >/dev/null || { echo "static: $1 is missing" >&2; return 1; }
}

# check_format FILE...: every file laid out as .clang-format says.
check_format() {
  need clang-format || return 1
  clang-format --dry-run --Werror "$@" || { echo "sources not formatted: run clang-format -i on the files above" >&2; return 1; }
}

# check_layer DIR: raw socket and OS calls, and OS headers, stay in
# DIR/platform. String literals are blanked first, so that a message naming
# a call does not count.
check_layer() {
  local raw headers hits
  raw='(^|[^[:alnum:]_])(::)?(send|recv|socket|connect|bind|select|poll|closesocket|close|gethostbyname|getaddrinfo|WSAStartup|WSACleanup|WSAGetLastError|MessageBoxA)[[:space:]]*\('
  headers='#include[[:space:]]*<(sys/|netinet/|arpa/|netdb\.h|unistd\.h|fcntl\.h|poll\.h|signal\.h|termios\.h|winsock2\.h|windows\.h|ws2tcpip\.h|io\.h)'
  hits=$(find "$1" \( -name '*.cpp' -o -name '*.h' \) ! -path "$1/platform/*" | sort | while read -r f; do
    sed -E 's/"([^"\\]|\\.)*"/""/g' "$f" | grep -nE "$raw|$headers" | sed "s|^|$f:|" || true
  done)
  if [ -n "$hits" ]; then
    echo "socket or OS calls outside $1/platform:" >&2
    echo "$hits" >&2
    return 1
  fi
}

# check_tidy BUILD_DIR FILE...: clang-tidy, one file a run (the analyzer's
# findings then do not depend on the order); a finding, a crash or a
# missing tool fails.
check_tidy() {
  need clang-tidy || return 1
  local build=$1 out status=0
  shift
  out=$(printf '%s\n' "$@" | xargs -P "$(nproc)" -n 1 clang-tidy --quiet -p "$build" 2>&1) || status=$?
  if [ "$status" -ne 0 ] || grep -qE 'warning:|error:' <<<"$out"; then
    grep -vE '^[0-9]+ (warning|error)s? (generated|treated as errors)|^Suppressed [0-9]+ warnings|^Use -header-filter' <<<"$out" >&2 || true
    echo "clang-tidy found the above (status $status)" >&2
    return 1
  fi
}

# check_cppcheck DIR...
check_cppcheck() {
  need cppcheck || return 1
  cppcheck --quiet --enable=warning,performance,portability --error-exitcode=1 --std=c++20 --inline-suppr \
    -I src --suppress=missingIncludeSystem "$@" || { echo "cppcheck found the above" >&2; return 1; }
}

run_checks() {
  local status=0
  if check_format $(git ls-files '*.cpp' '*.h'); then echo "static: sources formatted"; else status=1; fi
  if check_layer src; then echo "static: socket and OS calls only in src/platform"; else status=1; fi
  [ -f build/default/compile_commands.json ] || cmake --preset default >/dev/null
  if check_tidy build/default $(find src sim -name '*.cpp' ! -name '*-win32.cpp' | sort); then
    echo "static: clang-tidy clean"
  else
    status=1
  fi
  if check_cppcheck src sim; then echo "static: cppcheck clean"; else status=1; fi
  return "$status"
}

# Each check against an input made to fail it: a check that passes there
# cannot be trusted to find anything.
self_test() {
  local work status=0
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN
  cp .clang-format .clang-tidy "$work/"
  mkdir -p "$work/src/console" "$work/src/platform" "$work/build"
  printf 'int  f( ){return 0 ;}\n' >"$work/unformatted.cpp"
  printf '#include <unistd.h>\nint g(int s) { return ::close(s); }\n' >"$work/src/console/raw.cpp"
  printf 'int h(int c)\n{\n    int x;\n    if (c > 0) x = 1;\n    return x;\n}\n' >"$work/src/console/finding.cpp"
  printf 'int k()\n{\n    int a[2] = {0, 0};\n    return a[3];\n}\n' >"$work/src/console/bounds.cpp"
  printf '[{"directory": "%s", "file": "%s", "command": "c++ -std=c++20 -c %s"}]\n' \
    "$work" "$work/src/console/finding.cpp" "$work/src/console/finding.cpp" >"$work/build/compile_commands.json"
  expect_failure() {
    local name=$1
    shift
    if (cd "$work" && "$@") >"$work/$name.log" 2>&1; then
      echo "guards: $name passed a broken input" >&2
      status=1
    else
      echo "guards: $name fails on a broken input"
    fi
  }
  expect_failure format check_format unformatted.cpp
  expect_failure layer check_layer src
  expect_failure clang-tidy check_tidy build src/console/finding.cpp
  expect_failure cppcheck check_cppcheck src/console/bounds.cpp
  # A missing tool fails too, and says so.
  without_tools() {
    local PATH=/nonexistent
    "$@"
  }
  expect_failure missing-tool without_tools check_tidy build src/console/finding.cpp
  grep -q 'clang-tidy is missing' "$work/missing-tool.log" || { echo "guards: a missing tool went unnamed" >&2; status=1; }
  return "$status"
}

case "${1:-}" in
--self-test) self_test ;;
*) run_checks ;;
esac
