#!/usr/bin/env bash
# zudrel-ls against independent tools: on images made by xorriso and
# genisoimage (Rock Ridge, Joliet, deep directories, a directory of several
# sectors, an empty file, a file over 4 GiB), its listing names the same
# files at the same LBAs with the same sizes as `isoinfo -l`, and every file
# that --find or --commands hands to zudrel's Get comes out byte for byte.
# Arguments: the zudrel-ls, zudrel and make_raw executables.
set -euo pipefail
ls_tool=$1 zudrel=$2 make_raw=$3
. "$(dirname "$0")/common.sh"
need_tools xorriso genisoimage isoinfo iconv
enter_scratch

# The tree: deep directories, an empty file, sizes around sector ends, a
# directory whose records take several sectors, names that Joliet keeps.
mkdir -p tree/deep/a/b/c/d/e/f/g/h/i/j/k tree/many "tree/Mixed Case"
: > tree/empty.txt
head -c 2048 /dev/urandom > tree/one-sector.bin
head -c 2049 /dev/urandom > tree/two-sectors.bin
head -c 3000000 /dev/urandom > tree/large.bin
echo deep > tree/deep/a/b/c/d/e/f/g/h/i/j/k/bottom.txt
for n in $(seq 1 150); do echo "$n" > "tree/many/file-number-$n.txt"; done
echo hello > "tree/Mixed Case/Read Me $(printf '\xc3\xa9').txt"
echo quote > "tree/Mixed Case/It's.txt"
ln -s ../empty.txt "tree/Mixed Case/link to empty"

xorriso -as mkisofs -quiet -R -J -o xorriso.iso tree 2>/dev/null
genisoimage -quiet -R -J -o genisoimage.iso tree 2>/dev/null
genisoimage -quiet -o plain.iso tree 2>/dev/null
# A file over 4 GiB is recorded in two extents; the image is kept sparse.
mkdir big && truncate -s 4100M big/huge.bin && head -c 5000 /dev/urandom > big/after.bin
xorriso -as mkisofs -quiet -iso-level 3 -o - big 2>/dev/null | cp --sparse=always /dev/stdin big.iso

# "LBA SIZE PATH" of every file, sorted, from isoinfo's listing.
isoinfo_files() {
  isoinfo "$@" | LC_ALL=C sed -nE '
    s/^Directory listing of (.*)$/\1/; t dir
    s/^-.* ([0-9]+) [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} \[ *([0-9]+) [0-9A-F]+(\] )? (.*) $/\2 \1 \4/; t file
    d
    :dir
    h; d
    :file
    G; s/^([0-9]+ [0-9]+) (.*)\n(.*)$/\1 \3\2/; p' | LC_ALL=C sort
}
# The same from zudrel-ls.
ls_files() {
  "$ls_tool" "$@" | LC_ALL=C sed -E 's/^ *([0-9]+) +([0-9]+) +[^ ]+ +/\1 \2 /' | LC_ALL=C sort
}
compare() {  # compare NAME ISOINFO-FILE ZUDREL-LS-FILE
  [ -s "$2" ] || fail "$1: isoinfo listed no file"
  diff "$2" "$3" > "$1.diff" || fail "$1: zudrel-ls and isoinfo differ:
$(head -n 20 "$1.diff")"
  echo "$1: $(wc -l < "$3") files agree with isoinfo"
}

for image in xorriso genisoimage plain big; do
  isoinfo_files -l -i "$image.iso" > "$image.isoinfo"
  ls_files "$image.iso" --versions --iso > "$image.ls"
  compare "$image" "$image.isoinfo" "$image.ls"
done
# Rock Ridge names are the default where the image has them.
for image in xorriso genisoimage; do
  # isoinfo shows a directory that genisoimage relocated (deeper than eight
  # levels) where it is stored, in rr_moved; zudrel-ls at its place.
  isoinfo_files -R -l -i "$image.iso" | sed 's#^\([0-9]* [0-9]*\) /rr_moved/g/#\1 /deep/a/b/c/d/e/f/g/#' |
    LC_ALL=C sort > "$image-rr.isoinfo"
  ls_files "$image.iso" | grep -v ' -> ' > "$image-rr.ls"
  compare "$image-rr" "$image-rr.isoinfo" "$image-rr.ls"
  "$ls_tool" "$image.iso" | grep -q ' link  /Mixed Case/link to empty -> ../empty.txt$' ||
    fail "$image: the symbolic link is not listed as one"
  "$ls_tool" "$image.iso" | grep -q ' /deep/a/b/c/d/e/f/g/h/i/j/k/bottom.txt$' ||
    fail "$image: the deep file is not listed at its place"
  [ "$("$ls_tool" "$image.iso" --find '/Mixed Case/It'"'"'s.txt')" = "$("$ls_tool" "$image.iso" --joliet --find '/Mixed Case/It'"'"'s.txt')" ] ||
    fail "$image: the Rock Ridge and the Joliet name find different extents"
done
cmp <(ls_files plain.iso --versions) plain.ls || fail "a plain image lists differently with and without --iso"
for image in xorriso genisoimage; do
  isoinfo_files -J -j iso8859-1 -l -i "$image.iso" > "$image-joliet.isoinfo"
  ls_files "$image.iso" --joliet | iconv -f UTF-8 -t ISO-8859-1 > "$image-joliet.ls"
  compare "$image-joliet" "$image-joliet.isoinfo" "$image-joliet.ls"
done
grep -q ' /deep/a/b/c/d/e/f/g/h/i/j/k/bottom.txt$' xorriso-joliet.ls || fail "the deep file is not listed"
grep -q '^[0-9]* 0 /empty.txt$' xorriso-joliet.ls || fail "the empty file is not listed"
[ "$(grep -c ' /many/' xorriso-joliet.ls)" = 150 ] || fail "a directory of several sectors is not listed whole"
"$ls_tool" big.iso --iso | grep -q ' data:2/2 /HUGE.BIN$' || fail "the second extent is not marked"

# --find feeds Get: each file of the Joliet tree, cut from the RIP of the
# raw image, is the file that went into the image.
"$make_raw" xorriso.iso disc.bin
"$zudrel" disc.bin disc.rip > decode.log
cmp disc.rip xorriso.iso || fail "the RIP differs from the ISO"
found=0
while read -r path; do
  read -r lba size < <("$ls_tool" disc.rip --joliet --find "$path") || fail "--find $path"
  "$zudrel" disc.rip "$lba" "$size" cut.dat > get.log
  grep -q $'^Done!\r$' get.log || fail "Get of $path did not finish: $(cat get.log)"
  cmp cut.dat "tree$path" || fail "the cut of $path differs from the file"
  found=$((found + 1))
done < <("$ls_tool" disc.rip --joliet | sed -E 's/^ *[0-9]+ +[0-9]+ +[^ ]+ +//' | grep -v '^/many/')
echo "--find: $found files cut by Get equal their originals"

# The ISO 9660 name in any letter case finds the extent the Joliet name does.
[ "$("$ls_tool" disc.rip --find /LARGE.BIN)" = "$("$ls_tool" disc.rip --joliet --find /large.bin)" ] ||
  fail "the ISO 9660 and the Joliet name find different extents"

# --commands, run by the shell, cuts every file of the tree.
mkdir cuts
(cd cuts && "$ls_tool" ../disc.rip --joliet --commands | PATH="$(dirname "$zudrel"):$PATH" sh > ../commands.log) || fail "the commands failed"
[ "$(grep -c $'^Done!\r$' commands.log)" = "$(find tree -type f | wc -l)" ] || fail "not every command finished"
while IFS= read -r file; do
  relative=${file#tree/}
  safe=$(printf '%s' "$relative" | LC_ALL=C tr -c 'A-Za-z0-9._-' '_')
  cmp "cuts/$safe" "$file" || fail "the command's cut of $relative differs"
done < <(find tree -type f)
echo "--commands: every file cut"
