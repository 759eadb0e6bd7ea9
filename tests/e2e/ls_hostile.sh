#!/usr/bin/env bash
# zudrel-ls --commands on an image whose names were made to attack the
# script: a genisoimage image whose file names are patched, byte by byte,
# into path traversals, drive letters, command substitutions, the options
# file, a device name, an empty name and a cut that would overwrite another
# cut's companion.  Run by the shell (sh on Linux, cmd under Wine for the
# Windows programs), the commands write only inside the current directory,
# run nothing the names spell, leave Zudrel.txt as it was, and cut exactly
# the bytes isoinfo extracts for each file.
# Arguments: ZUDREL-LS ZUDREL [WINE]
set -euo pipefail
ls_tool=$1 zudrel=$2 wine=${3:-}
. "$(dirname "$0")/common.sh"
need_tools genisoimage isoinfo grep dd
export WINEDEBUG=-all
enter_scratch

# Each name is as long as the placeholder's record name (22 bytes with its
# version), so that it is patched in place; what follows a name's ";" is
# digits only, so it is the name's version.
names=(
  '..\..\..\PWNED;0000001'
  'C:evil.txt;00000000001'
  '$(touch ran1);00000001'
  'zudrel.txt;00000000001'
  ';000000000000000000001'
  'a.bin;0000000000000001'
  'a.bin.sectorhead;00001'
  'x|touch ran2;000000001'
  'CON;000000000000000001'
  "'; touch ran3; ';00001"
  '..%PATH%..&echo ran4 ;'
)
mkdir tree
for i in "${!names[@]}"; do
  [ "${#names[$i]}" = 22 ] || fail "name $i is ${#names[$i]} bytes long"
  head -c $((1000 + 3000 * i)) /dev/urandom > "tree/PLACEHOLDER$((10000 + i)).TXT"
done
genisoimage -quiet -l -o plain.iso tree 2>/dev/null
cp plain.iso disc.rip
for i in "${!names[@]}"; do
  placeholder="PLACEHOLDER$((10000 + i)).TXT;1"
  offsets=$(LC_ALL=C grep -obUa -- "$placeholder" disc.rip | cut -d: -f1)
  [ "$(echo "$offsets" | wc -w)" = 1 ] || fail "$placeholder is not in the image once"
  printf '%s' "${names[$i]}" | dd of=disc.rip bs=1 seek="$offsets" conv=notrunc status=none
  isoinfo -i plain.iso -x "/$placeholder" > "original-$i"
  cmp -s "original-$i" "tree/PLACEHOLDER$((10000 + i)).TXT" || fail "isoinfo extracts $placeholder otherwise"
done
# Get needs the RIP's companions: 24 and 280 bytes a sector.
sectors=$(($(stat -c %s disc.rip) / 2048))
head -c $((sectors * 24)) /dev/zero > disc.rip.sectorhead
head -c $((sectors * 280)) /dev/zero > disc.rip.sectordata

mkdir -p a/b/c/d/run
options=$(printf 'a\r\n24\r\nb\r\n2048\r\nc\r\n280\r\n')
printf '%s' "$options" > a/b/c/d/run/Zudrel.txt
# What lies outside the run folder, but for the files of this script.
outside() {
  find . | LC_ALL=C sort | grep -v -e '^\./a/b/c/d/run/' -e '^\./commands\.' -e '^\./run\.log$' \
    -e '^\./[a-z]*\.list$'
}
outside > before.list
cd a/b/c/d/run
if [ -z "$wine" ]; then
  "$ls_tool" ../../../../../disc.rip --commands > ../../../../../commands.sh
  PATH="$(dirname "$zudrel"):$PATH" sh ../../../../../commands.sh > ../../../../../run.log 2>&1 ||
    fail "the commands failed: $(cat ../../../../../run.log)"
else
  "$wine" "$ls_tool" ../../../../../disc.rip --commands --shell=cmd > ../../../../../commands.cmd
  grep -q '^zudrel "' ../../../../../commands.cmd || fail "no cmd commands: $(cat ../../../../../commands.cmd)"
  WINEPATH="$(winepath -w "$(dirname "$zudrel")" 2>/dev/null)" \
    "$wine" cmd /c ..\\..\\..\\..\\..\\commands.cmd > ../../../../../run.log 2>&1 ||
    fail "the commands failed: $(cat ../../../../../run.log)"
fi
cd "$work"

# Nothing outside the run folder is new or gone, and nothing ran.
outside > after.list
diff before.list after.list > outside.diff || fail "files appeared or went outside the folder:
$(cat outside.diff)"
for n in 1 2 3 4; do
  [ ! -e "a/b/c/d/run/ran$n" ] && [ ! -e "ran$n" ] || fail "a name ran a command (ran$n)"
done
[ "$(cat a/b/c/d/run/Zudrel.txt)" = "$options" ] || fail "Zudrel.txt changed"
[ "$(grep -c $'^Done!\r$' run.log)" = "${#names[@]}" ] || fail "not every cut finished: $(cat run.log)"
# Each file is cut once, under its own name, and equals what isoinfo extracts.
cuts=$(cd a/b/c/d/run && ls | grep -v -e '\.sectorhead$' -e '\.sectordata$' -e '^Zudrel\.txt$')
[ "$(echo "$cuts" | wc -l)" = "${#names[@]}" ] || fail "cuts: $cuts"
for i in "${!names[@]}"; do
  matches=0
  for cut in $cuts; do cmp -s "a/b/c/d/run/$cut" "original-$i" && matches=$((matches + 1)); done
  [ "$matches" = 1 ] || fail "the file named ${names[$i]} is cut $matches times"
done
echo "hostile names: ${#names[@]} files cut inside the folder, nothing ran"
