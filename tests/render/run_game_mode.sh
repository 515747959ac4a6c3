#!/usr/bin/env bash
# Runs the game in one mode and checks it: exit code 0, a line matching the expected pattern, and no
# report from the Vulkan validation layer.   run_game_mode.sh PATTERN GAME [ARGS...]
set -uo pipefail
pattern=$1
shift
output=$("$@" 2>&1)
code=$?
printf '%s\n' "$output"
if [ "$code" -ne 0 ]; then echo "[run_game_mode] exit code $code" >&2; exit 1; fi
if ! grep -Eq -- "$pattern" <<<"$output"; then echo "[run_game_mode] no line matches: $pattern" >&2; exit 1; fi
if grep -Eq 'Validation Error|VUID-' <<<"$output"; then echo "[run_game_mode] validation errors" >&2; exit 1; fi
exit 0
