#!/usr/bin/env bash
# Builds the Windows ZIP and checks what it holds: the four programs, the README,
# the licence and the manuals as text, and no file that Windows would take
# for the options file (names there ignore letter case).
# Argument: the Windows build directory.
set -euo pipefail
build=$1
fail() { echo "FAILED: $*" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G ZIP -B "$out" >/dev/null) || fail "cpack -G ZIP"
zip=$(ls "$out"/*.zip)
listing=$(cmake -E tar tf "$zip")
for name in zudrel.exe zudrel-edc.exe zudrel-ls.exe zudrel-disc.exe README.md LICENSE \
            zudrel-manual.txt zudrel-edc-manual.txt zudrel-ls-manual.txt zudrel-disc-manual.txt; do
  grep -q "/$name\$" <<<"$listing" || fail "$name is not in the ZIP: $listing"
done
if grep -qi '/zudrel\.txt$' <<<"$listing"; then fail "the ZIP holds a file named like the options file"; fi
echo "ZIP holds: $(tr '\n' ' ' <<<"$listing")"
