#!/usr/bin/env bash
# zudrel-disc diff and patch against xdelta3: xdelta3 applies every xdelta
# patch zudrel-disc makes (and refuses it on a wrong source), zudrel-disc
# applies xdelta3's (its secondary coders too), and zudrel-disc's patch is
# at most 1.05 times the size of xdelta3 -e -9's (with -S none, as ours is
# by default), on edited images, repeated text and reordered blocks, its
# BPS at most 1.1 times its xdelta; then a grown image, and images of 5 GB
# (sparse).
set -euo pipefail
disc=$1 make_raw=$2
source "$(dirname "$0")/common.sh"
need_tools xorriso xdelta3
enter_scratch

mkdir tree
for i in $(seq 1 4000); do echo "line $i: the hero says hello to the world, number $i"; done \
  >tree/script.txt
head -c 12000000 /dev/urandom >tree/movie.bin
xorriso -as mkisofs -quiet -o disc.iso tree 2>/dev/null
"$make_raw" --mode1 disc.iso orig.bin

# Edits: a translation in the same sectors, and a longer one moved after the volume.
sed 's/says hello/dit salut!/' tree/script.txt >same.txt
(sed 's/says hello/dit bonjour/' tree/script.txt; head -c 20000 tree/script.txt) >longer.txt
cp orig.bin same.bin
"$disc" replace same.bin /script.txt same.txt 2>/dev/null
cp orig.bin grown.bin
"$disc" replace grown.bin /script.txt longer.txt --move 2>/dev/null
[ "$(stat -c %s grown.bin)" -gt "$(stat -c %s orig.bin)" ] || fail "the image did not grow"
# A large file grown a little and moved whole: its sectors differ from their
# old selves only in their headers and parts of their EDC/ECC.
(cat tree/movie.bin; head -c 5000 /dev/urandom) >movie.new
cp orig.bin moved.bin
"$disc" replace moved.bin /movie.bin movie.new --move 2>/dev/null

for edited in same.bin grown.bin moved.bin; do
  # By default the sections as they are (what patchers without LZMA read),
  # with --secondary lzma in LZMA; with --plain no checksums either.
  # xdelta3 applies each; the default is at most 1.05 times the size of
  # xdelta3 -e -9 -S none's, --secondary lzma of xdelta3 -e -9's.
  for form in "" "--secondary lzma" "--plain"; do
    "$disc" diff orig.bin "$edited" ours.xdelta $form >/dev/null
    xdelta3 -d -f -s orig.bin ours.xdelta out.bin || fail "xdelta3 cannot apply our patch $form of $edited"
    cmp -s out.bin "$edited" || fail "xdelta3 makes another file of our patch $form of $edited"
    secondary=$(xdelta3 printhdr ours.xdelta 2>/dev/null | grep -c VCD_SECONDARY || true)
    [ "$secondary" = "$([ "$form" = "--secondary lzma" ] && echo 1 || echo 0)" ] ||
      fail "our patch $form of $edited: secondary compression $secondary"
    [ "$form" = "--plain" ] && continue
    xdelta3 -e -9 $([ -z "$form" ] && echo -S none) -f -s orig.bin "$edited" theirs.xdelta
    ours=$(stat -c %s ours.xdelta) theirs=$(stat -c %s theirs.xdelta)
    [ $((ours * 100)) -le $((theirs * 105)) ] ||
      fail "our patch $form of $edited is $ours bytes, xdelta3's $theirs"
  done
  "$disc" diff orig.bin "$edited" ours.xdelta >/dev/null
  xdelta3 -e -9 -f -s orig.bin "$edited" theirs.xdelta
  cp orig.bin copy.bin
  "$disc" patch copy.bin theirs.xdelta 2>/dev/null || fail "xdelta3's patch of $edited refused"
  cmp -s copy.bin "$edited" || fail "xdelta3's patch of $edited applied wrongly"
  # A wrong source: xdelta3 notices it through the windows' Adler-32.
  cp "$edited" wrong.bin
  printf 'X' | dd of=wrong.bin bs=1 seek=40000 conv=notrunc 2>/dev/null
  if xdelta3 -d -f -s wrong.bin ours.xdelta out.bin 2>/dev/null; then
    fail "xdelta3 applied our patch to the wrong source"
  fi
  for format in bps ppf; do
    "$disc" diff orig.bin "$edited" "ours.$format" >/dev/null
    cp orig.bin copy.bin
    "$disc" patch copy.bin "ours.$format" 2>/dev/null
    cmp -s copy.bin "$edited" || fail "our $format patch of $edited applied wrongly"
  done
done

# --patch: the edit written as a patch as it runs (windows the edit leaves
# alone carry no Adler-32); xdelta3 applies it.
cp orig.bin during.bin
"$disc" replace during.bin /script.txt same.txt --patch during.xdelta 2>/dev/null
xdelta3 -d -f -s orig.bin during.xdelta out.bin || fail "xdelta3 cannot apply replace's --patch"
cmp -s out.bin during.bin || fail "replace's --patch makes another file"

# Repeated new text (a phrase said again 2000 times) and 4 KiB blocks
# reordered: copies of the target's own bytes and of the source from
# anywhere in it.
python3 - <<'PY'
import random
random.seed(4)
words = [b"the", b"hero", b"says", b"hello", b"world", b"sword", b"castle", b"and", b"of"]
text = b" ".join(random.choice(words) for _ in range(60000))[:300000]
open("text.a", "wb").write(text)
edited = bytearray(text)
edited[100000:128000] = (b"Hello, world! " * 2000)[:28000]
open("text.b", "wb").write(bytes(edited))
blocks = [random.randbytes(4096) for _ in range(300)]
open("blocks.a", "wb").write(b"".join(blocks))
random.shuffle(blocks)
open("blocks.b", "wb").write(b"".join(blocks))
PY
for pair in "text.a text.b" "blocks.a blocks.b" "orig.bin grown.bin" "orig.bin moved.bin"; do
  set -- $pair
  for secondary in none lzma; do
    "$disc" diff "$1" "$2" ours.xdelta --secondary "$secondary" >/dev/null
    xdelta3 -d -f -s "$1" ours.xdelta out.bin || fail "xdelta3 cannot apply our patch of $2"
    cmp -s out.bin "$2" || fail "xdelta3 makes another file of our patch of $2"
    xdelta3 -e -9 -S "$secondary" -f -s "$1" "$2" theirs.xdelta
    ours=$(stat -c %s ours.xdelta) theirs=$(stat -c %s theirs.xdelta)
    [ $((ours * 100)) -le $((theirs * 105)) ] ||
      fail "our patch of $2 (secondary $secondary) is $ours bytes, xdelta3's $theirs"
  done
  "$disc" diff "$1" "$2" ours.xdelta >/dev/null
  "$disc" diff "$1" "$2" ours.bps >/dev/null
  rm -f out.bin
  "$disc" patch "$1" ours.bps out.bin >/dev/null 2>&1 || fail "our BPS of $2 does not apply"
  cmp -s out.bin "$2" || fail "our BPS of $2 makes another file"
  bps=$(stat -c %s ours.bps) xdelta=$(stat -c %s ours.xdelta)
  [ $((bps * 10)) -le $((xdelta * 11)) ] || fail "our BPS of $2 is $bps bytes, our xdelta $xdelta"
done

# xdelta3's own secondary coders, static (djw) and adaptive (fgk) Huffman,
# in one window or many: what xdelta3 -d applies, zudrel-disc applies in
# place byte for byte; what it cannot (an fgk patch whose coder went on
# through a section it then left uncompressed), zudrel-disc refuses,
# the image unchanged.
for coder in djw fgk; do
  for edited in same.bin grown.bin moved.bin; do
    for window in 8388608 65536; do
      case=$coder-$window-$edited
      xdelta3 -e -9 -S "$coder" -W "$window" -f -s orig.bin "$edited" coded.xdelta
      cp orig.bin copy.bin
      status=0
      "$disc" patch copy.bin coded.xdelta >/dev/null 2>err.txt || status=$?
      if xdelta3 -d -f -s orig.bin coded.xdelta out.bin 2>/dev/null; then
        [ "$status" = 0 ] || fail "$case: exit status $status: $(cat err.txt)"
        cmp -s copy.bin "$edited" || fail "$case: applied wrongly"
      else
        [ "$status" = 2 ] || fail "$case: xdelta3 refuses it, exit status $status"
        cmp -s copy.bin orig.bin || fail "$case: a refused patch changed the image"
      fi
    done
  done
done
# A patch xdelta3 made of one file of the disc, applied to that file inside
# the image with --file: the image replace makes of the edited file.
for coder in lzma djw; do
  xdelta3 -e -9 -S "$coder" -f -s tree/script.txt same.txt file.xdelta
  cp orig.bin copy.bin
  "$disc" patch copy.bin file.xdelta --file /script.txt 2>err.txt ||
    fail "patch --file of xdelta3's $coder patch: $(cat err.txt)"
  cmp -s copy.bin same.bin || fail "patch --file of xdelta3's $coder patch made another image"
done

# A secondary coder xdelta3 has no number for is named and refused.
xdelta3 -e -9 -S djw -f -s orig.bin same.bin djw.xdelta
printf '\x07' | dd of=djw.xdelta bs=1 seek=5 conv=notrunc 2>/dev/null
cp orig.bin copy.bin
status=0
"$disc" patch copy.bin djw.xdelta 2>err.txt || status=$?
[ "$status" = 2 ] || fail "an unknown secondary coder gave exit status $status"
grep -q "compressed by method 7, which is none of xdelta3's" err.txt ||
  fail "the unknown coder's line: $(cat err.txt)"
cmp -s copy.bin orig.bin || fail "a refused patch changed the image"

# A patch xdelta3 made of gzip-compressed files is of their decompressed
# bytes: given the compressed file it is refused with what to do, and it
# applies to the decompressed one.
cp orig.bin gz-orig.bin && cp same.bin gz-edited.bin
gzip -kf gz-orig.bin && gzip -kf gz-edited.bin
xdelta3 -e -f -s gz-orig.bin.gz gz-edited.bin.gz gz.xdelta 2>/dev/null
status=0
"$disc" patch gz-orig.bin.gz gz.xdelta 2>err.txt || status=$?
[ "$status" = 2 ] || fail "a patch of gzip-compressed files gave exit status $status"
grep -q "gzip-compressed: decompress it first" err.txt || fail "the gzip patch's line: $(cat err.txt)"
"$disc" patch gz-orig.bin gz.xdelta 2>/dev/null || fail "the gzip patch on the decompressed file"
cmp -s gz-orig.bin gz-edited.bin || fail "the gzip patch makes another file"
# A patch without a check of its source (xdelta3 -n) is applied with a
# warning that nothing proves the file is its source.
xdelta3 -e -n -A -S none -f -s orig.bin same.bin unchecked.xdelta
cp orig.bin copy.bin
"$disc" patch copy.bin unchecked.xdelta 2>err.txt || fail "the unchecked patch: $(cat err.txt)"
grep -q "warning: unchecked.xdelta carries no check of the file it was made for" err.txt ||
  fail "no warning for the unchecked patch: $(cat err.txt)"
cmp -s copy.bin same.bin || fail "the unchecked patch makes another file"

# open-vcdiff's extended form is named.
printf '\xd6\xc3\xc4S\x00' > extended.xdelta
status=0
"$disc" patch copy.bin extended.xdelta 2>err.txt || status=$?
[ "$status" = 2 ] && grep -q "open-vcdiff's extended VCDIFF" err.txt || fail "the extended patch's line: $(cat err.txt)"

# Images of 5 GB, sparse: changes past 4 GiB, and a grown end.
truncate -s 5G big-orig.img
cp --sparse=always big-orig.img big-edited.img
printf 'changed past four GiB' | dd of=big-edited.img bs=1 seek=$((4608 * 1024 * 1024)) conv=notrunc 2>/dev/null
printf 'grown' | dd of=big-edited.img bs=1 seek=$((5 * 1024 * 1024 * 1024 + 2048 * 9)) conv=notrunc 2>/dev/null
truncate -s $((5 * 1024 * 1024 * 1024 + 2048 * 10)) big-edited.img
"$disc" diff big-orig.img big-edited.img big.xdelta >/dev/null
[ "$(stat -c %s big.xdelta)" -lt 100000 ] || fail "the patch of 5 GB is too large"
xdelta3 -d -c -s big-orig.img big.xdelta | cmp -s - big-edited.img ||
  fail "xdelta3 makes another file of our patch of 5 GB"
cp --sparse=always big-orig.img big-copy.img
"$disc" patch big-copy.img big.xdelta 2>/dev/null
cmp -s big-copy.img big-edited.img || fail "our patch of 5 GB applied wrongly"
echo "disc_patch: all passed"
