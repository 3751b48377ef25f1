#include "console/keys/text_entry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sorvane {
namespace {

struct EntryCase {
  const char* line;
  std::optional<std::string> expected;  // nullopt: the line is refused
};

const EntryCase WORKED_EXAMPLES[] = {
    {"", ""},
    {"  ", ""},
    {"abc", "abc"},
    {"  abc  ", "abc"},
    {"a b", "a b"},
    {" \"abc\" ", "abc"},
    {"\" abc \"", " abc "},
    {"\"a,b\"", "a,b"},
    {"\"\"", ""},
    {"\"", ""},
    {"\"abc", "abc"},
    {"\"abc  ", "abc  "},
    {"\"abc\"x", std::nullopt},
    {"\"abc\",", std::nullopt},
    {"a,b", std::nullopt},
    {"abc,", std::nullopt},
    {",", std::nullopt},
    {"ab\"c", "ab\"c"},
};

TEST(ParseTextEntry, WorkedExamples) {
  for (const EntryCase& c : WORKED_EXAMPLES) {
    EXPECT_EQ(parseTextEntry(c.line), c.expected) << "line [" << c.line << "]";
  }
}

const EntryCase FURTHER_CASES[] = {
    // Tabs and line feeds are skipped only at the start.
    {"\t\n abc", "abc"},
    {"\t\n", ""},
    {"abc\t", "abc\t"},
    {"\t\"x y\"", "x y"},
    // Only blanks may follow a closing quote; a tab is a byte like any other.
    {"\"abc\"   ", "abc"},
    {"\"abc\"\t", std::nullopt},
    {"\"abc\" \"", std::nullopt},
    // A comma after blanks still starts a second item.
    {"abc   ,   ", std::nullopt},
    // Bytes are never converted; high and control bytes pass unchanged.
    {"A\x01\xff z", "A\x01\xff z"},
    {"  \"\x80,\x01 ", "\x80,\x01 "},
};

TEST(ParseTextEntry, BlanksQuotesAndCommas) {
  for (const EntryCase& c : FURTHER_CASES) {
    EXPECT_EQ(parseTextEntry(c.line), c.expected) << "line [" << c.line << "]";
  }
}

TEST(ParseTextEntry, FullLengthLineKeepsEveryByte) {
  const std::string line(255, 'q');
  EXPECT_EQ(parseTextEntry(line), line);
  const std::string quoted = "\"" + std::string(254, ' ');
  EXPECT_EQ(parseTextEntry(quoted), std::string(254, ' '));
}

}  // namespace
}  // namespace sorvane
