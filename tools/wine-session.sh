#!/usr/bin/env bash
# Starts (start) or ends (stop) the Wine session the Windows tests run in,
# for the prefix in WINEPREFIX: a server that stays up and the services its
# first program starts, all with their standard streams on /dev/null. Left
# to the tests, the first test's Wine would start them, and they would hold
# that test's pipes open for as long as the session lasts.
set -euo pipefail
cd "$(dirname "$0")/.."
: "${WINEPREFIX:?WINEPREFIX names the prefix}"
server=/usr/lib/wine/wineserver
case "${1:-}" in
start)
  {
    # A session still ending (the prefix's set-up) is let end, and one left
    # running (by a run that was killed) is ended.
    timeout 20 "$server" -w || true
    "$server" -k || true
    "$server" -p
    timeout 120 /usr/lib/wine/wine64 build/windows/awgterm.exe --version
  } </dev/null >/dev/null 2>&1
  echo "ok wine session started"
  ;;
stop) "$server" -k </dev/null >/dev/null 2>&1 || true ;;
*)
  echo "usage: $0 start|stop" >&2
  exit 2
  ;;
esac
