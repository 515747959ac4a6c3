#!/usr/bin/env bash
# Starts the real game the way a player does, on a working display whose SDL refuses every 2D renderer
# (a preloaded library), so the launcher window cannot open: the start must fail in one line on
# standard error with exit code 69, and save nothing.   launcher_window_refused_case.sh GAME PRELOAD
# Needs a display (scripts/with-xvfb).
set -uo pipefail
game=$1 preload=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$game" "$work/"
cd "$work" || exit 1
LD_PRELOAD="$preload" timeout 60 ./norvastel >"$work/out.log" 2>"$work/err.log"
code=$?
fail() { echo "[launcher_window_refused] $*" >&2; echo "-- stderr:" >&2; cat "$work/err.log" >&2; exit 1; }
[ "$code" -eq 69 ] || fail "exit code $code, not 69"
[ "$(wc -l <"$work/err.log")" -eq 1 ] || fail "standard error is not one line"
grep -q '^\[Launcher\] cannot open the launcher window: renderer creation failed: no renderer on this display' \
  "$work/err.log" || fail "the line does not say why"
[ ! -e "$work/norvastel_settings.ini" ] || fail "the settings file was written"
echo "[launcher_window_refused] exit 69, one line: $(cat "$work/err.log")"
