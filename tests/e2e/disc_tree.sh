#!/usr/bin/env bash
# zudrel-disc add, mkdir, rm and rename against third-party readers: after
# each verb isoinfo lists and extracts in all three trees and reads the path
# table, isovfy finds no error, xorriso reports every untouched file at its
# old LBA, 7z lists the tree and zudrel-edc finds no bad sector.  On an
# xorriso Rock Ridge + Joliet image, a genisoimage level-1 image (8.3
# names), a vcdimager Video CD (a file added to /EXT) and a plain ISO; then
# 300 files into one directory (it grows past its sector and moves),
# directories until the path table outgrows its sector, and a new
# directory in the last block of a volume without padding.
# Arguments: the zudrel-disc, zudrel, zudrel-edc and make_raw executables.
set -euo pipefail
disc=$1 zudrel=$2 edc=$3 make_raw=$4
. "$(dirname "$0")/common.sh"
need_tools xorriso genisoimage isoinfo isovfy 7z ffmpeg vcdimager strace
enter_scratch

# The user data of a raw Mode 2 image, as an ISO.
rip_of() {
  printf 'head\r\n24\r\ndata\r\n2048\r\ntail\r\n280\r\n' > Zudrel.txt
  rm -f rip.iso rip.iso.sector*
  "$zudrel" "$1" rip.iso > /dev/null
}
# Every file and its LBA, as xorriso reports them, but for the paths given.
report_lbas() {
  local iso=$1
  shift
  xorriso -indev "$iso" -find / -exec report_lba -- 2>/dev/null | grep "^File data" |
    grep -v -F "$(printf '%s\n' "${@:-/never}")" || true
}
# The readers agree on ISO: isovfy finds no error, isoinfo reads the path
# table and lists all three trees, 7z lists it.
readers_agree() {
  local iso=$1
  isovfy "$iso" > isovfy.log 2>&1 || fail "isovfy: $(cat isovfy.log)"
  grep -q "No errors found" isovfy.log || fail "isovfy: $(cat isovfy.log)"
  isoinfo -p -i "$iso" > /dev/null || fail "isoinfo -p"
  isoinfo -l -i "$iso" > /dev/null || fail "isoinfo -l"
  7z l "$iso" > 7z.log || fail "7z l: $(cat 7z.log)"
}

mkdir tree && printf 'Hello, disc!\n' > tree/hello.txt && head -c 100000 /dev/urandom > tree/data.bin
mkdir tree/sub && head -c 5000 /dev/urandom > tree/sub/five.bin
head -c 7000 /dev/urandom > font.bin

# Rock Ridge + Joliet (xorriso), raw Mode 2.
xorriso -as mkisofs -quiet -R -J -o rr.iso tree 2>/dev/null
"$make_raw" rr.iso rr.bin
rip_of rr.bin && cp rip.iso before.iso
"$disc" add rr.bin /sub/Font.bin font.bin 2> add.log || fail "add: $(cat add.log)"
"$disc" mkdir rr.bin /sub/Deeper 2> mkdir.log || fail "mkdir: $(cat mkdir.log)"
"$disc" rename rr.bin /hello.txt greeting.txt 2> rename.log || fail "rename: $(cat rename.log)"
"$disc" rm rr.bin /sub/five.bin 2> rm.log || fail "rm: $(cat rm.log)"
"$edc" check rr.bin > check.log || fail "zudrel-edc finds bad sectors: $(tail -n 3 check.log)"
rip_of rr.bin
readers_agree rip.iso
cmp <(isoinfo -R -x /sub/Font.bin -i rip.iso) font.bin || fail "isoinfo -R reads another Font.bin"
cmp <(isoinfo -J -x /sub/Font.bin -i rip.iso) font.bin || fail "isoinfo -J reads another Font.bin"
cmp <(isoinfo -x '/SUB/FONT.BIN;1' -i rip.iso) font.bin || fail "isoinfo reads another FONT.BIN"
cmp <(isoinfo -R -x /greeting.txt -i rip.iso) tree/hello.txt || fail "the renamed file reads otherwise"
isoinfo -J -l -i rip.iso | grep -q ' greeting.txt' || fail "Joliet lacks greeting.txt"
isoinfo -R -l -i rip.iso | grep -q ' Deeper' || fail "Rock Ridge lacks Deeper"
isoinfo -p -i rip.iso | grep -q ' DEEPER$' || fail "the path table lacks DEEPER"
! isoinfo -R -l -i rip.iso | grep -q 'five.bin' || fail "five.bin is still listed"
grep -q "sub/Font.bin" 7z.log || fail "7z does not list sub/Font.bin"
rm -f osirrox.out
xorriso -osirrox on -indev rip.iso -extract /sub/Font.bin osirrox.out > /dev/null 2>&1 || fail "xorriso -osirrox"
cmp osirrox.out font.bin || fail "xorriso extracts another Font.bin"
diff <(report_lbas before.iso /hello.txt /sub/five.bin | sed 's/ , .\(.*\).$/ \1/') \
  <(report_lbas rip.iso /sub/Font.bin /greeting.txt | sed 's/ , .\(.*\).$/ \1/') > lbas.diff ||
  fail "another file moved: $(cat lbas.diff)"
echo "Rock Ridge + Joliet: add, mkdir, rename, rm; isoinfo (three trees, path table), isovfy, xorriso, 7z agree"

# In a folder whose last record is a symbolic link, a new file is a regular
# file all the same (a new record takes its neighbour's permissions, never its
# type), and a new folder a directory.
mkdir linked && printf 'A\n' > linked/a.txt && ln -s a.txt linked/zz.link
xorriso -as mkisofs -quiet -R -o linked.iso linked 2>/dev/null
"$disc" add linked.iso /new.dat font.bin 2> add.log || fail "add beside a link: $(cat add.log)"
"$disc" mkdir linked.iso /zz.more 2> mkdir.log || fail "mkdir beside a link: $(cat mkdir.log)"
isoinfo -R -l -i linked.iso > linked.log
grep -E '^-r--r--r-- .* new\.dat *$' linked.log > /dev/null ||
  fail "the file added beside a link is not a regular file: $(cat linked.log)"
grep -E '^d.* zz\.more *$' linked.log > /dev/null ||
  fail "the folder made beside a link is not a directory: $(cat linked.log)"
grep -E '^l.* zz\.link -> a\.txt *$' linked.log > /dev/null || fail "the link is no longer a link: $(cat linked.log)"
"$disc" extract linked.iso /new.dat | cmp - font.bin || fail "the file added beside a link reads otherwise"
echo "Rock Ridge: a file and a folder added beside a symbolic link are a file and a folder"

# A level-1 image (genisoimage, 8.3 names, no extensions of Rock Ridge).
genisoimage -quiet -o level1.iso tree 2>/dev/null
"$make_raw" level1.iso level1.bin
"$disc" add level1.bin "/SUB/a long file name.text" font.bin 2> add.log || fail "add: $(cat add.log)"
rip_of level1.bin
readers_agree rip.iso
cmp <(isoinfo -x '/SUB/A_LONG_F.TEX;1' -i rip.iso) font.bin || fail "the 8.3 name reads otherwise"
echo "level 1: an 8.3 name derived; isoinfo and isovfy agree"

# A Video CD: a file added to /EXT.
ffmpeg -loglevel error -f lavfi -i testsrc=duration=1:size=352x240:rate=30000/1001 \
  -f lavfi -i sine=duration=1 -target ntsc-vcd movie.mpg
printf 'note\n' > note.txt
vcdimager -t vcd2 -c vcd.cue -b vcd.bin --add-file=note.txt,EXT/NOTE.TXT movie.mpg > /dev/null
"$disc" add vcd.cue /EXT/FONT.BIN font.bin 2> add.log || fail "add to a Video CD: $(cat add.log)"
cmp <("$disc" extract vcd.cue /EXT/FONT.BIN) font.bin || fail "the Video CD's FONT.BIN reads otherwise"
"$edc" check vcd.bin > check.log || fail "zudrel-edc finds bad sectors: $(tail -n 3 check.log)"
rm -rf rip && (mkdir rip && cd rip && vcdxrip -q -c ../vcd.cue) || fail "vcdxrip after add"
cmp -s rip/avseq01.mpg movie.mpg || fail "vcdxrip rips another stream after add"
echo "Video CD: a file added to /EXT; vcdxrip still rips the stream"

# A plain ISO: the file goes after the volume, the ISO grows.
cp rr.iso plain.iso
"$disc" add plain.iso /Font.bin font.bin 2> add.log || fail "add to an ISO: $(cat add.log)"
readers_agree plain.iso
cmp <(isoinfo -R -x /Font.bin -i plain.iso) font.bin || fail "the ISO's Font.bin reads otherwise"
echo "plain ISO: added; isoinfo and isovfy agree"

# 300 files into one directory: it grows past its sector, moves, and every
# file reads.
"$make_raw" rr.iso many.bin
for i in $(seq 1 300); do
  printf 'file %s\n' "$i" > one.txt
  "$disc" add many.bin "/sub/file number $i.txt" one.txt 2> add.log || fail "add $i: $(cat add.log)"
done
rip_of many.bin
readers_agree rip.iso
for i in 1 150 300; do
  [ "$(isoinfo -R -x "/sub/file number $i.txt" -i rip.iso)" = "file $i" ] || fail "file number $i reads otherwise"
done
[ "$(isoinfo -J -l -i rip.iso | grep -c 'file number')" = 300 ] || fail "Joliet does not list 300 files"
# The path table's entry of the moved directory points at its new place.
sub_lba=$("$disc" ls many.bin --dirs | awk '$4 == "/sub" { print $1 }')
[ "$sub_lba" -gt 100 ] || fail "/sub did not move ($sub_lba)"
isoinfo -p -i rip.iso | grep -q "^ *2: *1 $(printf '%x' "$sub_lba") SUB$" ||
  fail "the path table does not point at /sub's new place $sub_lba: $(isoinfo -p -i rip.iso | head -3)"
echo "300 files: the directory moved as it grew, its path table entry with it; every file reads"

# extract --all holds one output at a time: 300 files come out under a limit
# of 64 descriptors, each whole.
(ulimit -n 64 && "$disc" extract many.bin --all many.out 2> all.log) || fail "extract --all: $(cat all.log)"
[ "$(find many.out/sub -name 'file number *.txt' -size +0 | wc -l)" = 300 ] ||
  fail "extract --all under 64 descriptors: $(find many.out/sub -type f | wc -l) files; $(head -3 all.log)"
for i in 1 150 300; do
  [ "$(cat "many.out/sub/file number $i.txt")" = "file $i" ] || fail "extract --all: file number $i reads otherwise"
done
echo "extract --all: 300 files under a limit of 64 descriptors"

# Directories until the path table outgrows its sector: it moves.
"$make_raw" rr.iso dirs.bin
for i in $(seq 1 140); do
  "$disc" mkdir dirs.bin "/sub/directory $i" 2> mkdir.log || fail "mkdir $i: $(cat mkdir.log)"
done
rip_of dirs.bin
readers_agree rip.iso
isoinfo -p -i rip.iso | head -1 | grep -qv "block 22," || fail "the path table did not move"
[ "$(isoinfo -p -i rip.iso | grep -c '^ *[0-9]*:')" = 142 ] || fail "the path table lacks directories"
echo "140 directories: the path table moved as it grew"
# An image with no padding after its volume: a new directory lands in the
# volume's last block, and xorriso, isoinfo and 7z still load the tree.
xorriso -as mkisofs -quiet -no-pad -R -J -o last.iso tree 2>/dev/null
blocks=$(( $(stat -c %s last.iso) / 2048 ))
"$disc" mkdir last.iso /LASTDIR 2> mkdir.log || fail "mkdir at the volume's end: $(cat mkdir.log)"
xorriso -indev last.iso -find / 2>&1 | grep -q "'/LASTDIR'" ||
  fail "xorriso cannot load the tree after mkdir: $(xorriso -indev last.iso -find / 2>&1 | tail -3)"
"$disc" add last.iso /LASTDIR/hello.txt tree/hello.txt 2> add.log || fail "add: $(cat add.log)"
isoinfo -l -i last.iso | grep -q "Directory listing of /LASTDIR/" || fail "isoinfo lacks the new directory"
[ "$(isoinfo -l -i last.iso | grep -A3 'Directory listing of /LASTDIR/' | grep -o '\[ *[0-9]*' | head -1 | tr -d '[ ')" -ge "$blocks" ] ||
  fail "the new directory is not past the old volume's end"
xorriso -indev last.iso -find /LASTDIR 2>&1 | grep -q "'/LASTDIR/hello.txt'" ||
  fail "xorriso cannot load the tree: $(xorriso -indev last.iso -find / 2>&1 | tail -3)"
7z l last.iso | grep -q "LASTDIR/hello.txt" || fail "7z lacks the new file"
readers_agree last.iso
echo "a new directory in the volume's last block: xorriso, isoinfo and 7z load the tree"
# An edit reads the layout once and reads back through the file it wrote:
# a replace --move and an add of a BIN/CUE open its sheet and its BIN once
# each, as strace sees the system calls.
mkdir once && head -c 100000 /dev/urandom > once/a.bin && head -c 50000 /dev/urandom > once/b.bin
xorriso -as mkisofs -quiet -o once.iso once 2>/dev/null
"$make_raw" once.iso once.bin
printf 'FILE "once.bin" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n' > once.cue
head -c 300000 /dev/urandom > grown.dat
head -c 5000 /dev/urandom > added.dat
opens_of() { grep -c "open[a-z]*(.*\"$1\", O_" trace.log || true; }
for edit in "replace once.cue /a.bin grown.dat --move" "add once.cue /added.dat added.dat"; do
  # LeakSanitizer cannot run under ptrace: a sanitized build traced checks
  # no leaks here (the rest of the suite does).
  # shellcheck disable=SC2086
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    strace -f -e trace=open,openat -o trace.log "$disc" $edit 2> edit.log ||
    fail "$edit: $(cat edit.log)"
  [ "$(opens_of once.cue)" = 1 ] && [ "$(opens_of once.bin)" = 1 ] ||
    fail "$edit opened once.cue $(opens_of once.cue) and once.bin $(opens_of once.bin) times"
done
"$disc" extract once.cue /a.bin | cmp -s - grown.dat || fail "the moved file does not read back"
"$disc" extract once.cue /added.dat | cmp -s - added.dat || fail "the added file does not read back"
echo "replace --move and add open each file of a BIN/CUE once"
echo "the tree verbs agree with the third-party readers"
