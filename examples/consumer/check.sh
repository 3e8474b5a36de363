#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and builds this example against it, by
# find_package and by pkg-config, in C and in C++; then runs each build on a fresh unit.
# Usage: check.sh BUILD_DIR [C_COMPILER CXX_COMPILER]
# A cross build passes NORVANE_TOOLCHAIN_FILE (the example is built with it too) and
# NORVANE_EMULATOR (the words that run one of its programs here, e.g. qemu-arm -L ...).
set -euo pipefail
build=$(cd "$1" && pwd)
cc=${2:-cc}
cxx=${3:-c++}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
read -r -a run <<< "${NORVANE_EMULATOR:-}"
toolchain=()
[[ -z "${NORVANE_TOOLCHAIN_FILE:-}" ]] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="$NORVANE_TOOLCHAIN_FILE")

cmake --install "$build" --prefix "$prefix" >/dev/null
# The installed tree is moved after installing: nothing in it may hold the prefix it was
# installed to.
mv "$prefix" "$work/moved"
prefix="$work/moved"
export NORVANE_TERMINAL="$work/unit"
unset NORVANE_LIBRARY_PATH
"${run[@]}" "$prefix/bin/norvane-terminal" init >/dev/null

echo "== find_package"
cmake -S "$here" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" "${toolchain[@]}" >/dev/null
cmake --build "$work/cmake" >/dev/null
"${run[@]}" "$work/cmake/app_c"
"${run[@]}" "$work/cmake/app_cpp"

echo "== pkg-config"
pc=$(find "$prefix" -name norvane.pc)
export PKG_CONFIG_PATH="$(dirname "$pc")"
# shellcheck disable=SC2046
"$cc" "$here/app.c" $(pkg-config --cflags --libs norvane) -o "$work/app_c_pc"
# shellcheck disable=SC2046
"$cxx" -std=c++17 "$here/app.cpp" $(pkg-config --cflags --libs norvane) -o "$work/app_cpp_pc"
"${run[@]}" "$work/app_c_pc"
"${run[@]}" "$work/app_cpp_pc"

echo "== installed programs find the installed modules"
"${run[@]}" "$prefix/bin/norvane-terminal" call WLanTurnon 1
"${run[@]}" "$prefix/bin/norvane-terminal" install
"${run[@]}" "$prefix/bin/norvane-terminal" report | head -3
if [[ -x "$prefix/bin/NorvaneTest" ]]; then
  # Every page of the program loads norvane.dll; each load must find the installed one.
  "$prefix/bin/norvane-terminal" trace --clear >/dev/null
  mkdir -m 700 "$work/xdg"
  XDG_RUNTIME_DIR="$work/xdg" QT_QPA_PLATFORM=offscreen "$prefix/bin/NorvaneTest" --render "$work/shots" >/dev/null
  loads=$("$prefix/bin/norvane-terminal" trace -n 1000000 | grep -c 'LoadLibraryW("norvane.dll")' || true)
  found=$("$prefix/bin/norvane-terminal" trace -n 1000000 | grep -c 'LoadLibraryW("norvane.dll") = 0x' || true)
  echo "NorvaneTest --render: norvane.dll loaded $found of $loads times"
  [[ $loads -gt 0 && $found -eq $loads ]]
fi
