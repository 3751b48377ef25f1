#!/usr/bin/env bash
# scripts/prerequisites.sh, against stand-ins for dpkg-query, apt-get and
# clang: as root it installs exactly what is missing (the package lists
# updated when the first install fails) and nothing when all is there; any
# other user gets the exact command to run, status 1 and no install. The
# libFuzzer runtime package follows the clang installed.
#
# Usage: prerequisites.sh <sorvane-binary> <source-dir> <build-dir>
set -euo pipefail

source_dir=$2
source "$(dirname "$0")/lib/script_test.bash"
chmod 755 "$work"

# The stand-ins: dpkg-query knows the packages named in $work/installed;
# apt-get logs its arguments and fails an install while $work/lists is
# missing, as on a fresh system, which its update then makes.
cp "$source_dir/scripts/prerequisites.sh" "$work/prerequisites.sh"
mkdir "$work/bin"
ln -s "$(command -v grep)" "$work/bin/grep"
cat >"$work/bin/dpkg-query" <<EOF
#!$BASH
package=\${!#}
if $(command -v grep) -qx -- "\$package" "$work/installed"; then
  printf 'install ok installed'
else
  exit 1
fi
EOF
cat >"$work/bin/apt-get" <<EOF
#!$BASH
echo "apt-get \$*" >>"$work/apt.log"
if [[ \$1 == update ]]; then
  : >"$work/lists"
  exit 0
fi
[[ -e "$work/lists" ]]
EOF
chmod 755 "$work/bin/dpkg-query" "$work/bin/apt-get"
: >"$work/apt.log"
chmod 666 "$work/apt.log"  # an apt-get run by the other user is logged too

# Runs `commands` in a shell that sourced the helper, with only the
# stand-ins on PATH; `as` is "root" or "user". Sets status, out, apt.
run() {
  local as=$1 commands=$2
  local shell=("$BASH" -c "set -euo pipefail; source $work/prerequisites.sh; $commands")
  [[ $as == user && $EUID == 0 ]] &&
    shell=("$(command -v setpriv)" --reuid=65534 --regid=65534 --clear-groups "${shell[@]}")
  : >"$work/apt.log"
  status=0
  out=$(env -i PATH="$work/bin" "${shell[@]}" 2>&1) || status=$?
  apt=$(cat "$work/apt.log")
}

install_command="apt-get install -y --no-install-recommends"
printf '%s\n' cmake make >"$work/installed"
chmod 644 "$work/installed"

if ((EUID == 0)); then
  run root "require_packages cmake make"
  ((status == 0)) || fail "all installed: status $status: $out"
  [[ -z $apt ]] || fail "all installed: apt-get ran as: $apt"

  : >"$work/lists"
  run root "require_packages cmake g++ make clang"
  ((status == 0)) || fail "root, two missing: status $status: $out"
  [[ $apt == "$install_command g++ clang" ]] || fail "root, two missing: apt-get ran as: $apt"

  rm -f "$work/lists"
  run root "require_packages cmake g++"
  ((status == 0)) || fail "root, no package lists: status $status: $out"
  [[ $apt == "$install_command g++"$'\n'"apt-get update"$'\n'"$install_command g++" ]] ||
    fail "root, no package lists: apt-get ran as: $apt"
else
  echo "not root: the installs as root are not checked"
fi

run user "require_packages cmake g++ make clang; echo went on"
((status == 1)) || fail "user, two missing: status $status, not 1"
[[ $out == *"  sudo $install_command g++ clang"* ]] ||
  fail "user, two missing: no exact command to run: $out"
[[ $out != *"went on"* ]] || fail "user, two missing: the calling script went on"
[[ -z $apt ]] || fail "user, two missing: apt-get ran: $apt"

run user "clang_fuzzer_runtime_package"
[[ $out == libclang-rt-14-dev ]] || fail "no clang: runtime package $out"
printf '#!%s\necho 16.0.6\n' "$BASH" >"$work/bin/clang"
chmod 755 "$work/bin/clang"
run user "clang_fuzzer_runtime_package"
[[ $out == libclang-rt-16-dev ]] || fail "clang 16: runtime package $out"

finish "prerequisites are installed or named as they should be"
