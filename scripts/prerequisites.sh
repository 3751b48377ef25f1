# shellcheck shell=bash
# Sourced by the build and test scripts: makes sure the Debian packages a step
# needs are installed.
#
#   source scripts/prerequisites.sh
#   require_packages cmake g++ make
#
# A package counts as there when dpkg-query reports it installed. As root the
# missing ones are installed with apt-get, the package lists updated first
# when that install fails (a fresh system has none). Any other user gets the
# exact command to run and the calling script stops, with status 1.

require_packages() {
  if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "no dpkg-query: not a Debian system; make sure these are installed: $*" >&2
    return 0
  fi
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  local install=(apt-get install -y --no-install-recommends "${missing[@]}")
  if ((EUID != 0)); then
    echo "missing packages: ${missing[*]}" >&2
    echo "install them with:" >&2
    echo "  sudo ${install[*]}" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${install[@]}" || { apt-get update && "${install[@]}"; }
}

# The package that holds clang's libFuzzer runtime (libclang_rt.fuzzer):
# libclang-rt-<major>-dev for the clang that is installed, and for Debian 12's
# clang 14 while there is none yet.
clang_fuzzer_runtime_package() {
  local version=14
  if command -v clang >/dev/null 2>&1; then
    version=$(clang -dumpversion)
    version=${version%%.*}
  fi
  echo "libclang-rt-$version-dev"
}
