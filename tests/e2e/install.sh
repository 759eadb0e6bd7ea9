#!/usr/bin/env bash
# Installs the build into a staging directory, runs the installed programs,
# renders the man pages, and builds the Debian package and lists it.
# Argument: the build directory.
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$stage/usr" >/dev/null
cd "$stage"
out=$("$stage/usr/bin/zudrel" | tr -d '\r')
grep -q '^Zudrel v1.0 ! Taskavel. Usage:$' <<<"$out" || fail "installed zudrel: $out"
[ "$("$stage/usr/bin/zudrel-edc" --version | head -n 1)" = "zudrel-edc 1.0.0" ] || fail "installed zudrel-edc"
[ "$("$stage/usr/bin/zudrel-ls" --version)" = "zudrel-ls 1.0.0" ] || fail "installed zudrel-ls"
[ "$("$stage/usr/bin/zudrel-disc" --version)" = "zudrel-disc 1.0.0" ] || fail "installed zudrel-disc"
if command -v man >/dev/null; then
  MANWIDTH=80 man -l -P cat "$stage/usr/share/man/man1/zudrel.1.gz" 2>/dev/null |
    grep -q 'split raw CD sector images' || fail "man page zudrel(1) does not render"
  MANWIDTH=80 man -l -P cat "$stage/usr/share/man/man1/zudrel-edc.1.gz" 2>/dev/null |
    grep -q 'regenerate the EDC/ECC' || fail "man page zudrel-edc(1) does not render"
  MANWIDTH=80 man -l -P cat "$stage/usr/share/man/man1/zudrel-ls.1.gz" 2>/dev/null |
    grep -q 'list the files of a RIP' || fail "man page zudrel-ls(1) does not render"
  MANWIDTH=80 man -l -P cat "$stage/usr/share/man/man1/zudrel-disc.1.gz" 2>/dev/null |
    grep -q 'replace a file by name' || fail "man page zudrel-disc(1) does not render"
fi

if command -v dpkg-deb >/dev/null; then
  (cd "$build" && cpack -G DEB -B "$stage/package" >/dev/null) || fail "cpack -G DEB"
  deb=$(ls "$stage"/package/*.deb)
  contents=$(dpkg-deb -c "$deb")
  for path in ./usr/bin/zudrel ./usr/bin/zudrel-edc ./usr/bin/zudrel-ls ./usr/bin/zudrel-disc \
              ./usr/share/man/man1/zudrel.1.gz ./usr/share/man/man1/zudrel-edc.1.gz \
              ./usr/share/man/man1/zudrel-ls.1.gz ./usr/share/man/man1/zudrel-disc.1.gz \
              ./usr/share/doc/zudrel/copyright ./usr/share/doc/zudrel/README.md.gz \
              ./usr/share/doc/zudrel/CHANGELOG.md.gz ./usr/share/doc/zudrel/examples/worked-example.sh \
              ./usr/share/doc/zudrel/changelog.gz; do
    grep -q " $path\$" <<<"$contents" || fail "$path is not in $deb"
  done
  # The Maintainer field is the maintainer the package's changelog names.
  maintainer=$(dpkg-deb -f "$deb" Maintainer)
  dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/zudrel/changelog.gz | gzip -dc |
    grep -qF -- " -- $maintainer  " || fail "the Maintainer field ($maintainer) is not the changelog's"
  dpkg-deb -x "$deb" "$stage/unpacked"
  "$stage/unpacked/usr/bin/zudrel-edc" --version >/dev/null || fail "packaged zudrel-edc"
  "$stage/unpacked/usr/bin/zudrel-ls" --version >/dev/null || fail "packaged zudrel-ls"
  "$stage/unpacked/usr/bin/zudrel-disc" --version >/dev/null || fail "packaged zudrel-disc"
  # Debian's checker: an error or a warning fails (the README lists none kept).
  if command -v lintian >/dev/null; then
    # The sanitizer build links its programs at fixed addresses, which
    # spares each of the suite's runs the relocation of its instrumentation
    # (a third of its start); its package is never shipped.  The release
    # build's package is checked for position-independent programs too.
    suppress=()
    ! grep -q '^CMAKE_EXE_LINKER_FLAGS:STRING=.*-no-pie' "$build/CMakeCache.txt" ||
      suppress=(--suppress-tags hardening-no-pie)
    report=$(lintian --fail-on error,warning "${suppress[@]}" "$deb" 2>&1) || fail "lintian: $report"
    notes=$(lintian -I "$deb" 2>&1 | grep spelling || true)
    [ -z "$notes" ] || fail "lintian finds misspellings: $notes"
  fi
fi
echo "install passed"
