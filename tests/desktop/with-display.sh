#!/usr/bin/env bash
# Runs one desktop test binary on a private X server of its own (Xvfb with
# -displayfd, so parallel tests never race for a display number) unless
# DISPLAY already names one. Listing the tests needs no server. Without Xvfb
# the binary runs as it is and its display tests skip themselves.
set -u

for arg in "$@"; do
  if [ "$arg" = "--gtest_list_tests" ]; then exec "$@"; fi
done
if [ -n "${DISPLAY:-}" ] || ! command -v Xvfb >/dev/null 2>&1; then
  exec "$@"
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-xvfb.XXXXXX")
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
for _ in $(seq 1 200); do
  [ -s "$dir/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.05
done
if [ ! -s "$dir/display" ]; then
  echo "with-display: Xvfb did not start: $(cat "$dir/xvfb.log" 2>/dev/null)" >&2
  kill "$xvfb" 2>/dev/null
  rm -rf "$dir"
  exec "$@"
fi
export DISPLAY=":$(head -n1 "$dir/display")"
export NO_AT_BRIDGE=1
"$@"
rc=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
rm -rf "$dir"
exit "$rc"
