#!/usr/bin/env bash
# Installs the Debian packages that building and testing awgterm need, when
# they are missing. Usage: tools/install-deps.sh [build|test]
set -euo pipefail

build_packages=(cmake ninja-build g++ pkg-config libutf8proc-dev)
test_packages=(libgtest-dev g++-mingw-w64-x86-64 wine64 clang libclang-rt-14-dev clang-tidy cppcheck clang-format dpkg-dev file
               python3-pyvisa python3-pyvisa-py lxi-tools util-linux groff-base python3 lintian libvterm-dev tmux
               locales)

wanted=("${build_packages[@]}")
if [ "${1:-test}" = test ]; then wanted+=("${test_packages[@]}"); fi

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
