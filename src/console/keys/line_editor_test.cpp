/*
 * Feeds made-up keys to the line editor and checks what each does to the text, cursor, insert
 * mode, bells and echo record, with no terminal in between. Small builders make keys and starting
 * lines, and feedAll pushes a key list through feedKey, either as slow typing or as a paste, and
 * sums the bells. Most editing tests are tables of a starting line, keys and expected result.
 * Tests about the pending group, the echo record or the wiping call feedKey themselves, because
 * they need control over moreWaiting or over the EditEffect from key to key.
 */
#include "console/keys/line_editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace sorvane {
namespace {

// The braces fill Key in the order character, scan code, isBreak, fromStream; the three builders
// depend on that order.
Key ch(std::uint8_t c) {
  return Key{c, 0, false, false};
}
// Character 0 is what sends keyRole and editingKeyOf to the scan code instead of the character.
Key sc(std::uint8_t s) {
  return Key{0, s, false, false};
}
// With fromStream set, bytes 0, 10 and 253 get roles other than the keyboard's; other bytes are
// treated alike.
Key byteFromStream(std::uint8_t c) {
  return Key{c, 0, false, true};
}

// Keys that type the bytes of `s`.
std::vector<Key> typing(const std::string& s) {
  std::vector<Key> keys;
  // The cast keeps a byte above 127 at its own value where char is signed.
  for (char c : s) keys.push_back(ch(static_cast<std::uint8_t>(c)));
  return keys;
}

// Joins key lists in the order they are fed. A bare braced list cannot be an operand of +, so the
// callers spell out std::vector<Key>{...}.
std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The line as the last key left it and the bells of all the keys together. firstChanged and
// longestLength are not kept, so tests of those call feedKey directly.
struct Outcome {
  EditLine line;
  int bells = 0;
};

// Feeds keys one by one; `fast` marks every key but the last as having more
// keys queued behind it, as a paste does.
Outcome feedAll(EditLine line, const std::vector<Key>& keys, bool fast = false) {
  // The line was passed by value, so a caller can feed on from an earlier outcome without changing
  // it.
  Outcome out{std::move(line), 0};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Each key needs a fresh effect because feedKey only adds to the bells. With one effect for
    // two keys that ring once each, the sum would be 1 + 2 = 3 instead of 2.
    EditEffect effect;
    // When fast, typed characters collect in the pending group until it is full or another kind of
    // key comes; the last key always gets false, which enters the rest. When not fast, each typed
    // character is a group of one.
    feedKey(out.line, keys[i], fast && i + 1 < keys.size(), effect);
    out.bells += effect.bells;
    // Checked after every key and not just at the end, so that a limit broken for a moment and
    // then mended still fails.
    EXPECT_LE(out.line.pending.size(), TYPE_AHEAD_GROUP);
    EXPECT_LE(out.line.text.size(), LINE_LIMIT);
    EXPECT_LE(out.line.cursor, out.line.text.size());
  }
  EXPECT_TRUE(out.line.pending.empty()) << "a group left pending after the last key";
  return out;
}

// What a key enters on an empty line.
std::string enteredBy(const Key& key) {
  EditLine line;
  EditEffect effect;
  // With nothing waiting, a typed byte passes through the pending group into the text within this
  // one call.
  feedKey(line, key, false, effect);
  return line.text;
}

// The cursor is taken as given and must not exceed the text's length, since typing inserts or
// replaces at that index. The pending group starts empty.
EditLine lineOf(const std::string& text, std::size_t cursor, bool insertMode = false) {
  EditLine line;
  line.text = text;
  line.cursor = cursor;
  line.insertMode = insertMode;
  return line;
}

// ---- Roles -----------------------------------------------------------------

TEST(KeyRole, EveryCharacterCode) {
  // Code 0 is left out because it marks a key without a character. The counter is an int, as an
  // 8-bit one would wrap from 255 to 0 and never end the loop.
  for (int code = 1; code <= 255; ++code) {
    const auto c = static_cast<std::uint8_t>(code);
    const auto in = [code](std::initializer_list<int> set) {
      return std::find(set.begin(), set.end(), code) != set.end();
    };
    // Typed is the default and the lines below carve out the exceptions. Their sets do not
    // overlap, so their order does not matter. Below 32 this leaves 1, 4, 15, 16, 17, 19 and 22 to
    // 26 as typed.
    KeyRole expected = KeyRole::Typed;
    if (in({2, 5, 6, 8, 9, 10, 11, 14, 18, 21, 27, 28, 29})) expected = KeyRole::Editing;
    if (in({7, 12, 30, 31})) expected = KeyRole::Bell;
    if (in({20, 253})) expected = KeyRole::Silent;
    if (code == 3) expected = KeyRole::Break;
    if (code == 13) expected = KeyRole::Enter;
    EXPECT_EQ(keyRole(ch(c)), expected) << "character " << code;
    // A typed character must also enter exactly its own byte; the other roles are only classified
    // here, and their effects are tested further down.
    if (expected == KeyRole::Typed) {
      EXPECT_EQ(enteredBy(ch(c)), std::string(1, static_cast<char>(c)));
    }
  }
}

TEST(KeyRole, RedirectedBytesAreTypedWhereTheKeyboardIgnoresThem) {
  for (int code = 1; code <= 255; ++code) {
    const auto c = static_cast<std::uint8_t>(code);
    // The keyboard's role is the starting point, so this test states only the differences and
    // relies on EveryCharacterCode for the rest: 253 turns from Silent to Typed, and 10 from
    // Editing to Silent.
    KeyRole expected = keyRole(ch(c));
    if (code == 253) expected = KeyRole::Typed;
    if (code == 10) expected = KeyRole::Silent;
    EXPECT_EQ(keyRole(byteFromStream(c)), expected) << "byte " << code;
  }
  // Zero stands outside the loop because there is no keyboard character 0 to compare with. It
  // enters 254 (0xfe), while 253 (0xfd) enters as itself.
  EXPECT_EQ(keyRole(byteFromStream(0)), KeyRole::Typed);
  EXPECT_EQ(enteredBy(byteFromStream(0)), "\xfe");
  EXPECT_EQ(enteredBy(byteFromStream(253)), "\xfd");
}

TEST(KeyRole, KeysWithoutACharacter) {
  struct Row {
    std::uint8_t scanCode;
    KeyRole role;
  };
  // Ranges are tried at their ends, and 26 lies just past the range 16 to 25. Scan code 0 must
  // stay Silent: editingKeyOf turns it away before the search, or it would match the first row
  // whose scan code is NONE, which is Escape, and clear the text.
  const Row rows[] = {
      {scan::LEFT, KeyRole::Editing},
      {scan::RIGHT, KeyRole::Editing},
      {scan::HOME, KeyRole::Editing},
      {scan::END, KeyRole::Editing},
      {scan::CTRL_LEFT, KeyRole::Editing},
      {scan::CTRL_RIGHT, KeyRole::Editing},
      {scan::CTRL_END, KeyRole::Editing},
      {scan::DELETE, KeyRole::Editing},
      {scan::INSERT, KeyRole::Editing},
      {scan::UP, KeyRole::Bell},
      {scan::DOWN, KeyRole::Bell},
      {scan::PAGE_UP, KeyRole::Bell},
      {scan::PAGE_DOWN, KeyRole::Bell},
      {scan::CTRL_HOME, KeyRole::Bell},
      {scan::CTRL_PAGE_UP, KeyRole::Bell},
      {scan::CTRL_PAGE_DOWN, KeyRole::Bell},
      {scan::SHIFT_TAB, KeyRole::Bell},
      {3, KeyRole::Bell},  // Ctrl-2
      {16, KeyRole::Bell},
      {25, KeyRole::Bell},  // Alt-Q, Alt-P
      {30, KeyRole::Bell},
      {38, KeyRole::Bell},  // Alt-A, Alt-L
      {44, KeyRole::Bell},
      {50, KeyRole::Bell},  // Alt-Z, Alt-M
      {scan::ALT_1, KeyRole::Bell},
      {scan::ALT_1 + 9, KeyRole::Bell},
      {scan::ALT_MINUS, KeyRole::Bell},
      {scan::ALT_EQUALS, KeyRole::Bell},
      {scan::SHIFT_F1, KeyRole::Bell},
      {scan::CTRL_F1 + 9, KeyRole::Bell},
      {scan::ALT_F1, KeyRole::Bell},
      {scan::ALT_F1 + 9, KeyRole::Bell},
      {scan::SHIFT_F11, KeyRole::Bell},
      {scan::SHIFT_F12, KeyRole::Bell},
      {scan::CTRL_F11, KeyRole::Bell},
      {scan::CTRL_F12, KeyRole::Bell},
      {scan::ALT_F11, KeyRole::Bell},
      {scan::ALT_F12, KeyRole::Bell},
      {scan::F1, KeyRole::Silent},
      {scan::F1 + 9, KeyRole::Silent},
      {scan::F11, KeyRole::Silent},
      {scan::F12, KeyRole::Silent},
      {scan::CTRL_UP, KeyRole::Silent},
      {scan::CTRL_DOWN, KeyRole::Silent},
      {scan::CTRL_INSERT, KeyRole::Silent},
      {scan::CTRL_DELETE, KeyRole::Silent},
      {scan::ALT_LEFT, KeyRole::Silent},
      {scan::ALT_RIGHT, KeyRole::Silent},
      {scan::ALT_UP, KeyRole::Silent},
      {scan::ALT_HOME, KeyRole::Silent},
      {26, KeyRole::Silent},
      {0, KeyRole::Silent},
  };
  for (const Row& r : rows) {
    // The scan code is widened to int so that a failure prints a number and not a character.
    EXPECT_EQ(keyRole(sc(r.scanCode)), r.role) << "scan code " << int{r.scanCode};
  }
  // Character and scan code are both 0 here, as in the Silent row above; only isBreak differs, and
  // keyRole looks at it before anything else.
  EXPECT_EQ(keyRole(Key{0, 0, true, false}), KeyRole::Break);  // Ctrl-Break
}

// ---- Editing keys ----------------------------------------------------------

struct EditCase {
  const char* name;
  std::string text;
  std::size_t cursor;
  // The mode before the first key. Many cases start with it on so that a key which switches it off
  // can be told from one that leaves it alone.
  bool insertMode;
  std::vector<Key> keys;
  std::string expectText;
  std::size_t expectCursor;
  bool expectInsert;
  int expectBells;
};

// Feeds each case's keys to its line and compares text, cursor, insert mode
// and bells.
void expectEdits(std::span<const EditCase> cases) {
  for (const EditCase& c : cases) {
    // Keys are fed as slow typing, so each typed character is accepted or refused by itself;
    // groups are tested separately.
    const Outcome out = feedAll(lineOf(c.text, c.cursor, c.insertMode), c.keys);
    EXPECT_EQ(out.line.text, c.expectText) << c.name;
    EXPECT_EQ(out.line.cursor, c.expectCursor) << c.name;
    EXPECT_EQ(out.line.insertMode, c.expectInsert) << c.name;
    EXPECT_EQ(out.bells, c.expectBells) << c.name;
  }
}

TEST(LineEditor, EditingKeys) {
  // Two words with a blank at index 2, so cursor 3 is on the "c": Backspace there removes the
  // blank and gives "abcd" with the cursor at 2.
  const std::string S = "ab cd";
  // Tab types 8 - cursor % 8 blanks. At cursor 6 that is two: with insert mode off they replace
  // "gh" of "abcdefghij", giving "abcdef  ij"; with it on they push "gh" along, giving "abcdef
  // ghij". In "abcdefg" the first blank replaces "g" and the second lengthens the text to 8.
  const EditCase cases[] = {
      {"typed replaces", "abc", 1, false, typing("X"), "aXc", 2, false, 0},
      {"typed lengthens at end", "abc", 3, false, typing("X"), "abcX", 4, false, 0},
      {"typed inserts", "abc", 1, true, typing("XY"), "aXYbc", 3, true, 0},
      {"typed into empty", "", 0, false, typing("hi"), "hi", 2, false, 0},
      {"Left", S, 3, true, {sc(scan::LEFT)}, S, 2, false, 0},
      {"Ctrl-]", S, 3, true, {ch(29)}, S, 2, false, 0},
      {"Left at start", S, 0, true, {sc(scan::LEFT)}, S, 0, false, 0},
      {"Right", S, 3, true, {sc(scan::RIGHT)}, S, 4, false, 0},
      {"Ctrl-\\", S, 3, true, {ch(28)}, S, 4, false, 0},
      {"Right at end types a blank", "abc", 3, true, {sc(scan::RIGHT)}, "abc ", 4, false, 0},
      {"Home", S, 3, true, {sc(scan::HOME)}, S, 0, false, 0},
      {"Ctrl-K", S, 3, true, {ch(11)}, S, 0, false, 0},
      {"End", S, 1, true, {sc(scan::END)}, S, 5, false, 0},
      {"Ctrl-N", S, 1, true, {ch(14)}, S, 5, false, 0},
      {"Ctrl-End", S, 2, true, {sc(scan::CTRL_END)}, "ab", 2, false, 0},
      {"Ctrl-E", S, 1, true, {ch(5)}, "a", 1, false, 0},
      {"Ctrl-End at end", S, 5, true, {ch(5)}, S, 5, false, 0},
      {"Esc", S, 3, true, {ch(27)}, "", 0, false, 0},
      {"Ctrl-U", S, 3, true, {ch(21)}, "", 0, false, 0},
      {"Ctrl-J", S, 3, true, {ch(10)}, S, 3, false, 0},
      {"Backspace", S, 3, true, {ch(8)}, "abcd", 2, true, 0},
      {"Backspace at end", S, 5, false, {ch(8)}, "ab c", 4, false, 0},
      {"Backspace at start", "abc", 0, false, {ch(8)}, "bc", 0, false, 0},
      {"Backspace on empty", "", 0, true, {ch(8)}, "", 0, true, 0},
      {"Del", S, 1, true, {sc(scan::DELETE)}, "a cd", 1, true, 0},
      {"Del at end", S, 5, false, {sc(scan::DELETE)}, S, 5, false, 0},
      {"Ins on", S, 1, false, {sc(scan::INSERT)}, S, 1, true, 0},
      {"Ins off", S, 1, true, {sc(scan::INSERT)}, S, 1, false, 0},
      {"Ctrl-R twice", S, 1, false, {ch(18), ch(18)}, S, 1, false, 0},
      {"Tab at 3", "abc", 3, false, {ch(9)}, "abc     ", 8, false, 0},
      {"Tab at 8", "abcdefgh", 8, false, {ch(9)}, "abcdefgh        ", 16, false, 0},
      {"Tab at 0", "", 0, true, {ch(9)}, "        ", 8, true, 0},
      {"Tab overwrites", "abcdefghij", 6, false, {ch(9)}, "abcdef  ij", 8, false, 0},
      {"Tab inserts", "abcdefghij", 6, true, {ch(9)}, "abcdef  ghij", 8, true, 0},
      {"Tab overwrites past end", "abcdefg", 6, false, {ch(9)}, "abcdef  ", 8, false, 0},
      {"Ctrl-G bells only", S, 2, true, {ch(7)}, S, 2, true, 1},
      {"Ctrl-L, Ctrl-^, Ctrl-_", S, 2, true, {ch(12), ch(30), ch(31)}, S, 2, true, 3},
      {"Up bells", S, 2, true, {sc(scan::UP)}, S, 2, true, 1},
      {"Ctrl-T and F1 silent", S, 2, true, {ch(20), sc(scan::F1)}, S, 2, true, 0},
      {"253 ignored", S, 2, false, {ch(253)}, S, 2, false, 0},
      {"224 and 240 typed", "", 0, false, {ch(224), ch(240)}, "\xe0\xf0", 2, false, 0},
      {"Ctrl-A enters byte 1", "pass", 2, false, {ch(1)}, "pa\x01s", 3, false, 0},
      {"typed controls",
       "",
       0,
       false,
       {ch(1), ch(4), ch(15), ch(16), ch(17), ch(19), ch(22), ch(23), ch(24), ch(25), ch(26),
        ch(127)},
       "\x01\x04\x0f\x10\x11\x13\x16\x17\x18\x19\x1a\x7f",
       12,
       false,
       0},
      {"Enter switches insert off", S, 2, true, {ch(13)}, S, 2, false, 0},
      {"Esc then typing starts afresh", S, 3, false, std::vector<Key>{ch(27)} + typing("z"), "z", 1,
       false, 0},
      {"Backspace at start of three bytes", "abc", 0, false, {ch(8)}, "bc", 0, false, 0},
  };
  expectEdits(cases);
}

TEST(LineEditor, WordMoves) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t cursor;
    Key key;
    std::size_t expectCursor;
  };
  const Key ctrlRight = sc(scan::CTRL_RIGHT), ctrlLeft = sc(scan::CTRL_LEFT);
  // Moving right passes the word first and then the gap; moving left passes the gap first. From 10
  // in "one two   " the three blanks lead to 7, then "two" to 4. In "a.-\xe9_b" the four bytes
  // after "a" count as gap, the underscore and the high byte included, so the cursor stops at 5.
  const Case cases[] = {
      {"right from blank between words", "one two", 3, ctrlRight, 4},
      {"right from inside a word", "one two", 1, ctrlRight, 4},
      {"right over punctuation and high bytes", "a.-\xe9_b", 0, ctrlRight, 5},
      {"right over the last word stops at end", "one two", 5, ctrlRight, 7},
      {"right at end", "one", 3, ctrlRight, 3},
      {"Ctrl-F", "one two", 3, ch(6), 4},
      {"left from inside a word", "one two", 6, ctrlLeft, 4},
      {"left from a word's first letter", "one two", 4, ctrlLeft, 0},
      {"left from blanks after a word", "one two   ", 10, ctrlLeft, 4},
      {"left at start", "one", 0, ctrlLeft, 0},
      {"left over leading blanks", "   ab", 3, ctrlLeft, 0},
      {"Ctrl-B", "one two", 6, ch(2), 4},
      {"digits and capitals are word bytes", "x A9z", 5, ctrlLeft, 2},
  };
  for (const Case& c : cases) {
    // Insert mode starts on, so the check below shows that word moves switch it off.
    const Outcome out = feedAll(lineOf(c.text, c.cursor, true), {c.key});
    EXPECT_EQ(out.line.cursor, c.expectCursor) << c.name;
    EXPECT_EQ(out.line.text, c.text) << c.name;
    EXPECT_FALSE(out.line.insertMode) << c.name;
  }
}

TEST(LineEditor, InsThenLeftSwitchesBackToReplacing) {
  // After Home and Ins, "XY" goes in front of "abc" and the cursor stands at 2. Left then moves it
  // to 1 and switches insert mode off, so "Z" replaces the "Y" instead of pushing it along.
  const Outcome out =
      feedAll(EditLine{},
              typing("abc") + std::vector<Key>{sc(scan::HOME), sc(scan::INSERT)} + typing("XY"));
  EXPECT_EQ(out.line.text, "XYabc");
  EXPECT_TRUE(out.line.insertMode);
  const Outcome after = feedAll(out.line, std::vector<Key>{sc(scan::LEFT)} + typing("Z"));
  EXPECT_EQ(after.line.text, "XZabc");
  EXPECT_EQ(after.line.cursor, 2u);
  EXPECT_FALSE(after.line.insertMode);
}

// ---- The limit and groups --------------------------------------------------

TEST(LineEditor, LimitAt255) {
  const std::string full(LINE_LIMIT, 'k');
  const Key right = sc(scan::RIGHT), home = sc(scan::HOME), ins = sc(scan::INSERT);
  // What counts is the length the text would reach. Replacing at 254 gives max(255, 254 + 1) = 255
  // and fits; at 255 it gives 256 and rings. Right at the end types a blank and so meets the same
  // limit, having already switched insert mode off. A refused character does not undo an earlier
  // Ins, so that case ends with the mode on.
  const EditCase cases[] = {
      {"255 typed fill the line", "", 0, false, typing(full), full, 255, false, 0},
      {"256th refused", full, 255, false, typing("z"), full, 255, false, 1},
      {"256th refused in insert mode", full, 10, true, typing("z"), full, 10, true, 1},
      {"overwrite at the limit", full, 0, false, std::vector<Key>{home} + typing("AB"),
       "AB" + full.substr(2), 2, false, 0},
      {"overwrite of the last byte", full, 254, false, typing("Z"), full.substr(0, 254) + "Z", 255,
       false, 0},
      {"Right at end bells", full, 255, true, {right}, full, 255, false, 1},
      {"Right inside still moves", full, 100, false, {right}, full, 101, false, 0},
      {"Tab at end bells", full, 255, false, {ch(9)}, full, 255, false, 1},
      {"Ins then typing at limit", full, 3, false, std::vector<Key>{ins} + typing("q"), full, 3,
       true, 1},
      {"a blank fits below the limit",
       full.substr(1),
       254,
       false,
       {right},
       full.substr(1) + " ",
       255,
       false,
       0},
  };
  expectEdits(cases);
}

// A tab is not cut down to the room left: at 250 five blanks would still fit, but the stop needs
// six, which would make 256, so none is entered.
TEST(LineEditor, TabIsEnteredWholeOrNotAtAll) {
  struct Case {
    std::size_t length;  // cursor at the end
    bool entered;
  };
  // 8 - (length mod 8) blanks: 247 + 1 and 240 + 8 reach 248, the rest pass 255.
  const Case cases[] = {{247, true}, {240, true}, {248, false}, {250, false}, {254, false}};
  for (const Case& c : cases) {
    const std::string text(c.length, 'w');
    const Outcome out = feedAll(lineOf(text, c.length), {ch(9)});
    const std::size_t blanks = ENTRY_TAB_STOP - c.length % ENTRY_TAB_STOP;
    EXPECT_EQ(out.line.text.size(), c.entered ? c.length + blanks : c.length) << c.length;
    // The blanks go to typeBytes in one call, so a refused tab rings once however many blanks it
    // had.
    EXPECT_EQ(out.bells, c.entered ? 0 : 1) << c.length;
  }
}

TEST(LineEditor, GroupIsRefusedWhole) {
  struct Case {
    const char* name;
    std::size_t length;
    std::size_t cursor;
    bool insertMode;
    // Kept at or below TYPE_AHEAD_GROUP, so that the characters are entered in one go; a longer
    // run would be split and judged in parts.
    std::size_t groupSize;
    bool entered;
  };
  // Insert mode adds the group to the length: 250 + 6 = 256 is refused, 249 + 6 = 255 fits.
  // Replacing counts only what reaches past the end: from 240 ten bytes end at 250, inside the
  // 255, but from 250 they would end at 260.
  const Case cases[] = {
      {"fits exactly", 245, 245, false, 10, true},
      {"one too many", 246, 246, false, 10, false},
      {"overwrite reaching past the end", 255, 250, false, 10, false},
      {"overwrite within the text", 255, 240, false, 10, true},
      {"overwrite lengthening to the limit", 250, 245, false, 10, true},
      {"insert in the middle", 250, 3, true, 6, false},
      {"insert in the middle fits", 249, 3, true, 6, true},
  };
  for (const Case& c : cases) {
    const std::string text(c.length, 'o');
    // The paste matters here. Typed slowly, ten characters from cursor 250 of a full line would
    // replace the last five bytes and ring five times, instead of changing nothing and ringing
    // once.
    const Outcome out = feedAll(lineOf(text, c.cursor, c.insertMode),
                                typing(std::string(c.groupSize, 'N')), /*fast=*/true);
    if (c.entered) {
      EXPECT_EQ(out.bells, 0) << c.name;
      EXPECT_EQ(out.line.cursor, c.cursor + c.groupSize) << c.name;
      EXPECT_EQ(out.line.text.substr(c.cursor, c.groupSize), std::string(c.groupSize, 'N'))
          << c.name;
    } else {
      EXPECT_EQ(out.bells, 1) << c.name;
      EXPECT_EQ(out.line.text, text) << c.name;
      EXPECT_EQ(out.line.cursor, c.cursor) << c.name;
    }
  }
}

TEST(LineEditor, PendingGroupIsEnteredWhenFullOrIdleOrBeforeAnotherKey) {
  EditLine line;
  EditEffect effect;
  // Fifteen is one short of a full group, so with more keys waiting nothing reaches the text yet.
  for (int i = 0; i < 15; ++i) feedKey(line, ch('p'), true, effect);
  EXPECT_TRUE(line.text.empty());
  EXPECT_EQ(line.pending.size(), 15u);
  feedKey(line, ch('p'), true, effect);  // the sixteenth fills the group
  EXPECT_EQ(line.text, std::string(16, 'p'));
  EXPECT_TRUE(line.pending.empty());

  feedKey(line, ch('a'), true, effect);
  feedKey(line, ch('b'), true, effect);
  // The group makes the text 18 long with the cursor at 18, and only then does Left step to 17,
  // onto the "b". Had Left acted first, "ab" would have replaced the last "p" and added one byte.
  EXPECT_EQ(feedKey(line, sc(scan::LEFT), true, effect), KeyRole::Editing);
  EXPECT_EQ(line.text, std::string(16, 'p') + "ab");  // entered before the cursor moved
  EXPECT_EQ(line.cursor, 17u);

  // Insert mode is off, so this replaces the "b" under the cursor when the group is entered.
  feedKey(line, ch('c'), true, effect);
  EXPECT_EQ(feedKey(line, ch(253), false, effect), KeyRole::Silent);
  EXPECT_EQ(line.text, std::string(16, 'p') + "ac");  // an ignored key ends the group too

  feedKey(line, ch('d'), true, effect);
  // Enter enters the group even while more keys wait, because those keys come after the end of
  // this line.
  EXPECT_EQ(feedKey(line, ch(13), true, effect), KeyRole::Enter);
  EXPECT_EQ(line.text, std::string(16, 'p') + "acd");
}

// The scripts stay below LINE_LIMIT on purpose: near the limit a group is refused whole where
// single characters would still fill the line, so the two ways would rightly differ.
TEST(LineEditor, PasteGivesTheSameLineAsSlowTyping) {
  const std::vector<std::vector<Key>> scripts = {
      typing("the quick brown fox jumps over the lazy dog, twice over"),
      typing("abcdef") + std::vector<Key>{sc(scan::HOME), sc(scan::INSERT)} + typing("XYZ") +
          std::vector<Key>{sc(scan::LEFT)} + typing("q") + std::vector<Key>{ch(9)} + typing("end"),
      typing("one two three") + std::vector<Key>{sc(scan::CTRL_LEFT), ch(5)} + typing("3") +
          std::vector<Key>{ch(8), ch(8), sc(scan::DELETE), ch(7)} + typing("..."),
      typing(std::string(40, 'x')) + std::vector<Key>{ch(27)} + typing(std::string(33, 'y')) +
          std::vector<Key>{sc(scan::RIGHT)},
      typing(std::string(200, 'm')) + std::vector<Key>{sc(scan::HOME)} +
          typing(std::string(50, 'n')),
  };
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    const Outcome slow = feedAll(EditLine{}, scripts[i]);
    const Outcome fast = feedAll(EditLine{}, scripts[i], /*fast=*/true);
    EXPECT_EQ(fast.line.text, slow.line.text) << "script " << i;
    EXPECT_EQ(fast.line.cursor, slow.line.cursor) << "script " << i;
    EXPECT_EQ(fast.line.insertMode, slow.line.insertMode) << "script " << i;
    EXPECT_EQ(fast.bells, slow.bells) << "script " << i;
  }
}

// ---- Redirected input ------------------------------------------------------

TEST(LineEditor, RedirectedBytes) {
  struct Case {
    const char* name;
    // Some literals are split after a hex escape because the escape would swallow a following hex
    // digit, such as the "c" after \x08. The one with a zero byte gives its length, or it would
    // end at the zero.
    std::string bytes;
    std::string expectText;
  };
  // In the line feed case, bytes 11 and 18 act as Home and Ins, and the ignored 10 leaves insert
  // mode on, so "X" goes in front: "Xabc". From the keyboard, 10 would switch the mode off and the
  // result would be "Xbc".
  const Case cases[] = {
      {"backspace edits",
       std::string("ab\x08"
                   "c"),
       "ac"},
      {"tab edits",
       std::string("a\x09"
                   "b"),
       "a       b"},
      {"esc clears",
       std::string("abc\x1b"
                   "d"),
       "d"},
      {"ignored keyboard codes are typed", std::string("\xfd\xe0\xf0"), "\xfd\xe0\xf0"},
      {"zero enters 254", std::string("a\0b", 3),
       "a\xfe"
       "b"},
      {"line feed does not end insert mode", std::string("abc\x0b\x12\x0aX"), "Xabc"},
      {"bell byte",
       std::string("a\x07"
                   "b"),
       "ab"},
  };
  for (const Case& c : cases) {
    EditLine line;
    for (char b : c.bytes) {
      EditEffect effect;
      // More input is always said to be waiting, so typed bytes stay pending until an editing or
      // other key, or the closing Enter, enters them.
      feedKey(line, byteFromStream(static_cast<std::uint8_t>(b)), true, effect);
    }
    EditEffect effect;
    EXPECT_EQ(feedKey(line, byteFromStream(13), true, effect), KeyRole::Enter) << c.name;
    EXPECT_EQ(line.text, c.expectText) << c.name;
  }
}

// ---- What the echo is told -------------------------------------------------

TEST(LineEditor, EffectTellsTheEchoWhatToRewrite) {
  // The starting value of firstChanged, which remains when no byte of the text was touched.
  constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  struct Case {
    const char* name;
    std::string text;
    std::size_t cursor;
    bool insertMode;
    std::vector<Key> keys;  // fed as one paste, the effect summed over them
    std::size_t firstChanged;
    std::size_t longestLength;
  };
  // The longest length includes the text before the key, so Backspace reports 6 although 5 bytes
  // remain. Typing "xyz" at 4 of "abcdef" replaces two bytes and adds one, giving 7. A refused
  // group is turned away before any change is noted, so it leaves firstChanged alone.
  const Case cases[] = {
      {"cursor move", "abcdef", 3, false, {sc(scan::LEFT)}, NONE, 6},
      {"Ins", "abcdef", 3, false, {sc(scan::INSERT)}, NONE, 6},
      {"Backspace", "abcdef", 3, false, {ch(8)}, 2, 6},
      {"Backspace at start", "abcdef", 0, false, {ch(8)}, 0, 6},
      {"Del", "abcdef", 3, false, {sc(scan::DELETE)}, 3, 6},
      {"Esc", "abcdef", 3, false, {ch(27)}, 0, 6},
      {"Ctrl-End", "abcdef", 2, false, {ch(5)}, 2, 6},
      {"typed overwrite", "abcdef", 4, false, typing("x"), 4, 6},
      {"typed group lengthens", "abcdef", 4, false, typing("xyz"), 4, 7},
      {"insert", "abcdef", 1, true, typing("xy"), 1, 8},
      {"Tab", "abc", 3, false, {ch(9)}, 3, 8},
      {"Right at end", "abc", 3, false, {sc(scan::RIGHT)}, 3, 4},
      {"refused group", std::string(255, 'r'), 255, false, typing("xyz"), NONE, 255},
      {"Ctrl-G", "abc", 1, false, {ch(7)}, NONE, 3},
  };
  for (const Case& c : cases) {
    EditLine line = lineOf(c.text, c.cursor, c.insertMode);
    // One effect can serve the whole paste because firstChanged only falls and longestLength only
    // rises.
    EditEffect effect;
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      feedKey(line, c.keys[i], i + 1 < c.keys.size(), effect);
    }
    EXPECT_EQ(effect.firstChanged, c.firstChanged) << c.name;
    EXPECT_EQ(effect.longestLength, c.longestLength) << c.name;
  }
}

TEST(LineEditor, EchoSeesAShortenedTailAcrossOneKey) {
  // A typed group entered just before Esc: the longest length is that of the
  // text with the group, so the echo blanks all of it.
  EditLine line = lineOf("ab", 2);
  EditEffect effect;
  feedKey(line, ch('c'), true, effect);
  feedKey(line, ch('d'), true, effect);
  // A fresh effect shows that the group's entry counts towards the key that forced it. The text
  // was "ab" before Esc, became "abcd" and was then cleared, so the length reported is 4 and not
  // 2.
  EditEffect escEffect;
  feedKey(line, ch(27), false, escEffect);
  EXPECT_EQ(line.text, "");
  EXPECT_EQ(escEffect.firstChanged, 0u);
  EXPECT_EQ(escEffect.longestLength, 4u);
}

// ---- Wiping ----------------------------------------------------------------

TEST(LineEditor, TextBufferNeverMovesAndIsWipedWhole) {
  EditLine line;
  EditEffect effect;
  // The first typed character makes the editor reserve the text's whole capacity, so the address
  // taken next must hold for the rest of the entry.
  feedKey(line, ch('s'), false, effect);
  const char* buffer = line.text.data();
  const std::size_t capacity = line.text.capacity();
  ASSERT_GE(capacity, LINE_LIMIT);
  // The run goes past the limit: 254 of the 300 fit after the first "s" and 46 are refused. The
  // keys after it try an insertion, a removal and a tab, so refused and shortening edits are also
  // shown not to move the buffer.
  for (const Key& k :
       typing(std::string(300, 'S')) +
           std::vector<Key>{sc(scan::HOME), sc(scan::INSERT), ch('i'), ch(8), ch(9)}) {
    feedKey(line, k, false, effect);
    ASSERT_EQ(line.text.data(), buffer) << "the text's buffer moved, leaving a copy behind";
  }
  // Leaves a byte in the pending buffer, so that the wipe has something to clear there too.
  feedKey(line, ch('t'), true, effect);  // left pending
  ASSERT_FALSE(line.pending.empty());
  const char* pendingBuffer = line.pending.data();
  const std::size_t pendingCapacity = line.pending.capacity();

  wipeEditLine(line);
  EXPECT_TRUE(line.text.empty());
  EXPECT_TRUE(line.pending.empty());
  EXPECT_EQ(line.cursor, 0u);
  EXPECT_FALSE(line.insertMode);
  // The loops below read through the addresses taken before the wipe, so those must first be shown
  // to be the strings' buffers still.
  ASSERT_EQ(line.text.data(), buffer);
  ASSERT_EQ(line.pending.data(), pendingBuffer);
  // The check covers the capacity and not just the length, since bytes of a formerly longer text
  // can remain past its end.
  for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(buffer[i], 0) << "text byte " << i;
  for (std::size_t i = 0; i < pendingCapacity; ++i) {
    ASSERT_EQ(pendingBuffer[i], 0) << "pending byte " << i;
  }
}

}  // namespace
}  // namespace sorvane
