#!/usr/bin/env bash
# CPU that the Wine processes of an idle client use over a minute, without and with the dock
# bridge: the demo client's window open under Xvfb and openbox, nothing happening. The
# difference is the bridges' cost (a tick every 250 ms in each Wine process of the session).
#   BUILD_DIR=build DURATION=60 bench/dock_bridge_idle_cpu.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
duration=${DURATION:-60}
engine=$build/test-engine
bridge=$build/QelvanStudioDockBridge.so
client=$build/windows/demo-qelvanstudio.exe
for f in "$engine/lib/wine/wine64" "$bridge" "$client"; do
  [ -e "$f" ] || { echo "dock_bridge_idle_cpu.sh: missing $f (build first)" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/qelvan-bridge-cpu.XXXXXX")
export HOME=$work/home WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d"
mkdir -p "$HOME" "$work/session"
chmod 700 "$work/session"
pids=()
cleanup() {
  "$engine/lib/wine/wineserver" -k 2>/dev/null || true
  "$engine/lib/wine/wineserver" -w 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec {fd}<> <(:)
env -u WINEPREFIX Xvfb -displayfd "$fd" -nolisten tcp -screen 0 1280x800x24 >/dev/null 2>&1 &
pids+=($!)
read -r -t 20 number <&"$fd"
export DISPLAY=:$number
env -u WINEPREFIX openbox --sm-disable --startup "touch $work/openbox.ready" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -e "$work/openbox.ready" ] && break; sleep 0.1; done
sleep 600 &
parent=$!
pids+=($parent)

setarch x86_64 "$engine/lib/wine/wine64" wineboot.exe --init >/dev/null 2>&1
"$engine/lib/wine/wineserver" -w
mkdir -p "$WINEPREFIX/drive_c/demo"
cp "$client" "$WINEPREFIX/drive_c/demo/qelvanstudio.exe"

# User and system ticks of every process of this prefix.
prefix_ticks() {
  local total=0 pid stat
  for pid in $(pgrep -u "$(id -u)"); do
    { tr '\0' '\n' < "/proc/$pid/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" || continue
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
    stat=${stat##*) }
    set -- $stat
    total=$((total + ${12} + ${13}))
  done
  echo "$total"
}

run() {  # $1: label; the rest: env assignments
  local label=$1; shift
  env "$@" setarch x86_64 "$engine/lib/wine/wine64" 'C:\demo\qelvanstudio.exe' >/dev/null 2>&1 &
  for _ in $(seq 300); do xdotool search --name '^QelvanStudio$' >/dev/null 2>&1 && break; sleep 0.1; done
  sleep 5
  local before after hz
  hz=$(getconf CLK_TCK)
  before=$(prefix_ticks)
  sleep "$duration"
  after=$(prefix_ticks)
  awk -v t=$((after - before)) -v hz="$hz" -v d="$duration" -v l="$label" \
    'BEGIN { printf "%-16s %6.3f %% of one core (%d ticks in %d s)\n", l, 100 * t / hz / d, t, d }'
  "$engine/lib/wine/wineserver" -k
  "$engine/lib/wine/wineserver" -w
}

run "without bridge"
run "with bridge" LD_PRELOAD="$bridge" QELVANSTUDIO_DOCK_SESSION="$work/session" \
  QELVANSTUDIO_DOCK_PARENT="$parent" QELVANSTUDIO_DOCK_ICON="$root/packaging/AppIcon.png" QELVANSTUDIO_DOCK_TRACK=1
ls "$work/session" | grep -q '\.json$' && echo "state files written: $(ls "$work/session" | grep -c '\.json$')"
