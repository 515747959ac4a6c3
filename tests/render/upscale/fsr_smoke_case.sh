#!/usr/bin/env bash
# One "--fsr-smoke" run of the game from a private copy, with an upscaler plugin staged where the
# game's probe looks, under the validation layer:
#   fsr_smoke_case.sh GAME_DIR PLUGIN EXPECTED_EXIT_CODE PATTERN...
# GAME_DIR holds the built game (norvastel, shaders/, assets/). PLUGIN is a plugin library to stage,
# "none" to stage nothing, or "unloadable" to stage a file that is not a library. Every PATTERN (an
# extended regular expression) must match a line of the output, and the validation layer must be silent.
set -uo pipefail
game_dir=$1 plugin=$2 expected=$3
shift 3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$game_dir/norvastel" "$game_dir/shaders" "$work/"
[ -d "$game_dir/assets" ] && cp -r "$game_dir/assets" "$work/"
bin="$work/plugins/amd.fsr31/bin"
case "$plugin" in
  none) ;;
  unloadable)
    mkdir -p "$bin"
    echo "not a shared library" >"$bin/velmor_plugin_amd_fsr31.so"
    : >"$bin/amd_fidelityfx_vk.so" ;;
  *)
    mkdir -p "$bin"
    cp "$plugin" "$bin/velmor_plugin_amd_fsr31.so"
    # The probe also wants the vendor runtime beside the plugin; ours needs none, so an empty
    # stand-in satisfies the presence check.
    : >"$bin/amd_fidelityfx_vk.so" ;;
esac

output=$(cd "$work" && VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation timeout -k 10 240 ./norvastel --fsr-smoke 2>&1)
code=$?
printf '%s\n' "$output" | grep -v '^\[Upscaling\] plugin dispatch failed: ' | head -200
failed=0
if [ "$code" -ne "$expected" ]; then echo "[fsr_smoke_case] exit code $code, expected $expected" >&2; failed=1; fi
for pattern in "$@"; do
  if ! grep -Eq -- "$pattern" <<<"$output"; then echo "[fsr_smoke_case] no line matches: $pattern" >&2; failed=1; fi
done
if grep -Eq 'Validation Error|VUID-' <<<"$output"; then echo "[fsr_smoke_case] validation errors" >&2; failed=1; fi
exit "$failed"
