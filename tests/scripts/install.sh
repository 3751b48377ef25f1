#!/usr/bin/env bash
# What `cmake --install` puts in place works: the program and its manual page
# land where a user looks for them, and the installed program starts and ends
# cleanly on menu key 3. When the Debian tools are there, the package built by
# CPack holds the same files under /usr and says what it is.
#
# Usage: install.sh <sorvane-binary> <source-dir> <build-dir>
set -euo pipefail

build_dir=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" ||
  { cat "$work/install.log" >&2; echo "FAIL: cmake --install failed" >&2; exit 1; }

[[ -x $prefix/bin/sorvane ]] || fail "no executable bin/sorvane"
[[ -f $prefix/share/man/man1/sorvane.1 ]] || fail "no share/man/man1/sorvane.1"
if [[ -f $prefix/share/man/man1/sorvane.1 ]]; then
  cmp -s "$prefix/share/man/man1/sorvane.1" "$2/doc/sorvane.1" ||
    fail "the installed manual page differs from doc/sorvane.1"
fi

if [[ -x $prefix/bin/sorvane ]]; then
  status=0
  printf 3 | timeout 20 "$prefix/bin/sorvane" >"$work/transcript" 2>"$work/errors" || status=$?
  ((status == 0)) || fail "printf 3 | sorvane exited with status $status"
  grep -q "Selection:" "$work/transcript" || fail "the installed program printed no menu"
  [[ ! -s $work/errors ]] || fail "the installed program wrote to standard error: $(head -c 500 "$work/errors")"
fi

if command -v cpack >/dev/null && command -v dpkg-deb >/dev/null && [[ -f $build_dir/CPackConfig.cmake ]]; then
  if cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1; then
    deb=$(find "$work/package" -maxdepth 1 -name 'sorvane_*.deb' | head -n 1)
    if [[ -z $deb ]]; then
      fail "cpack made no sorvane_*.deb"
    else
      contents=$(dpkg-deb -c "$deb")
      grep -q ' \./usr/bin/sorvane$' <<<"$contents" || fail "the package has no /usr/bin/sorvane"
      grep -q ' \./usr/share/man/man1/sorvane\.1\.gz$' <<<"$contents" ||
        fail "the package has no gzipped manual page"
      [[ $(dpkg-deb -f "$deb" Package) == sorvane ]] || fail "package name is not sorvane"
      [[ $(dpkg-deb -f "$deb" Section) == utils ]] || fail "package section is not utils"
      version=$(sed -n 's/^project(sorvane VERSION \([0-9.]*\).*/\1/p' "$2/CMakeLists.txt")
      [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "package version is not $version"
      [[ $(dpkg-deb -f "$deb" Depends) == *libc6* ]] || fail "the package does not depend on libc6"
    fi
  else
    cat "$work/cpack.log" >&2
    fail "cpack -G DEB failed"
  fi
else
  echo "cpack or dpkg-deb missing: the Debian package is not checked"
fi

if ((failures)); then
  exit 1
fi
echo "installation works"
