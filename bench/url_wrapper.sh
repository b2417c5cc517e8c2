#!/usr/bin/env bash
# The WinInet wrapper's cost per call beside Wine's own function (bench/url_wrapper_bench.c):
# makes a fresh prefix on the build's test engine, installs build/URLCompatibility into its
# system32 as the launcher's URL compatibility module does, and runs the benchmark program
# under the engine with the module's DLL override. Everything stays on 127.0.0.1.
#   BUILD_DIR=build bench/url_wrapper.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
engine=$build/test-engine
for f in "$engine/lib/wine/wine64" "$build/URLCompatibility/wininet.dll" \
         "$build/windows/url_wrapper_bench.exe"; do
  [ -e "$f" ] || { echo "url_wrapper.sh: missing $f (build first)" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/qelvan-url-bench.XXXXXX")
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
export PATH=$engine/lib/wine:$PATH
cleanup() {
  "$engine/lib/wine/wineserver" -k 2>/dev/null || true
  "$engine/lib/wine/wineserver" -w 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
unset WINEDLLOVERRIDES
setarch x86_64 "$engine/lib/wine/wine64" wineboot.exe --init >/dev/null 2>&1
"$engine/lib/wine/wineserver" -w
system32=$WINEPREFIX/drive_c/windows/system32
cp "$build/URLCompatibility/qelvanstudio_wininet.dll" "$system32/qelvanstudio_wininet.dll"
rm -f "$system32/wininet.dll"
cp "$build/URLCompatibility/wininet.dll" "$system32/wininet.dll"
WINEDLLOVERRIDES="wininet,qelvanstudio_wininet=n" \
  setarch x86_64 "$engine/lib/wine/wine64" "$build/windows/url_wrapper_bench.exe"
