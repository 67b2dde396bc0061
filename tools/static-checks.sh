#!/usr/bin/env bash
# Static checks: the layout (.clang-format) of every C++ source, clang-tidy
# (.clang-tidy) over the program's and the simulator's code, cppcheck, and
# the layer rules: each layer of src includes only the headers it may and
# none of a layer above it, and only src/platform talks to the operating
# system. Each check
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

# The layers of the program's code, from the bottom up: a layer may include
# its own headers and those of the layers below it, never one above. The
# platform is the only one that talks to the operating system; the terminal
# is pure logic over it; the reports (diag), the link, the transfers and the
# console stand on both.
LAYERS=(platform terminal diag link transfer console)

# The C++ standard headers a layer above the platform may include: the whole
# library but the parts that reach the system beyond the standard streams
# (files and directories, threads, signals, clocks, locales), which are the
# platform's.
STANDARD_HEADERS='algorithm any array atomic bit bitset cassert cctype cerrno cfloat charconv cinttypes climits
  cmath compare complex concepts cstdarg cstddef cstdint cstdio cstdlib cstring cuchar cwchar cwctype deque
  exception expected format forward_list functional initializer_list iterator limits list map memory new
  numbers numeric optional queue ranges ratio set span stack stdexcept string string_view system_error tuple
  type_traits typeindex typeinfo unordered_map unordered_set utility variant vector version'

# The headers beyond those that each layer may include.
extra_headers() {
  case $1 in
  terminal) echo 'utf8proc.h' ;;
  esac
}

# Calls of the system that a layer above the platform may not make, even
# through a standard header (getenv comes with <cstdlib>) or a declaration
# of its own: these in any form, and the ones with common names (a layer's
# own kill or write) when called as ::name or std::name.
SYSTEM_CALLS='send|recv|socket|connect|bind|select|poll|closesocket|close|gethostbyname|getaddrinfo|WSAStartup|WSACleanup|WSAGetLastError|MessageBoxA|getenv|secure_getenv|setenv|unsetenv|putenv|opendir|fdopendir|readdir|closedir|scandir|openat|lstat|fstat|readlink|realpath|flock|lockf|fcntl|ioctl|isatty|tcgetattr|tcsetattr|fork|vfork|execl|execlp|execv|execvp|execve|sigaction|sigprocmask|getpid|getuid|geteuid|getpwuid|getpwnam|usleep|nanosleep|clock_gettime|gettimeofday|mmap|dlopen|CreateFileA|CreateFileW|FindFirstFileA|FindFirstFileW|GetEnvironmentVariableA|GetEnvironmentVariableW'
QUALIFIED_CALLS='kill|open|creat|stat|access|unlink|mkdir|rmdir|chmod|chown|pipe|dup|dup2|raise|signal|system|sleep|read|write|remove|rename'

rank_of() {
  local i
  for i in "${!LAYERS[@]}"; do
    [ "${LAYERS[$i]}" = "$1" ] && { echo "$i"; return; }
  done
  echo -1
}

# The problems of one file of layer LAYER, one a line.
layer_problems() {
  local file=$1 layer=$2 rank kind name target trank allowed code
  local include='^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^>"]+)[>"]'
  rank=$(rank_of "$layer")
  allowed=" $(echo $STANDARD_HEADERS) $(extra_headers "$layer") "
  # String literals and line comments blanked: a message or a remark that
  # names a call does not count.
  code=$(sed -E 's/"([^"\\]|\\.)*"/""/g; s|//.*$||' "$file")
  while IFS= read -r line; do
    local at=${line%%:*} text=${line#*:}
    if [[ $text =~ $include ]]; then
      kind=${BASH_REMATCH[1]}
      name=${BASH_REMATCH[2]}
    else
      echo "$file:$at: an include that names no header: $text"
      continue
    fi
    if [ "$kind" = '"' ]; then
      target=${name%%/*}
      trank=$(rank_of "$target")
      if [ "$target" = "$name" ] || [ "$trank" -lt 0 ]; then
        echo "$file:$at: \"$name\" is in no layer"
      elif [ "$trank" -gt "$rank" ]; then
        echo "$file:$at: $layer includes \"$name\" of $target, a layer above it"
      elif [ "$target" = platform ] && [ "$layer" != platform ] && [ "$name" != platform/platform.h ]; then
        echo "$file:$at: \"$name\" is the platform's own; the layers above it include platform/platform.h"
      fi
    elif [ "$layer" = platform ] && [ "${file##*/}" != platform.h ]; then
      : # the operating system's headers belong here
    elif [[ $allowed != *" $name "* ]]; then
      if [ "$layer" = platform ]; then
        echo "$file:$at: <$name> in the interface every layer includes: only standard headers there"
      else
        echo "$file:$at: <$name> is not among the headers $layer may include"
      fi
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$file" || true)
  if [ "$layer" != platform ]; then
    grep -nE "(^|[^[:alnum:]_.>])((::|std::)?($SYSTEM_CALLS)|(::|std::)($QUALIFIED_CALLS))[[:space:]]*\(" <<<"$code" |
      sed -E "s|^([0-9]+):|$file:\1: a system call outside the platform: |" || true
  fi
}

# check_layer DIR: every source of DIR (DIR/<layer>/...) includes only the
# headers its layer may include and none of a layer above it, and only
# DIR/platform calls the operating system.
check_layer() {
  local hits f layer
  hits=$(find "$1" \( -name '*.cpp' -o -name '*.h' \) | sort | while read -r f; do
    layer=${f#"$1"/}
    layer=${layer%%/*}
    if [ "$(rank_of "$layer")" -lt 0 ]; then
      echo "$f: in no layer (${LAYERS[*]})"
      continue
    fi
    layer_problems "$f" "$layer"
  done)
  if [ -n "$hits" ]; then
    echo "layer rules broken in $1:" >&2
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
  if check_layer src; then echo "static: each layer includes only its allowed headers, none above it"; else status=1; fi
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
  # The layer rules, one broken tree each: an OS header, an OS call made
  # through a standard header or a declaration of its own, a header of the
  # platform's own, a standard header that reaches the system, an include of
  # a layer above, and a file in no layer.
  layer_case() {
    local name=$1 file=$2 text=$3
    mkdir -p "$work/layers/$name/src/${file%/*}"
    printf '%b' "$text" >"$work/layers/$name/src/$file"
    expect_failure "layer-$name" check_layer "layers/$name/src"
  }
  layer_case os-header console/raw.cpp '#include <unistd.h>\n'
  layer_case os-call console/raw.cpp 'extern "C" int close(int);\nint g(int s) { return ::close(s); }\n'
  layer_case dirent terminal/listing.cpp '#include <dirent.h>\n'
  layer_case opendir terminal/listing.cpp \
    'struct DIR;\nextern "C" DIR* opendir(const char*);\nbool f() { return opendir(".") != nullptr; }\n'
  layer_case getenv terminal/home.cpp \
    '#include <cstdlib>\nconst char* home() { return std::getenv("HOME"); }\n'
  layer_case platform-internal terminal/tty.cpp '#include "platform/tty-posix.h"\n'
  layer_case filesystem terminal/files.cpp '#include <filesystem>\n'
  layer_case above-diag terminal/report.cpp '#include "diag/diag.h"\n'
  layer_case above-console transfer/ask.cpp '#include "console/console.h"\n'
  layer_case no-layer tools/helper.cpp '#include <cstring>\n'
  layer_case os-header-in-interface platform/platform.h '#include <windows.h>\n'
  # ... and what the rules allow passes: a check that fails everything finds nothing.
  mkdir -p "$work/layers/allowed/src/terminal" "$work/layers/allowed/src/platform"
  printf '#include <cstring>\n#include <utf8proc.h>\n#include "platform/platform.h"\n#include "terminal/text.h"\n// a remark on close(s)\nvoid kill(int);\nvoid f() { kill(1); const char* t = "getenv(x)"; (void)t; }\n' \
    >"$work/layers/allowed/src/terminal/ok.cpp"
  printf '#include <dirent.h>\n#include <cstdlib>\nconst char* h() { return std::getenv("HOME"); }\n' \
    >"$work/layers/allowed/src/platform/home-posix.cpp"
  if (cd "$work" && check_layer layers/allowed/src) >"$work/layer-allowed.log" 2>&1; then
    echo "guards: layer passes what the rules allow"
  else
    echo "guards: layer failed what the rules allow:" >&2
    cat "$work/layer-allowed.log" >&2
    status=1
  fi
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
