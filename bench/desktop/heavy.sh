#!/usr/bin/env bash
# The desktop program under heavy content, measured from outside on a private
# X server with a fresh home. Two loads, each in a run of its own:
#   many   60 texts of 1 MiB and 20 pictures (1600×900 PNG), copied one after
#          the other through the clipboard with xclip; each copy waits until
#          its row is in the database (at most 10 s) before the next one
#   huge   one text of 100 MiB, copied the same way
# After the load it reports:
#   small      copy of a short text until its row is in the database (ms;
#              three copies, one second apart)
#   panel      hotkey press until the panel window is mapped (median of five
#              presses, bench/desktop/panel_latency.cpp)
#   rss        resident memory (MiB) of the program and of each of its web
#              processes, right after the load and 30 s after the last copy
#   quit       SIGTERM until the process has exited (ms), sent 0.2 s after one
#              more 1 MiB copy, while the page's reloads are under way
# Usage: bench/desktop/heavy.sh [program] [many|huge|both]
# With PROGRAM_CPUS set (a taskset list) the program and its web processes
# run on those cores only, and whatever runs this script watches from its
# own: on shared cores the readings would wait for the program's work.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
program=${1:-$root/build/default/src/quorvel}
which_load=${2:-both}
latency=$root/build/default/bench/panel_latency
[ -x "$program" ] || { echo "no program at $program (build it first)" >&2; exit 1; }
[ -x "$latency" ] || { echo "no $latency (build the benchmarks first)" >&2; exit 1; }
if [ -z "${DISPLAY:-}" ]; then
  exec "$root/tests/desktop/with-display.sh" "$0" "$program" "$which_load"
fi
for tool in xclip sqlite3 convert; do command -v $tool >/dev/null || { echo "$tool is needed" >&2; exit 1; }; done

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-heavy.XXXXXX")
pid=
cleanup() {
  db_close
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# ---------------------------------------------------------------- the load

make_texts() {  # 60 distinct texts of 1 MiB, mostly ASCII with some CJK
  local line="The quick brown fox jumps over the lazy dog 0123456789 会议纪要第二季度规划 abcdefghijklmnopqrstuvwxyz"
  for i in $(seq 1 60); do
    { printf 'text %d of the heavy load\n' "$i"; head -c 1048576 < <(yes "$line $i"); } >"$work/t$i.txt"
  done
}

make_pictures() {  # 20 distinct pictures from one plasma image
  convert -size 1600x900 -seed 7 plasma:fractal "$work/base.png"
  for i in $(seq 1 20); do
    convert "$work/base.png" -fill red -draw "point $i,0" "$work/p$i.png"
  done
}

copy_file() {  # copy_file <file> [type]
  local args=(-selection clipboard -i "$1")
  [ $# -gt 1 ] && args+=(-t "$2")
  # Each xclip serves its copy until the next one takes the clipboard (or the
  # X server ends) and then exits on its own.
  xclip "${args[@]}" >/dev/null 2>&1 &
}

# One sqlite3 reads the history for the whole run: starting one for every
# poll added tens of milliseconds to each reading and took CPU from the
# program on its own cores.
db_open() {
  db_close
  coproc DBQ { exec stdbuf -oL sqlite3 -batch -readonly "$db" 2>/dev/null; }
}
db_close() {
  if [ -n "${DBQ_PID:-}" ]; then
    exec {DBQ[1]}>&- 2>/dev/null || true
    wait "$DBQ_PID" 2>/dev/null || true
  fi
}
db_query() {  # db_query <sql>: its rows, one per line
  printf '%s;\nSELECT %s;\n' "$1" "'--end--'" >&"${DBQ[1]}"
  local line
  while IFS= read -r line <&"${DBQ[0]}"; do
    [ "$line" = "--end--" ] && return 0
    printf '%s\n' "$line"
  done
  return 1
}

rows() { local n; n=$(db_query "SELECT COALESCE(MAX(id),0) FROM clips"); echo "${n:-0}"; }

wait_row_after() {  # wait_row_after <id> <timeout ms>: waits for a row with a larger id
  local limit=$(( $(now_ms) + $2 ))
  while [ "$(now_ms)" -lt "$limit" ]; do
    [ "$(rows)" -gt "$1" ] && return 0
    sleep 0.02
  done
  return 1
}

copy_and_wait() {  # copy_and_wait <file> [type]: prints the capture time in ms
  local before t0
  before=$(rows)
  t0=$(now_ms)
  copy_file "$@"
  if wait_row_after "$before" 10000; then echo $(( $(now_ms) - t0 )); else echo timeout; fi
}

small_copy() {  # a short unique text until its row is in the database (ms)
  local marker="small copy $RANDOM $(date +%s%N)" before t0 limit
  before=$(rows)
  printf '%s' "$marker" >"$work/small.txt"
  t0=$(now_ms)
  copy_file "$work/small.txt"
  limit=$(( t0 + 20000 ))
  while [ "$(now_ms)" -lt "$limit" ]; do
    if [ -n "$(db_query "SELECT id FROM clips WHERE id > $before AND text = '$marker'")" ]; then
      echo $(( $(now_ms) - t0 ))
      return
    fi
    sleep 0.01
  done
  echo timeout
}

# ---------------------------------------------------------------- readings

rss_mib() { awk '/VmRSS/ {printf "%d", $2 / 1024}' "/proc/$1/status" 2>/dev/null || echo 0; }

# The program's web processes (its children, whatever they are called) with
# their resident memory: "name:MiB ..."
web_rss() {
  local out=() p comm
  for p in $(ps -o pid= --ppid "$pid"); do
    comm=$(cat "/proc/$p/comm" 2>/dev/null) || continue
    out+=("$comm:$(rss_mib "$p")")
  done
  echo "${out[*]:-none}"
}

report_rss() { printf '  rss %-14s program %5d MiB   web %s\n' "$1" "$(rss_mib "$pid")" "$(web_rss)"; }

start_program() {
  local home=$work/home
  rm -rf "$home"
  mkdir -p -m 700 "$home/run"
  export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
         XDG_RUNTIME_DIR=$home/run NO_AT_BRIDGE=1
  logs=$home/data/com.ravisk.quorvel/store/logs
  db=$home/data/com.ravisk.quorvel/store/quorvel.db
  if [ -n "${PROGRAM_CPUS:-}" ]; then
    taskset -c "$PROGRAM_CPUS" "$program" >"$work/out.log" 2>&1 &
  else
    "$program" >"$work/out.log" 2>&1 &
  fi
  pid=$!
  for _ in $(seq 1 600); do
    cat "$logs"/quorvel.log.* 2>/dev/null | grep -q "热键" && break
    sleep 0.1
  done
  sleep 3  # the pages load and subscribe
  db_open
}

finish() {  # one more big copy, SIGTERM while the reloads run, time to exit
  copy_file "$work/t1.txt.again"
  sleep 0.2
  local t0 code
  t0=$(now_ms)
  kill -TERM "$pid"
  code=0
  wait "$pid" || code=$?
  printf '  quit           SIGTERM -> exit %d ms (exit code %d)\n' $(( $(now_ms) - t0 )) "$code"
  pid=
}

after_load() {  # $1: the moment of the last copy (ms)
  local last=$1 smalls=() i
  report_rss "after load"
  for i in 1 2 3; do smalls+=("$(small_copy)"); sleep 1; done
  printf '  small          copy -> row %s ms\n' "${smalls[*]}"
  local panel
  panel=$("$latency" 5 2>&1) || panel="failed: $panel"
  printf '  panel          %s\n' "${panel#hotkey -> panel mapped: }"
  local wait_ms=$(( last + 30000 - $(now_ms) ))
  [ "$wait_ms" -gt 0 ] && sleep "$(awk -v m="$wait_ms" 'BEGIN {print m / 1000}')"
  report_rss "30 s after"
  finish
}

make_texts
{ cat "$work/t1.txt"; echo again; } >"$work/t1.txt.again"
echo "Quorvel heavy content, program $program"
echo "load: $(uptime | sed 's/.*load average/load average/'); program on cores ${PROGRAM_CPUS:-(shared)}"

if [ "$which_load" = many ] || [ "$which_load" = both ]; then
  make_pictures
  start_program
  echo "many: 60 x 1 MiB texts, 20 pictures 1600x900 ($(stat -c %s "$work/p1.png") bytes of PNG each)"
  caps=() t_start=$(now_ms)
  for i in $(seq 1 60); do
    caps+=("$(copy_and_wait "$work/t$i.txt")")
    if [ $((i % 3)) -eq 0 ]; then caps+=("$(copy_and_wait "$work/p$((i / 3)).png" image/png)"); fi
  done
  last=$(now_ms)
  printf '  load           %d copies in %d ms; capture ms: %s\n' "${#caps[@]}" $(( last - t_start )) "${caps[*]}"
  after_load "$last"
fi

if [ "$which_load" = huge ] || [ "$which_load" = both ]; then
  { echo "one huge text"; for i in $(seq 1 100); do cat "$work/t$(( (i % 60) + 1 )).txt"; done; } >"$work/huge.txt"
  start_program
  echo "huge: one text of $(( $(stat -c %s "$work/huge.txt") / 1048576 )) MiB"
  t0=$(now_ms)
  before=$(rows)
  copy_file "$work/huge.txt"
  wait_row_after "$before" 120000 && echo "  load           captured in $(( $(now_ms) - t0 )) ms" || echo "  load           not captured in 120 s"
  last=$(now_ms)
  after_load "$last"
fi
