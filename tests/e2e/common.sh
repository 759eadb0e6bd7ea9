# What the end-to-end scripts share: sourced by each, after its arguments.
#   need_tools TOOL...   fails unless every TOOL is installed
#   enter_scratch        makes a scratch folder, removed at the end, and enters it
#   fail MESSAGE         fails the test with MESSAGE

fail() { echo "FAILED: $*" >&2; exit 1; }

need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (tools/install-deps installs it)"
  done
}

enter_scratch() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cd "$work"
}
