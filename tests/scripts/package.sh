#!/usr/bin/env bash
# The Debian package that CPack builds holds the program, its manual page, the
# copyright notice and the changelog under /usr, says what it is, and passes
# lintian with no error, no warning and no hardening tag. In a hardened build
# (optimised, no sanitizer) the program built and the one packaged are
# hardened: position-independent, relocations read-only and bound at start,
# stack protector and fortified calls, and every compilation had the
# hardening flags.
#
# Usage: package.sh <sorvane-binary> <source-dir> <build-dir>
set -euo pipefail

program=$1
source_dir=$2
build_dir=$3
source "$(dirname "$0")/lib/script_test.bash"

if ! command -v cpack >/dev/null || ! command -v dpkg-deb >/dev/null ||
  [[ ! -f $build_dir/CPackConfig.cmake ]]; then
  echo "cpack, dpkg-deb or CPackConfig.cmake missing: the Debian package is not checked"
  exit 0
fi
if ! cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack -G DEB failed" >&2
  exit 1
fi
deb=$(find "$work/package" -maxdepth 1 -name 'sorvane_*.deb' | head -n 1)
[[ -n $deb ]] || { echo "FAIL: cpack made no sorvane_*.deb" >&2; exit 1; }

# What the package holds and says.
version=$(sed -n 's/^project(sorvane VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
contents=$(dpkg-deb -c "$deb")
for path in usr/bin/sorvane usr/share/man/man1/sorvane.1.gz usr/share/doc/sorvane/copyright \
  usr/share/doc/sorvane/changelog.gz usr/share/bash-completion/completions/sorvane; do
  grep -q " \./$path\$" <<<"$contents" || fail "the package has no /$path"
done
[[ $(dpkg-deb -f "$deb" Package) == sorvane ]] || fail "package name is not sorvane"
[[ $(dpkg-deb -f "$deb" Section) == utils ]] || fail "package section is not utils"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "package version is not $version"
[[ $(dpkg-deb -f "$deb" Depends) == *libc6* ]] || fail "the package does not depend on libc6"

dpkg-deb -x "$deb" "$work/root"
if [[ -f $work/root/usr/share/doc/sorvane/changelog.gz ]]; then
  first=$(gzip -dc "$work/root/usr/share/doc/sorvane/changelog.gz" | head -n 1)
  [[ $first == "sorvane ($version) "* ]] ||
    fail "the changelog's latest entry is not for version $version: $first"
fi

# lintian: no error, no warning, no hardening tag, and no override that has
# become needless. --fail-on none leaves the exit status to lintian's own
# failures.
if command -v lintian >/dev/null; then
  if lintian --fail-on none --display-info "$deb" >"$work/lintian.log" 2>&1; then
    tags=$(grep -E '^(E|W): |^I: [^ ]+ (hardening-|unused-override|mismatched-override)' \
      "$work/lintian.log" || true)
    [[ -z $tags ]] || fail "lintian reports:"$'\n'"$tags"
  else
    cat "$work/lintian.log" >&2
    fail "lintian failed"
  fi
else
  echo "lintian is not installed: the package is not checked with it"
fi

# Hardening, from the ELF headers and symbols and from the compile commands.
hardening_of() {
  local binary=$1 name=$2
  [[ $(readelf -hW "$binary") == *"DYN (Position-Independent Executable"* ]] ||
    fail "$name is not a position-independent executable"
  local dynamic
  dynamic=$(readelf -dW "$binary")
  grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW|\(BIND_NOW\)' <<<"$dynamic" ||
    fail "$name is not linked with -z now"
  readelf -lW "$binary" | grep -q GNU_RELRO || fail "$name has no read-only relocations (relro)"
  local symbols
  symbols=$(readelf --dyn-syms -W "$binary")
  grep -q ' __stack_chk_fail' <<<"$symbols" || fail "$name has no stack protector"
  grep -Eq ' __[a-z_0-9]+_chk(@|$)' <<<"$symbols" || fail "$name calls no fortified function"
}

if ! grep -q '^SORVANE_HARDENED:INTERNAL=ON$' "$build_dir/CMakeCache.txt"; then
  echo "not a hardened build (a sanitizer, fuzz or unoptimised build): hardening not checked"
elif ! command -v readelf >/dev/null; then
  echo "readelf is not installed: hardening not checked"
else
  hardening_of "$program" "the program built"
  hardening_of "$work/root/usr/bin/sorvane" "the packaged program"
  # As patterns: the fortification level is 2 or higher.
  flags=('-fPIE' '-D_FORTIFY_SOURCE=[2-9]' '-fstack-protector-strong')
  for flag in -fstack-clash-protection -fcf-protection; do
    supported=SORVANE_HAS_${flag#-}
    grep -q "^${supported//-/_}:INTERNAL=1\$" "$build_dir/CMakeCache.txt" && flags+=("$flag")
  done
  commands=$(grep '"command":' "$build_dir/compile_commands.json")
  for flag in "${flags[@]}"; do
    unhardened=$(grep -c -v -e " $flag " <<<"$commands" || true)
    ((unhardened == 0)) || fail "$unhardened compilations without $flag"
  done
fi

finish "the package is sound and the program hardened"
