# Sourced by the script tests (tests/scripts/*.sh): a work directory that is
# removed at exit, fail(), which reports a failure and counts it, and
# finish(), which ends the test with its outcome.

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# finish MESSAGE: status 1 after any failure; otherwise MESSAGE, status 0.
finish() {
  ((failures == 0)) || exit 1
  echo "$1"
  exit 0
}

# decrypts_back PROGRAM DIRECTORY PASSWORD-BYTES: plain.sev in DIRECTORY
# decrypts with those bytes (printf escapes) to the plain.txt beside it.
decrypts_back() {
  printf '2\nplain.sev\ndecrypted.txt\n%b\n3\n' "$3" | (cd "$2" && "$1" >/dev/null) &&
    cmp -s "$2/plain.txt" "$2/decrypted.txt"
}
