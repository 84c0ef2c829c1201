#!/usr/bin/env bash
# CPU used by the GUI thread (draw timer, glowmap colouring, painting) while the
# program replays a 20 MS/s HackRF recording at the default 30 frames/s, under Xvfb,
# in a window of the given size (default 1920x1080) on a screen of that size.
# Usage: bench/ui/gui_thread_cpu.sh <build dir> [seconds] [WIDTHxHEIGHT] [view lines]   (a Release build)
# The optional fourth argument goes into the [view] group, e.g. 'waterfall=false'.
# Needs Xvfb (Debian: xvfb); the build dir must hold glintwave and tools/iqs_gen/iqs-gen
# (or IQS_GEN names another iqs-gen, e.g. to measure a build without the tools).
# SHOT=file.png saves a screenshot at the end.
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-10}
size=${3:-1920x1080}
width=${size%x*}
height=${size#*x}
work=$(mktemp -d)
app=
xvfb=
trap 'kill $app $xvfb 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

"${IQS_GEN:-$build/tools/iqs_gen/iqs-gen}" --demo --duration 5 --output "$work/demo.iqs" > /dev/null
cp "$build/glintwave" "$work/"
printf '[app]\nsource=0\ntransp=3\nfilename=%s\nauto_start=true\n[view]\ngeometry=@Rect(0 0 %d %d)\n%b\n' \
    "$work/demo.iqs" "$width" "$height" "${4:-}" > "$work/glintwave.ini"

display=
for n in $(seq $((200 + $$ % 300)) 999); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { display=":$n"; break; }
done
Xvfb "$display" -screen 0 "${width}x${height}x24" -nolisten tcp > /dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done

DISPLAY=$display QT_QPA_PLATFORM=xcb "$work/glintwave" > "$work/log" 2>&1 &
app=$!
for _ in $(seq 300); do grep -q "model calibrated" "$work/log" && break; sleep 0.1; done
sleep 2  # past start-up and the first pass of the FFT planner

ticks() { awk '{print $14 + $15}' "/proc/$app/task/$1/stat"; }
hz=$(getconf CLK_TCK)
gui0=$(ticks "$app"); all0=$(awk '{print $14 + $15}' "/proc/$app/stat"); t0=$(date +%s.%N)
sleep "$seconds"
gui1=$(ticks "$app"); all1=$(awk '{print $14 + $15}' "/proc/$app/stat"); t1=$(date +%s.%N)
awk -v g=$((gui1 - gui0)) -v a=$((all1 - all0)) -v hz="$hz" -v t0="$t0" -v t1="$t1" 'BEGIN {
    wall = t1 - t0
    printf "replay of a 20 MS/s recording at 30 frames/s, %.1f s measured\n", wall
    printf "  GUI thread      %6.1f %% of one core (target < 20 %%)\n", 100 * g / hz / wall
    printf "  whole process   %6.1f %% of one core\n", 100 * a / hz / wall
}'
grep -o "DRAW: .*" "$work/log" | tail -1 || true
if [ -n "${SHOT:-}" ]; then DISPLAY=$display import -window root "$SHOT"; fi
