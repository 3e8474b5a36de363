#!/usr/bin/env bash
# Runs the Windows build's conformance program under Wine, in a fresh Wine prefix inside the
# build folder, and then the README's example, which must read the library's version: the
# prefix is made (wineboot) once per run, and the Wine server is ended afterwards, whatever the
# result. Every Wine command runs under a time limit.
#
# The cases' own state (registry keys, working folders) lives in the prefix, so every run
# starts clean.
#
#   run_under_wine.sh <build-windows/bin> [program arguments...]
set -uo pipefail
bin=$(cd "$1" && pwd)
shift
wine=$(command -v wine64 || command -v wine || true)
if [[ -z "$wine" ]]; then
  echo "run_under_wine: wine is not installed (scripts/setup installs it): skipped" >&2
  exit 77
fi
# The 32-bit modules (NORVANE_WINE_BITS=32) need Wine's 32-bit loader (Debian's wine32:i386,
# scripts/setup --wine32), an i386 program: without it, or on a kernel that runs no i386
# programs, the run is skipped with the reason.
if [[ "${NORVANE_WINE_BITS:-64}" == 32 ]]; then
  loader32=${NORVANE_WINE32_LOADER:-/usr/lib/wine/wine}
  wine=$(command -v wine || true)
  kernel=$(dmesg 2>/dev/null | grep -m1 "32-bit emulation disabled" | sed 's/^\[[^]]*\] //' || true)
  [[ -z "$kernel" ]] || kernel=" (and the kernel runs no i386 programs: \"$kernel\")"
  if [[ ! -x "$loader32" || -z "$wine" ]]; then
    echo "run_under_wine: skipped: Wine's 32-bit loader ($loader32, package wine32:i386) is not" \
         "installed, so no 32-bit Windows program can run (scripts/setup --wine32 installs it)$kernel" >&2
    exit 77
  fi
  if ! probe=$("$loader32" --version 2>&1); then
    echo "run_under_wine: skipped: Wine's 32-bit loader does not start here: $probe$kernel" >&2
    exit 77
  fi
fi
export WINEPREFIX="$bin/../wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no .NET or Gecko installer prompts in a fresh prefix
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
# The prefix takes about 700 MB: it goes with the run unless NORVANE_KEEP_WINEPREFIX=1.
cleanup() {
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  [[ "${NORVANE_KEEP_WINEPREFIX:-0}" == 1 ]] || rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
start=$(date +%s)
if ! timeout 300 "$wine" wineboot --init >/dev/null 2>&1; then
  echo "run_under_wine: wineboot failed or timed out" >&2
  exit 1
fi
timeout 60 wineserver -w >/dev/null 2>&1 || true
echo "run_under_wine: prefix ready in $(($(date +%s) - start)) s"
cd "$bin"
timeout 300 "$wine" ./norvane-conformance.exe "$@"
rc=$?
example=$(timeout 60 "$wine" ./readme-example-c.exe 2>&1 | tr -d '\r')
echo "README example: ${example//$'\n'/; }"
if [[ "$example" != *"library 1.07.00"* ]]; then
  echo "run_under_wine: the README example did not read the library's version" >&2
  rc=1
fi
exit $rc
