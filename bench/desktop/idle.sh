#!/usr/bin/env bash
# CPU the desktop program spends while nothing happens: started on a private
# X server with a fresh home, left alone once its hotkey is registered, and
# measured over a quiet spell from /proc (user + system time of the program
# itself, all its threads, without the web processes).
# Usage: bench/desktop/idle.sh [program] [seconds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
program=${1:-$root/build/default/src/quorvel}
seconds=${2:-60}
[ -x "$program" ] || { echo "no program at $program (build it first)" >&2; exit 1; }
if [ -z "${DISPLAY:-}" ]; then
  exec "$root/tests/desktop/with-display.sh" "$0" "$program" "$seconds"
fi

home=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-idle.XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
       XDG_RUNTIME_DIR=$home/run NO_AT_BRIDGE=1
logs=$home/data/com.ravisk.quorvel/store/logs
"$program" >"$home/out.log" 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  cat "$logs"/quorvel.log.* 2>/dev/null | grep -q "热键" && break
  sleep 0.1
done
sleep 5  # let the start-up work (web page loads, first paints) finish
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
t0=$(ticks); w0=$(date +%s%N)
sleep "$seconds"
t1=$(ticks); w1=$(date +%s%N)
threads=$(ls "/proc/$pid/task" | wc -l)
kill -TERM "$pid"; wait "$pid" || true
awk -v d=$((t1 - t0)) -v hz="$hz" -v w=$(( (w1 - w0) / 1000000 )) -v n="$threads" \
  'BEGIN {printf "idle over %.1f s: %.3f s CPU (%.3f%% of one core), %d threads\n", w/1000, d/hz, 100*d/hz/(w/1000), n}'
