#!/usr/bin/env bash
# Every documented command runs as written: each shell block of the README
# (but those marked as fragments) and the EXAMPLE section of each man page,
# taken from the files themselves, runs in a fresh directory that holds
# disc.bin (a raw Mode 2 image of a small ISO 9660 tree with /hello.txt and
# /data.bin) and disc.cue, with the built programs on PATH.  A block fails
# when a command is not found or a program says it was given bad input: an
# exit status of 2 or more, or one of zudrel's error lines.
# Arguments: the source directory and the folders of the built programs.
set -euo pipefail
source_dir=$1
shift
. "$(dirname "$0")/common.sh"
need_tools xorriso isoinfo bchunk
for folder in "$@"; do PATH="$folder:$PATH"; done
export PATH
enter_scratch

# The fixture the examples start from.
mkdir "$work/fixture"
(cd "$work/fixture" && mkdir tree && printf 'Hello, disc!\n' > tree/hello.txt &&
  head -c 100000 /dev/urandom > tree/data.bin &&
  xorriso -as mkisofs -quiet -R -J -o disc.iso tree 2>/dev/null && make_raw disc.iso disc.bin &&
  printf 'FILE "disc.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n' > disc.cue &&
  rm -rf tree disc.iso)

# The shell blocks of a Markdown file, each into its own file; a block after
# a line "<!-- fragment... -->" is left out.
markdown_blocks() {
  awk -v out="$2" '
    /^<!-- fragment/ { skip = 1; next }
    /^```sh$/ { if (!skip) { n++; file = out "-" n ".sh"; inside = 1 } skip = 0; next }
    /^```/ { inside = 0; next }
    inside { print > file }
    { if ($0 !~ /^```/) skip = skip && /^$/ }' "$1"
}
# The .nf/.fi blocks of a man page's EXAMPLE section, roff escapes undone.
man_example() {
  awk '/^\.SH / { in_example = ($0 ~ /^\.SH EXAMPLE/) } in_example' "$1" |
    awk '/^\.nf/ { inside = 1; next } /^\.fi/ { inside = 0 } inside' |
    sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\e/\\/g' -e 's/\\&//g'
}

blocks=()
markdown_blocks "$source_dir/README.md" "$work/readme"
for file in "$work"/readme-*.sh; do blocks+=("$file"); done
for page in "$source_dir"/man/*.1; do
  name=$(basename "$page" .1)
  man_example "$page" > "$work/man-$name.sh"
  [ -s "$work/man-$name.sh" ] || fail "man page $name has no EXAMPLE"
  blocks+=("$work/man-$name.sh")
done

for block in "${blocks[@]}"; do
  name=$(basename "$block" .sh)
  dir="$work/run-$name"
  cp -r "$work/fixture" "$dir"
  # Each command's status: 1 is an answer (bad sectors, no such file, a
  # check that found the edit), 2 or more is a fault of the example.
  if ! (cd "$dir" && bash -c 'set -o pipefail
        trap '\''s=$?; if [ $s -ge 2 ]; then echo "status $s: $BASH_COMMAND" >&2; exit 99; fi'\'' ERR
        . "$0"' "$block") > "$work/$name.out" 2>&1; then
    fail "$name does not run as written:
$(cat "$block")
--- output:
$(tail -n 20 "$work/$name.out")"
  fi
  if grep -aE 'Too many parameters!|Not enough parameters!|not found!|Cannot (open|create) <|Wring number|^ERROR!' \
      "$work/$name.out" > "$work/$name.bad"; then
    # The README's scripting example shows a missing file on purpose.
    grep -qv 'File <missing.bin> not found!' "$work/$name.bad" &&
      fail "$name: a program refused its arguments: $(cat "$work/$name.bad")"
  fi
  echo "$name: runs as written"
done
# The Scripting section's shell function tells a split that was done from
# one that was not.
grep -l '^zudrel_done()' "$work"/readme-*.sh > /dev/null || fail "the README shows no zudrel_done function"
scripting=$(basename "$(grep -l '^zudrel_done()' "$work"/readme-*.sh)" .sh)
grep -qx 'split' "$work/$scripting.out" || fail "zudrel_done did not report the split: $(cat "$work/$scripting.out")"
grep -qx 'no split' "$work/$scripting.out" || fail "zudrel_done did not report the refused split"
grep -q '^Done!$' "$work/$scripting.out" || fail "zudrel_done does not print zudrel's lines"
echo "${#blocks[@]} documented examples run"
