#!/usr/bin/env bash
# zudrel-disc dump and build: a disc taken apart and made again, every
# track's SHA-1 as it was, on images that third-party tools made: xorriso
# (Rock Ridge + Joliet, many files and folders), genisoimage (levels 1, 2
# and 4, -sort putting files out of name order), vcdimager's Video CD and
# SVCD (Form 2 streams), a data + audio disc with pregaps, a CHD from
# chdman, and a BIN with a sector of a deliberately bad
# EDC and data in sectors no record names.  Each rebuilt image is read by
# isoinfo, xorriso or vcdxrip; an edited file comes back with every other
# file's LBA as xorriso reported it, EDC/ECC good, the map naming the move.
# (Multi-extent and XA files, which these tools make only past 4 GiB or not
# at all, are built byte by byte in disc_dump_test.cc.)
# A GD-ROM's CHD comes back as its track files and as a CHD chdman verifies.
# Arguments: the zudrel-disc, zudrel-edc and make_raw executables, the
# folder of the test data, and Wine where zudrel-disc is a Windows program.
set -euo pipefail
disc=$1 edc=$2 make_raw=$3 data=$4 wine=${5:-}
export WINEDEBUG=-all
. "$(dirname "$0")/common.sh"
# zudrel-disc ARGS..., natively or through Wine.
zd() { ${wine:+"$wine"} "$disc" "$@"; }
need_tools xorriso genisoimage isoinfo sox ffmpeg vcdimager vcdxrip chdman python3
enter_scratch

# Every track's SHA-1, in order.
sums() {
  zd hash "$1" --json |
    python3 -c 'import json, sys; print(" ".join(t["sha1"] for t in json.load(sys.stdin)["tracks"]))'
}
# Every file and its LBA, as xorriso reports them.
report_lbas() {
  xorriso -indev "$1" -find / -exec report_lba -- 2>/dev/null | grep "^File data" || true
}
# round_trip IMAGE EXT...: dump IMAGE, build it as each EXT, every track
# as it was; the dump is left in dump.d.
round_trip() {
  local image=$1
  shift
  rm -rf dump.d
  zd dump "$image" dump.d 2> dump.log || fail "dump $image: $(cat dump.log)"
  [ -f dump.d/layout.json ] || fail "dump $image left no layout.json"
  local want
  want=$(sums "$image")
  rm -f back.*
  for ext in "$@"; do
    zd build dump.d "back.$ext" 2> build.log || fail "build $image as .$ext: $(cat build.log)"
    # An .iso is the data track's user data, compared where it is built.
    [ "$ext" = iso ] && [ "${image##*.}" != iso ] && continue
    [ "$(sums "back.$ext")" = "$want" ] || fail "$image built as .$ext has other tracks"
  done
}

# xorriso: Rock Ridge and Joliet, 120 files in 12 folders, a BIN of Mode 2
# Form 1 sectors, a plain ISO, and the CHD chdman makes of the BIN.
mkdir -p tree
for d in $(seq 1 12); do
  mkdir -p "tree/folder $d/inner"
  for f in $(seq 1 10); do
    head -c $((d * 700 + f * 131)) /dev/urandom > "tree/folder $d/File-$f.dat"
  done
  echo "$d" > "tree/folder $d/inner/note.txt"
done
xorriso -as mkisofs -R -J -o rr.iso tree 2> /dev/null
"$make_raw" rr.iso rr.bin
printf 'FILE "rr.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n' > rr.cue
round_trip rr.iso iso
cmp rr.iso back.iso || fail "the ISO is not built byte for byte"
[ "$(report_lbas back.iso)" = "$(report_lbas rr.iso)" ] || fail "xorriso reads other files of the built ISO"
round_trip rr.cue cue bin chd iso
cmp rr.bin back.bin || fail "the BIN is not built byte for byte"
cmp rr.iso back.iso || fail "the .iso of the dump is not the user data"
chdman verify -i back.chd > /dev/null 2>&1 || fail "chdman verify of the built CHD"
[ "$(find dump.d/files -type f | wc -l)" = 132 ] || fail "dump.d/files holds $(find dump.d/files -type f | wc -l) files"
cmp "dump.d/files/folder 7/File-3.dat" "tree/folder 7/File-3.dat" || fail "a file of files/ is not the file"
chdman createcd -i rr.cue -o rr.chd > /dev/null 2>&1
round_trip rr.chd cue chd
echo "xorriso: ISO, BIN and chdman's CHD rebuilt exactly"

# An edit: a file grown past its sectors moves, one removed, one added.
rm -rf edit.d
zd dump rr.cue edit.d 2> /dev/null
head -c 20000 /dev/urandom > "edit.d/files/folder 3/File-2.dat"
rm "edit.d/files/folder 5/File-1.dat"
echo added > "edit.d/files/folder 1/inner/added.txt"
zd build edit.d edited.cue --map moved.json 2> edit.log || fail "build of the edits: $(cat edit.log)"
"$edc" check edited.bin > check.log || fail "the edited BIN has bad sectors: $(tail -n 2 check.log)"
zd convert edited.cue edited.iso > /dev/null 2>&1
grep -v -e "/folder 3/File-2.dat" -e "/folder 5/File-1.dat" <(report_lbas rr.iso) > kept.before
grep -v -e "/folder 3/File-2.dat" -e "/inner/added.txt" <(report_lbas edited.iso) > kept.after
[ "$(sed 's/.*, //' kept.before)" = "$(sed 's/.*, //' kept.after)" ] || fail "another file moved"
diff <(sed 's/ *, [0-9]* , *[0-9]* ,.*//' kept.before) <(sed 's/ *, [0-9]* , *[0-9]* ,.*//' kept.after) > /dev/null ||
  fail "another file's LBA changed"
python3 - moved.json <<'PY' || fail "the map: $(cat moved.json)"
import json, sys
moves = json.load(open(sys.argv[1]))
assert len(moves) == 1 and moves[0]["path"].endswith("/folder 3/File-2.dat") and moves[0]["moved"]
PY
isoinfo -R -i edited.iso -x "/folder 3/File-2.dat" | cmp - "edit.d/files/folder 3/File-2.dat" ||
  fail "isoinfo reads another grown file"
[ "$(isoinfo -R -i edited.iso -x "/folder 1/inner/added.txt")" = added ] || fail "isoinfo lacks the new file"
isoinfo -R -i edited.iso -f > listed.txt
! grep -q "folder 5/File-1.dat" listed.txt || fail "the removed file is listed"
echo "edits: a grown file moved (the map says so), a file removed and one added, every other LBA kept"

# genisoimage, levels 1, 2 and 4, -sort putting the files out of name order.
find tree -type f | sort -r | awk '{ print $0, NR }' > sort.txt
for level in 1 2 4; do
  genisoimage -quiet -iso-level "$level" -sort sort.txt -o "level$level.iso" tree 2> /dev/null
  "$make_raw" --mode1 "level$level.iso" "level$level.bin"
  round_trip "level$level.bin" bin
  cmp "level$level.bin" back.bin || fail "level $level is not built byte for byte"
  zd build dump.d "back$level.iso" 2> /dev/null
  isoinfo -l -i "back$level.iso" > /dev/null || fail "isoinfo cannot list level $level as built"
done
echo "genisoimage: levels 1, 2 and 4, sorted, rebuilt exactly"

# Video CD and SVCD: Form 2 streams, in tracks of their own.
ffmpeg -loglevel error -f lavfi -i testsrc=duration=2:size=352x240:rate=30000/1001 \
  -f lavfi -i sine=duration=2 -target ntsc-vcd movie.mpg
ffmpeg -loglevel error -f lavfi -i testsrc=duration=2:size=480x480:rate=30000/1001 \
  -f lavfi -i sine=duration=2 -target ntsc-svcd smovie.mpg
vcdimager -t vcd2 -c vcd.cue -b vcd.bin movie.mpg > /dev/null
vcdimager -t svcd -c svcd.cue -b svcd.bin smovie.mpg > /dev/null
for v in vcd svcd; do
  round_trip "$v.cue" cue
  cmp "$v.bin" back.bin || fail "the $v BIN is not built byte for byte"
  rm -rf rip && mkdir rip && (cd rip && vcdxrip -q -b ../back.bin -c ../back.cue > /dev/null 2>&1) ||
    fail "vcdxrip cannot rip the built $v"
  ls rip/*.mpg > /dev/null 2>&1 || fail "vcdxrip found no stream in the built $v"
done
echo "Video CD and SVCD: rebuilt exactly, ripped by vcdxrip"

# Data and audio, the audio with a pregap in its file and one no file holds.
sox -n -r 44100 -c 2 -b 16 -e signed -t raw audio.raw synth 3 sine 440 2> /dev/null
head -c $((($(stat -c %s audio.raw) / 2352) * 2352)) audio.raw > audio.cut
head -c $((150 * 2352)) /dev/zero > gap.raw
cat rr.bin gap.raw audio.cut audio.cut > mixed.bin
sectors=$(($(stat -c %s rr.bin) / 2352))
printf 'FILE "mixed.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 00 %s\n    INDEX 01 %s\n  TRACK 03 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 %s\n' \
  "$(python3 -c "s=$sectors; print('%02d:%02d:%02d' % (s // 4500, s // 75 % 60, s % 75))")" \
  "$(python3 -c "s=$sectors+150; print('%02d:%02d:%02d' % (s // 4500, s // 75 % 60, s % 75))")" \
  "$(python3 -c "s=$sectors+150+$(stat -c %s audio.cut)//2352; print('%02d:%02d:%02d' % (s // 4500, s // 75 % 60, s % 75))")" > mixed.cue
round_trip mixed.cue cue chd
cmp mixed.bin back.bin || fail "the data + audio BIN is not built byte for byte"
[ -f dump.d/tracks/02.bin ] && [ -f dump.d/tracks/03.bin ] || fail "the audio tracks are not files of tracks/"
echo "data + audio with pregaps: rebuilt exactly, as .cue and .chd"

# A sector of the volume with an EDC deliberately wrong, and data where no
# record points: both come back as they were.
cp rr.bin crafted.bin
python3 - crafted.bin <<'PY'
import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(40 * 2352 + 2072)  # an EDC byte of a file's sector
    b = f.read(1); f.seek(-1, 1); f.write(bytes([b[0] ^ 0xFF]))
    f.seek(5 * 2352 + 24)  # the system area: hidden data
    f.write(b"hidden data no record names")
PY
printf 'FILE "crafted.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n' > crafted.cue
round_trip crafted.cue cue
cmp crafted.bin back.bin || fail "the crafted BIN is not built byte for byte"
grep -q '"kept"' dump.d/layout.json || fail "the bad sector is not kept in the layout"
echo "a bad EDC and hidden data: rebuilt exactly"

# A GD-ROM: its CHD dumped (its high-density area's files), built as a
# track list and as a CHD that chdman verifies and extracts alike.
round_trip "$data/chd/gd.chd" gdi chd
chdman verify -i back.chd > /dev/null 2>&1 || fail "chdman verify of the GD-ROM's CHD"
chdman extractcd -i back.chd -o peer.gdi > /dev/null 2>&1 || fail "chdman extractcd of the GD-ROM's CHD"
for t in 1 2 3; do
  cmp "back (Track $t).bin" "peer0$t.bin" 2> /dev/null || cmp "back (Track $t).bin" "peer0$t.raw" ||
    fail "chdman extracts another track $t"
done
[ -f dump.d/files/HELLO.TXT ] || fail "the GD-ROM's files are not in files/"
echo "a GD-ROM's CHD: rebuilt exactly as a .gdi and a .chd chdman reads"

# A DVD's CHD comes back as a DVD's CHD, and as its ISO.
round_trip "$data/chd/dvd.chd" chd iso
cmp back.iso "$data/chd/dvd.iso" || fail "the DVD's ISO is not built byte for byte"
chdman info -i back.chd > info.txt 2> /dev/null
grep -q "Tag='DVD '" info.txt || fail "the DVD's CHD is built as another kind"
echo "a DVD's CHD: rebuilt as a DVD's CHD and as its ISO"

# A layout that does not fit is refused, nothing written.
rm -rf bad.d && cp -r edit.d bad.d
python3 - bad.d/layout.json <<'PY'
import json, sys
layout = json.load(open(sys.argv[1]))
layout["runs"][1]["sector"] -= 1
json.dump(layout, open(sys.argv[1], "w"))
PY
status=0
zd build bad.d bad.cue 2> bad.log || status=$?
[ "$status" = 2 ] && grep -q "is taken twice" bad.log || fail "a sector taken twice: $status $(cat bad.log)"
[ ! -e bad.cue ] && [ ! -e bad.bin ] || fail "a refused build wrote a file"
echo "a layout that does not fit: refused, nothing written"
