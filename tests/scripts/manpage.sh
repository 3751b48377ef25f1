#!/usr/bin/env bash
# The manual page renders without a single warning, names the version the
# project builds, and has the sections a reader looks for; the example
# scripts it gives for redirected input work as printed with the program
# built.
#
# Usage: manpage.sh <sorvane-binary> <source-dir> <build-dir>
set -euo pipefail

program=$1
source_dir=$2
page=$source_dir/doc/sorvane.1
source "$(dirname "$0")/lib/script_test.bash"

[[ -f $page ]] || { echo "FAIL: no manual page at $page" >&2; exit 1; }

# Every warning groff knows (-ww), on its own output device and on the
# terminal one that man uses.
if command -v groff >/dev/null; then
  for device in ps utf8; do
    warnings=$(groff -man -ww -z -T "$device" "$page" 2>&1) || fail "groff -T $device exited with an error"
    [[ -z $warnings ]] || fail "groff -T $device warns:"$'\n'"$warnings"
  done
else
  echo "groff is not installed: rendering not checked"
fi

if command -v man >/dev/null; then
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l exited with an error"
  [[ -z $warnings ]] || fail "man --warnings warns:"$'\n'"$warnings"
else
  echo "man is not installed: man --warnings not checked"
fi

# The title line carries the version of the program being built.
version=$(sed -n 's/^project(sorvane VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[[ -n $version ]] || fail "no project version found in CMakeLists.txt"
grep -q "^\.TH SORVANE 1 \"[^\"]*\" \"sorvane $version\"" "$page" ||
  fail "the .TH line does not name sorvane $version"

for section in NAME SYNOPSIS DESCRIPTION MENU "PROMPTS AND ENTRY RULE" "EDITING KEYS" \
  "FILE FORMAT" "REDIRECTED INPUT AND OUTPUT" TERMINAL "EXIT STATUS" DIAGNOSTICS SECURITY \
  "COMMAND LINE" "MANY FILES" "SEE ALSO"; do
  grep -qx "\.SH \"\{0,1\}$section\"\{0,1\}" "$page" || fail "no section $section"
done

# The examples of REDIRECTED INPUT AND OUTPUT, each rendered as a reader sees
# it, run one after the other in one directory with the program as
# `sorvane`: the first makes plain.txt and checks its round trip, the second
# encrypts it with the password bär given in code page 437 (b, byte 132, r).
# render_examples SECTION NAME: each example (.EX to .EE) of SECTION,
# rendered as a reader sees it, into $work/NAME1.sh, $work/NAME2.sh, ...;
# sets `examples` to their number.
render_examples() {
  local section=$1 name=$2 line
  examples=0
  while IFS= read -r line; do
    if [[ $line == .EX ]]; then
      examples=$((examples + 1))
      printf '.TH X 1\n.SH E\n.EX\n' >"$work/$name$examples.1"
    elif [[ $line == .EE ]]; then
      printf '.EE\n' >>"$work/$name$examples.1"
      # The body is indented by 7 columns; so is the page footer, X(1).
      groff -man -T utf8 -P -cbou "$work/$name$examples.1" 2>/dev/null |
        sed -n '/X(1)$/d; s/^       //p' >"$work/$name$examples.sh"
      rm "$work/$name$examples.1"
    elif [[ -f $work/$name$examples.1 ]]; then
      printf '%s\n' "$line" >>"$work/$name$examples.1"
    fi
  done < <(sed -n "/^\.SH \"*$section/,/^\.SH/p" "$page")
}

if command -v groff >/dev/null; then
  render_examples "REDIRECTED INPUT AND OUTPUT" example
  ((examples == 2)) || fail "REDIRECTED INPUT AND OUTPUT has $examples examples, not 2"
  mkdir "$work/bin" "$work/run"
  ln -s "$program" "$work/bin/sorvane"
  for ((n = 1; n <= examples; n++)); do
    (cd "$work/run" && PATH="$work/bin:$PATH" sh "$work/example$n.sh") >"$work/example$n.log" 2>&1 ||
      fail "example $n failed:"$'\n'"$(cat "$work/example$n.sh")"$'\n'"$(cat "$work/example$n.log")"
  done
  if [[ -f $work/run/plain.sev ]]; then
    decrypts_back "$program" "$work/run" 'b\204r' ||
      fail "plain.sev of the second example does not decrypt with the password b, 132, r"
  fi
fi

# The examples of COMMAND LINE, in order, in a directory holding the files
# they name: a password file, a round trip, an archive through pipes and a
# forced replacement.
if command -v groff >/dev/null; then
  render_examples "COMMAND LINE" command
  ((examples == 3)) || fail "COMMAND LINE has $examples examples, not 3"
  mkdir -p "$work/commands/notes"
  printf 'Some text to keep to myself.\n' >"$work/commands/notes.txt"
  printf 'An archived note.\n' >"$work/commands/notes/note"
  for ((n = 1; n <= examples; n++)); do
    (cd "$work/commands" && PATH="$work/bin:$PATH" sh -e "$work/command$n.sh") \
      >"$work/command$n.log" 2>&1 ||
      fail "command line example $n failed:"$'\n'"$(cat "$work/command$n.sh")"$'\n'"$(cat "$work/command$n.log")"
  done
  cmp -s "$work/commands/notes.txt" "$work/commands/notes.txt.back" ||
    fail "the command line round trip does not give notes.txt back"
fi

# The examples of MANY FILES, in order, on a folder of notes and a folder of
# encrypted ones: in place and back, kept beside, a new password; the notes
# come back as they were, and the archive opens with the new password only.
if command -v groff >/dev/null; then
  render_examples "MANY FILES" many
  ((examples == 3)) || fail "MANY FILES has $examples examples, not 3"
  mkdir -p "$work/many/notes/deeper" "$work/many/archive"
  printf 'secret\n' >"$work/many/pw.txt"
  printf 'another\n' >"$work/many/new.txt"
  printf 'One note.\n' >"$work/many/notes/one"
  printf 'Another note.\n' >"$work/many/notes/deeper/two"
  cp -r "$work/many/notes" "$work/many/before"
  printf 'Archived.\n' >"$work/many/archive/old"
  "$program" encrypt -i -q -p "$work/many/pw.txt" "$work/many/archive/old"
  for ((n = 1; n <= examples; n++)); do
    (cd "$work/many" && PATH="$work/bin:$PATH" sh -e "$work/many$n.sh") >"$work/many$n.log" 2>&1 ||
      fail "many files example $n failed:"$'\n'"$(cat "$work/many$n.sh")"$'\n'"$(cat "$work/many$n.log")"
    if ((n == 1)); then
      diff -r "$work/many/notes" "$work/many/before" >/dev/null ||
        fail "the first many files example does not give the notes back"
    fi
  done
  [[ -f $work/many/notes/one && -f $work/many/notes/one.sev ]] ||
    fail "the second many files example does not keep the inputs beside their outputs"
  if ! "$program" decrypt -i -q -p "$work/many/new.txt" "$work/many/archive/old.sev" ||
    ! cmp -s "$work/many/archive/old" <(printf 'Archived.\n'); then
    fail "the rekeyed archive does not open with the new password"
  fi
fi

# The NAME line, which whatis shows, names both faces; SEE ALSO names the
# tools that SECURITY recommends; the changelog names the command form.
name_line=$(sed -n '/^\.SH NAME/{n;p;}' "$page")
[[ $name_line == *command* && $name_line == *menu* ]] ||
  fail "the NAME line does not name both faces: $name_line"
see_also=$(sed -n '/^\.SH "*SEE ALSO/,/^\.SH/p' "$page")
while read -r tool; do
  grep -q "^\.BR ${tool%(*} (${tool#*(}" <<<"$see_also" || fail "SECURITY recommends $tool, which SEE ALSO omits"
done < <(sed -n '/^\.SH SECURITY/,/^\.SH/s/^\.BR \([a-z0-9-]*\) (\([0-9]\)).*/\1(\2)/p' "$page")
sed -n '1,/^ --/p' "$source_dir/cmake/debian/changelog" | grep -q 'sorvane encrypt' ||
  fail "the changelog's entry does not name the command form"

# What the command form says and does, as the manual tells it: the failure
# texts it quotes are the program's own (found in its sources, where the
# reason for an untyped byte is made of pieces), and the exit status of a signal is
# a death by that signal in both faces.
if command -v groff >/dev/null; then
  page_text=$(groff -man -T ascii -rLL=2000n -P -cbou "$page" 2>/dev/null | tr -s ' \n' ' ')
  for text in "file changed as it was read" "File exists; --force replaces it" \
    "no terminal to ask the password on; give it with -p FILE or --password-fd N" \
    "password character TAB cannot be typed at the menu" "Out of memory"; do
    [[ $page_text == *"$text"* ]] || fail "the manual does not say \"$text\""
    grep -rqF -- "${text#password character TAB }" "$source_dir/src" ||
      fail "the manual quotes \"$text\", which the program does not write"
  done
  exit_status=$(sed -n '/^\.SH "*EXIT STATUS/,/^\.SH/p' "$page" | tr -s ' \n' ' ')
  dies=$(grep -o 'dies by that signal' <<<"$exit_status" | wc -l)
  ((dies == 2)) || fail "EXIT STATUS says in $dies of the 2 faces that a signal ends it by itself"
fi

finish "manual page renders cleanly"
