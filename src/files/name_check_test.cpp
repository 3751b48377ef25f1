#include <gtest/gtest.h>

#include <string>

#include "files/name_check.h"

namespace sorvane {
namespace {

struct NameCase {
  std::string name;
  std::string currentDirectory;
  NameVerdict verdict;
  std::string systemName;  // when accepted
  NameOrigin origin = NameOrigin::Redirected;
};

void PrintTo(const NameCase& c, std::ostream* out) {
  *out << ::testing::PrintToString(c.name) << " in " << c.currentDirectory;
}

class NameCheckTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameCheckTest, GivesVerdictAndSystemName) {
  const NameCase& c = GetParam();
  const NameCheck check = checkFileName(c.name, c.currentDirectory, c.origin);
  EXPECT_EQ(check.verdict, c.verdict);
  if (c.verdict == NameVerdict::Accepted) {
    EXPECT_EQ(check.systemName, c.systemName);
  }
}

std::string repeated(std::string_view text, std::size_t times) {
  std::string result;
  for (std::size_t i = 0; i < times; ++i) result += text;
  return result;
}

constexpr NameVerdict OK = NameVerdict::Accepted;
constexpr NameVerdict BAD = NameVerdict::BadName;
constexpr NameVerdict DRIVE = NameVerdict::DeviceUnavailable;

INSTANTIATE_TEST_SUITE_P(
    Refused, NameCheckTest,
    ::testing::Values(NameCase{"", "/w", NameVerdict::EmptyName, ""},
                      NameCase{"A*.TXT", "/w", BAD, ""}, NameCase{"A?.TXT", "/w", BAD, ""},
                      NameCase{"A+B", "/w", BAD, ""}, NameCase{"NOTES.OLD.TXT", "/w", BAD, ""},
                      NameCase{".HIDDEN", "/w", BAD, ""}, NameCase{"...", "/w", BAD, ""},
                      NameCase{"sub/.git/x", "/w", BAD, ""}, NameCase{"a.b.c/x", "/w", BAD, ""},
                      NameCase{"a|b", "/w", BAD, ""}, NameCase{"a\"b", "/w", BAD, ""},
                      NameCase{"a,b", "/w", BAD, ""}, NameCase{"a;b", "/w", BAD, ""},
                      NameCase{"a<b", "/w", BAD, ""}, NameCase{"a=b", "/w", BAD, ""},
                      NameCase{"a>b", "/w", BAD, ""}, NameCase{"a[b", "/w", BAD, ""},
                      NameCase{"a]b", "/w", BAD, ""}, NameCase{"ab:c", "/w", BAD, ""},
                      NameCase{"ab\x01", "/w", BAD, ""}, NameCase{"a\tb", "/w", BAD, ""},
                      NameCase{"a\x1f", "/w", BAD, ""},
                      NameCase{std::string("a\0b", 3), "/w", BAD, ""},
                      // climbing above the root
                      NameCase{"../../x", "/w", BAD, ""}, NameCase{"..\\x", "/", BAD, ""},
                      NameCase{"..", "/", BAD, ""}, NameCase{"/../x", "/w", BAD, ""},
                      NameCase{"a/../../../x", "/w", BAD, ""},
                      // separators that leave a component naming nothing
                      NameCase{"a//b", "/w", BAD, ""}, NameCase{"a\\", "/w", BAD, ""},
                      NameCase{"/", "/w", BAD, ""},
                      // drive letters: no drives; a colon elsewhere is a bad character
                      NameCase{"C:X", "/w", DRIVE, ""}, NameCase{"c:\\x\\y.txt", "/w", DRIVE, ""},
                      NameCase{"C:", "/w", DRIVE, ""}, NameCase{"CC:X", "/w", BAD, ""},
                      NameCase{"1:X", "/w", BAD, ""}, NameCase{"C:A*B", "/w", BAD, ""},
                      NameCase{"C:X:Y", "/w", BAD, ""}));

INSTANTIATE_TEST_SUITE_P(
    Accepted, NameCheckTest,
    ::testing::Values(
        NameCase{"A.TXT", "/w", OK, "A.TXT"}, NameCase{"sub\\file.txt", "/w", OK, "sub/file.txt"},
        NameCase{"..\\x", "/w", OK, "../x"}, NameCase{"..", "/w", OK, ".."},
        NameCase{"./a/../b", "/w", OK, "./a/../b"}, NameCase{".", "/", OK, "."},
        NameCase{"\\abs\\x.y", "/w", OK, "/abs/x.y"}, NameCase{"/a/b/../c", "/w", OK, "/a/b/../c"},
        // passed on as typed: no case folding, no short-name shaping
        NameCase{"MixedCase.Txt", "/w", OK, "MixedCase.Txt"},
        NameCase{"LONGFILENAME.TEXT", "/w", OK, "LONGFILENAME.TEXT"},
        NameCase{"MY FILE.TXT", "/w", OK, "MY FILE.TXT"}, NameCase{"a.", "/w", OK, "a."},
        NameCase{"a~b-c_d!e@#$%^&(){}'`", "/w", OK, "a~b-c_d!e@#$%^&(){}'`"}));

// The system's names are UTF-8: a typed name (code page 437) is turned into
// it, a name that is UTF-8 already is kept.
INSTANTIATE_TEST_SUITE_P(
    CharacterSet, NameCheckTest,
    ::testing::Values(NameCase{"caf\x82.txt", "/w", OK, "caf\u00E9.txt"},
                      NameCase{"caf\u00E9.txt", "/w", OK, "caf\u00E9.txt"},
                      NameCase{"\x9A\\\x8B\\\x94", "/w", OK, "\u00DC/\u00EF/\u00F6"},
                      NameCase{"\x80\xff.\xe9", "/w", OK, "\u00C7\u00A0.\u0398"},
                      // one byte that is no UTF-8 makes the whole name code page 437
                      NameCase{"\u00E9\x82", "/w", OK, "\u251C\u2310\u00E9"},
                      NameCase{"\xc3", "/w", OK, "\u251C"},
                      NameCase{"\x7f\x82", "/w", OK, "\x7f\u00E9"}));

// A name typed at the terminal is code page 437 whatever its bytes: valid
// UTF-8 is converted too. ASCII names stay themselves.
constexpr NameOrigin TYPED = NameOrigin::Typed;
INSTANTIATE_TEST_SUITE_P(
    TypedCharacterSet, NameCheckTest,
    ::testing::Values(NameCase{"\xE6\x81\x82.txt", "/w", OK, "\u00B5\u00FC\u00E9.txt", TYPED},
                      NameCase{"\xE6\x81\x82.txt", "/w", OK, "\u6042.txt"},
                      NameCase{"\xC3\xA9.txt", "/w", OK, "\u251C\u2310.txt", TYPED},
                      NameCase{"caf\x82.txt", "/w", OK, "caf\u00E9.txt", TYPED},
                      NameCase{"sub\\a b.txt", "/w", OK, "sub/a b.txt", TYPED},
                      // the typed bytes count toward the limit, not the longer UTF-8 form
                      NameCase{"\xE6\x81\x82" + std::string(123, 'a'), "/w", OK,
                               "\u00B5\u00FC\u00E9" + std::string(123, 'a'), TYPED}));

// The full path is the current directory, one separator and the name; the
// limit is 129 characters, the current directory counted.
INSTANTIATE_TEST_SUITE_P(
    PathLimit, NameCheckTest,
    ::testing::Values(NameCase{std::string(126, 'a'), "/w", OK, std::string(126, 'a')},
                      NameCase{std::string(127, 'a'), "/w", BAD, ""},
                      NameCase{std::string(128, 'a'), "/", OK, std::string(128, 'a')},
                      NameCase{std::string(129, 'a'), "/", BAD, ""},
                      NameCase{"/" + std::string(128, 'a'), "/w", OK, "/" + std::string(128, 'a')},
                      NameCase{"/" + std::string(129, 'a'), "/w", BAD, ""},
                      // an absolute name does not count the current directory
                      NameCase{"/x", "/" + std::string(200, 'd'), OK, "/x"},
                      NameCase{"x", "/" + std::string(200, 'd'), BAD, ""},
                      NameCase{"dir\\" + std::string(122, 'a'), "/w", OK,
                               "dir/" + std::string(122, 'a')},
                      NameCase{"dir\\" + std::string(123, 'a'), "/w", BAD, ""},
                      // the typed bytes count, not the longer UTF-8 form
                      NameCase{std::string(126, '\x82'), "/w", OK, repeated("\u00E9", 126)},
                      NameCase{std::string(127, '\x82'), "/w", BAD, ""}));

}  // namespace
}  // namespace sorvane
