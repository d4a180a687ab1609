#!/usr/bin/env bash
# Starts tessik_studio and stops it with SIGINT, over and over: headless, on
# the synthetic camera, each run on a fresh private HOME and with its own
# single-instance keys and frame mapping, so that it meets no other copy of
# the program. A run counts as running once its Qt side has published
# "ui.start_app" (read from the services-library stand-in's log); it must then
# end by itself with exit status 0 and print no sanitizer report. Meant for
# the asan build, whose reports end the program or are printed at exit.
#
#   tools/start_stop_loop.sh [PROGRAM] [CYCLES]
#     PROGRAM  default build/asan/app/tessik_studio
#     CYCLES   default 50
#
# Prints one line per cycle (seconds to running, seconds to exit, status) and
# a summary; exits 1 when any cycle failed. A failed cycle's output is kept
# in the folder named at the end.
set -uo pipefail
cd "$(dirname "$0")/.."

program=$(realpath "${1:-build/asan/app/tessik_studio}")
cycles=${2:-50}
start_limit_s=${TESSIK_LOOP_START_LIMIT:-240}
stop_limit_s=${TESSIK_LOOP_STOP_LIMIT:-120}
[ -x "$program" ] || { echo "no program at $program" >&2; exit 2; }

export QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software TESSIK_CAMERA=synthetic
export TESSIK_OPENCL_DEVICE_TYPE=${TESSIK_OPENCL_DEVICE_TYPE:-all}
export POCL_MAX_PTHREAD_COUNT=${POCL_MAX_PTHREAD_COUNT:-2}
export POCL_CACHE_DIR=${POCL_CACHE_DIR:-$PWD/build/pocl-cache}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export TESSIK_GUARD_SUFFIX="-loop-$$"
export TESSIK_FRAME_MAPPING="TessikFMO_loop_$$"
mkdir -p "$POCL_CACHE_DIR"

kept=$(mktemp -d /tmp/tessik-loop.XXXXXX)
failed=0
starts=() stops=()
now_ms() { date +%s%3N; }
# Still running: a child that has ended stays a zombie until it is waited for.
alive() {
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)
  [ -n "$state" ] && [ "$state" != Z ]
}

for ((cycle = 1; cycle <= cycles; ++cycle)); do
  home="$kept/home-$cycle"
  mkdir -p "$home"
  out="$kept/run-$cycle.out"
  begin=$(now_ms)
  HOME="$home" "$program" >"$out" 2>&1 &
  pid=$!
  log="$home/.config/Tessik/vandrel.log"
  running=0
  while (( $(now_ms) - begin < start_limit_s * 1000 )); do
    if grep -q " EVENT pid=$pid source=qt_app topic=ui event=start_app " "$log" 2>/dev/null; then
      running=1
      break
    fi
    alive "$pid" || break
    sleep 0.1
  done
  up=$(now_ms)
  kill -INT "$pid" 2>/dev/null
  # Past the limit the run is killed, and its status tells.
  while alive "$pid" && (( $(now_ms) - up < stop_limit_s * 1000 )); do sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid"
  status=$?
  down=$(now_ms)

  reports=$(grep -cE 'ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:|^SUMMARY: ' "$out")
  verdict=ok
  if ((running == 0)); then
    verdict="never running"
  elif ((status != 0)); then
    verdict="exit status $status"
  elif ((reports > 0)); then
    verdict="$reports sanitizer lines"
  fi
  start_s=$(awk -v a="$begin" -v b="$up" 'BEGIN { printf "%.1f", (b - a) / 1000 }')
  stop_s=$(awk -v a="$up" -v b="$down" 'BEGIN { printf "%.1f", (b - a) / 1000 }')
  printf 'cycle %3d: running after %6s s, exit after %5s s, status %3d: %s\n' \
    "$cycle" "$start_s" "$stop_s" "$status" "$verdict"
  if [ "$verdict" = ok ]; then
    starts+=("$start_s") stops+=("$stop_s")
    rm -rf "$home" "$out"
  else
    failed=$((failed + 1))
  fi
done

summary() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END {
    if (NR) printf "min %s, median %s, max %s", v[1], v[int((NR + 1) / 2)], v[NR] }'
}
echo "$((cycles - failed)) of $cycles cycles clean"
if ((${#starts[@]})); then
  echo "seconds to running: $(summary "${starts[@]}")"
  echo "seconds to exit after SIGINT: $(summary "${stops[@]}")"
fi
if ((failed)); then
  echo "the failed cycles' output and HOME are in $kept"
  exit 1
fi
rm -rf "$kept"
