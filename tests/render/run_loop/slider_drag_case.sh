#!/usr/bin/env bash
# Drags the pause menu's Master volume slider in the real game window with the X server's own pointer
# (xdotool), the way a player does, and checks that the value followed the pointer to the slider's end
# rather than staying where the button went down.   slider_drag_case.sh GAME_DIR
# Needs an X server of its own (scripts/with-xvfb). The pointer positions are those of the pause menu in the
# benchmark's 1280 x 720 window, scrolled to its end: a change to that menu's layout moves them.
set -uo pipefail
game_dir=$1
command -v xdotool >/dev/null || { echo "[slider_drag_case] xdotool is missing" >&2; exit 1; }

work=$(mktemp -d)
game=
cleanup() { [ -n "$game" ] && kill "$game" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
cp -r "$game_dir/norvastel" "$game_dir/shaders" "$work/"
[ -d "$game_dir/assets" ] && cp -r "$game_dir/assets" "$work/"

(cd "$work" && exec ./norvastel --benchmark 120 >"$work/out.log" 2>&1) &
game=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --pid "$game" --name Norvastel | head -1)
[ -n "$window" ] || { echo "[slider_drag_case] no game window" >&2; cat "$work/out.log"; exit 1; }
sleep 3
read -r wx wy < <(xdotool getwindowgeometry "$window" | sed -nE 's/.*Position: ([0-9]+),([0-9]+).*/\1 \2/p')
at() { xdotool mousemove $((wx + $1)) $((wy + $2)); }

xdotool key Escape
sleep 1.5
at 640 500
for _ in $(seq 20); do xdotool click 5; sleep 0.1; done  # scroll the menu to its end
sleep 1.5
at 556 368            # the middle of the Master slider
sleep 0.5
xdotool mousedown 1
sleep 0.5
for x in 580 600 620 640 660 680 700; do at "$x" 368; sleep 0.4; done
xdotool mouseup 1
sleep 2

value=$(sed -nE 's/^audio_master=//p' "$work/norvastel_settings.ini" 2>/dev/null)
echo "[slider_drag_case] audio_master=${value:-<not written>}"
awk -v v="${value:-0}" 'BEGIN { exit !(v >= 0.95) }' || {
  echo "[slider_drag_case] the slider did not follow the pointer to its end" >&2
  exit 1
}
exit 0
