#!/usr/bin/env bash
# Start-up, memory and idle cost of the whole desktop program, measured from
# outside on a private X server, with a fresh profile and with a history of
# 2,000 items (runs of the two alternate, so a change of machine load hits
# both alike). Every run starts in a home folder of its own and reports:
#   start      launch until the start line is in the log (the line's own stamp)
#   watcher    launch until the clipboard watcher's thread runs (its start
#              time in /proc, so in steps of one clock tick, 10 ms)
#   hotkey     launch until the hotkey is registered (its log line)
#   page       launch until the panel's page has loaded (the window shell's
#              DEBUG line)
#   idle CPU   user + system time of the program and its web processes over
#              a quiet spell that starts once the page has loaded and settled,
#              per process and in total, in % of one core
#   memory     RSS, PSS and USS (private pages; smaps_rollup) per process and
#              in total at the end of that spell, in MiB, and how many other
#              processes on the machine map WebKit then (they share its pages,
#              which lowers our PSS)
#   PSS alone  PSS as if no other process on the machine mapped our pages
#              (bench/desktop/tree_pss.cpp, needs root): the figure that the
#              other WebKit processes do not move
#   handover   wall time of a second launch that hands over and exits 0
#   panel      hotkey press until the panel is mapped (median of five presses,
#              bench/desktop/panel_latency.cpp), and the total PSS after them
# Medians (with min and max) over the runs; `uptime` before and after.
# Usage: bench/desktop/measure.sh [program] [runs] [idle seconds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
program=${1:-$root/build/default/src/quorvel}
runs=${2:-10}
idle_s=${3:-60}
items=2000
latency=$root/build/default/bench/panel_latency
tree_pss=$root/build/default/bench/tree_pss
[ -x "$program" ] || { echo "no program at $program (build it first)" >&2; exit 1; }
if [ -z "${DISPLAY:-}" ]; then
  exec "$root/tests/desktop/with-display.sh" "$0" "$program" "$runs" "$idle_s"
fi
for tool in xdotool sqlite3; do command -v $tool >/dev/null || { echo "$tool is needed" >&2; exit 1; }; done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-measure.XXXXXX")
pid=
cleanup() {
  [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT
hz=$(getconf CLK_TCK)
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
wait_for() {  # wait_for <timeout ms> <command...>
  local limit=$(( $(now_ms) + $1 )); shift
  until "$@" >/dev/null 2>&1; do
    [ "$(now_ms)" -lt "$limit" ] || return 1
    sleep 0.02
  done
}

new_home() {  # new_home <dir>: an empty home with private runtime folder
  mkdir -p "$1/run"; chmod 700 "$1/run"
}
use_home() {
  home=$1
  export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
         XDG_RUNTIME_DIR=$home/run NO_AT_BRIDGE=1 QUORVEL_LOG=info,quorvel_platform=debug
  store=$home/data/com.ravisk.quorvel/store
  logs=$store/logs
}
log_has() { cat "$logs"/quorvel.log.* 2>/dev/null | grep -q "$1"; }
# Unix ms of the first log line holding $1 (its UTC stamp, microseconds cut).
log_ms() {
  local stamp
  stamp=$(cat "$logs"/quorvel.log.* | grep -m1 "$1" | cut -c1-23)
  echo $(( $(date -u -d "${stamp/T/ }" +%s%N) / 1000000 ))
}

# The program and every process below it.
tree() {
  ps -e -o pid=,ppid= | awk -v root="$1" '{parent[$1] = $2} END {
    keep[root] = 1; grew = 1
    while (grew) { grew = 0; for (p in parent) if (!(p in keep) && (parent[p] in keep)) { keep[p] = 1; grew = 1 } }
    for (p in keep) printf "%s ", p }'
}
short() {  # a process's short name
  [ "$1" = "$pid" ] && { echo program; return; }
  case "$(cat "/proc/$1/comm" 2>/dev/null)" in
    WebKitWebProces*) echo web ;; WebKitNetworkPr*) echo network ;; *) echo other ;;
  esac
}
cpu_ticks() { awk '{sub(/^.*\) /, ""); print $12 + $13}' "/proc/$1/stat" 2>/dev/null || echo 0; }
smaps() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
# Start time of a task in clock ticks since boot.
start_ticks() { awk '{sub(/^.*\) /, ""); print $20}' "$1/stat"; }
watcher_ms() {  # launch (= process start) until the watcher thread started
  local t
  for t in /proc/"$pid"/task/*; do
    if [ "$(cat "$t/comm" 2>/dev/null)" = quorvel-watcher ]; then
      echo $(( ($(start_ticks "$t") - $(start_ticks "/proc/$pid")) * 1000 / hz ))
      return
    fi
  done
  echo -1
}

# A history of $items text items of assorted length, made once and copied
# into each run's home: the program makes the database, sqlite3 fills it.
template=$work/template
new_home "$template"
use_home "$template"
"$program" >"$template/out.log" 2>&1 &
pid=$!
wait_for 60000 log_has "启动" || { echo "template: no start line" >&2; exit 1; }
kill -TERM "$pid"; wait "$pid" || true; pid=
sqlite3 "$store/quorvel.db" <<SQL
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $items)
INSERT INTO clips (kind, text, hash, created_at, bytes)
SELECT 'text', t, lower(hex(randomblob(32))), 1767225600000 + i * 60000, length(t)
FROM (SELECT i, 'Item ' || i || ': ' || substr(replace(hex(randomblob(400)), 'A', ' '), 1, 20 + (i * 37) % 700) AS t FROM n);
SQL
printf '{"general":{"maxItems":5000}}\n' >"$store/settings.json"
rm -rf "$logs" "$template/config"

declare -A values  # "<profile> <metric>" -> space-separated values
add() { values["$1 $2"]="${values["$1 $2"]:-} $3"; }

one_run() {  # one_run <profile>
  local profile=$1 h
  h=$(mktemp -d "$work/home.XXXXXX")
  new_home "$h"
  if [ "$profile" = items ]; then mkdir -p "$h/data"; cp -r "$template/data/." "$h/data/"; fi
  use_home "$h"
  local t0
  t0=$(now_ms)
  "$program" >"$h/out.log" 2>&1 &
  pid=$!
  wait_for 60000 log_has "启动" || { echo "$profile: no start line" >&2; cat "$h/out.log" >&2; exit 1; }
  wait_for 60000 log_has "热键" || true
  wait_for 60000 log_has "page loaded in window panel" || true
  add "$profile" start $(( $(log_ms "启动") - t0 ))
  add "$profile" watcher "$(watcher_ms)"
  add "$profile" hotkey $(( $(log_ms "热键") - t0 ))
  if log_has "page loaded in window panel"; then add "$profile" page $(( $(log_ms "page loaded in window panel") - t0 )); fi

  sleep 5  # the page's first paint and the start-up's last work
  local procs p
  procs=$(tree "$pid")
  declare -A c0
  for p in $procs; do c0[$p]=$(cpu_ticks "$p"); done
  local w0 w1
  w0=$(date +%s%N)
  sleep "$idle_s"
  w1=$(date +%s%N)
  local wall_ms=$(( (w1 - w0) / 1000000 )) total_cpu=0 total_rss=0 total_pss=0 total_uss=0 name d u
  declare -A cpu rss pss uss
  for p in $procs; do
    [ -e "/proc/$p" ] || continue
    name=$(short "$p")
    d=$(( $(cpu_ticks "$p") - ${c0[$p]} ))
    cpu[$name]=$(( ${cpu[$name]:-0} + d )); total_cpu=$(( total_cpu + d ))
    rss[$name]=$(( ${rss[$name]:-0} + $(smaps "$p" Rss) )); total_rss=$(( total_rss + $(smaps "$p" Rss) ))
    pss[$name]=$(( ${pss[$name]:-0} + $(smaps "$p" Pss) )); total_pss=$(( total_pss + $(smaps "$p" Pss) ))
    u=$(( $(smaps "$p" Private_Clean) + $(smaps "$p" Private_Dirty) ))
    uss[$name]=$(( ${uss[$name]:-0} + u )); total_uss=$(( total_uss + u ))
  done
  # PSS splits a shared page among every process that maps it, other
  # programs' web processes too: how many of those run changes the figure.
  add "$profile" sharers "$(grep -l libwebkit2gtk-4.1 /proc/[0-9]*/maps 2>/dev/null | grep -cv -E "^/proc/($(echo $procs | tr ' ' '|'))/")"
  if [ -x "$tree_pss" ] && alone=$("$tree_pss" $procs 2>/dev/null); then
    declare -A pss1
    while read -r p kib; do
      if [ "$p" = total ]; then add "$profile" pss1.total "$kib"; continue; fi
      name=$(short "$p")
      pss1[$name]=$(( ${pss1[$name]:-0} + kib ))
    done <<<"$alone"
    for name in program web network; do add "$profile" "pss1.$name" "${pss1[$name]:-0}"; done
  fi
  # CPU in thousandths of a percent of one core; memory in KiB.
  for name in program web network; do
    add "$profile" "cpu.$name" $(( ${cpu[$name]:-0} * 100000000 / hz / wall_ms ))
    add "$profile" "rss.$name" "${rss[$name]:-0}"
    add "$profile" "pss.$name" "${pss[$name]:-0}"
    add "$profile" "uss.$name" "${uss[$name]:-0}"
  done
  add "$profile" cpu.total $(( total_cpu * 100000000 / hz / wall_ms ))
  add "$profile" rss.total "$total_rss"
  add "$profile" pss.total "$total_pss"
  add "$profile" uss.total "$total_uss"

  local t1
  t1=$(now_ms)
  timeout 60 "$program" || { echo "$profile: second launch failed" >&2; exit 1; }
  add "$profile" handover $(( $(now_ms) - t1 ))
  # The hand-over showed the panel; hide it again before timing the hotkey.
  wait_for 10000 xdotool search --onlyvisible --name "Quorvel" || true
  xdotool key ctrl+shift+v
  wait_for 10000 sh -c '! xdotool search --onlyvisible --name "Quorvel"' || true
  if [ -x "$latency" ]; then
    add "$profile" panel "$("$latency" 5 | awk '{print int($6 * 10 + 0.5)}')"
  fi
  total_pss=0
  for p in $(tree "$pid"); do total_pss=$(( total_pss + $(smaps "$p" Pss) )); done
  add "$profile" pss.shown "$total_pss"

  kill -TERM "$pid"
  local rc=0
  wait "$pid" || rc=$?
  [ $rc = 0 ] || echo "$profile: exit code $rc after SIGTERM" >&2
  pid=
  rm -rf "$h" 2>/dev/null || true  # a web process may still be on its way out
}

load_before=$(uptime)
for run in $(seq 1 "$runs"); do
  one_run fresh
  one_run items
done
load_after=$(uptime)

median() {  # median <scale> <unit> values... (min and max too)
  local scale=$1 unit=$2; shift 2
  printf '%s\n' "$@" | sort -n | awk -v s="$scale" -v u="$unit" '
    {v[NR] = $1}
    END {
      if (NR == 0) { print "-"; exit }
      m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      f = (s > 1) ? "%9.2f %-4s (min %.2f, max %.2f)\n" : "%9d %-4s (min %d, max %d)\n"
      printf f, m / s, u, v[1] / s, v[NR] / s
    }'
}
show() {  # show <label> <metric> <scale> <unit>
  local profile
  for profile in fresh items; do
    # shellcheck disable=SC2086
    printf '%-24s %-6s %s\n' "$1" "$profile" "$(median "$3" "$4" ${values["$profile $2"]:-})"
  done
}
echo "Quorvel, $runs runs per profile (fresh; $items items), idle spell $idle_s s, program $program"
echo "load before: $load_before"
echo "load after:  $load_after"
show "launch -> start line" start 1 ms
show "launch -> watcher" watcher 1 ms
show "launch -> hotkey" hotkey 1 ms
show "launch -> panel page" page 1 ms
show "second-launch handover" handover 1 ms
show "hotkey -> panel mapped" panel 10 ms
for name in program web network total; do show "idle CPU $name" "cpu.$name" 1000 "%"; done
for name in program web network total; do show "RSS $name" "rss.$name" 1024 MiB; done
for name in program web network total; do show "PSS $name" "pss.$name" 1024 MiB; done
show "PSS total, panel shown" pss.shown 1024 MiB
for name in program web network total; do show "PSS alone $name" "pss1.$name" 1024 MiB; done
for name in program web network total; do show "USS $name" "uss.$name" 1024 MiB; done
show "other WebKit processes" sharers 1 ""
