#!/usr/bin/env bash
# Runs a program of the unit's link under Wine on a fresh unit, through scripts/wine-unit, and
# checks the README example's journey on the same unit:
#
#   run_on_unit.sh conformance <build-wince/bin> <host build>   the conformance runner
#   run_on_unit.sh example <build-wince/bin> <host build>       the README example, with the
#                                                               unit's status before and after
#
# The host build (the platform, the console and coredll for Wine) must be there already: a
# test builds nothing. Exit 77 (skipped) when it or Wine is missing.
set -uo pipefail
what=$1
bin=$(cd "$2" && pwd)
host=$(cd "$3" 2>/dev/null && pwd) || host=""
root=$(cd "$(dirname "$0")/../.." && pwd)
if [[ -z "$host" || ! -f "$host/wine/coredll.dll.so" || ! -x "$host/bin/norvane-terminal" ]]; then
  echo "run_on_unit: no host build with coredll for Wine and the console in '$3'" \
       "(cmake --build build --target norvane-coredll-wine norvane-terminal): skipped" >&2
  exit 77
fi
if ! command -v wine64 >/dev/null && [[ ! -x /usr/lib/wine/wine64 ]]; then
  echo "run_on_unit: wine64 is not installed (scripts/setup --test installs it): skipped" >&2
  exit 77
fi
export NORVANE_BUILD_DIR=$host NORVANE_WINCE_BUILD_DIR=$(dirname "$bin")
export NORVANE_TERMINAL="$bin/../unit-$what"
console="$host/bin/norvane-terminal"
"$console" init --force >/dev/null || exit 1
# The Wine server of wine-unit's prefix (and no other) is ended afterwards.
cleanup() { WINEPREFIX="$host/wine-unit-prefix" timeout 30 wineserver -k >/dev/null 2>&1 || true; }
trap cleanup EXIT
start=$(date +%s)
case $what in
  conformance)
    timeout 600 "$root/scripts/wine-unit" "$bin/norvane-conformance-unit.exe"
    rc=$?
    echo "run_on_unit: ${SECONDS}s"
    exit $rc ;;
  example)
    before=$("$console" status --json)
    output=$(timeout 120 "$root/scripts/wine-unit" "$bin/readme-example-c.exe" 2>&1 | tr -d '\r')
    after=$("$console" status --json)
    echo "README example: ${output//$'\n'/; }"
    rc=0
    for line in "radio on, CPU mode 2" "library 1.07.00" "model NV7200"; do
      [[ "$output" == *"$line"* ]] || { echo "run_on_unit: the example did not print '$line'" >&2; rc=1; }
    done
    # The unit itself: the radio was off before the example and is on after it.
    wlan() { python3 -c 'import json,sys; print(json.load(sys.stdin)["state"]["driver"]["wlanPower"])'; }
    echo "wlan before: $(wlan <<<"$before"), after: $(wlan <<<"$after")"
    [[ "$(wlan <<<"$before")" == False && "$(wlan <<<"$after")" == True ]] || {
      echo "run_on_unit: the unit's radio did not go from off to on" >&2; rc=1; }
    echo "run_on_unit: $(($(date +%s) - start))s"
    exit $rc ;;
  *) echo "run_on_unit: conformance or example" >&2; exit 2 ;;
esac
