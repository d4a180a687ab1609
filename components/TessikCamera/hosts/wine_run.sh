#!/bin/sh
# One step of the camera DLL's Wine tests, run headless in a prefix of the
# native build tree:  wine_run.sh <windows build dir> <prefix> <step> [args...]
#   setup       a fresh prefix with the DLL registered (wine regsvr32)
#   shutdown    ends the prefix's wine server
#   unregister  regsvr32 /u, checks that nothing is left, registers again
#   <exe> ...   runs a test host from the DLL's folder
# Exits 77 (skipped) when the Windows build or Wine is missing; with CI=true
# in the environment that is a failure instead (exit 1).
set -u
win_dir=$1
prefix=$2
step=$3
shift 3
dll_dir=$win_dir/components/TessikCamera

missing() {
  if [ "${CI:-}" = true ]; then
    echo "FAILED: $1 (CI=true: the Wine tests must run)"
    exit 1
  fi
  echo "skipped: $1"
  exit 77
}

if [ ! -f "$dll_dir/TessikCamera.dll" ]; then
  missing "$dll_dir/TessikCamera.dll is not built (scripts/build windows makes it)"
fi
if ! command -v wine >/dev/null 2>&1; then
  missing "wine is not installed"
fi
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cd "$dll_dir" || exit 1

wine_call() {  # seconds, then the command
  limit=$1
  shift
  timeout -k 5 "$limit" wine "$@"
}

case $step in
  setup)
    timeout 30 wineserver -k >/dev/null 2>&1
    rm -rf "$prefix"
    mkdir -p "$prefix" || exit 1
    timeout -k 5 180 wineboot -i >/dev/null 2>&1 || { echo "wineboot failed"; exit 1; }
    wine_call 60 regsvr32 /s TessikCamera.dll || { echo "regsvr32 TessikCamera.dll failed"; exit 1; }
    echo "prefix ready, TessikCamera.dll registered"
    ;;
  shutdown)
    timeout 30 wineserver -k >/dev/null 2>&1
    exit 0
    ;;
  unregister)
    wine_call 60 regsvr32 /s /u TessikCamera.dll || { echo "regsvr32 /u failed"; exit 1; }
    wine_call 60 vcam_com_host.exe TessikCamera.dll unregistered
    rc=$?
    wine_call 60 regsvr32 /s TessikCamera.dll || rc=1
    exit $rc
    ;;
  *)
    wine_call 90 "$step" "$@"
    ;;
esac
