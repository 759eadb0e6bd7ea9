#!/usr/bin/env bash
# The Windows programs, run through Wine, against the Linux ones: the same
# typical runs of the four modes, of zudrel-edc and of zudrel-ls on the same
# inputs give the same files, the same standard output bytes and the same
# exit status.
# The Linux programs are built (the default preset) when they are missing,
# so that the Windows workflow runs by itself on a fresh clone.
# Arguments: SOURCE WINE ZUDREL.EXE ZUDREL-EDC.EXE ZUDREL-LS.EXE ZUDREL
#            ZUDREL-EDC ZUDREL-LS IMAGE
set -euo pipefail
source=$1 wine=$2 win_zudrel=$3 win_edc=$4 win_ls=$5 linux_zudrel=$6 linux_edc=$7 linux_ls=$8 image=$9
export WINEDEBUG=-all
fail() { echo "FAILED: $*" >&2; exit 1; }
for program in "$linux_zudrel" "$linux_edc" "$linux_ls"; do
  if [ ! -x "$program" ]; then
    (cd "$source" && cmake --preset default >/dev/null &&
      cmake --build --preset default --target zudrel zudrel-edc zudrel-ls >/dev/null) ||
      fail "the Linux programs could not be built"
    break
  fi
done
for program in "$linux_zudrel" "$linux_edc" "$linux_ls"; do
  [ -x "$program" ] || fail "$program is missing after the build"
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v xorriso >/dev/null || fail "xorriso is not installed (tools/install-deps installs it)"
mkdir -p "$work/tree/Sub Dir"
echo one > "$work/tree/one.txt"
head -c 5000 /dev/zero | tr '\0' 'x' > "$work/tree/Sub Dir/It's five.bin"
xorriso -as mkisofs -quiet -R -J -o "$work/disc.iso" "$work/tree" 2>/dev/null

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
  cp "$work/disc.iso" "$work/$side/disc.iso"
  if [ "$side" = windows ]; then z=$win_zudrel e=$win_edc l=$win_ls; else z=$linux_zudrel e=$linux_edc l=$linux_ls; fi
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
  run $side list "$l" disc.iso
  run $side joliet "$l" disc.iso --joliet --versions
  run $side find "$l" disc.iso --find "/sub dir/it's five.bin" --joliet
  run $side commands "$l" disc.iso --commands --shell=sh  # the defaults differ: sh and cmd
  run $side not-iso "$l" disc.bin
done

steps="usage decode get write encode check fix again refused list joliet find commands not-iso"
for step in $steps; do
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
grep -q '^[0-9]* 5000$' "$work/linux-find.out" || fail "zudrel-ls did not find the file"
echo "Wine and Linux agree: $(wc -l <"$work/linux.files") files, $(wc -w <<<"$steps") runs"
