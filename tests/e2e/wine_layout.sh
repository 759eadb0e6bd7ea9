#!/usr/bin/env bash
# Wine as the Windows tests start it: the heap of its process starts at the
# same place at every start, below the range Wine keeps for the shared user
# data page at 0x7ffe0000.  With the kernel's randomization that heap lands
# anywhere in the gigabyte above 0x7d000000 and now and then covers the page,
# and the program ends before its first line.
# Arguments: the command that starts a Windows program under Wine.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: wine_layout.sh WINE-COMMAND..." >&2; exit 2; }
export WINEDEBUG=-all
fail() { echo "FAILED: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# heap_start: starts find.exe, which reads standard input until its end, on
# a FIFO this shell holds open; prints where the heap of its Wine process
# begins once Wine has mapped the shared user data page, then lets it end.
heap_start() {
  mkfifo "$work/input"
  exec 3<>"$work/input"
  "$@" find x <"$work/input" >/dev/null 2>&1 3>&- &
  local pid=$! start="" tries
  for tries in $(seq 200); do
    if grep -q '^7ffe0000-' "/proc/$pid/maps" 2>/dev/null; then
      start=$(awk '/\[heap\]/ { split($1, range, "-"); print range[1]; exit }' "/proc/$pid/maps")
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  exec 3>&-
  wait "$pid" || true
  rm -f "$work/input"
  [ -n "$start" ] || fail "no Wine process with the shared user data page and a heap was seen"
  echo "$start"
}

first=$(heap_start "$@")
second=$(heap_start "$@")
[ "$first" = "$second" ] || fail "the heap moved between two starts: $first, then $second"
(( 0x$first < 0x7ff00000 )) || fail "the heap starts at $first, not below 0x7ff00000"
echo "heap at $first at both starts"
