#!/usr/bin/env bash
# The Windows programs, run through Wine, against the Linux ones: the same
# typical runs of the four modes and of zudrel-edc on the same inputs give
# the same files, the same standard output bytes and the same exit status.
# Arguments: WINE ZUDREL.EXE ZUDREL-EDC.EXE ZUDREL ZUDREL-EDC IMAGE
set -euo pipefail
wine=$1 win_zudrel=$2 win_edc=$3 linux_zudrel=$4 linux_edc=$5 image=$6
export WINEDEBUG=-all
fail() { echo "FAILED: $*" >&2; exit 1; }
for program in "$linux_zudrel" "$linux_edc"; do
  [ -x "$program" ] || fail "$program is missing: build the default preset first"
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run SIDE NAME PROGRAM ARGS...: one step in $work/SIDE, its lines and status
# kept as NAME.out and NAME.status.
run() {
  local side=$1 name=$2 program=$3
  shift 3
  local status=0
  if [ "$side" = windows ]; then
    (cd "$work/$side" && "$wine" "$program" "$@" >"../$side-$name.out" 2>/dev/null) || status=$?
  else
    (cd "$work/$side" && "$program" "$@" >"../$side-$name.out" 2>/dev/null) || status=$?
  fi
  echo "$status" >"$work/$side-$name.status"
}

for side in linux windows; do
  mkdir "$work/$side"
  cp "$image" "$work/$side/disc.bin"
  if [ "$side" = windows ]; then z=$win_zudrel e=$win_edc; else z=$linux_zudrel e=$linux_edc; fi
  run $side usage "$z"
  run $side decode "$z" disc.bin disc.rip
  run $side get "$z" disc.rip 3 5000 cut.dat
  printf 'EDITED' | dd of="$work/$side/cut.dat" bs=1 seek=100 conv=notrunc status=none
  run $side write "$z" disc.rip 3 5000 cut.dat '*'
  run $side encode "$z" disc.rip edited.bin '*'
  run $side check "$e" check edited.bin
  run $side fix "$e" fix edited.bin
  run $side again "$e" check edited.bin
  run $side refused "$z" disc.rip 35 5000 big.dat
done

for step in usage decode get write encode check fix again refused; do
  cmp -s "$work/linux-$step.out" "$work/windows-$step.out" ||
    fail "$step: the lines differ: $(diff <(od -c "$work/linux-$step.out") <(od -c "$work/windows-$step.out") | head -5)"
  cmp -s "$work/linux-$step.status" "$work/windows-$step.status" || fail "$step: the exit status differs"
done
(cd "$work/linux" && find . -type f | sort) >"$work/linux.files"
(cd "$work/windows" && find . -type f | sort) >"$work/windows.files"
cmp -s "$work/linux.files" "$work/windows.files" ||
  fail "different files: $(diff "$work/linux.files" "$work/windows.files")"
while read -r file; do
  cmp -s "$work/linux/$file" "$work/windows/$file" || fail "$file differs"
done <"$work/linux.files"
grep -q 'Done!' "$work/linux-write.out" || fail "the write did not complete"
grep -q '^Bad: 0$' "$work/linux-again.out" || fail "the repaired image does not check clean"
echo "Wine and Linux agree: $(wc -l <"$work/linux.files") files, 9 runs"
