#!/usr/bin/env bash
# zudrel-disc hash against the track files third-party tools write: each
# track's size, CRC-32 (Python's zlib), MD5 (md5sum) and SHA-1 (sha1sum) as
# the track file of a dump holds it, from a BIN/CUE of data and audio (its
# tracks cut from the BIN at the sheet's INDEX 00 by Python), its CHD and
# ECM, a GD-ROM's CHD (chdman extractcd's GDI set) and a DVD's CHD (its
# ISO).  Arguments: the zudrel-disc executable and the fixtures' folder.
set -euo pipefail
disc=$1 fixtures=$2
. "$(dirname "$0")/common.sh"
need_tools chdman python3 sha1sum md5sum
enter_scratch
cp "$fixtures"/chd/game.bin "$fixtures"/chd/game.cue "$fixtures"/chd/game.chd \
  "$fixtures"/chd/gd.chd "$fixtures"/chd/dvd.chd "$fixtures"/chd/dvd.iso .

# One line of hash's for FILE, by the oracles, named NAME.
sums_line() {
  local crc
  crc=$(python3 -c 'import sys, zlib; print("%08x" % zlib.crc32(open(sys.argv[1], "rb").read()))' "$1")
  echo "$(stat -c %s "$1") $crc $(md5sum < "$1" | cut -c1-32) $(sha1sum < "$1" | cut -c1-40) $2"
}
expect_hash() {  # expect_hash IMAGE EXPECTED-FILE
  "$disc" hash "$1" > got.txt 2> hash.log || fail "hash $1: $(cat hash.log)"
  diff -u "$2" got.txt > diff.txt || fail "hash $1 differs from the oracles: $(cat diff.txt)"
}

# The BIN cut at track 2's INDEX 00 (00:02:30, frame 180): the pregap goes
# with the track it precedes, as a dump's track files hold it.
python3 - <<'PY'
data = open("game.bin", "rb").read()
open("t1.bin", "wb").write(data[:180 * 2352])
open("t2.bin", "wb").write(data[180 * 2352:])
PY
# An image of one file has its tracks as one BIN too, and a sheet its own
# bytes.
{ sums_line t1.bin "game (Track 1).bin"; sums_line t2.bin "game (Track 2).bin"; } > game.txt
sums_line game.bin "game.bin (the tracks as one file)" >> game.txt
{ cat game.txt; sums_line game.cue "game.cue (the sheet)"; } > game-cue.txt
expect_hash game.cue game-cue.txt
expect_hash game.chd game.txt
"$disc" convert game.cue ecm.ecm --quiet 2> convert.log || fail "convert to ECM: $(cat convert.log)"
{ sed 's/^\([^ ]* [^ ]* [^ ]* [^ ]*\) game/\1 ecm/' game.txt; sums_line ecm.cue "ecm.cue (the sheet)"; } > ecm.txt
expect_hash ecm.cue ecm.txt
echo "BIN/CUE, its CHD and its ECM: each track's sums, and the whole BIN's, as the oracles give them"

chdman extractcd -i gd.chd -o set.gdi > /dev/null 2>&1 || fail "chdman extractcd of the GD-ROM"
n=0
: > gd.txt
while read -r number _ _ _ file _; do
  n=$((n + 1))
  sums_line "$file" "gd (Track $number).bin" >> gd.txt
done < <(tail -n +2 set.gdi | tr -d '\r')
[ "$n" -ge 3 ] || fail "chdman's GDI set has $n tracks"
expect_hash gd.chd gd.txt
echo "a GD-ROM's CHD: each track's sums as chdman's GDI set gives them"

sums_line dvd.iso "dvd.iso" > dvd.txt
expect_hash dvd.chd dvd.txt
echo "a DVD's CHD: the sums of its ISO"

# JSON: the same sums, one document.
"$disc" hash game.chd --json > got.json
python3 - <<'PY' || fail "hash --json does not give the text's sums"
import json
doc = json.load(open("got.json"))
lines = [l.split(" ", 4) for l in open("game.txt").read().splitlines()]
row = lambda t: [str(t["size"]), t["crc"], t["md5"], t["sha1"], t["name"]]
tracks = [row(t) for t in doc["tracks"]] + [row(doc["whole"])]
lines[-1][4] = "game.bin"
assert doc["image"] == "game.chd" and tracks == lines and "sheet" not in doc, (tracks, lines)
PY
echo "zudrel-disc hash agrees with the oracles"
