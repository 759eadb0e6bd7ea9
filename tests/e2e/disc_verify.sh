#!/usr/bin/env bash
# zudrel-disc verify, convert --split --dat and --verify-dat against DATs
# written here from the track files third-party tools give (cut by Python at
# the sheet's INDEX 00, a WAVE file of sox's, chdman extractcd's GDI set, a
# DVD's ISO), summed by sha1sum, md5sum and Python's zlib, in a real DAT's
# shape: a header, several games, a .cue rom.  Then a wrong byte in one track,
# and DATs that are hostile.  Arguments: the zudrel-disc executable and the
# fixtures' folder.
set -euo pipefail
disc=$1 fixtures=$2
. "$(dirname "$0")/common.sh"
need_tools chdman python3 sha1sum md5sum sox
enter_scratch
cp "$fixtures"/chd/game.bin "$fixtures"/chd/game.cue "$fixtures"/chd/game.chd \
  "$fixtures"/chd/gd.chd "$fixtures"/chd/dvd.chd "$fixtures"/chd/dvd.iso .

# rom FILE NAME: the <rom> line of FILE's sums, named NAME.
rom() {
  local crc
  crc=$(python3 -c 'import sys, zlib; print("%08X" % zlib.crc32(open(sys.argv[1], "rb").read()))' "$1")
  echo "    <rom name=\"$2\" size=\"$(stat -c %s "$1")\" crc=\"$crc\" md5=\"$(md5sum < "$1" | cut -c1-32)\" sha1=\"$(sha1sum < "$1" | cut -c1-40)\"/>"
}

# The BIN cut at track 2's INDEX 00 (frame 180), as a dump's track files
# hold it; a sheet of those two files, as a preservation set writes it.
python3 - <<'PY'
data = open("game.bin", "rb").read()
open("Game (Track 1).bin", "wb").write(data[:180 * 2352])
open("Game (Track 2).bin", "wb").write(data[180 * 2352:])
open("Game.cue", "w", newline="").write(
    'FILE "Game (Track 1).bin" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n'
    'FILE "Game (Track 2).bin" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n'
    '    INDEX 01 00:00:02\r\n')
PY
chdman extractcd -i gd.chd -o set.gdi > /dev/null 2>&1 || fail "chdman extractcd of the GD-ROM"
{
  echo '<?xml version="1.0"?>'
  echo '<!DOCTYPE datafile PUBLIC "-//Logiqx//DTD ROM Management Datafile//EN" "http://www.logiqx.com/Dats/datafile.dtd">'
  echo '<datafile>'
  echo '  <header><name>Test - Discs</name><description>Test &amp; Discs (1)</description></header>'
  echo '  <game name="Decoy (Japan)"><category>Games</category>'
  echo '    <rom name="Decoy (Japan) (Track 1).bin" size="423360" crc="DF22390A" md5="00000000000000000000000000000000" sha1="0000000000000000000000000000000000000000"/>'
  echo '  </game>'
  echo '  <game name="Game (Europe)"><category>Games</category><description>Game (Europe)</description>'
  rom Game.cue "Game (Europe).cue"
  rom "Game (Track 1).bin" "Game (Europe) (Track 1).bin"
  rom "Game (Track 2).bin" "Game (Europe) (Track 2).bin"
  echo '  </game>'
  echo '  <game name="GD Game (USA)">'
  n=0
  while read -r number _ _ _ file _; do
    n=$((n + 1))
    rom "$file" "GD Game (USA) (Track $number).bin"
  done < <(tail -n +2 set.gdi | tr -d '\r')
  echo '  </game>'
  echo '  <game name="DVD Game (World)">'
  rom dvd.iso "DVD Game (World).iso"
  echo '  </game>'
  echo '</datafile>'
} > discs.dat
[ "$(grep -c '<rom ' discs.dat)" -ge 8 ] || fail "the DAT is short: $(cat discs.dat)"

# The images: BIN/CUE, its CHD and ECM, the sheet of track files (BINARY,
# then with track 2 as sox's WAVE file of its samples), a CloneCD image of
# the BIN, the GD-ROM's CHD and chdman's GDI set, the DVD's CHD.
"$disc" convert game.cue ecm.ecm --quiet 2> convert.log || fail "convert to ECM: $(cat convert.log)"
sox -t raw -r 44100 -e signed -b 16 -c 2 -L "Game (Track 2).bin" track2.wav
sed -e 's/"Game (Track 2).bin" BINARY/"track2.wav" WAVE/' Game.cue > wave.cue
cp game.bin clone.img
printf '[CloneCD]\r\nVersion=3\r\n[Disc]\r\nTocEntries=5\r\n[Entry 0]\r\nPoint=0xa0\r\nPLBA=4350\r\n[TRACK 1]\r\nMODE=2\r\nINDEX 1=0\r\n[TRACK 2]\r\nMODE=0\r\nINDEX 0=180\r\nINDEX 1=182\r\n' > clone.ccd
while read -r image game; do
  "$disc" verify "$image" --dat discs.dat > out.txt 2> err.txt ||
    fail "verify $image: $(cat out.txt err.txt)"
  grep -qxF "$image: $game (discs.dat): it is the disc" out.txt || fail "verify $image: $(cat out.txt)"
  grep -v '^  sheet: ' out.txt | grep -q "differs\|missing\|the game has no" &&
    fail "verify $image: $(cat out.txt)"
  [ ! -s err.txt ] || fail "verify $image said: $(cat err.txt)"
done <<'EOF'
game.cue Game (Europe)
game.chd Game (Europe)
ecm.cue Game (Europe)
Game.cue Game (Europe)
wave.cue Game (Europe)
clone.ccd Game (Europe)
gd.chd GD Game (USA)
set.gdi GD Game (USA)
dvd.chd DVD Game (World)
EOF
grep -qxF "  sheet: matches Game (Europe).cue" < <("$disc" verify Game.cue --dat discs.dat) ||
  fail "the sheet of the track files is not the DAT's"
grep -qxF "  sheet: Game (Europe).cue not compared: the image is no .cue sheet" \
  < <("$disc" verify game.chd --dat discs.dat) || fail "a CHD's sheet compared"
# A WAVE file's samples before its track's INDEX 01 are the track's pregap.
"$disc" convert wave.cue merged.cue --quiet 2> err.txt || fail "convert wave.cue: $(cat err.txt)"
cmp merged.bin game.bin || fail "convert of wave.cue lost the pregap its WAVE file holds"
echo "verify: every container is its game of the DAT"

# Many images in one run, each a JSON document: a folder of images (its ECM
# file the BIN of its sheet, not an image of its own) and a folder of DATs.
mkdir dats images
cp discs.dat dats/discs.dat
echo '<datafile><game name="Other"><rom name="o.bin" size="1" crc="00000000"/></game></datafile>' > dats/other.xml
cp ecm.cue ecm.ecm gd.chd images/
"$disc" verify game.chd images dvd.chd --dat dats --json > many.json || fail "verify of four"
python3 - <<'PY' || fail "verify --json: $(cat many.json)"
import json
docs = [json.loads(line) for line in open("many.json")]
assert [d["image"] for d in docs] == ["game.chd", "images/ecm.cue", "images/gd.chd", "dvd.chd"], docs
assert [d["game"] for d in docs] == ["Game (Europe)", "Game (Europe)", "GD Game (USA)", "DVD Game (World)"], docs
assert all(d["disc"] and d["dat"] == "dats/discs.dat" for d in docs), docs
assert [c["status"] for c in docs[0]["checks"]] == ["matched", "matched", "not compared"], docs[0]
PY
echo "verify: a folder of images, a folder of DATs, a JSON document each"

# A wrong byte in track 2: no game matches; the nearest is named with what
# differs; an edit with --verify-dat is refused and changes nothing.
python3 - <<'PY'
data = bytearray(open("game.bin", "rb").read())
data[181 * 2352 + 7] ^= 1
open("bad.bin", "wb").write(data)
PY
sed 's/game.bin/bad.bin/' game.cue > bad.cue
status=0
"$disc" verify bad.cue --dat discs.dat > out.txt 2> err.txt || status=$?
[ $status = 1 ] || fail "verify of a wrong byte: status $status: $(cat out.txt err.txt)"
grep -qxF "bad.cue: no game of the DATs is the disc; the nearest is Game (Europe) (discs.dat): track 2's SHA-1 differs" out.txt ||
  fail "verify of a wrong byte: $(cat out.txt)"
grep -qxF "  track 2: differs from Game (Europe) (Track 2).bin: its SHA-1, MD5 and CRC-32 differ" out.txt ||
  fail "verify of a wrong byte: $(cat out.txt)"
sha1sum bad.bin bad.cue > before.txt
status=0
"$disc" rm bad.cue /HELLO.TXT --verify-dat discs.dat 2> err.txt || status=$?
[ $status = 2 ] || fail "rm --verify-dat of a wrong image: status $status"
grep -qxF "zudrel-disc: not the disc discs.dat names: track 2's SHA-1 differs" err.txt ||
  fail "rm --verify-dat: $(cat err.txt)"
sha1sum -c --quiet before.txt || fail "rm --verify-dat changed the image"
ls | grep -q zudrel && fail "rm --verify-dat left: $(ls | grep zudrel)"
cp game.bin good.bin
sed 's/game.bin/good.bin/' game.cue > good.cue
"$disc" rm good.cue /HELLO.TXT --verify-dat discs.dat 2> err.txt || fail "rm --verify-dat: $(cat err.txt)"
"$disc" ls good.cue | grep -q HELLO && fail "rm --verify-dat left the file"
echo "a wrong byte in track 2 is named; an edit of that image is refused"

# convert --split --dat: the track files as the game's roms name them, each
# the bytes the DAT's sums are of.
mkdir split
"$disc" convert game.chd split/out.cue --split --dat discs.dat 2> err.txt ||
  fail "convert --split --dat: $(cat err.txt)"
(cd split && ls) > names.txt
printf '%s\n' "Game (Europe) (Track 1).bin" "Game (Europe) (Track 2).bin" out.cue | diff -u - names.txt ||
  fail "convert --split --dat named the files otherwise"
cmp "split/Game (Europe) (Track 1).bin" "Game (Track 1).bin" || fail "track 1 as written"
cmp "split/Game (Europe) (Track 2).bin" "Game (Track 2).bin" || fail "track 2 as written"
status=0
"$disc" convert bad.cue split2/out.cue --split --dat discs.dat 2> err.txt || status=$?
[ $status = 2 ] && [ ! -e split2 ] || fail "convert --split --dat of a wrong image: $status $(cat err.txt)"
echo "convert --split --dat: the track files named and checked as the DAT lists them"

# Hostile DATs: one line naming the place, status 2, nothing written.
printf 'not a DAT at all\n' > not-xml.dat
cat > laughs.dat <<'EOF'
<?xml version="1.0"?>
<!DOCTYPE datafile [
 <!ENTITY lol "lol">
 <!ENTITY lol1 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">
 <!ENTITY lol2 "&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;">
]>
<datafile><game name="&lol2;"><rom name="a.bin" size="1" crc="00000000"/></game></datafile>
EOF
python3 -c '
import sys
with open("attributes.dat", "w") as out:
    out.write("<datafile>\n<game name=\"a\"><rom name=\"a.bin\"")
    for i in range(100 * 1024):
        out.write(" a%d=\"%s\"" % (i, "x" * 1000))
    out.write("/></game></datafile>\n")'
sed 's/sha1="\([0-9a-f]*\)[0-9a-f]"/sha1="\1"/' discs.dat > short.dat
sed 's/<game name="GD Game (USA)">/<game name="Game (Europe)">/' discs.dat > twice.dat
while read -r dat line; do
  for run in "verify game.cue --dat $dat" "convert game.cue split3/x.cue --split --dat $dat" \
    "rm good.cue /BIG.DAT --verify-dat $dat"; do
    sha1sum good.bin > before.txt
    status=0
    # shellcheck disable=SC2086
    "$disc" $run > out.txt 2> err.txt || status=$?
    [ $status = 2 ] || fail "$run: status $status: $(cat err.txt)"
    [ "$(wc -l < err.txt)" = 1 ] && grep -qF "zudrel-disc: $dat: $line" err.txt ||
      fail "$run: $(head -c 300 err.txt)"
    [ ! -s out.txt ] && [ ! -e split3 ] || fail "$run wrote something"
    sha1sum -c --quiet before.txt || fail "$run changed the image"
  done
done <<'EOF'
not-xml.dat line 1: not XML: syntax error
laughs.dat line 3: it declares the entity lol: a DAT is read without entities
attributes.dat line 2: a tag or a text of more than 1048576 bytes
short.dat line 6: rom Decoy (Japan) (Track 1).bin: its sha1 is not 40 hex digits
twice.dat line 13: a second game named "Game (Europe)"
EOF
echo "hostile DATs: one line each, nothing written"
