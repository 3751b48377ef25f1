/*
 * Drives the key decoder with literal terminal bytes and pauses, and compares the keys that come
 * out. Most tests are tables of `Case` rows passed to `checkCases`, which feeds a row to two new
 * decoders, one without pauses and one with pauses just short of the escape timeout. Rows that are
 * complete only after a silence cannot go that way, so those tests call `feedIdle` themselves and
 * look at the decoder before and after it. No state is shared between tests; within one, the
 * decoder carries unfinished bytes and idle time from call to call, so the order of feeding
 * matters.
 */
#include "console/keys/key_decoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace sorvane {

// Readable failure messages: characters as c=NN, other keys as s=NN.
void PrintTo(const Key& key, std::ostream* os) {
  // gtest finds this function by argument lookup, so it has to stay in the namespace of `Key`. The
  // casts to int are needed because a uint8_t is streamed as a raw character. `isBreak` and
  // `fromStream` are not printed: two keys that differ only there look the same in a message
  // though they compare unequal.
  if (key.character != 0) {
    *os << "c=" << static_cast<int>(key.character);
  } else {
    *os << "s=" << static_cast<int>(key.scanCode);
  }
}

namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;

// The other fields keep their defaults, so a comparison with this key also demands scan code 0 and
// both flags false.
Key ch(std::uint8_t c) {
  return Key{.character = c};
}
// Leaves `character` at 0, which is what marks a key as having no character; a decoder that filled
// in both fields would fail the comparison.
Key sc(std::uint8_t s) {
  return Key{.scanCode = s};
}

// The Esc key itself as a result, in contrast to an ESC byte that only begins a sequence and never
// shows up as a key.
const Key ESC_KEY = ch(27);

// Lets no time pass, so only keys completed by the bytes themselves are returned. What is
// unfinished stays in `decoder`, and the caller can go on with a pause or more bytes.
std::vector<Key> feedAll(KeyDecoder& decoder, std::string_view bytes) {
  std::vector<Key> out;
  // A plain char may be signed, which makes a byte such as 0x9B negative; the cast gives the
  // decoder 155 again.
  for (const char b : bytes) feedByte(decoder, static_cast<std::uint8_t>(b), out);
  return out;
}

// Feeds the bytes one by one with idle time just below the escape timeout
// between them, as a slow link delivers them.
std::vector<Key> feedSlowly(KeyDecoder& decoder, std::string_view bytes) {
  // Collects across the whole loop, so a key released by a pause lands in its place between the
  // keys released by bytes.
  std::vector<Key> out;
  for (const char b : bytes) {
    feedByte(decoder, static_cast<std::uint8_t>(b), out);
    // 49 ms follow the last byte too. A byte restarts the idle time, so the pauses never add up to
    // the 50 ms that would resolve a sequence early; if they did, a split ESC [ A would come out
    // as Esc, [ and A.
    feedIdle(decoder, ESCAPE_TIMEOUT - 1ms, out);
  }
  return out;
}

// One row of a table. `bytes` is only a view: a row built from a std::string temporary is valid
// just until the end of the full expression, which is enough for a direct `checkCases({...})` call
// but not for a table kept in a variable. Bytes that contain a NUL need the `sv` suffix, since a
// view made from a plain literal stops at the first NUL.
struct Case {
  const char* what;
  std::string_view bytes;
  std::vector<Key> keys;
};

// Every case must give its keys without waiting for the timeout, leave nothing
// pending, and give the same keys when its bytes arrive one at a time.
void checkCases(const std::vector<Case>& cases) {
  // The expectations do not stop the loop, so one run reports all failing rows, and the trace
  // names the row each failure belongs to.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new decoder per row, so that bytes left over by a failing row cannot change the result of
    // the next one.
    KeyDecoder decoder;
    EXPECT_EQ(feedAll(decoder, c.bytes), c.keys);
    // For rows that expect no key this is the check that matters: a sequence that was swallowed
    // and one still waiting for more bytes both give an empty list, and only the pending state
    // tells them apart.
    EXPECT_FALSE(decoderPending(decoder));
    // The slow run needs its own decoder, as leftovers of the fast run would otherwise come before
    // its first byte.
    KeyDecoder slow;
    EXPECT_EQ(feedSlowly(slow, c.bytes), c.keys);
    EXPECT_FALSE(decoderPending(slow));
  }
}

// The modifier parameter is 1 plus a sum of bits: Shift 1, Alt 2, Ctrl 4, Meta 8. So 5 is Ctrl, 7
// is Alt and Ctrl, and 9 is Meta. A PC scan code holds one modifier at most, hence the order the
// rows fix: Alt before Ctrl before Shift. Shift on a cursor key has no code of its own and gives
// the plain key.
TEST(KeyDecoderTest, XtermSequences) {
  // Function keys count up from the first code of their modifier group: Ctrl-F4 is 94 + 3 = 97 and
  // Alt-F10 is 104 + 9 = 113. F11 and F12 lie outside these runs and have codes of their own.
  // Expected codes written as numbers do not move along when a `scan` constant is changed.
  checkCases({
      {"xterm Up", "\x1b[A", {sc(scan::UP)}},
      {"xterm Down", "\x1b[B", {sc(scan::DOWN)}},
      {"xterm Right", "\x1b[C", {sc(scan::RIGHT)}},
      {"xterm Left", "\x1b[D", {sc(scan::LEFT)}},
      {"xterm app Up", "\x1bOA", {sc(72)}},
      {"xterm app Left", "\x1bOD", {sc(75)}},
      {"xterm Home", "\x1b[H", {sc(71)}},
      {"xterm End", "\x1b[F", {sc(79)}},
      {"xterm app Home", "\x1bOH", {sc(71)}},
      {"xterm app End", "\x1bOF", {sc(79)}},
      {"xterm F1", "\x1bOP", {sc(59)}},
      {"xterm F2", "\x1bOQ", {sc(60)}},
      {"xterm F3", "\x1bOR", {sc(61)}},
      {"xterm F4", "\x1bOS", {sc(62)}},
      {"xterm F5", "\x1b[15~", {sc(63)}},
      {"xterm F6", "\x1b[17~", {sc(64)}},
      {"xterm F7", "\x1b[18~", {sc(65)}},
      {"xterm F8", "\x1b[19~", {sc(66)}},
      {"xterm F9", "\x1b[20~", {sc(67)}},
      {"xterm F10", "\x1b[21~", {sc(68)}},
      {"xterm F11", "\x1b[23~", {sc(133)}},
      {"xterm F12", "\x1b[24~", {sc(134)}},
      {"xterm Shift-F1", "\x1b[1;2P", {sc(84)}},
      {"xterm Ctrl-F1", "\x1b[1;5P", {sc(94)}},
      {"xterm Alt-F1", "\x1b[1;3P", {sc(104)}},
      {"xterm Ctrl-F4", "\x1b[1;5S", {sc(97)}},
      {"F3 with the modifier parameter 1 (none)", "\x1b[1;1R", {sc(61)}},
      {"F3 with no parameter", "\x1b[R", {sc(61)}},
      {"xterm Shift-F3", "\x1b[1;2R", {sc(86)}},
      {"xterm Alt-F3", "\x1b[1;3R", {sc(106)}},
      {"xterm Ctrl-F3", "\x1b[1;5R", {sc(96)}},
      {"xterm Ctrl-Alt-F3: Alt wins", "\x1b[1;7R", {sc(106)}},
      {"xterm Shift-F5", "\x1b[15;2~", {sc(88)}},
      {"xterm Alt-F10", "\x1b[21;3~", {sc(113)}},
      {"xterm Ctrl-F10", "\x1b[21;5~", {sc(103)}},
      {"xterm Shift-F11", "\x1b[23;2~", {sc(135)}},
      {"xterm Shift-F12", "\x1b[24;2~", {sc(136)}},
      {"xterm Ctrl-F11", "\x1b[23;5~", {sc(137)}},
      {"xterm Ctrl-F12", "\x1b[24;5~", {sc(138)}},
      {"xterm Alt-F11", "\x1b[23;3~", {sc(139)}},
      {"xterm Alt-F12", "\x1b[24;3~", {sc(140)}},
      {"xterm Ctrl-Up", "\x1b[1;5A", {sc(141)}},
      {"xterm Ctrl-Down", "\x1b[1;5B", {sc(145)}},
      {"xterm Ctrl-Right", "\x1b[1;5C", {sc(116)}},
      {"xterm Ctrl-Left", "\x1b[1;5D", {sc(115)}},
      {"xterm Ctrl-Home", "\x1b[1;5H", {sc(119)}},
      {"xterm Ctrl-End", "\x1b[1;5F", {sc(117)}},
      {"xterm Alt-Up", "\x1b[1;3A", {sc(152)}},
      {"xterm Alt-Down", "\x1b[1;3B", {sc(160)}},
      {"xterm Alt-Right", "\x1b[1;3C", {sc(157)}},
      {"xterm Alt-Left", "\x1b[1;3D", {sc(155)}},
      {"xterm Alt-Home", "\x1b[1;3H", {sc(151)}},
      {"xterm Alt-End", "\x1b[1;3F", {sc(159)}},
      {"xterm Shift-Up is Up", "\x1b[1;2A", {sc(72)}},
      {"xterm Shift-Home is Home", "\x1b[1;2H", {sc(71)}},
      {"xterm Ctrl-PgUp", "\x1b[5;5~", {sc(132)}},
      {"xterm Ctrl-PgDn", "\x1b[6;5~", {sc(118)}},
      {"xterm Ctrl-Ins", "\x1b[2;5~", {sc(146)}},
      {"xterm Ctrl-Del", "\x1b[3;5~", {sc(147)}},
      {"xterm Alt-PgUp", "\x1b[5;3~", {sc(153)}},
      {"xterm Alt-PgDn", "\x1b[6;3~", {sc(161)}},
      {"xterm Alt-Ins", "\x1b[2;3~", {sc(162)}},
      {"xterm Alt-Del", "\x1b[3;3~", {sc(163)}},
      {"xterm Shift-Del is Del", "\x1b[3;2~", {sc(83)}},
      {"xterm Ctrl-Alt-Up: Alt wins", "\x1b[1;7A", {sc(152)}},
      {"xterm Ctrl-Shift-Left: Ctrl wins", "\x1b[1;6D", {sc(115)}},
      {"xterm Meta-Up counts as Alt", "\x1b[1;9A", {sc(152)}},
      {"xterm Shift-Tab", "\x1b[Z", {sc(scan::SHIFT_TAB)}},
      {"old xterm Shift-F1", "\x1bO2P", {sc(84)}},
      {"old xterm Ctrl-Up", "\x1bO5A", {sc(141)}},
      {"keypad Enter", "\x1bOM", {ch(13)}},
      {"keypad 0", "\x1bOp", {ch('0')}},
      {"keypad 9", "\x1bOy", {ch('9')}},
      {"keypad plus", "\x1bOk", {ch('+')}},
      {"keypad star", "\x1bOj", {ch('*')}},
  });
}

// The numbers before the tilde have holes, so a key cannot be found by one subtraction: 15 is F5
// (63), 16 is nothing, and 17 is F6 (64). A number in a hole must still be consumed up to its
// tilde, without a key.
TEST(KeyDecoderTest, Vt220Sequences) {
  checkCases({
      {"VT220 Home", "\x1b[1~", {sc(71)}},
      {"VT220 Ins", "\x1b[2~", {sc(82)}},
      {"VT220 Del", "\x1b[3~", {sc(83)}},
      {"VT220 End", "\x1b[4~", {sc(79)}},
      {"VT220 PgUp", "\x1b[5~", {sc(73)}},
      {"VT220 PgDn", "\x1b[6~", {sc(81)}},
      {"VT220 F1", "\x1b[11~", {sc(59)}},
      {"VT220 F2", "\x1b[12~", {sc(60)}},
      {"VT220 F3", "\x1b[13~", {sc(61)}},
      {"VT220 F4", "\x1b[14~", {sc(62)}},
      {"VT220 F5", "\x1b[15~", {sc(63)}},
      {"VT220 gap 16", "\x1b[16~", {}},
      {"VT220 gap 22", "\x1b[22~", {}},
  });
}

// Here the last byte carries the modifier: ~ for none, $ for Shift, ^ for Ctrl and @ for both,
// where Ctrl wins. An extra ESC in front means Alt, and it beats Ctrl: ESC ESC O d is Alt-Left
// (155), not Ctrl-Left (115).
TEST(KeyDecoderTest, RxvtSequences) {
  // Numbers from 25 on stand for F13 to F20 and are read as Shift-F3 to Shift-F10: 25 gives 84 + 2
  // = 86 and 34 gives 84 + 9 = 93. With ^ the same number moves to the Ctrl group, so 25 gives 94
  // + 2 = 96.
  checkCases({
      {"rxvt Home", "\x1b[7~", {sc(71)}},
      {"rxvt End", "\x1b[8~", {sc(79)}},
      {"rxvt Shift-Home", "\x1b[7$", {sc(71)}},
      {"rxvt Shift-Del", "\x1b[3$", {sc(83)}},
      {"rxvt Ctrl-Home", "\x1b[7^", {sc(119)}},
      {"rxvt Ctrl-End", "\x1b[8^", {sc(117)}},
      {"rxvt Ctrl-PgUp", "\x1b[5^", {sc(132)}},
      {"rxvt Ctrl-PgDn", "\x1b[6^", {sc(118)}},
      {"rxvt Ctrl-Ins", "\x1b[2^", {sc(146)}},
      {"rxvt Ctrl-Del", "\x1b[3^", {sc(147)}},
      {"rxvt Ctrl-Up", "\x1bOa", {sc(141)}},
      {"rxvt Ctrl-Down", "\x1bOb", {sc(145)}},
      {"rxvt Ctrl-Right", "\x1bOc", {sc(116)}},
      {"rxvt Ctrl-Left", "\x1bOd", {sc(115)}},
      {"rxvt Shift-Up", "\x1b[a", {sc(72)}},
      {"rxvt Shift-Down", "\x1b[b", {sc(80)}},
      {"rxvt Shift-Right", "\x1b[c", {sc(77)}},
      {"rxvt Shift-Left", "\x1b[d", {sc(75)}},
      {"rxvt Ctrl-F1", "\x1b[11^", {sc(94)}},
      {"rxvt Ctrl-F12", "\x1b[24^", {sc(138)}},
      {"rxvt Shift-F11", "\x1b[23$", {sc(135)}},
      {"rxvt Shift-F12", "\x1b[24$", {sc(136)}},
      {"rxvt Ctrl-Shift-F11", "\x1b[23@", {sc(137)}},
      {"rxvt Shift-F3 (F13)", "\x1b[25~", {sc(86)}},
      {"rxvt Shift-F4 (F14)", "\x1b[26~", {sc(87)}},
      {"rxvt Shift-F5 (F15)", "\x1b[28~", {sc(88)}},
      {"rxvt Shift-F10 (F20)", "\x1b[34~", {sc(93)}},
      {"rxvt Ctrl-Shift-F3", "\x1b[25^", {sc(96)}},
      {"rxvt Alt-Up", "\x1b\x1b[A", {sc(152)}},
      {"rxvt Alt-Home", "\x1b\x1b[7~", {sc(151)}},
      {"rxvt Alt-Ctrl-Left", "\x1b\x1bOd", {sc(155)}},
      {"rxvt Alt-F1", "\x1b\x1b[11~", {sc(104)}},
  });
}

// The second bracket changes what the letter means: ESC [ A is Up (72), while ESC [ [ A is F1
// (59), with B to E following as 60 to 63. The decoder must therefore not take the second bracket
// as the end of the sequence. An unknown letter such as Z is swallowed with its prefix.
TEST(KeyDecoderTest, LinuxConsoleSequences) {
  checkCases({
      {"console F1", "\x1b[[A", {sc(59)}},
      {"console F2", "\x1b[[B", {sc(60)}},
      {"console F3", "\x1b[[C", {sc(61)}},
      {"console F4", "\x1b[[D", {sc(62)}},
      {"console F5", "\x1b[[E", {sc(63)}},
      {"console unknown [[Z", "\x1b[[Z", {}},
      {"console F6", "\x1b[17~", {sc(64)}},
      {"console F12", "\x1b[24~", {sc(134)}},
      {"console Home", "\x1b[1~", {sc(71)}},
      {"console End", "\x1b[4~", {sc(79)}},
      {"console Ins", "\x1b[2~", {sc(82)}},
      {"console Up", "\x1b[A", {sc(72)}},
      {"console keypad 5", "\x1b[G", {}},
      {"console Shift-F5 (F15)", "\x1b[28~", {sc(88)}},
  });
}

// These forms are borrowed from the other families, so a change made for one terminal can break
// another: ESC [ 1 ~ must remain Home here just as on a VT220.
TEST(KeyDecoderTest, TmuxAndScreenSequences) {
  checkCases({
      {"tmux Home", "\x1b[1~", {sc(71)}},
      {"tmux End", "\x1b[4~", {sc(79)}},
      {"screen app Home", "\x1bOH", {sc(71)}},
      {"screen app End", "\x1bOF", {sc(79)}},
      {"tmux Ctrl-Right", "\x1b[1;5C", {sc(116)}},
      {"tmux Ctrl-Del", "\x1b[3;5~", {sc(147)}},
      {"tmux Alt-PgDn", "\x1b[6;3~", {sc(161)}},
      {"tmux Shift-Tab", "\x1b[Z", {sc(15)}},
      {"screen Up", "\x1bOA", {sc(72)}},
  });
}

// Reports share their last byte with keys, and only the parameters separate them. ESC [ 1;2R is
// Shift-F3, but 12;40R, 1;40R and 2;1R are cursor positions, because the row is not 1 or the
// column is no valid modifier. Modifiers 0, 17 and 99 are out of range and give nothing rather
// than the plain key.
TEST(KeyDecoderTest, ReportsAndUnknownSequencesGiveNoKey) {
  // An X10 mouse report is ESC [ M and exactly three raw bytes, so an ESC [ A right after it is
  // its payload and not Up. The $ that ends rxvt's ESC [ 7 $ must not end ESC [ 4;2$y, or a stray
  // y would be typed. In rows with a key behind the sequence, that key shows where the decoder
  // stopped swallowing.
  checkCases({
      {"paste start", "\x1b[200~", {}},
      {"paste end", "\x1b[201~", {}},
      {"pasted text between markers", "\x1b[200~ab\x1b[201~", {ch('a'), ch('b')}},
      {"focus in", "\x1b[I", {}},
      {"focus out", "\x1b[O", {}},
      {"SGR mouse press", "\x1b[<0;10;5M", {}},
      {"SGR mouse release", "\x1b[<0;10;5m", {}},
      {"X10 mouse", "\x1b[M !!", {}},
      {"X10 mouse bytes that look like keys", "\x1b[M\x1b[A", {}},
      {"X10 mouse then a key", "\x1b[M !!x", {ch('x')}},
      {"urxvt mouse", "\x1b[32;10;5M", {}},
      {"device attributes reply", "\x1b[?1;2c", {}},
      {"cursor position reply", "\x1b[12;40R", {}},
      {"cursor position reply in row 1", "\x1b[1;40R", {}},
      {"cursor position reply in column 1", "\x1b[2;1R", {}},
      {"modifier out of range", "\x1b[1;17A\x1b[3;0~\x1bO99A", {}},
      {"rxvt Shift-arrow with a parameter", "\x1b[2a", {}},
      {"unknown number", "\x1b[99~", {}},
      {"unknown final", "\x1b[5u", {}},
      {"intermediate byte", "\x1b[1 q", {}},
      {"sub-parameters", "\x1b[1:5A", {}},
      {"keypad 5 in SS3", "\x1bOE", {}},
      {"Ctrl-Shift-Tab", "\x1b[1;5Z\x1b[Z", {sc(15)}},
      {"unknown then a key", "\x1b[99~q", {ch('q')}},
      {"secondary device attributes reply", "\x1b[>41;327;0c", {}},
      {"long device attributes reply", "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c", {}},
      {"extended cursor position reply", "\x1b[?12;40;1R", {}},
      {"status report", "\x1b[0n", {}},
      {"window size report", "\x1b[8;25;80t", {}},
      {"keyboard flags reply", "\x1b[?0u", {}},
      {"private mode report", "\x1b[?2004;1$y", {}},
      {"mode report", "\x1b[4;2$y", {}},
      {"mode report then keys", "\x1b[?1;2$yq1", {ch('q'), ch('1')}},
  });
}

// Replies to queries that arrive as control strings: whole, and (through
// checkCases) byte by byte with pauses below the timeout, as split reads bring them.
TEST(KeyDecoderTest, ControlStringsGiveNoKey) {
  // In the title row the UTF-8 letter C3 9C holds the byte of the C1 string terminator; a string
  // opened with ESC must pass over it, or the rest of the title would be typed. The 20000-byte
  // reply shows that length does not end a string. Rows with keys around a reply check both that
  // nothing leaks and that the order is kept.
  checkCases({
      {"DCS version reply", "\x1bP>|xterm(327)\x1b\\", {}},
      {"DCS setting reply", "\x1bP1$r0;1m\x1b\\", {}},
      {"DCS capability reply", "\x1bP1+r544e=787465726d\x1b\\", {}},
      {"DCS ended by BEL", "\x1bP0$r\x07", {}},
      {"OSC colour reply ended by BEL", "\x1b]11;rgb:1111/2222/3333\x07", {}},
      {"OSC colour reply ended by ST", "\x1b]10;rgb:ffff/ffff/ffff\x1b\\", {}},
      {"OSC title with UTF-8 text holding 0x9C",
       "\x1b]l\xc3\x9c"
       "ber 3\x1b\\",
       {}},
      {"APC reply", "\x1b_Gi=31;OK\x1b\\", {}},
      {"PM", "\x1b^1;2\x1b\\", {}},
      {"SOS", "\x1bX123\x07", {}},
      {"CSI bytes and C1 bytes inside are text",
       "\x1bP[A~\x9b"
       "1\x1b\\",
       {}},
      {"long OSC clipboard reply", "\x1b]52;c;" + std::string(20000, '1') + "\x07", {}},
      {"keys around a reply, in order",
       "a\x1bP>|xterm(327)\x1b\\"
       "3\x1b[A",
       {ch('a'), ch('3'), sc(scan::UP)}},
      {"replies back to back, then a key",
       "\x1b]11;rgb:1111/2222/3333\x07\x1bP1$r0;1m\x1b\\\x1b[12;3R"
       "1",
       {ch('1')}},
      {"Esc after a reply", "\x1b]11;rgb:0/0/0\x07\x1b\r", {ESC_KEY, ch(13)}},
  });
}

// The C1 forms open a string only where a unit begins; inside a UTF-8
// character the same bytes are continuation bytes of typed characters.
TEST(KeyDecoderTest, EightBitControlStrings) {
  // Some literals are cut in two because a hex escape takes in all hex digits that follow: "\x901"
  // would be one escape, not 0x90 and a 1. In the UTF-8 rows the 1 is the probe: had the last byte
  // of the character opened a string, the 1 would be swallowed. The expected characters are code
  // page 437 codes, such as 154 for U+00DC.
  checkCases({
      {"C1 DCS and ST", "\x90>|xterm(327)\x9c", {}},
      {"C1 OSC and BEL",
       "\x9d"
       "11;rgb:1111/2222/3333\x07",
       {}},
      {"C1 OSC and ST",
       "\x9d"
       "11;rgb:1111/2222/3333\x9c",
       {}},
      {"C1 OSC and 7-bit ST",
       "\x9d"
       "11;rgb:1111/2222/3333\x1b\\",
       {}},
      {"C1 APC", "\x9fGi=1;OK\x9c", {}},
      {"C1 PM",
       "\x9e"
       "1\x9c",
       {}},
      {"C1 SOS",
       "\x98"
       "2\x9c",
       {}},
      {"C1 reply then a key",
       "\x90"
       "1$r0m\x9c"
       "3",
       {ch('3')}},
      {"C1 ST in a 7-bit string is text",
       "\x1b]l\x9c"
       "1\x1b\\",
       {}},
      {"C1 ST outside a string is dropped",
       "\x9c"
       "a",
       {ch('a')}},
      {"U+00DC ends in 0x9C",
       "\xc3\x9c"
       "1",
       {ch(154), ch('1')}},
      {"U+00DF ends in 0x9F",
       "\xc3\x9f"
       "1",
       {ch(225), ch('1')}},
      {"U+2590 ends in 0x90",
       "\xe2\x96\x90"
       "1",
       {ch(222), ch('1')}},
      {"U+255D ends in 0x9D",
       "\xe2\x95\x9d"
       "1",
       {ch(188), ch('1')}},
      {"U+255E ends in 0x9E",
       "\xe2\x95\x9e"
       "1",
       {ch(198), ch('1')}},
      {"U+2518 ends in 0x98",
       "\xe2\x94\x98"
       "1",
       {ch(217), ch('1')}},
      {"UTF-8 form of C1 DCS opens nothing",
       "\xc2\x90"
       "1",
       {ch('1')}},
      {"continuation bytes of a broken character",
       "\xf4\x90\x9d\x90"
       "1",
       {ch('1')}},
      {"broken character, then a C1 string",
       "\xc3"
       "a\x90"
       "1\x9c"
       "2",
       {ch('a'), ch('2')}},
  });
}

// A key's bytes inside a string break it off and are read as usual.
TEST(KeyDecoderTest, BrokenOffControlStrings) {
  // An ESC inside a string is undecided until the next byte: a backslash ends the string, and
  // anything else drops the string and makes the ESC the start of a new unit, so ESC a gives Alt-A
  // (30). CAN and SUB end the string at once and are themselves delivered, as 24 and 26. The text
  // before the break never turns into keys.
  checkCases({
      {"new sequence inside", "\x1bP>|xt\x1b[A", {sc(scan::UP)}},
      {"Alt-a inside",
       "\x1b]11;\x1b"
       "a",
       {sc(30)}},
      {"Esc Enter inside", "\x1b]11;\x1b\r", {ESC_KEY, ch(13)}},
      {"keys after the break", "\x1bPxy\x1b[A1", {sc(scan::UP), ch('1')}},
      {"CAN inside", "\x1b]11;rgb\x18", {ch(24)}},
      {"SUB inside", "\x1bP1$\x1a", {ch(26)}},
      {"CAN inside a C1 string, then a key",
       "\x90"
       "abc\x18"
       "1",
       {ch(24), ch('1')}},
  });
}

// The format effectors belong to a string's text and the other controls are
// passed over: an Enter, Backspace or Ctrl-C inside a reply is no key.
TEST(KeyDecoderTest, ControlsInsideAControlString) {
  // A control byte counts as text only once the string has some text; directly after a 7-bit
  // introducer it means a typed key, so these rows put a text byte first. The last row needs `sv`:
  // without it the view would end before the NUL and the string would stay open.
  checkCases({
      {"line feed inside OSC", "\x1b]52;c;YWJj\nZGVm\x07", {}},
      {"carriage return inside DCS", "\x1bP1$r0m\r\x1b\\", {}},
      {"every format effector", "\x1b_a\x08\t\n\x0b\x0c\rb\x1b\\", {}},
      {"Ctrl-C and DEL inside", "\x1bP1$\x03\x7f\x1b\\", {}},
      {"Enter inside a C1 string",
       "\x90"
       "abc\r\x9c",
       {}},
      {"format effector right after the text began", "\x1bP1\r\x1b\\x", {ch('x')}},
      {"NUL and Ctrl-A inside SOS", "\x1bX1\0\x01\x07"sv, {}},
  });
}

// Feeds `bytes`, with `pause` of silence after the first `split` of them.
std::vector<Key> feedWithPause(KeyDecoder& decoder, std::string_view bytes, std::size_t split,
                               std::chrono::milliseconds pause) {
  // `split` may be at most the length of `bytes`, since `substr` throws beyond it; at exactly the
  // length, the second part is empty.
  std::vector<Key> out = feedAll(decoder, bytes.substr(0, split));
  // Appends to the same list, so keys released by the silence stand after those of the first part
  // and before those of the second.
  feedIdle(decoder, pause, out);
  const std::vector<Key> rest = feedAll(decoder, bytes.substr(split));
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// A reply cut in two by a slow link, at every point past its introducer and
// after pauses up to just below a second, is still taken whole; the key after
// it comes out alone.
TEST(KeyDecoderTest, ControlStringsSplitByAPause) {
  // Each reply ends with an x behind its terminator. It is the only key expected: reply text
  // leaking out would add keys, and a terminator missed after the pause would swallow the x.
  const std::string_view replies[] = {
      "\x1bP1$r0;1m\x1b\\x",
      "\x1b]11;rgb:1111/2222/3333\x07x",
      "\x90"
      "1$r2 q\x9cx",
      "\x1b_Gi=31;OK\x1b\\x",
  };
  for (const std::string_view reply : replies) {
    // A 7-bit introducer with nothing after it is a typed key once
    // ESCAPE_TIMEOUT has passed; a C1 one never is.
    const std::size_t first = reply[0] == '\x1b' ? 3 : 1;
    // The cuts run up to the one just before the x. They include the place between the ESC and the
    // backslash of the terminator, where the decoder must hold the ESC back longer than it would
    // hold a lone Esc.
    for (std::size_t split = first; split < reply.size(); ++split) {
      // 100 ms is already twice the escape timeout and 999 ms is the longest silence a string must
      // survive, so neither may close it.
      for (const auto pause : {100ms, CONTROL_STRING_TIMEOUT - 1ms}) {
        SCOPED_TRACE(testing::Message()
                     << reply << " split at " << split << " for " << pause.count() << " ms");
        KeyDecoder decoder;
        // Holds for cuts after the terminator as well: nothing is pending then, and the pause has
        // no effect.
        EXPECT_EQ(feedWithPause(decoder, reply, split, pause), std::vector<Key>{ch('x')});
        EXPECT_FALSE(decoderPending(decoder));
      }
    }
  }
}

// After a full second of silence a string is given up; what follows is read
// as typed.
TEST(KeyDecoderTest, ControlStringGivenUpAfterASecond) {
  KeyDecoder decoder;
  // The cut is at 5, behind ESC P 1 $ r. The pause reaches the limit exactly, the string is
  // forgotten without a key, and the remaining 0mab arrives as plain typing.
  std::vector<Key> out = feedWithPause(decoder, "\x1bP1$r0mab", std::string_view("\x1bP1$r").size(),
                                       CONTROL_STRING_TIMEOUT);
  EXPECT_EQ(out, (std::vector<Key>{ch('0'), ch('m'), ch('a'), ch('b')}));
}

// 8-bit CSI sequences where a unit begins are read as their 7-bit forms:
// replies are swallowed, keys are keys. The same bytes inside a typed
// character are that character.
TEST(KeyDecoderTest, EightBitCsiSequences) {
  // Ctrl-C right after 0x9B gives only Ctrl-C, whereas after ESC [ it gives Esc and [ as well:
  // those two can be typed by hand, a C1 byte cannot. In the last row 0x9B is the third byte of a
  // UTF-8 character, so the 1;1R behind it is typed text and not F3.
  checkCases({
      {"F3 with the modifier parameter 1",
       "\x9b"
       "1;1R",
       {sc(61)}},
      {"cursor position report",
       "\x9b"
       "12;40R",
       {}},
      {"cursor position report in row 1",
       "\x9b"
       "1;40R",
       {}},
      {"device attributes reply", "\x9b?62;1;2;6;22c", {}},
      {"mode report", "\x9b?2004;1$y", {}},
      {"reply then a key",
       "\x9b"
       "12;40R3",
       {ch('3')}},
      {"8-bit Up",
       "\x9b"
       "A",
       {sc(scan::UP)}},
      {"8-bit Delete",
       "\x9b"
       "3~",
       {sc(scan::DELETE)}},
      {"Ctrl-C breaks it off", "\x9b\x03", {ch(3)}},
      {"U+255B ends in 0x9B",
       "\xe2\x95\x9b"
       "1;1R",
       {ch(190), ch('1'), ch(';'), ch('1'), ch('R')}},
  });
  // A lone 0x9B is complete only after a silence, so it cannot be a row above, where nothing may
  // be left pending.
  KeyDecoder decoder;
  std::vector<Key> out = feedAll(decoder, "\x9b");
  // A CSI sequence is no control string, so the short timeout applies although a C1 byte opened
  // it.
  EXPECT_EQ(decoderTimeout(decoder), ESCAPE_TIMEOUT);
  feedIdle(decoder, ESCAPE_TIMEOUT, out);
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(decoderPending(decoder));
}

// ESC and an introducer with nothing of a string after it were typed by hand
// (Alt-Shift-P sends ESC P) and give the key they always gave.
TEST(KeyDecoderTest, IntroducerTypedByHand) {
  // The byte after the introducer decides: a control byte, DEL or ESC there means that the two
  // bytes before it were keys. ESC P and ESC X then give Alt-P (25) and Alt-X (45); ], ^ and _
  // have no Alt code, so Esc and the character come out separately.
  checkCases({
      {"ESC P then Enter", "\x1bP\r", {sc(25), ch(13)}},
      {"ESC X then Tab", "\x1bX\t", {sc(45), ch(9)}},
      {"ESC ] then Ctrl-C", "\x1b]\x03", {ESC_KEY, ch(']'), ch(3)}},
      {"ESC P then an arrow", "\x1bP\x1b[A", {sc(25), sc(scan::UP)}},
      {"ESC ^ then Backspace", "\x1b^\x7f", {ESC_KEY, ch('^'), ch(8)}},
  });
  // Kept apart from the rows above because these give their last keys only when the timeout
  // passes.
  const std::vector<Case> atTheTimeout = {
      {"ESC P is Alt-P", "\x1bP", {sc(25)}},  {"ESC X is Alt-X", "\x1bX", {sc(45)}},
      {"ESC ]", "\x1b]", {ESC_KEY, ch(']')}}, {"ESC _", "\x1b_", {ESC_KEY, ch('_')}},
      {"ESC ^", "\x1b^", {ESC_KEY, ch('^')}}, {"Esc then ESC P", "\x1b\x1bP", {ESC_KEY, sc(25)}},
  };
  for (const Case& c : atTheTimeout) {
    SCOPED_TRACE(c.what);
    KeyDecoder decoder;
    std::vector<Key> out = feedAll(decoder, c.bytes);
    EXPECT_TRUE(decoderPending(decoder));
    // Until a text byte follows, an introducer waits no longer than a lone Esc, so that a typed
    // Alt-P is not delayed for a second.
    EXPECT_EQ(decoderTimeout(decoder), ESCAPE_TIMEOUT);
    feedIdle(decoder, ESCAPE_TIMEOUT, out);
    // Probes that the introducer was really given up: in a string still open, this 1 would become
    // its first text byte and vanish.
    feedByte(decoder, '1', out);
    std::vector<Key> expected = c.keys;
    expected.push_back(ch('1'));
    EXPECT_EQ(out, expected);
    EXPECT_FALSE(decoderPending(decoder));
  }
}

// A string that never ends is given up after a second of silence, without a
// key; what is typed after the pause comes out.
TEST(KeyDecoderTest, UnterminatedControlStringsEndAtTheTimeout) {
  // ESC P 1 without a pause counts as a string, so not even Alt-P comes out of it. In the last row
  // the text is dropped but the ESC at its end is kept and becomes an Esc key.
  const std::vector<Case> cases = {
      {"DCS text", "\x1bP>|xterm(3", {}},
      {"OSC text", "\x1b]11;rgb:1", {}},
      {"text typed at once after ESC P", "\x1bP1", {}},
      {"C1 introducer alone", "\x90", {}},
      {"C1 OSC text",
       "\x9d"
       "11",
       {}},
      {"ESC inside, nothing after it", "\x1b]11;\x1b", {ESC_KEY}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeyDecoder decoder;
    std::vector<Key> out = feedAll(decoder, c.bytes);
    // One text byte, or a C1 introducer by itself, is enough for the long timeout. It also holds
    // while an ESC inside the string waits for its backslash.
    EXPECT_EQ(decoderTimeout(decoder), CONTROL_STRING_TIMEOUT);
    feedIdle(decoder, CONTROL_STRING_TIMEOUT - 1ms, out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(decoderPending(decoder));
    // 999 + 1 ms meets the limit exactly, so reaching it is enough; it need not be exceeded.
    feedIdle(decoder, 1ms, out);
    EXPECT_EQ(out, c.keys);
    EXPECT_FALSE(decoderPending(decoder));
    out.clear();
    feedByte(decoder, '1', out);
    EXPECT_EQ(out, std::vector<Key>{ch('1')});
  }
}

// A sequence that grows too long yields no key but is still swallowed up to its final byte. In the
// first row only the x behind the tilde comes out; giving up earlier would type the remaining
// digits.
TEST(KeyDecoderTest, OverlongSequencesGiveNoKey) {
  checkCases({
      {"long number", "\x1b[" + std::string(100, '1') + "~x", {ch('x')}},
      {"many parameters", "\x1b[" + std::string(80, ';') + "5A", {}},
      {"long SS3", "\x1bO" + std::string(40, '5') + "A", {}},
  });
}

// A zero byte cannot be reported as a character, since `character` 0 means that there is none, so
// Ctrl-2 comes as scan code 3. DEL and Ctrl-H both give 8, and a program cannot tell them apart.
TEST(KeyDecoderTest, SingleBytes) {
  checkCases({
      {"letter", "a", {ch('a')}},
      {"DEL byte is Backspace", "\x7f", {ch(8)}},
      {"Ctrl-H is Backspace", "\x08", {ch(8)}},
      {"zero byte is Ctrl-2", "\0"sv, {sc(3)}},
      {"Ctrl-C is a key", "\x03", {ch(3)}},
      {"Ctrl-A", "\x01", {ch(1)}},
      {"Enter", "\r", {ch(13)}},
      {"Ctrl-J", "\n", {ch(10)}},
      {"Tab", "\t", {ch(9)}},
      {"Ctrl-backslash", "\x1c", {ch(28)}},
      {"Ctrl-underscore", "\x1f", {ch(31)}},
      {"a run", "ab1 ~", {ch('a'), ch('b'), ch('1'), ch(' '), ch('~')}},
  });
}

// Alt codes follow the rows of the keyboard, not the alphabet: q to p are 16 to 25, a to l are 30
// to 38, z to m are 44 to 50, and 0 comes after 9 as 129. Upper and lower case give the same code.
// A byte without an Alt code gives Esc and then its own key. Of three ESC before [A, the first is
// a key and the other two make Alt-Up.
TEST(KeyDecoderTest, EscFollowedByAByte) {
  checkCases({
      {"Alt-a",
       "\x1b"
       "a",
       {sc(30)}},
      {"Alt-A",
       "\x1b"
       "A",
       {sc(30)}},
      {"Alt-q", "\x1bq", {sc(16)}},
      {"Alt-p", "\x1bp", {sc(25)}},
      {"Alt-l", "\x1bl", {sc(38)}},
      {"Alt-z", "\x1bz", {sc(44)}},
      {"Alt-m", "\x1bm", {sc(50)}},
      {"Alt-1",
       "\x1b"
       "1",
       {sc(120)}},
      {"Alt-9",
       "\x1b"
       "9",
       {sc(128)}},
      {"Alt-0",
       "\x1b"
       "0",
       {sc(129)}},
      {"Alt-minus", "\x1b-", {sc(130)}},
      {"Alt-equals", "\x1b=", {sc(131)}},
      {"Esc then blank", "\x1b ", {ESC_KEY, ch(' ')}},
      {"Esc then Enter", "\x1b\r", {ESC_KEY, ch(13)}},
      {"Esc then semicolon", "\x1b;", {ESC_KEY, ch(';')}},
      {"Esc then DEL", "\x1b\x7f", {ESC_KEY, ch(8)}},
      {"Esc then Ctrl-C", "\x1b\x03", {ESC_KEY, ch(3)}},
      {"Esc then e-acute", "\x1b\xc3\xa9", {ESC_KEY, ch(130)}},
      {"Esc then Alt-a",
       "\x1b\x1b"
       "a",
       {ESC_KEY, sc(30)}},
      {"Esc then Esc then Up", "\x1b\x1b\x1b[A", {ESC_KEY, sc(152)}},
  });
}

// A valid character without an 8-bit form and an invalid sequence both give nothing, and the
// letter after them shows that decoding goes on at the right byte. Overlong forms must not be
// accepted as their short equivalents: C0 AF would otherwise type a slash.
TEST(KeyDecoderTest, Utf8Characters) {
  checkCases({
      {"e-acute", "\xc3\xa9", {ch(130)}},
      {"box horizontal", "\xe2\x94\x80", {ch(196)}},
      {"alpha", "\xce\xb1", {ch(224)}},
      {"no-break space", "\xc2\xa0", {ch(255)}},
      {"euro has no form, next char works", "\xe2\x82\xacx", {ch('x')}},
      {"emoji has no form, next char works", "\xf0\x9f\x98\x80y", {ch('y')}},
      {"stray continuation byte",
       "\x80"
       "a",
       {ch('a')}},
      {"lead byte cut short",
       "\xc3"
       "a",
       {ch('a')}},
      {"overlong slash",
       "\xc0\xaf"
       "b",
       {ch('b')}},
      {"overlong three-byte",
       "\xe0\x80\x80"
       "c",
       {ch('c')}},
      {"surrogate",
       "\xed\xa0\x80"
       "d",
       {ch('d')}},
      {"past U+10FFFF",
       "\xf4\x90\x80\x80"
       "e",
       {ch('e')}},
      {"invalid byte FF", "\xff", {}},
      {"8-bit CSI is read as ESC [",
       "\x9b"
       "A",
       {sc(scan::UP)}},
      {"Esc inside a character", "\xc3\x1b[A", {sc(72)}},
  });
}

// The byte that does not fit is not lost; it starts a new unit. What came before it is dropped if
// it had parameters, but gives keys if it was only ESC [ or ESC O: the latter is Alt-O (24). After
// an intermediate byte no parameter may follow, so in ESC [ space 1 the 1 is read as typed.
TEST(KeyDecoderTest, ByteThatBreaksASequenceIsReadAfresh) {
  checkCases({
      {"Ctrl-C inside parameters", "\x1b[1;\x03", {ch(3)}},
      {"new sequence inside parameters", "\x1b[2\x1b[A", {sc(72)}},
      {"Ctrl-C after ESC [", "\x1b[\x03", {ESC_KEY, ch('['), ch(3)}},
      {"Enter after ESC O", "\x1bO\r", {sc(24), ch(13)}},
      {"parameter after intermediate", "\x1b[ 1~x", {ch('1'), ch('~'), ch('x')}},
      {"letter after ESC [ [ ", "\x1b[[\r", {ch(13)}},
  });
}

// 49 ms keep the Esc back and the 50th releases it, which fixes the comparison as "at least".
TEST(KeyDecoderTest, LoneEscAtTheEdgeOfTheTimeout) {
  KeyDecoder decoder;
  std::vector<Key> out;
  feedByte(decoder, 27, out);
  feedIdle(decoder, ESCAPE_TIMEOUT - 1ms, out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(decoderPending(decoder));
  feedIdle(decoder, 1ms, out);
  EXPECT_EQ(out, std::vector<Key>{ESC_KEY});
  EXPECT_FALSE(decoderPending(decoder));
  // Silence with nothing pending must not release the Esc a second time.
  feedIdle(decoder, ESCAPE_TIMEOUT, out);
  EXPECT_EQ(out.size(), 1u);
}

TEST(KeyDecoderTest, IdleTimeAddsUpAndEachByteRestartsIt) {
  KeyDecoder decoder;
  std::vector<Key> out;
  // Were these 500 ms remembered, the Esc fed next would be resolved by its first 30 ms.
  feedIdle(decoder, 10 * ESCAPE_TIMEOUT, out);  // nothing pending: counts for nothing
  feedByte(decoder, 27, out);
  feedIdle(decoder, 30ms, out);
  feedByte(decoder, '[', out);
  // 60 ms have now passed since the ESC but only 30 since the bracket. 19 more make 49 and the
  // last one 50, so the count runs from the latest byte.
  feedIdle(decoder, 30ms, out);
  EXPECT_TRUE(out.empty());
  feedIdle(decoder, 19ms, out);
  EXPECT_TRUE(out.empty());
  feedIdle(decoder, 1ms, out);
  EXPECT_EQ(out, (std::vector<Key>{ESC_KEY, ch('[')}));
}

// The same two bytes without the pause are Alt-A, scan code 30; the silence alone makes them two
// keys.
TEST(KeyDecoderTest, EscThenTimeoutThenLetterIsTwoKeys) {
  KeyDecoder decoder;
  std::vector<Key> out;
  feedByte(decoder, 27, out);
  feedIdle(decoder, ESCAPE_TIMEOUT, out);
  feedByte(decoder, 'a', out);
  EXPECT_EQ(out, (std::vector<Key>{ESC_KEY, ch('a')}));
}

// At the timeout, bytes that could be typed by hand come out as keys: Esc, Esc and [, or Alt-O for
// ESC O. Once a sequence has gone further, with a parameter, a second bracket or mouse bytes, it
// is dropped whole, as is a UTF-8 character cut short.
TEST(KeyDecoderTest, UnfinishedUnitsAtTheTimeout) {
  const std::vector<Case> cases = {
      {"Esc", "\x1b", {ESC_KEY}},
      {"Esc Esc", "\x1b\x1b", {ESC_KEY, ESC_KEY}},
      {"Esc Esc Esc", "\x1b\x1b\x1b", {ESC_KEY, ESC_KEY, ESC_KEY}},
      {"ESC [", "\x1b[", {ESC_KEY, ch('[')}},
      {"ESC O is Alt-O", "\x1bO", {sc(24)}},
      {"ESC ESC [", "\x1b\x1b[", {ESC_KEY, ESC_KEY, ch('[')}},
      {"ESC ESC O", "\x1b\x1bO", {ESC_KEY, sc(24)}},
      {"CSI with parameters", "\x1b[1;5", {}},
      {"SS3 with parameter", "\x1bO5", {}},
      {"console prefix", "\x1b[[", {}},
      {"X10 mouse cut short", "\x1b[M!", {}},
      {"two-byte character cut short", "\xc3", {}},
      {"three-byte character cut short", "\xe2\x94", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeyDecoder decoder;
    std::vector<Key> out = feedAll(decoder, c.bytes);
    // Without this check a row expecting no key would also pass if its bytes had been thrown away
    // at once instead of being held.
    EXPECT_TRUE(decoderPending(decoder));
    feedIdle(decoder, ESCAPE_TIMEOUT, out);
    EXPECT_EQ(out, c.keys);
    EXPECT_FALSE(decoderPending(decoder));
    out.clear();
    // Shows a clean start: had the ESC of the first row been left behind, x would come out as
    // Alt-X (45).
    feedByte(decoder, 'x', out);
    EXPECT_EQ(out, std::vector<Key>{ch('x')});
  }
}

TEST(KeyDecoderTest, KeyTexts) {
  struct TextCase {
    const char* what;
    std::string_view bytes;
    std::string_view text;
  };
  // The text of a key without a character is a NUL and the scan code as one byte, so F1 is 0 and
  // 0x3B (59), and Ctrl-F12 is 0 and 0x8A (138). These views need `sv`, because a plain literal
  // would give an empty view at the leading NUL.
  const TextCase cases[] = {
      {"F1", "\x1bOP", "\0\x3B"sv},
      {"Up", "\x1b[A", "\0\x48"sv},
      {"Alt-A",
       "\x1b"
       "a",
       "\0\x1E"sv},
      {"Ctrl-C", "\x03", "\x03"sv},
      {"Ctrl-2", "\0"sv, "\0\x03"sv},
      {"letter", "z", "z"sv},
      {"e-acute", "\xc3\xa9", "\x82"sv},
      {"Ctrl-F12", "\x1b[24;5~", "\0\x8A"sv},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    KeyDecoder decoder;
    const std::vector<Key> keys = feedAll(decoder, c.bytes);
    // An assertion rather than an expectation, because `keys[0]` below must not be read from an
    // empty list. On failure it leaves the test, so the later rows are not run.
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keyText(keys[0]), c.text);
  }
}

}  // namespace
}  // namespace sorvane
