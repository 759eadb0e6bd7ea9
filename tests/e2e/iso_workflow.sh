#!/usr/bin/env bash
# The whole editing workflow against independent tools: an ISO 9660 file
# system made by xorriso, listed and extracted by isoinfo, converted by
# bchunk.  Arguments: the zudrel, zudrel-edc, make_raw and zudrel-ls
# executables.
set -euo pipefail
zudrel=$1 edc=$2 make_raw=$3 ls_tool=$4
. "$(dirname "$0")/common.sh"
need_tools xorriso isoinfo bchunk
enter_scratch

# 1. A real file system with files of several sizes.
mkdir -p tree/docs
head -c 5000 /dev/urandom > tree/small.bin
head -c 6144 /dev/urandom > tree/three.dat
head -c 200000 /dev/urandom > tree/docs/big.bin
echo "hello" > tree/docs/readme.txt
xorriso -as mkisofs -quiet -R -J -V ZUDREL -o disc.iso tree 2>/dev/null

# 2. The raw image of 2352-byte sectors, and its cue sheet.
"$make_raw" disc.iso disc.bin
cue() { printf 'FILE "%s" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n' "$1"; }
cue disc.bin > disc.cue

# 3. Decode: the RIP is the ISO, and what bchunk makes of the BIN.
"$zudrel" disc.bin disc.rip > decode.log
cmp disc.rip disc.iso || fail "the RIP differs from the ISO"
bchunk disc.bin disc.cue peer >/dev/null
cmp disc.rip peer01.iso || fail "the RIP differs from bchunk's ISO"

# 4. Where the file is, by zudrel-ls, as the ISO tool has it too; Get it
# and compare with the tool's extraction.
file=/docs/big.bin
read -r lba size < <("$ls_tool" disc.rip --find "$file")
[ -n "$lba" ] && [ -n "$size" ] || fail "zudrel-ls did not find $file"
isoinfo -R -l -i disc.iso | awk -v want="$lba $size" '
  /^Directory listing of \/docs\// { in_docs = 1 }
  in_docs && $NF == "big.bin" { gsub(/\[/, ""); found = ($(NF-2) " " $5 == want); exit }
  END { exit !found }' || fail "isoinfo does not list $file at LBA $lba with $size bytes"
"$zudrel" disc.rip $("$ls_tool" disc.rip --find "$file") cut.dat > get.log
grep -q $'^Done!\r$' get.log || fail "Get did not finish: $(cat get.log)"
isoinfo -R -x "$file" -i disc.iso > extracted.bin
cmp cut.dat extracted.bin || fail "the cut file differs from isoinfo's extraction"

# 5. Edit it without changing its size, write it back, merge, convert.
printf 'EDITED' | dd of=cut.dat bs=1 seek=0 conv=notrunc status=none
printf 'EDITED' | dd of=cut.dat bs=1 seek=$((size - 6)) conv=notrunc status=none
"$zudrel" disc.rip "$lba" "$size" cut.dat '*' > write.log
grep -q $'^Done!\r$' write.log || fail "Write did not finish: $(cat write.log)"
"$zudrel" disc.rip new.bin '*' > encode.log
cue new.bin > new.cue
bchunk new.bin new.cue new >/dev/null
isoinfo -R -x "$file" -i new01.iso | cmp - cut.dat || fail "the edit is not in the new image"
for other in /small.bin /three.dat /docs/readme.txt; do
  isoinfo -R -x "$other" -i new01.iso | cmp - "tree$other" || fail "$other changed"
done

# Every byte that differs between the two raw images is in the data part of
# one of the file's sectors, exactly where the edit put it.
first_sector=$lba last_sector=$((lba + (size - 1) / 2048))
{ cmp -l disc.bin new.bin || true; } | awk -v first="$first_sector" -v last="$last_sector" -v size="$size" '
  { offset = $1 - 1; sector = int(offset / 2352); within = offset % 2352
    if (sector < first || sector > last || within < 24 || within >= 2072) { bad = 1; exit }
    file_offset = (sector - first) * 2048 + within - 24
    if (file_offset >= 6 && file_offset < size - 6) { bad = 1; exit } }
  END { exit bad }' || fail "bytes outside the edit changed"

# 6. The edited sectors' EDC/ECC: found, repaired, and then all good.
"$edc" check new.bin > check.log && fail "check found no stale sector"
[ "$(grep -c 'failed$' check.log)" = 2 ] || fail "check should report 2 sectors: $(cat check.log)"
grep -q "^LBA $first_sector " check.log || fail "sector $first_sector not reported"
grep -q "^LBA $last_sector " check.log || fail "sector $last_sector not reported"
"$edc" fix new.bin --changed-from disc.bin > fix.log || fail "fix: $(cat fix.log)"
grep -q '^Repaired: 2$' fix.log || fail "fix --changed-from should repair 2 sectors: $(cat fix.log)"
"$edc" check new.bin > check.log || fail "still bad after fix: $(cat check.log)"
bchunk new.bin new.cue fixed >/dev/null
cmp fixed01.iso new01.iso || fail "the repair changed user data"
echo "workflow passed: $file at LBA $lba, $size bytes"
