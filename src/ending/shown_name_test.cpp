#include "ending/shown_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvane {
namespace {

TEST(ShownName, EscapesWhatCouldSteerATerminalAndKeepsTheRest) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"notes.txt", "notes.txt"},
      {"", "''"},
      {"dir/sub dir/a b", "dir/sub dir/a b"},
      {"~!@#$%^&*()_+{}|:\"<>?`-=[]\\;',.", "~!@#$%^&*()_+{}|:\"<>?`-=[]\\;',."},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x91", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x91"},
      // Controls: the screen cleared, a line forged, the title set, a bell.
      {"\x1B[2J", "\\x1b[2J"},
      {"a\rb\nsorvane: x", "a\\x0db\\x0asorvane: x"},
      {"\x1B]0;title\x07", "\\x1b]0;title\\x07"},
      {std::string("\0\x01\x1F\x7F", 4), "\\x00\\x01\\x1f\\x7f"},
      {"tab\there", "tab\\x09here"},
      // C1 controls as UTF-8 (U+009B is a CSI to a UTF-8 terminal); U+00A0 is not one.
      {"\xC2\x9B"
       "2J\xC2\x80\xC2\x9F\xC2\xA0",
       "\\xc2\\x9b2J\\xc2\\x80\\xc2\\x9f\xC2\xA0"},
      // Invalid UTF-8: a lone continuation, a lead cut short, overlong forms,
      // surrogates, past U+10FFFF, bytes that never start a character.
      {"a\x80z", "a\\x80z"},
      {"\xC3", "\\xc3"},
      {"\xE2\x82z", "\\xe2\\x82z"},
      {"\xC0\xAF\xC1\xBF", "\\xc0\\xaf\\xc1\\xbf"},
      {"\xE0\x80\xAF", "\\xe0\\x80\\xaf"},
      {"\xF0\x82\x82\xAC", "\\xf0\\x82\\x82\\xac"},
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},
      {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"\xF5\xFE\xFF", "\\xf5\\xfe\\xff"},
      {"\xED\x9F\xBF\xF4\x8F\xBF\xBF", "\xED\x9F\xBF\xF4\x8F\xBF\xBF"},  // the last valid ones
  };
  for (const Case& c : cases) EXPECT_EQ(shownName(c.name), c.shown) << c.shown;
}

// Up to the limit a name is whole; past it, it is cut after the characters
// that fit and "…" follows; a character is never split.
TEST(ShownName, ALongNameIsCutAtTheLimitWithAnEllipsis) {
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string full(SHOWN_NAME_LIMIT, 'a');
  EXPECT_EQ(shownName(full), full);
  EXPECT_EQ(shownName(full + "b"), full + ellipsis);
  EXPECT_EQ(shownName(std::string(100000, 'a')), full + ellipsis);
  const std::string nearly(SHOWN_NAME_LIMIT - 1, 'a');
  EXPECT_EQ(shownName(nearly + "\xC3\xA9"), nearly + ellipsis);
  EXPECT_EQ(shownName(nearly + "\x1B" + "z"), nearly + "\\x1b" + ellipsis);
}

// The pieces handed over are bounded, whatever the name, and join into the
// whole shown form.
TEST(ShownName, HandsTheFormOverInBoundedPieces) {
  const std::string name(3000, '\x1B');
  std::vector<std::size_t> sizes;
  std::string joined;
  struct Gathered {
    std::vector<std::size_t>* sizes;
    std::string* joined;
  } gathered{&sizes, &joined};
  showName(
      name,
      [](std::string_view piece, void* context) {
        auto* into = static_cast<Gathered*>(context);
        into->sizes->push_back(piece.size());
        into->joined->append(piece);
      },
      &gathered);
  std::string expected;
  for (std::size_t i = 0; i < name.size(); ++i) expected += "\\x1b";
  EXPECT_EQ(joined, expected);
  ASSERT_GT(sizes.size(), 1u);
  for (std::size_t size : sizes) EXPECT_LE(size, 256u);
}

}  // namespace
}  // namespace sorvane
