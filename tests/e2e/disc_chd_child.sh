#!/usr/bin/env bash
# Child CHDs against chdman: zudrel-disc reads the children chdman createcd
# -op makes (found beside them, or by --parent), and writes children that
# chdman verify -ip accepts and chdman extractcd -ip gives back as the
# edited disc, byte for byte: convert --parent, an edit and a patch with
# --child, an edit of a child in place, a DVD's.  Then a wrong parent, a
# loop of parents and a map past its parent: one line, status 2.
# Arguments: the zudrel-disc executable and the fixtures' folder.
set -euo pipefail
disc=$1 fixtures=$2
. "$(dirname "$0")/common.sh"
need_tools chdman python3 cmp xdelta3
enter_scratch
cp "$fixtures"/chd/game.bin "$fixtures"/chd/game.cue "$fixtures"/chd/game.chd \
  "$fixtures"/chd/dvd.iso "$fixtures"/chd/dvd.chd .

# The edited disc: HELLO.TXT replaced in a copy of the BIN.
cp game.bin ed.bin
sed 's/game.bin/ed.bin/' game.cue > ed.cue
printf 'Hallo, disc!\n' > hello.txt
"$disc" replace ed.cue /HELLO.TXT hello.txt 2> log.txt || fail "replace: $(cat log.txt)"
parent_sha1=$(chdman info -i game.chd | sed -n 's/^SHA1: *//p')
[ ${#parent_sha1} = 40 ] || fail "chdman info gives no SHA-1 of the parent"

# extracted CHILD PARENT: chdman's BIN of CHILD is the edited disc's.
extracted() {
  rm -f x.cue x.bin
  chdman verify -i "$1" -ip "$2" > verify.txt 2>&1 || fail "chdman verify of $1: $(cat verify.txt)"
  chdman extractcd -i "$1" -ip "$2" -o x.cue -ob x.bin > /dev/null 2>&1 || fail "chdman extractcd of $1"
  cmp x.bin ed.bin || fail "$1 is not the edited disc"
  [ "$(chdman info -i "$1" | sed -n 's/^Parent SHA1: *//p')" = "$parent_sha1" ] ||
    fail "$1 does not name its parent"
}

# chdman's child, read beside its parent, and from another folder by --parent.
chdman createcd -i ed.cue -o theirs.chd -op game.chd > /dev/null 2>&1 || fail "chdman createcd -op"
[ "$("$disc" extract theirs.chd /HELLO.TXT)" = "Hallo, disc!" ] || fail "extract of chdman's child"
"$disc" hash theirs.chd | head -n 2 | cut -d' ' -f1-4 > got.txt
"$disc" hash ed.cue | head -n 2 | cut -d' ' -f1-4 | diff -u - got.txt || fail "hash of chdman's child"
"$disc" convert theirs.chd back.cue --quiet 2> log.txt || fail "convert of chdman's child: $(cat log.txt)"
cmp back.bin ed.bin || fail "chdman's child converted is not the edited disc"
# diff reads a child as the BIN it holds: xdelta3 makes the edited BIN of
# the parent's with the patch.
"$disc" diff game.chd theirs.chd child.xdelta --quiet > /dev/null 2> log.txt ||
  fail "diff of a parent and its child: $(cat log.txt)"
xdelta3 -d -f -s game.bin child.xdelta diffed.bin || fail "xdelta3 -d of the child's patch"
cmp diffed.bin ed.bin || fail "the patch diff made of a child is not the edit"
mkdir away
cp theirs.chd away/
status=0
"$disc" ls away/theirs.chd > /dev/null 2> log.txt || status=$?
[ $status = 2 ] && grep -qxF "zudrel-disc: away/theirs.chd: it is a child of a parent CHD of SHA-1 $parent_sha1, which is not beside it: give it with --parent FILE" log.txt ||
  fail "a child without its parent: $status $(cat log.txt)"
"$disc" ls away/theirs.chd --parent game.chd | grep -q HELLO.TXT || fail "ls with --parent"
echo "chdman's children are read, beside their parent or by --parent"

# Ours: convert --parent, an edit and a patch with --child, an edit of a
# child in place; the parent never changes.
sha1sum game.chd > parent.sum
"$disc" convert ed.cue ours.chd --parent game.chd 2> log.txt || fail "convert --parent: $(cat log.txt)"
extracted ours.chd game.chd
[ "$(stat -c %s ours.chd)" -le "$(stat -c %s theirs.chd)" ] ||
  fail "our child ($(stat -c %s ours.chd) bytes) is larger than chdman's ($(stat -c %s theirs.chd))"
"$disc" replace game.chd /HELLO.TXT hello.txt --child edit.chd 2> log.txt ||
  fail "replace --child: $(cat log.txt)"
grep -qxF "zudrel-disc: edit.chd: the edit, a child of game.chd (unchanged)" log.txt ||
  fail "replace --child: $(cat log.txt)"
extracted edit.chd game.chd
"$disc" diff game.cue ed.cue edit.xdelta --quiet > /dev/null 2> log.txt || fail "diff: $(cat log.txt)"
"$disc" patch game.chd edit.xdelta --child patched.chd 2> log.txt || fail "patch --child: $(cat log.txt)"
extracted patched.chd game.chd
cp game.chd work.chd
"$disc" convert game.cue child.chd --parent work.chd --quiet 2> log.txt ||
  fail "convert --parent: $(cat log.txt)"
"$disc" replace child.chd /HELLO.TXT hello.txt 2> log.txt || fail "replace in a child: $(cat log.txt)"
extracted child.chd work.chd
sha1sum -c --quiet parent.sum || fail "the parent changed"
cmp game.chd work.chd || fail "the parent of the child edited changed"
# A child of a CHD whose frames hold subcode keeps it: chdman extractraw's
# frames of the child and the parent differ in the sectors edited alone.
cp "$fixtures"/chd/sub.chd .
"$disc" replace sub.chd /HELLO.TXT hello.txt --child sub-child.chd 2> log.txt ||
  fail "replace --child of sub.chd: $(cat log.txt)"
chdman verify -i sub-child.chd -ip sub.chd > verify.txt 2>&1 || fail "chdman verify: $(cat verify.txt)"
chdman extractraw -i sub.chd -o parent.raw > /dev/null 2>&1 || fail "chdman extractraw of sub.chd"
chdman extractraw -i sub-child.chd -ip sub.chd -o child.raw > /dev/null 2>&1 ||
  fail "chdman extractraw of the child"
python3 - <<'PY' || fail "the child of sub.chd lost its subcode"
a, b = open("parent.raw", "rb").read(), open("child.raw", "rb").read()
frames = len(a) // 2448
assert len(a) == len(b) and frames > 0
assert all(a[f * 2448 + 2352:(f + 1) * 2448] == b[f * 2448 + 2352:(f + 1) * 2448] for f in range(frames))
changed = sum(a[f * 2448:f * 2448 + 2352] != b[f * 2448:f * 2448 + 2352] for f in range(frames))
assert 1 <= changed <= 4, changed
PY
# The same edit as a patch, written to a child straight from sub.chd.
"$disc" convert sub.chd sub1.cue --quiet 2> log.txt || fail "convert of sub.chd: $(cat log.txt)"
cp sub1.bin sub2.bin
sed 's/sub1.bin/sub2.bin/' sub1.cue > sub2.cue
"$disc" replace sub2.cue /HELLO.TXT hello.txt 2> log.txt || fail "replace: $(cat log.txt)"
"$disc" diff sub1.cue sub2.cue sub.xdelta --quiet > /dev/null 2> log.txt || fail "diff: $(cat log.txt)"
"$disc" patch sub.chd sub.xdelta --child sub-patched.chd 2> log.txt || fail "patch --child: $(cat log.txt)"
chdman extractraw -i sub-patched.chd -ip sub.chd -o patched.raw > /dev/null 2>&1 ||
  fail "chdman extractraw of the patched child"
cmp patched.raw child.raw || fail "patch --child of sub.chd is not replace --child's"
# A GD-ROM's patch is of a track file of its GDI set: patch --child finds
# the track it fits and writes the child straight from the CHD.
cp "$fixtures"/chd/gd.chd .
mkdir gdset
"$disc" convert gd.chd gdset/gd.gdi > /dev/null 2>&1 || fail "convert of gd.chd"
"$disc" replace gdset/gd.gdi /HELLO.TXT hello.txt 2> log.txt || fail "replace in the GDI: $(cat log.txt)"
"$disc" convert gd.chd gd.gdi > /dev/null 2>&1 || fail "convert of gd.chd"
xdelta3 -e -f -s "gd (Track 3).bin" "gdset/gd (Track 3).bin" gd.xdelta || fail "xdelta3 -e"
"$disc" patch gd.chd gd.xdelta --child gd-child.chd 2> log.txt || fail "patch --child of gd.chd: $(cat log.txt)"
grep -qF "gd.xdelta applied to track 3 of gd.chd (unchanged), as a child of gd.chd" log.txt ||
  fail "patch --child of gd.chd: $(cat log.txt)"
chdman verify -i gd-child.chd -ip gd.chd > verify.txt 2>&1 || fail "chdman verify: $(cat verify.txt)"
"$disc" convert gd-child.chd back.gdi > /dev/null 2>&1 || fail "convert of the GD-ROM's child"
cmp "back (Track 3).bin" "gdset/gd (Track 3).bin" || fail "the GD-ROM's child is not the edit"
echo "convert --parent, replace and patch --child, an edit of a child: chdman takes them"

# A DVD's child.
cp dvd.iso ed.iso
printf 'A DVD edited, now.\n' > dvd.txt
"$disc" replace ed.iso /HELLO.TXT dvd.txt 2> log.txt || fail "replace in the ISO: $(cat log.txt)"
"$disc" convert ed.iso dvd-child.chd --dvd --parent dvd.chd 2> log.txt ||
  fail "convert --dvd --parent: $(cat log.txt)"
chdman verify -i dvd-child.chd -ip dvd.chd > verify.txt 2>&1 || fail "chdman verify of the DVD's child: $(cat verify.txt)"
"$disc" convert dvd-child.chd back.iso --quiet 2> log.txt || fail "convert of the DVD's child: $(cat log.txt)"
cmp back.iso ed.iso || fail "the DVD's child is not the edited ISO"
echo "a DVD's child: chdman takes it, and it reads back as the edited ISO"

# Bad parents: another disc's CHD of the same size; a loop of parents; a
# map past its parent's end.  One line, status 2.
"$disc" convert ed.cue other.chd --quiet 2> log.txt || fail "convert: $(cat log.txt)"
mkdir lone loop tiny
cp theirs.chd lone/
head -c $((20 * 2352)) game.bin > tiny/tiny.bin
printf 'FILE "tiny.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n' > tiny/tiny.cue
"$disc" convert tiny/tiny.cue tiny/tiny.chd --quiet 2> log.txt || fail "convert of the tiny disc: $(cat log.txt)"
python3 - <<'PY'
import hashlib
def header(path):
    return bytearray(open(path, "rb").read())
def put(path, data):
    open(path, "wb").write(data)
# A loop: two CHDs, each naming the other as its parent.
a, b = header("game.chd"), header("other.chd")
a[104:124], b[104:124] = b[84:104], a[84:104]
put("loop/a.chd", a)
put("loop/b.chd", b)
# Children whose parent (by SHA-1) is a CHD of fewer hunks than their map
# points into, and one of other units.
child = header("theirs.chd")
child[104:124] = header("tiny/tiny.chd")[84:104]
put("tiny/short.chd", child)
child[104:124] = header("dvd.chd")[84:104]
put("units.chd", child)
PY
while read -r image extra want; do
  status=0
  args=()
  [ "$extra" = - ] || args=(--parent "${extra#--parent=}")
  "$disc" tracks "$image" "${args[@]}" > out.txt 2> log.txt || status=$?
  [ $status = 2 ] && [ "$(wc -l < log.txt)" = 1 ] && grep -qF "$want" log.txt ||
    fail "$image $extra: status $status: $(cat log.txt)"
done <<'EOF'
lone/theirs.chd --parent=other.chd which none of the --parent files is, nor one beside it
loop/a.chd - its parents make a loop
tiny/short.chd - of the map is unit
units.chd --parent=dvd.chd its parent dvd.chd is of units of 2048 bytes, it of 2448
EOF
echo "a wrong parent, a loop, a map past its parent, a parent of other units: one line each"

# --codecs and --hunk-size: zstd hunks (cdzs, zstd), which Debian's chdman
# 0.251 cannot decode, are read back here: the CHD written again from them
# with chdman's codecs has the raw SHA-1 the zstd one was written with, and
# chdman verify checks that one; a DVD of 2048-byte hunks, verified by chdman.
raw_sha1() { python3 -c 'import sys; print(open(sys.argv[1], "rb").read()[64:84].hex())' "$1"; }
"$disc" convert game.cue zs.chd --codecs cdzs,cdzl --quiet 2> log.txt || fail "--codecs cdzs: $(cat log.txt)"
"$disc" convert zs.chd again.chd --codecs cdlz,cdzl,cdfl --quiet 2> log.txt || fail "zstd to cdlz: $(cat log.txt)"
chdman verify -i again.chd > verify.txt 2>&1 || fail "chdman verify: $(cat verify.txt)"
[ "$(raw_sha1 zs.chd)" = "$(raw_sha1 again.chd)" ] || fail "the cdzs CHD does not decode to its raw SHA-1"
{ chdman info -i zs.chd 2>&1 || true; } | grep -q "Unknown compression type" ||
  fail "chdman 0.251 read a zstd CHD: the test should then check it with chdman"
"$disc" convert zs.chd zs.cue --quiet 2> log.txt && cmp zs.bin game.bin || fail "cdzs back to the BIN"
"$disc" convert dvd.iso zd.chd --dvd --codecs zstd --hunk-size 2048 --quiet 2> log.txt ||
  fail "--codecs zstd: $(cat log.txt)"
"$disc" convert zd.chd zd.iso --quiet 2> log.txt && cmp zd.iso dvd.iso || fail "zstd back to the ISO"
"$disc" convert dvd.iso h2.chd --dvd --codecs lzma,zlib,flac --hunk-size 2048 --quiet 2> log.txt ||
  fail "--hunk-size 2048: $(cat log.txt)"
chdman info -i h2.chd | grep -q "Hunk Size: *2,048 bytes" || fail "the DVD's hunks are not 2048 bytes"
chdman verify -i h2.chd > verify.txt 2>&1 || fail "chdman verify of 2048-byte hunks: $(cat verify.txt)"
for bad in "--codecs lzma" "--codecs cdlz,cdlz" "--hunk-size 1000" "--codecs cdlz,cdzl,cdzs,cdfl,cdlz"; do
  status=0
  # shellcheck disable=SC2086
  "$disc" convert game.cue bad.chd $bad 2> log.txt || status=$?
  [ $status = 2 ] && [ ! -e bad.chd ] && [ "$(wc -l < log.txt)" = 1 ] || fail "$bad: $status $(cat log.txt)"
done
echo "--codecs (zstd too) and --hunk-size: read back, chdman verify where it can"
