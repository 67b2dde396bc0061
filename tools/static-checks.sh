#!/usr/bin/env bash
# Static checks: the layout (.clang-format) of every C++ source, clang-tidy
# (.clang-tidy) and cppcheck over the program's code, and the rule that only
# src/platform talks to the operating system.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0

if ! git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror; then
  echo "sources not formatted: run clang-format -i on the files above" >&2
  status=1
else
  echo "static: sources formatted"
fi

# Raw socket and OS calls, and OS headers, stay in src/platform. String
# literals are blanked first, so that a message naming a call does not count.
raw='(^|[^[:alnum:]_])(::)?(send|recv|socket|connect|bind|select|poll|closesocket|close|gethostbyname|getaddrinfo|WSAStartup|WSACleanup|WSAGetLastError|MessageBoxA)[[:space:]]*\('
headers='#include[[:space:]]*<(sys/|netinet/|arpa/|netdb\.h|unistd\.h|fcntl\.h|poll\.h|winsock2\.h|windows\.h|ws2tcpip\.h|io\.h)'
hits=$(find src \( -name '*.cpp' -o -name '*.h' \) ! -path 'src/platform/*' | sort | while read -r f; do
  sed -E 's/"([^"\\]|\\.)*"/""/g' "$f" | grep -nE "$raw|$headers" | sed "s|^|$f:|" || true
done)
if [ -n "$hits" ]; then
  echo "socket or OS calls outside src/platform:" >&2
  echo "$hits" >&2
  status=1
else
  echo "static: socket and OS calls only in src/platform"
fi

[ -f build/default/compile_commands.json ] || cmake --preset default >/dev/null
# One file a run: the analyzer's findings then do not depend on the order.
tidy=$(find src -name '*.cpp' ! -name '*-win32.cpp' | sort |
  xargs -P "$(nproc)" -n 1 clang-tidy --quiet -p build/default 2>/dev/null | grep -E 'warning:|error:' || true)
if [ -n "$tidy" ]; then
  echo "$tidy" >&2
  echo "clang-tidy found the above" >&2
  status=1
else
  echo "static: clang-tidy clean"
fi

if ! cppcheck --quiet --enable=warning,performance,portability --error-exitcode=1 --std=c++20 --inline-suppr \
    -I src --suppress=missingIncludeSystem src sim; then
  echo "cppcheck found the above" >&2
  status=1
else
  echo "static: cppcheck clean"
fi
exit "$status"
