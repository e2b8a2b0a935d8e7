#!/usr/bin/env bash
# Start-up time of the desktop program, measured from outside on a private
# X server. Each run uses a fresh home folder (first start: new data
# directory, database and settings), and reports:
#   start     exec until the start line is in the log (the start-up hook has
#             set up logging, data directory, database, settings and tray)
#   ready     exec until the hotkey is registered (its log line)
#   handover  wall time of a second launch that hands over and exits 0
#   panel     hotkey press until the panel window is mapped (median of five
#             presses per run with bench/desktop/panel_latency.cpp when built)
#   rss       resident memory of the program (KiB) once ready, without the
#             web processes
# Usage: bench/desktop/startup.sh [program] [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
program=${1:-$root/build/default/src/quorvel}
runs=${2:-5}
latency=$root/build/default/bench/panel_latency
[ -x "$program" ] || { echo "no program at $program (build it first)" >&2; exit 1; }
if [ -z "${DISPLAY:-}" ]; then
  exec "$root/tests/desktop/with-display.sh" "$0" "$program" "$runs"
fi
for tool in xdotool; do command -v $tool >/dev/null || { echo "$tool is needed" >&2; exit 1; }; done

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
wait_for() {  # wait_for <timeout ms> <command...>
  local limit=$(( $(now_ms) + $1 )); shift
  until "$@" >/dev/null 2>&1; do
    [ "$(now_ms)" -lt "$limit" ] || return 1
    sleep 0.02
  done
}
log_has() { cat "$logs"/quorvel.log.* 2>/dev/null | grep -q "$1"; }
# Unix ms of the first log line holding $1 (its UTC timestamp, microseconds cut).
log_ms() {
  local stamp
  stamp=$(cat "$logs"/quorvel.log.* | grep -m1 "$1" | cut -c1-23)
  echo $(( $(date -u -d "${stamp/T/ }" +%s%N) / 1000000 ))
}
stats() {  # name values...
  local name=$1; shift
  printf '%s\n' "$@" | sort -n | awk -v n="$name" '{v[NR]=$1} END {printf "%-9s median %6d ms   min %6d   max %6d   (n=%d)\n", n, v[int((NR+1)/2)], v[1], v[NR], NR}'
}

starts=(); readies=(); handovers=(); panels=(); rsss=()
for run in $(seq 1 "$runs"); do
  home=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-bench.XXXXXX")
  mkdir -m 700 "$home/run"
  export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
         XDG_RUNTIME_DIR=$home/run NO_AT_BRIDGE=1
  logs=$home/data/com.ravisk.quorvel/store/logs
  t0=$(now_ms)
  "$program" >"$home/out.log" 2>&1 &
  pid=$!
  wait_for 60000 log_has "启动" || { echo "run $run: no start line" >&2; kill "$pid"; exit 1; }
  wait_for 60000 log_has "热键" || true
  # From the lines' own timestamps: the waiting above does not count.
  starts+=($(( $(log_ms "启动") - t0 )))
  readies+=($(( $(log_ms "热键") - t0 )))
  rsss+=("$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")")

  t1=$(now_ms)
  "$program" || { echo "run $run: second launch failed" >&2; kill "$pid"; exit 1; }
  handovers+=($(( $(now_ms) - t1 )))
  # The hand-over showed the panel; hide it again before timing the hotkey.
  wait_for 10000 xdotool search --onlyvisible --name "Quorvel" || true
  xdotool key ctrl+shift+v
  wait_for 10000 sh -c '! xdotool search --onlyvisible --name "Quorvel"' || true

  if [ -x "$latency" ]; then
    # Key press to map, as the X server reports them (no process start-up
    # of a helper inside the figure).
    panels+=($("$latency" 5 | awk '{print int($6 + 0.5)}'))
  else
    t2=$(now_ms)
    xdotool key ctrl+shift+v
    wait_for 20000 xdotool search --onlyvisible --name "Quorvel" && panels+=($(( $(now_ms) - t2 )))
  fi

  kill -TERM "$pid"
  wait "$pid" || { echo "run $run: exit code $? after SIGTERM" >&2; }
  rm -rf "$home"
done

echo "Quorvel start-up, $runs runs, program $program"
stats start "${starts[@]}"
stats ready "${readies[@]}"
stats handover "${handovers[@]}"
[ ${#panels[@]} -gt 0 ] && stats panel "${panels[@]}"
printf '%s\n' "${rsss[@]}" | sort -n | awk '{v[NR]=$1} END {printf "rss       median %6d KiB\n", v[int((NR+1)/2)]}'
