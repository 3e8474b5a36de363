#!/usr/bin/env bash
# The main job without a display: scripts/run, as a user starts it with QT_QPA_PLATFORM=offscreen,
# builds what it starts (up to date here: the build folder of this test run), makes a fresh unit
# in a folder of this test's own and renders every page and the panel into another; it exits 0
# and the panel's picture is a PNG file.
#   usage: run_offscreen.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=$(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen NORVANE_BUILD_DIR="$build" \
        NORVANE_TERMINAL="$work/unit" NORVANE_RENDER_DIR="$work/render" "$src/scripts/run" 2>&1)
status=$?
fail() {
  printf '%s\n' "$out"
  echo "FAIL: $*" >&2
  exit 1
}
((status == 0)) || fail "scripts/run exited $status"
[[ -n "$(ls -A "$work/unit" 2>/dev/null)" ]] || fail "no unit was made in $work/unit"
png=$'\x89PNG'
for picture in panel.png 01-Backlight.png; do
  [[ -s "$work/render/$picture" ]] || fail "$picture was not written"
  [[ "$(head -c 4 "$work/render/$picture")" == "$png" ]] || fail "$picture is not a PNG file"
done
grep -q "render/panel.png" <<< "$out" || fail "the panel did not name the picture it wrote"
echo "scripts/run offscreen: exit 0, $(ls "$work/render" | wc -l) pictures, panel.png $(stat -c %s "$work/render/panel.png") bytes"
