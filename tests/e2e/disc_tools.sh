#!/usr/bin/env bash
# zudrel-disc against third-party images and readers: ISO images from xorriso
# and genisoimage made raw (Mode 2 and Mode 1), a data + audio BIN/CUE with
# audio from sox, and a Video CD from vcdimager with an ffmpeg MPEG.  After
# each replace the readers (isoinfo, iso-read, cd-read, vcdxrip) get the new
# file, zudrel-edc finds no bad sector, and no byte outside the sectors the
# replace named has changed; the audio track is kept byte for byte.
# Arguments: the zudrel-disc, zudrel, zudrel-edc and make_raw executables.
set -euo pipefail
disc=$1 zudrel=$2 edc=$3 make_raw=$4
. "$(dirname "$0")/common.sh"
need_tools xorriso genisoimage isoinfo iso-read cd-read sox ffmpeg vcdimager vcdxrip ccd2iso nrg2iso chdman
enter_scratch

# The sectors (of 2352 bytes) in which two files differ.
changed_sectors() { cmp -l "$1" "$2" | awk '{ print int(($1 - 1) / 2352) }' | uniq | sort -nu | tr '\n' ' '; }
# The sectors a --dry-run names: the file's range and the directory records'.
planned_sectors() {
  { sed -nE 's/^write sectors ([0-9]+) to ([0-9]+) .*/\1 \2/p' "$1" | while read -r a b; do seq "$a" "$b"; done
    sed -nE 's/^set the size in the directory record at LBA ([0-9]+),.*/\1/p' "$1"; } | sort -nu | tr '\n' ' '
}
# replace IMAGE PATH NEWFILE [OPTION]: a dry run, then the replace; only the
# sectors the dry run named change (a sector whose bytes stay is not
# rewritten), and EDC/ECC check clean afterwards.
replace() {
  local image=$1 path=$2 new=$3 bin=$4
  shift 4
  cp "$bin" before.bin
  "$disc" replace "$image" "$path" "$new" --dry-run "$@" > plan.txt || fail "dry run of $path: $(cat plan.txt)"
  cmp -s "$bin" before.bin || fail "the dry run of $path changed the image"
  "$disc" replace "$image" "$path" "$new" "$@" 2> replace.log || fail "replace $path: $(cat replace.log)"
  [ ! -e "$image.zudrel-journal" ] || fail "the journal of $path is left"
  local planned=" $(planned_sectors plan.txt)" sector
  for sector in $(changed_sectors before.bin "$bin"); do
    [[ $planned == *" $sector "* ]] || fail "$path: sector $sector changed, which the plan did not name"
  done
  [ -n "$(changed_sectors before.bin "$bin")" ] || fail "$path: nothing changed"
  "$edc" check "$bin" > check.log || fail "$path: zudrel-edc finds bad sectors: $(tail -n 3 check.log)"
}
# The user data of a raw image, as an ISO: split with the layout of Mode 2
# Form 1 (24/2048/280) or, given "mode1", of Mode 1 (16/2048/288).
rip_of() {
  if [ "${2:-}" = mode1 ]; then head=16 tail=288; else head=24 tail=280; fi
  printf 'head\r\n%s\r\ndata\r\n2048\r\ntail\r\n%s\r\n' "$head" "$tail" > Zudrel.txt
  rm -f rip.iso rip.iso.sector*
  "$zudrel" "$1" rip.iso > /dev/null
}

mkdir tree && printf 'Hello, disc!\n' > tree/hello.txt && head -c 100000 /dev/urandom > tree/data.bin
mkdir tree/sub && head -c 5000 /dev/urandom > tree/sub/five.bin

# Mode 2 Form 1, Rock Ridge and Joliet: a longer hello.txt, found by the
# three readers under all three names.
xorriso -as mkisofs -quiet -R -J -o mode2.iso tree 2>/dev/null
"$make_raw" mode2.iso mode2.bin
printf 'Hallo, disc! Now with a few more words than before.\n' > hello.new
replace mode2.bin /hello.txt hello.new mode2.bin
rip_of mode2.bin
cmp <(isoinfo -R -x /hello.txt -i rip.iso) hello.new || fail "isoinfo -R reads another hello.txt"
cmp <(isoinfo -J -x /hello.txt -i rip.iso) hello.new || fail "isoinfo -J reads another hello.txt"
iso-read -i rip.iso -e /hello.txt -o read.out && cmp read.out hello.new || fail "iso-read reads another hello.txt"
lba=$("$disc" ls mode2.bin | awk '$4 == "/hello.txt" { print $1 }')
printf 'FILE "mode2.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n' > mode2.cue
cd-read -i mode2.cue -m m2f1 -s "$lba" -n 1 --no-hexdump -o sector.out >/dev/null 2>&1 || fail "cd-read"
cmp -n "$(stat -c %s hello.new)" sector.out hello.new || fail "cd-read reads another sector $lba"
cmp <("$disc" extract mode2.bin /sub/five.bin) tree/sub/five.bin || fail "extract of five.bin"
echo "Mode 2: replaced; isoinfo, iso-read and cd-read agree"

# --move: data.bin outgrows its sectors.  The readers get it under all three
# names, xorriso reports every other file at its old LBA, and EDC/ECC check.
report_lbas() { xorriso -indev "$1" -find / -exec report_lba -- 2>/dev/null | grep "^File data" | grep -v "/data.bin'" || true; }
rip_of mode2.bin && cp rip.iso before.iso
head -c 300000 /dev/urandom > data.grown
"$disc" replace mode2.bin /data.bin data.grown --move 2> move.log || fail "replace --move: $(cat move.log)"
grep -q "moved from LBA" move.log || fail "replace --move says: $(cat move.log)"
[ ! -e mode2.bin.zudrel-journal ] || fail "the journal of the move is left"
"$edc" check mode2.bin > check.log || fail "after --move, zudrel-edc finds bad sectors: $(tail -n 3 check.log)"
rip_of mode2.bin
cmp <(isoinfo -x '/DATA.BIN;1' -i rip.iso) data.grown || fail "isoinfo reads another moved data.bin"
cmp <(isoinfo -R -x /data.bin -i rip.iso) data.grown || fail "isoinfo -R reads another moved data.bin"
cmp <(isoinfo -J -x /data.bin -i rip.iso) data.grown || fail "isoinfo -J reads another moved data.bin"
rm -f osirrox.out
xorriso -osirrox on -indev rip.iso -extract /data.bin osirrox.out >/dev/null 2>&1 || fail "xorriso -osirrox"
cmp osirrox.out data.grown || fail "xorriso extracts another moved data.bin"
[ -n "$(report_lbas before.iso)" ] || fail "xorriso reports no file"
diff <(report_lbas before.iso) <(report_lbas rip.iso) > lbas.diff || fail "another file moved: $(cat lbas.diff)"
echo "Mode 2: moved; isoinfo (three trees), xorriso and zudrel-edc agree, no other file moved"

# Mode 1, genisoimage: a file replaced by a smaller one.
genisoimage -quiet -R -o mode1.iso tree 2>/dev/null
"$make_raw" --mode1 mode1.iso mode1.bin
head -c 70000 /dev/urandom > data.new
replace mode1.bin /data.bin data.new mode1.bin
rip_of mode1.bin mode1
cmp <(isoinfo -R -x /data.bin -i rip.iso) data.new || fail "isoinfo reads another data.bin"
echo "Mode 1: replaced; isoinfo agrees"

# CloneCD: the .img edited in place, ccd2iso reads the new file, the .sub
# stays byte for byte.
"$make_raw" --mode1 mode1.iso clone.img
head -c $(( $(stat -c %s clone.img) / 2352 * 96 )) /dev/urandom > clone.sub && cp clone.sub sub.before
printf '[CloneCD]\r\nVersion=3\r\n[TRACK 1]\r\nMODE=1\r\nINDEX 1=0\r\n' > clone.ccd
printf 'Hallo, CloneCD!\n' > clone.new
"$disc" replace clone.ccd /hello.txt clone.new 2> replace.log || fail "replace in a CloneCD image: $(cat replace.log)"
ccd2iso clone.img clone.iso > /dev/null 2>&1 || fail "ccd2iso"
cmp <(isoinfo -R -x /hello.txt -i clone.iso) clone.new || fail "ccd2iso gives another hello.txt"
cmp clone.sub sub.before || fail "the .sub changed"
echo "CloneCD: replaced in the .img; ccd2iso and isoinfo agree, the .sub is unchanged"
"$disc" convert clone.ccd converted.cue 2> convert.log || fail "convert of the CloneCD image: $(cat convert.log)"
cmp converted.bin clone.img || fail "convert gives another BIN than the .img"
bchunk converted.bin converted.cue conv > /dev/null || fail "bchunk of the converted sheet"
cmp <(isoinfo -R -x /hello.txt -i conv01.iso) clone.new || fail "the converted BIN reads otherwise"
echo "convert: CloneCD to BIN/CUE; bchunk and isoinfo read it"

# GD-ROM: genisoimage masters the high-density area for LBA 45000 (-C), the
# GDI's track 3; after a replace, isoinfo -N 45000 reads the new file in
# the track's user data.
genisoimage -quiet -R -C 0,45000 -o hd.iso tree 2>/dev/null
"$make_raw" --mode1 hd.iso track03.bin
head -c $((2352 * 300)) /dev/zero > track01.bin && head -c $((2352 * 300)) /dev/urandom > track02.raw
printf '3\r\n1 0 4 2352 track01.bin 0\r\n2 600 0 2352 track02.raw 0\r\n3 45000 4 2352 track03.bin 0\r\n' > gd.gdi
cmp <("$disc" extract gd.gdi /data.bin) tree/data.bin || fail "extract from the GD-ROM image"
printf 'Hallo, GD-ROM!\n' > gd.new
"$disc" replace gd.gdi /hello.txt gd.new 2> replace.log || fail "replace in a GD-ROM image: $(cat replace.log)"
"$disc" convert gd.gdi gd.iso 2> convert.log || fail "convert of the GD-ROM image: $(cat convert.log)"
cmp <(isoinfo -N 45000 -R -x /hello.txt -i gd.iso) gd.new || fail "isoinfo -N 45000 reads another hello.txt"
cmp <(isoinfo -N 45000 -R -x /data.bin -i gd.iso) tree/data.bin || fail "isoinfo -N 45000 reads another data.bin"
"$edc" check track03.bin > check.log || fail "zudrel-edc finds bad sectors in track03.bin: $(tail -n 3 check.log)"
echo "GD-ROM: replaced at LBA 45000 on; isoinfo -N agrees"

# A GD-ROM's CHD: chdman createcd of the GDI (CHGD metadata, tracks padded
# to the next one's LBA); a replace in it gives what the same replace gives
# in the GDI: chdman verify passes, and chdman extractcd to a GDI gives the
# edited track files.  convert writes a GDI and a GD-ROM CHD that chdman
# reads back alike.
"$make_raw" --mode1 hd.iso track03.bin
chdman createcd -i gd.gdi -o gd.chd -f > /dev/null 2>&1 || fail "chdman createcd of the GDI"
printf 'Hallo again, GD-ROM!\n' > gd2.new
"$disc" replace gd.gdi /hello.txt gd2.new 2> replace.log || fail "replace in the GDI: $(cat replace.log)"
"$disc" replace gd.chd /hello.txt gd2.new 2> replace.log || fail "replace in the GD-ROM CHD: $(cat replace.log)"
chdman verify -i gd.chd > verify.log 2>&1 || fail "chdman verify of the edited GD-ROM CHD: $(tail -n 2 verify.log)"
mkdir gdout && chdman extractcd -i gd.chd -o gdout/x.gdi -f > /dev/null 2>&1 || fail "chdman extractcd to a GDI"
cmp gdout/x03.bin track03.bin || fail "chdman extracts another track 3 from the edited GD-ROM CHD"
cmp gdout/x02.raw track02.raw || fail "the audio track of the edited GD-ROM CHD changed"
"$disc" convert gd.chd ours.gdi 2> convert.log || fail "convert of the GD-ROM CHD to a GDI: $(cat convert.log)"
cmp "ours (Track 3).bin" track03.bin || fail "convert to a GDI gives another track 3"
"$disc" convert ours.gdi ours-gd.chd 2> convert.log || fail "convert of the GDI to a CHD: $(cat convert.log)"
chdman verify -i ours-gd.chd > verify.log 2>&1 || fail "chdman verify of convert's GD-ROM CHD: $(tail -n 2 verify.log)"
mkdir gdout2 && chdman extractcd -i ours-gd.chd -o gdout2/x.gdi -f > /dev/null 2>&1 || fail "chdman extractcd"
cmp gdout2/x03.bin track03.bin || fail "chdman extracts another track 3 from convert's GD-ROM CHD"
diff <(tr -d '\r' < gdout/x.gdi) <(tr -d '\r' < gdout2/x.gdi) > /dev/null || fail "chdman lists the two GD-ROM CHDs otherwise"
echo "GD-ROM CHD: replaced and converted; chdman verify and extractcd agree"

# Nero, version 2, disc at once: the ISO after the 150-sector pregap, a DAOX
# chunk, END!, the footer.  nrg2iso reads the replaced file.
be() { local value=$1 bytes=$2 i; for ((i = bytes - 1; i >= 0; i--)); do printf "\\x$(printf %02x $(( (value >> (8 * i)) & 255 )))"; done; }
iso_bytes=$(stat -c %s mode1.iso)
{ head -c 307200 /dev/zero; cat mode1.iso
  printf 'DAOX'; be 64 4; be 64 4; head -c 16 /dev/zero; printf '\x01\x01'
  head -c 12 /dev/zero; be 2048 2; head -c 4 /dev/zero; be 0 8; be 307200 8; be $((307200 + iso_bytes)) 8
  printf 'END!'; be 0 4; printf 'NER5'; be $((307200 + iso_bytes)) 8; } > disc.nrg
[ "$("$disc" tracks disc.nrg)" = "$(printf ' 1 MODE1/2048        0 %8d disc.nrg' $((iso_bytes / 2048)))" ] ||
  fail "tracks of the Nero image: $("$disc" tracks disc.nrg)"
printf 'Hallo, Nero!\n' > nero.new
"$disc" replace disc.nrg /hello.txt nero.new 2> replace.log || fail "replace in a Nero image: $(cat replace.log)"
nrg2iso disc.nrg nero.iso > /dev/null 2>&1 || fail "nrg2iso"
cmp <(isoinfo -R -x /hello.txt -i nero.iso) nero.new || fail "nrg2iso gives another hello.txt"
echo "Nero: replaced in place; nrg2iso and isoinfo agree"

# Data + audio: the audio track stays byte for byte.
sox -n -r 44100 -c 2 -b 16 -e signed -t raw audio.raw synth 2 sine 440 2>/dev/null
audio_bytes=$(( $(stat -c %s audio.raw) / 2352 * 2352 ))
head -c "$audio_bytes" audio.raw > audio.cut
"$make_raw" mode2.iso data.bin
cat data.bin audio.cut > game.bin
sectors=$(( $(stat -c %s data.bin) / 2352 ))
msf() { printf '%02d:%02d:%02d' $(($1 / 4500)) $(($1 / 75 % 60)) $(($1 % 75)); }
printf 'FILE "game.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 00 %s\n    INDEX 01 %s\n' \
  "$(msf "$sectors")" "$(msf $((sectors + 2)))" > game.cue
[ "$("$disc" tracks game.cue | awk '{ print $1, $2, $3, $4 }' | tr '\n' ';')" = \
  "1 MODE2/2352 0 $sectors;2 AUDIO $((sectors + 2)) $((audio_bytes / 2352 - 2));" ] ||
  fail "tracks: $("$disc" tracks game.cue)"
head -c 6000 /dev/urandom > five.new
replace game.cue /sub/five.bin five.new game.bin
cmp <(tail -c "$audio_bytes" game.bin) audio.cut || fail "the audio track changed"
cmp <("$disc" extract game.cue /sub/five.bin) five.new || fail "five.bin reads otherwise"
echo "data + audio: replaced; the audio track is unchanged"

# CHD: chdman createcd makes it of the data + audio disc (its audio in FLAC,
# big-endian in the CHD); zudrel-disc reads it as the BIN it came from, as
# chdman extractcd gives it; a Mode 1 cooked track with a PREGAP likewise.
chdman createcd -i game.cue -o game.chd -f > /dev/null 2>&1 || fail "chdman createcd"
[ "$("$disc" ls game.chd)" = "$("$disc" ls game.cue)" ] || fail "ls of the CHD differs from its sheet's"
cmp <("$disc" extract game.chd /sub/five.bin) five.new || fail "extract from the CHD"
"$disc" convert game.chd chd.cue 2> convert.log || fail "convert of the CHD: $(cat convert.log)"
cmp chd.bin game.bin || fail "the CHD converts to another BIN than it was made of"
chdman extractcd -i game.chd -o oracle.cue -ob oracle.bin -f > /dev/null 2>&1 || fail "chdman extractcd"
cmp chd.bin oracle.bin || fail "convert and chdman extractcd give other BINs"
diff <(sed 's/oracle/chd/' oracle.cue | tr -d '\r') <(tr -d '\r' < chd.cue) > /dev/null ||
  fail "convert and chdman extractcd give other sheets: $(cat chd.cue)"
printf 'FILE "mode1.iso" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\nFILE "audio.cut" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n' > cooked.cue
chdman createcd -i cooked.cue -o cooked.chd -f > /dev/null 2>&1 || fail "chdman createcd of the cooked disc"
"$disc" convert cooked.chd cooked-out.cue 2> convert.log || fail "convert of the cooked CHD: $(cat convert.log)"
chdman extractcd -i cooked.chd -o oracle.cue -ob oracle.bin -f > /dev/null 2>&1 || fail "chdman extractcd"
cmp cooked-out.bin oracle.bin || fail "the cooked CHD converts to another BIN than chdman's"
cmp <(head -c "$(stat -c %s mode1.iso)" cooked-out.bin) mode1.iso || fail "the cooked track changed"
cmp <(isoinfo -R -x /hello.txt -i cooked-out.bin) <(isoinfo -R -x /hello.txt -i mode1.iso) ||
  fail "isoinfo reads another hello.txt from the converted BIN"
echo "CHD: read as the BIN it holds; chdman extractcd agrees"

# CHD written: convert's CHD passes chdman verify and extracts to the BIN;
# an edit writes a new CHD that chdman verifies and extracts to the BIN
# the same edit makes of a plain copy.
"$disc" convert game.cue made.chd 2> convert.log || fail "convert to a CHD: $(cat convert.log)"
chdman verify -i made.chd > verify.log 2>&1 || fail "chdman verify of convert's CHD: $(tail -n 2 verify.log)"
chdman extractcd -i made.chd -o oracle.cue -ob oracle.bin -f > /dev/null 2>&1 || fail "chdman extractcd"
cmp oracle.bin game.bin || fail "chdman extracts another BIN from convert's CHD"
[ "$(stat -c %s made.chd)" -le $(( $(stat -c %s game.chd) * 102 / 100 )) ] ||
  fail "convert's CHD is more than 2 % larger than chdman's"
cp game.bin plain.bin && sed 's/game.bin/plain.bin/' game.cue > plain.cue
head -c 5500 /dev/urandom > chd.new
"$disc" replace plain.cue /sub/five.bin chd.new 2> replace.log || fail "replace in the plain copy: $(cat replace.log)"
"$disc" replace made.chd /sub/five.bin chd.new 2> replace.log || fail "replace in the CHD: $(cat replace.log)"
chdman verify -i made.chd > verify.log 2>&1 || fail "chdman verify of the edited CHD: $(tail -n 2 verify.log)"
chdman extractcd -i made.chd -o oracle.cue -ob oracle.bin -f > /dev/null 2>&1 || fail "chdman extractcd"
cmp oracle.bin plain.bin || fail "chdman extracts another BIN from the edited CHD"
ls made.chd.* > /dev/null 2>&1 && fail "the edit left $(ls made.chd.*)"
# An edit of chdman's own CHD keeps the hunks it does not change as chdman
# stored them: the new CHD is hardly larger, and chdman verifies it.
cp game.chd theirs.chd
"$disc" replace theirs.chd /sub/five.bin chd.new 2> replace.log || fail "replace in chdman's CHD: $(cat replace.log)"
chdman verify -i theirs.chd > verify.log 2>&1 || fail "chdman verify of its edited CHD: $(tail -n 2 verify.log)"
chdman extractcd -i theirs.chd -o oracle.cue -ob oracle.bin -f > /dev/null 2>&1 || fail "chdman extractcd"
cmp oracle.bin plain.bin || fail "chdman extracts another BIN from its edited CHD"
[ "$(stat -c %s theirs.chd)" -le $(( $(stat -c %s game.chd) + 20000 )) ] ||
  fail "the edited CHD grew from $(stat -c %s game.chd) to $(stat -c %s theirs.chd) bytes"
echo "CHD: written by convert and by replace; chdman verify and extractcd agree"

# A DVD's CHD: this chdman has no createdvd, so it is made as createdvd
# makes one: a raw CHD of 2048-byte units with a "DVD " metadata entry,
# compressed by chdman copy with the DVD codecs (lzma, zlib, huff, flac).
# It reads as its ISO; convert --dvd and an edit (growing it) write DVD CHDs
# that chdman verifies and extracts to the ISO the same edit makes.
mkdir dvdroot
head -c 300000 /dev/urandom > dvdroot/random.bin
head -c 200000 < <(yes 'a DVD, in a CHD') > dvdroot/text.txt
genisoimage -quiet -R -V DVDTEST -o dvd.iso dvdroot
chdman createraw -i dvd.iso -o dvd-raw.chd -hs 4096 -us 2048 -c none -f > /dev/null 2>&1 || fail "chdman createraw"
chdman addmeta -i dvd-raw.chd -t "DVD " -vt "" > /dev/null 2>&1 || fail "chdman addmeta"
chdman copy -i dvd-raw.chd -o dvd.chd -c lzma,zlib,huff,flac -f > /dev/null 2>&1 || fail "chdman copy"
cmp <("$disc" extract dvd.chd /text.txt) dvdroot/text.txt || fail "extract from the DVD CHD"
"$disc" convert dvd.chd dvd-out.iso 2> convert.log || fail "convert of the DVD CHD: $(cat convert.log)"
cmp dvd-out.iso dvd.iso || fail "the DVD CHD converts to another ISO than it was made of"
"$disc" convert dvd.iso ours-dvd.chd --dvd 2> convert.log || fail "convert --dvd: $(cat convert.log)"
chdman verify -i ours-dvd.chd > verify.log 2>&1 || fail "chdman verify of the DVD CHD: $(tail -n 2 verify.log)"
chdman extractraw -i ours-dvd.chd -o oracle.iso -f > /dev/null 2>&1 || fail "chdman extractraw"
cmp oracle.iso dvd.iso || fail "chdman extracts another ISO from convert's DVD CHD"
cp dvd.iso plain-dvd.iso
head -c 250000 /dev/urandom > dvd.new
"$disc" replace plain-dvd.iso /random.bin dvd.new --move 2> replace.log || fail "replace in the ISO: $(cat replace.log)"
"$disc" replace dvd.chd /random.bin dvd.new --move 2> replace.log || fail "replace in the DVD CHD: $(cat replace.log)"
chdman verify -i dvd.chd > verify.log 2>&1 || fail "chdman verify of the edited DVD CHD: $(tail -n 2 verify.log)"
chdman extractraw -i dvd.chd -o oracle.iso -f > /dev/null 2>&1 || fail "chdman extractraw"
cmp oracle.iso plain-dvd.iso || fail "chdman extracts another ISO from the edited DVD CHD"
cmp <(isoinfo -R -x /random.bin -i oracle.iso) dvd.new || fail "isoinfo reads another file from the edited DVD"
echo "DVD CHD: read as its ISO; written by convert --dvd and by replace; chdman agrees"

# Gaps no file holds (POSTGAP) and a pregap of no frame (INDEX 00 at INDEX
# 01): convert writes the CHD chdman writes of the same sheet, and the CHD
# converts back to that sheet; the disc's addresses stay.
head -c $((2352 * 400)) /dev/urandom > gaps.bin
printf 'FILE "gaps.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n    POSTGAP 00:02:00\n  TRACK 02 AUDIO\n    INDEX 00 00:02:00\n    INDEX 01 00:02:00\n  TRACK 03 AUDIO\n    INDEX 00 00:03:00\n    INDEX 01 00:03:10\n    POSTGAP 00:01:00\n' > gaps.cue
timeout 60 chdman createcd -i gaps.cue -o theirs-gaps.chd -f > /dev/null 2>&1 || fail "chdman createcd of the sheet with gaps"
"$disc" convert gaps.cue gaps.chd 2> convert.log || fail "convert of the sheet with gaps: $(cat convert.log)"
track_lines() { chdman info -v -i "$1" | grep -o 'TRACK:.*'; }
[ "$(track_lines gaps.chd)" = "$(track_lines theirs-gaps.chd)" ] ||
  fail "convert writes other tracks than chdman: $(track_lines gaps.chd)"
"$disc" convert gaps.chd gaps-back.cue 2> convert.log || fail "convert of the CHD with gaps: $(cat convert.log)"
[ "$(tr -d '\r' < gaps-back.cue | sed 's/gaps-back.bin/gaps.bin/')" = "$(cat gaps.cue)" ] ||
  fail "the CHD converts back to another sheet: $(cat gaps-back.cue)"
cmp gaps-back.bin gaps.bin || fail "the CHD converts back to other sectors"
[ "$("$disc" tracks gaps.chd | awk '{ print $3, $4 }')" = "$("$disc" tracks gaps.cue | awk '{ print $3, $4 }')" ] ||
  fail "the CHD's tracks lie elsewhere than the sheet's"
echo "POSTGAP and INDEX 00 at INDEX 01: convert writes chdman's CHD and reads it back to the sheet"

# Progress: a line redrawn on a terminal (script gives the run one), none
# in a pipe or under --quiet; the CHD the same either way.
truncate -s $((2352 * 100000)) long.bin
printf 'FILE "long.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n' > long.cue
script -qec "'$disc' convert long.cue tty.chd" /dev/null > tty.log || fail "convert on a terminal"
grep -qa $'\rconvert: [0-9]* of 224 MB ([0-9]*%), [0-9.]* MB/s, [0-9]* s left' tty.log ||
  fail "no progress line on a terminal: $(tr '\r' '\n' < tty.log | head -n 3)"
"$disc" convert long.cue pipe.chd 2> pipe.log || fail "convert in a pipe"
[ "$(cat pipe.log)" = "zudrel-disc: pipe.chd: a CHD of 1 track" ] || fail "a progress line in a pipe: $(cat pipe.log)"
script -qec "'$disc' convert long.cue quiet.chd --quiet" /dev/null > quiet.log || fail "convert --quiet"
! grep -qa 'convert: ' quiet.log || fail "a progress line under --quiet"
cmp tty.chd pipe.chd && cmp quiet.chd pipe.chd || fail "the CHD differs with its progress line"
# A GD-ROM's convert counts its own tracks (copied, then encoded).
truncate -s $((2352 * 100000)) gd-long.raw
printf '3\r\n1 0 4 2352 track01.bin 0\r\n2 600 0 2352 gd-long.raw 0\r\n3 100600 4 2352 track01.bin 0\r\n' > gd-long.gdi
script -qec "'$disc' convert gd-long.gdi gd-tty.chd" /dev/null > tty.log || fail "GD-ROM convert on a terminal"
grep -qa $'\rconvert: [0-9]* of 451 MB ([0-9]*%), [0-9.]* MB/s, [0-9]* s left' tty.log ||
  fail "no GD-ROM progress line on a terminal: $(tr '\r' '\n' < tty.log | head -n 3)"
rm -f long.bin tty.chd pipe.chd quiet.chd gd-long.raw gd-tty.chd
echo "progress: a line on a terminal, none in a pipe or under --quiet"

# Subcode: chdman createcd of a cdrdao TOC with RW_RAW subcode (96 bytes
# after each sector) makes a CHD whose frames hold it; after a replace,
# chdman verify passes and extracts the same BIN with its subcode, but for
# the sectors the replace wrote.
frames=$(( $(stat -c %s mode1.bin) / 2352 ))
python3 - mode1.bin withsub.bin <<'PY'
import sys
raw = open(sys.argv[1], 'rb').read()
out = bytearray()
for i in range(len(raw) // 2352):
    out += raw[i * 2352:(i + 1) * 2352] + bytes((i * 7 + j) & 0xFF for j in range(96))
open(sys.argv[2], 'wb').write(out)
PY
printf 'CD_ROM\n\nTRACK MODE1_RAW RW_RAW\nDATAFILE "withsub.bin" %02d:%02d:%02d\n' \
  $((frames / 4500)) $((frames / 75 % 60)) $((frames % 75)) > withsub.toc
timeout 60 chdman createcd -i withsub.toc -o sub.chd -f > /dev/null 2>&1 || fail "chdman createcd of the TOC"
chdman extractcd -i sub.chd -o before.toc -ob before-sub.bin -f > /dev/null 2>&1 || fail "chdman extractcd"
cmp before-sub.bin withsub.bin || fail "chdman does not keep the subcode it was given"
echo "Subcode kept" > sub.new
"$disc" replace sub.chd /hello.txt sub.new 2> replace.log || fail "replace in the CHD with subcode: $(cat replace.log)"
chdman verify -i sub.chd > verify.log 2>&1 || fail "chdman verify of the edited CHD with subcode: $(tail -n 2 verify.log)"
chdman extractcd -i sub.chd -o after.toc -ob after-sub.bin -f > /dev/null 2>&1 || fail "chdman extractcd"
{ cmp -l before-sub.bin after-sub.bin || true; } > sub.diff
[ -s sub.diff ] || fail "the edit changed nothing"
awk '{ if (($1 - 1) % 2448 >= 2352) bad = 1 } END { exit bad }' sub.diff || fail "the edit changed subcode bytes"
cmp <("$disc" extract sub.chd /hello.txt) sub.new || fail "hello.txt reads otherwise after the edit"
echo "CHD with subcode: edited; chdman verifies it, every subcode byte kept"

# Data + audio, grown: the audio's bytes move with the data track's growth,
# and bchunk splits the rewritten sheet into the same audio track.
bchunk game.bin game.cue old > /dev/null || fail "bchunk of the old sheet"
cp game.cue game.cue.before
head -c 400000 /dev/urandom > data.bigger
"$disc" replace game.cue /data.bin data.bigger --move --map move.json 2> move.log || fail "replace --move: $(cat move.log)"
grep -q "track 2 moved" move.log || fail "replace --move says: $(cat move.log)"
[ ! -e game.cue.zudrel-journal ] || fail "the journal of the move is left"
[ ! -e game.cue.zudrel-sheet ] || fail "the sheet's new file is left"
cmp <(tail -c "$audio_bytes" game.bin) audio.cut || fail "the moved audio track changed"
cmp <("$disc" extract game.cue /data.bin) data.bigger || fail "data.bin reads otherwise after the move"
[ "$(diff game.cue.before game.cue | grep -c '^[<>]')" = 4 ] || fail "the sheet changed more than its INDEX lines: $(diff game.cue.before game.cue)"
bchunk game.bin game.cue new > /dev/null || fail "bchunk of the new sheet"
cmp old02.cdr new02.cdr || fail "bchunk splits another audio track from the new sheet"
grep -q '"bytes_moved": true' move.json || fail "the map: $(cat move.json)"
"$edc" check game.bin > check.log || fail "after --move, zudrel-edc finds bad sectors: $(tail -n 3 check.log)"
echo "data + audio: moved; the audio moved unchanged, bchunk splits the new sheet alike"

# A Video CD: the stream is Form 2; vcdxrip rips the new payloads.
ffmpeg -loglevel error -f lavfi -i testsrc=duration=2:size=352x240:rate=30000/1001 \
  -f lavfi -i sine=duration=2 -target ntsc-vcd movie.mpg
vcdimager -t vcd2 -c vcd.cue -b vcd.bin movie.mpg > /dev/null
! "$disc" extract vcd.cue /MPEGAV/AVSEQ01.DAT > /dev/null 2>&1 || fail "extract gave a Form 2 file unasked"
"$disc" extract vcd.cue /MPEGAV/AVSEQ01.DAT --form2=payload > stream.pay
# vcdxrip gives the sectors that carry the stream, without the empty
# sectors vcdimager puts before and after it.
(mkdir rip && cd rip && vcdxrip -q -c ../vcd.cue) || fail "vcdxrip"
size=$(stat -c %s rip/avseq01.mpg)
lead=$(for skip in $(seq 0 2324 $((2324 * 60))); do
         cmp -s <(tail -c +$((skip + 1)) stream.pay | head -c "$size") rip/avseq01.mpg && { echo "$skip"; break; }
       done)
[ -n "$lead" ] || fail "vcdxrip's stream is not the payloads of the file's sectors"
[ "$(head -c "$lead" stream.pay | tr -d '\0' | wc -c)" = 0 ] || fail "the sectors before the stream are not empty"
cmp -s rip/avseq01.mpg movie.mpg || fail "vcdxrip does not give back the MPEG"
# New payloads: the stream's bytes with a few of them changed.
cp stream.pay stream.new
printf 'EDITED' | dd of=stream.new bs=1 seek=$((lead + 5000)) conv=notrunc status=none
replace vcd.cue /MPEGAV/AVSEQ01.DAT stream.new vcd.bin --form2=payload
rm -rf rip && (mkdir rip && cd rip && vcdxrip -q -c ../vcd.cue) || fail "vcdxrip after the replace"
cmp -s rip/avseq01.mpg <(tail -c +$((lead + 1)) stream.new | head -c "$size") ||
  fail "vcdxrip rips another stream after the replace"
# A larger stream cannot move: players find it by its track.
cp vcd.bin vcd.before
head -c 4648 /dev/urandom | cat stream.new - > stream.big
! "$disc" replace vcd.cue /MPEGAV/AVSEQ01.DAT stream.big --form2=payload --move 2> move.log ||
  fail "a Video CD's stream was moved"
grep -q "AVSEQ01.DAT cannot move: it lies in track 2, which players find by the track" move.log ||
  fail "the refused move says: $(cat move.log)"
cmp -s vcd.bin vcd.before || fail "the refused move changed the Video CD"
echo "Video CD: the Form 2 stream replaced; vcdxrip rips the new one"

# Nero images as Nero writes them, from the format's description.  Track at
# once (ETNF): the Video CD's tracks alone, without the 150 sectors of gap
# before each later track, in 2336-byte sectors; disc at once (CUEX and
# DAOX): an audio disc whose first pregap (300 sectors in the file, from
# LBA -150) is longer than the lead-in's 150.  cd-info places their tracks
# where zudrel-disc does, the Video CD's files read as from its sheet, and
# convert keeps the disc's addresses (chdman reads the gaps of the sheet
# the Video CD becomes, which cd-info does not) and bytes.
python3 - vcd.bin vcd.nrg p1.nrg $("$disc" tracks vcd.cue | awk '{ print $3 "-" $3 + $4 }') <<'PY'
import sys
def be(value, size): return value.to_bytes(size, 'big', signed=value < 0)
raw = open(sys.argv[1], 'rb').read()
body, entries = b'', b''
for first, end in (tuple(map(int, span.split('-'))) for span in sys.argv[4:]):
    start = len(body)
    body += b''.join(raw[s * 2352 + 16:(s + 1) * 2352] for s in range(first, end))
    entries += be(start, 4) + be(len(body) - start, 4) + be(3, 4) + be(start // 2336, 4) + be(0, 4)
chunks = len(body)
body += b'ETNF' + be(len(entries), 4) + entries + b'SINF' + be(4, 4) + be(len(sys.argv) - 4, 4)
open(sys.argv[2], 'wb').write(body + b'END!' + be(0, 4) + b'NERO' + be(chunks, 4))
audio = bytes((i * 7) % 251 for i in range(452 * 2352))
cue = b''.join(bytes([1, track, index, 0]) + be(lba, 4) for track, index, lba in
               ((0, 0, -150), (1, 0, -150), (1, 1, 150), (2, 0, 300), (2, 1, 300), (0xAA, 1, 302)))
dao = b''.join(bytes(12) + be(2352, 2) + bytes([7, 0, 0, 0]) + be(index0 * 2352, 8) +
               be(index1 * 2352, 8) + be(end * 2352, 8) for index0, index1, end in ((0, 300, 450), (450, 450, 452)))
dao = be(22 + len(dao), 4) + bytes(16) + bytes([1, 2]) + dao
image = audio + b'CUEX' + be(len(cue), 4) + cue + b'DAOX' + be(len(dao), 4) + dao
open(sys.argv[3], 'wb').write(image + b'END!' + be(0, 4) + b'NER5' + be(len(audio), 8))
PY
# The first LBA of each track, as cd-info and as zudrel-disc see them.
info_lbas() { cd-info --no-device-info --no-cddb --no-analyze "$1" 2>/dev/null |
                awk '/Track List/ { on = 1; next } on && /^ *[0-9]+:/ && $1 != "170:" { print $3 + 0 }'; }
disc_lbas() { "$disc" tracks "$1" | awk '{ print $3 }'; }
for image in vcd.cue vcd.nrg p1.nrg; do
  [ -n "$(info_lbas "$image")" ] || fail "cd-info reads no track of $image"
  [ "$(info_lbas "$image")" = "$(disc_lbas "$image")" ] ||
    fail "$image: cd-info places the tracks at $(info_lbas "$image" | tr '\n' ' '), zudrel-disc at $(disc_lbas "$image" | tr '\n' ' ')"
done
[ "$(disc_lbas vcd.nrg)" = "$(disc_lbas vcd.cue)" ] || fail "the Nero Video CD's tracks are not the sheet's"
[ "$("$disc" ls vcd.nrg)" = "$("$disc" ls vcd.cue)" ] || fail "the Nero Video CD lists otherwise"
for file in /VCD/INFO.VCD /MPEGAV/AVSEQ01.DAT; do
  cmp <("$disc" extract vcd.nrg "$file" --form2=payload) <("$disc" extract vcd.cue "$file" --form2=payload) ||
    fail "$file reads otherwise from the Nero Video CD"
done
"$disc" convert vcd.nrg fromnero.cue 2> convert.log || fail "convert of the Nero Video CD: $(cat convert.log)"
timeout 60 chdman createcd -i fromnero.cue -o fromnero.chd -f > /dev/null 2>&1 || fail "chdman createcd of the converted Video CD"
[ "$(chdman info -v -i fromnero.chd | grep -o 'TRACK:[0-9]* .*PREGAP:[0-9]*' | sed 's/ TYPE.*PREGAP:/ /')" = \
  "$(printf 'TRACK:1 0\nTRACK:2 150')" ] || fail "chdman reads other gaps in the converted Video CD"
[ "$(disc_lbas fromnero.chd)" = "$(disc_lbas vcd.cue)" ] || fail "the converted Video CD's tracks moved"
"$disc" convert p1.nrg fromp1.cue 2> convert.log || fail "convert of the Nero audio disc: $(cat convert.log)"
cmp fromp1.bin <(tail -c +$((150 * 2352 + 1)) p1.nrg | head -c $((302 * 2352))) ||
  fail "the converted audio disc is not the Nero image's sectors from LBA 0"
[ "$(info_lbas fromp1.cue)" = "$(printf '150\n300')" ] || fail "cd-info places the converted audio disc's tracks at $(info_lbas fromp1.cue | tr '\n' ' ')"
echo "Nero images at once and track at once: cd-info places their tracks where zudrel-disc does"

# A Video CD with a Form 1 file of its own: grown, it goes after the stream
# (which cannot move: the file system points into it); vcdxrip still rips
# the stream, and the file reads back.
head -c 3000 /dev/urandom > note.txt && head -c 20000 /dev/urandom > note.big
vcdimager -t vcd2 -c note.cue -b note.bin --add-file=note.txt,EXT/NOTE.TXT movie.mpg > /dev/null
end=$(( $(stat -c %s note.bin) / 2352 ))
"$disc" replace note.cue /EXT/NOTE.TXT note.big --move 2> move.log || fail "replace --move on a Video CD: $(cat move.log)"
cmp <("$disc" extract note.cue /EXT/NOTE.TXT) note.big || fail "the grown NOTE.TXT reads otherwise"
"$edc" check note.bin > check.log || fail "after --move, zudrel-edc finds bad sectors: $(tail -n 3 check.log)"
rm -rf rip && (mkdir rip && cd rip && vcdxrip -q -c ../note.cue) || fail "vcdxrip after the move"
cmp -s rip/avseq01.mpg movie.mpg || fail "vcdxrip rips another stream after the move"
lba=$("$disc" ls note.cue | awk '$3 == "/EXT/NOTE.TXT" || $4 == "/EXT/NOTE.TXT" { print $1 }')
[ "$lba" = "$end" ] || fail "NOTE.TXT went to LBA $lba, not after the stream (LBA $end)"
cd-read -i note.cue -m m2f1 -s "$lba" -n 1 --no-hexdump -o sector.out >/dev/null 2>&1 || fail "cd-read of the moved NOTE.TXT"
cmp -n 2048 sector.out note.big || fail "cd-read reads another sector $lba"
echo "Video CD: a Form 1 file moved; vcdxrip and cd-read agree"
echo "zudrel-disc agrees with the third-party tools"
