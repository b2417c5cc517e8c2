#!/usr/bin/env bash
# The application's start-up beside the bare engine, and its idle CPU, on the demo bundle under
# Xvfb and openbox:
#  1. the launcher from start to "completing native launch: Wine window ready" on a prepared
#     prefix (a first run prepares it), against the engine's loader starting the same chain
#     (the updater, which starts the client) in the same prefix until the client's window is
#     mapped (both watched for the same way): the difference is the launcher's own share. The engine starting the client
#     directly is shown beside them (what the updater's own start adds);
#  2. the launcher's own CPU over IDLE seconds (default 60) while the client's window is open.
#   BUILD_DIR=build RUNS=3 IDLE=60 bench/application_start.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
runs=${RUNS:-3}
idle=${IDLE:-60}
work=$(mktemp -d "${TMPDIR:-/tmp}/qelvan-start-bench.XXXXXX")
pids=()
app=
prefix=
cleanup() {
  for ((i=${#pids[@]}-1; i>=0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  if [ -n "$app" ] && [ -d "$prefix" ]; then
    WINEPREFIX=$prefix "$app/Contents/Resources/WineEngine/lib/wine/wineserver" -k 2>/dev/null || true
    WINEPREFIX=$prefix timeout 10 "$app/Contents/Resources/WineEngine/lib/wine/wineserver" -w 2>/dev/null || true
  fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

app=$(BUILD_DIR=$build "$root/scripts/make-bundle" "$work")
launcher=$app/Contents/MacOS/QelvanStudioLauncher
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" && mkdir -m 0700 "$XDG_RUNTIME_DIR"
prefix="$XDG_DATA_HOME/Application Support/QelvanStudio/TestVerX64/WinePrefix"

Xvfb -nolisten tcp -screen 0 1280x800x24 -displayfd 3 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n 1 "$work/display")
openbox --startup "touch $work/openbox.ready" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -e "$work/openbox.ready" ] && break; sleep 0.1; done

now() { date +%s.%N; }
newest_log() { ls -t "$XDG_DATA_HOME/Logs/QelvanStudio"/launcher-*.log | head -n 1; }
wait_window() { for _ in $(seq 1200); do xdotool search --name '^QelvanStudio$' >/dev/null 2>&1 && return 0; sleep 0.05; done; return 1; }
wait_gone() { for _ in $(seq 1200); do xdotool search --name '^QelvanStudio$' >/dev/null 2>&1 || return 0; sleep 0.05; done; return 1; }

# The first run creates and prepares the prefix.
QELVANSTUDIO_DEMO_CLOSE_AFTER=1 timeout 300 "$launcher" >/dev/null 2>&1
client="$prefix/drive_c/Program Files/QelvanStudio/_TestVerX64/qelvanstudio.exe"
[ -e "$client" ] || client=$(find "$prefix/drive_c/Program Files/QelvanStudio" -name qelvanstudio.exe | head -n 1)
updater=$(dirname "$client")/autoupdate.exe

# The engine's loader starting PROGRAM in the prefix, until the client's window is mapped.
bare_start() {
  local start b
  start=$(now)
  WINEPREFIX=$prefix QELVANSTUDIO_DEMO_CLOSE_AFTER=2 setarch x86_64 \
    "$app/Contents/Resources/WineEngine/lib/wine/wine64" "$1" >/dev/null 2>&1 &
  local bpid=$!
  wait_window
  b=$(awk -v a="$(now)" -v b="$start" 'BEGIN { print a - b }')
  wait "$bpid" || true
  wait_gone || true
  WINEPREFIX=$prefix "$app/Contents/Resources/WineEngine/lib/wine/wineserver" -w
  echo "$b"
}

launcher_total=0 completed_total=0 chain_total=0 bare_total=0
for run in $(seq "$runs"); do
  previous=$(newest_log)
  start=$(now)
  QELVANSTUDIO_DEMO_CLOSE_AFTER=2 timeout 300 "$launcher" >/dev/null 2>&1 &
  lpid=$!
  # The client's window, watched for as in the engine's runs, so that both pay the same polling.
  wait_window
  w=$(awk -v a="$(now)" -v b="$start" 'BEGIN { print a - b }')
  log=
  # This run's log: a newer file than the last run's.
  for _ in $(seq 4800); do
    log=$(newest_log 2>/dev/null || true)
    [ -n "$log" ] && [ "$log" != "$previous" ] &&
      grep -q "completing native launch: Wine window ready" "$log" 2>/dev/null && break
    sleep 0.025
  done
  t=$(awk -v a="$(now)" -v b="$start" 'BEGIN { print a - b }')
  wait "$lpid" || true
  wait_gone || true

  c=$(bare_start "$updater")
  b=$(bare_start "$client")
  printf 'run %d: launcher window %.2f s (launch completed %.2f s), engine with the updater %.2f s, engine with the client alone %.2f s\n' \
    "$run" "$w" "$t" "$c" "$b"
  launcher_total=$(awk -v a="$launcher_total" -v b="$w" 'BEGIN { print a + b }')
  completed_total=$(awk -v a="$completed_total" -v b="$t" 'BEGIN { print a + b }')
  chain_total=$(awk -v a="$chain_total" -v b="$c" 'BEGIN { print a + b }')
  bare_total=$(awk -v a="$bare_total" -v b="$b" 'BEGIN { print a + b }')
done
awk -v l="$launcher_total" -v d="$completed_total" -v c="$chain_total" -v b="$bare_total" -v n="$runs" \
  'BEGIN { printf "mean: launcher window %.2f s (launch completed %.2f s), engine with the updater %.2f s (the launcher'"'"'s own share %.2f s), engine with the client alone %.2f s\n", l / n, d / n, c / n, (l - c) / n, b / n }'

# Idle: the launcher's own CPU while the client's window stays open.
QELVANSTUDIO_DEMO_CLOSE_AFTER=$((idle + 30)) "$launcher" >/dev/null 2>&1 &
lpid=$!
pids+=($lpid)
wait_window
sleep 5
ticks() { local s; s=$(cat "/proc/$lpid/stat"); s=${s##*) }; set -- $s; echo $((${12} + ${13})); }
before=$(ticks)
sleep "$idle"
after=$(ticks)
awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" -v d="$idle" \
  'BEGIN { printf "launcher idle: %.3f %% of one core (%d ticks in %d s)\n", 100 * t / hz / d, t, d }'
