/*
 * Checks the records that parseCommandLine returns, and the opening of the version text. The
 * larger tests are tables: a row pairs an argument list with the fields expected of it, and a loop
 * parses the row and compares them. Usage errors are compared as whole strings, so their wording,
 * their quoting and the order of the suggested options are fixed here too. The reader works
 * through getopt_long, whose scan position is global to the process, so the rows depend on each
 * call starting a fresh scan, and two parses must not run at the same time.
 */
#include "cli/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvane {
namespace {

// Lets a test write its arguments as a braced list: the list makes a vector, and the const vector
// converts to the span that parseCommandLine takes. The program's name is left out, since the
// reader puts it in front itself. The pointers need to live only as long as the call, because the
// record keeps its names in strings of its own.
CommandLine parse(const std::vector<const char*>& arguments) {
  return parseCommandLine(arguments);
}

// Options may stand before, between or after the operands, since the reader collects operands as
// it meets them and gives them their roles only at the end. In "-fqp pw" the scan goes through the
// cluster letter by letter: f and q set their flags, then p, with nothing left in the cluster,
// takes the next argument as its file. "--for" and "--password-fi" are accepted because each is
// the beginning of one long option only; one letter less, "--password-f", would fit two.
TEST(ArgumentsTest, ReadsCommandsOperandsAndOptionsInAnyOrder) {
  struct Case {
    std::vector<const char*> arguments;
    CommandKind kind;
    std::string input;
    std::string output;
    PasswordOrigin origin;
    // Compared in every row, so the rows with Terminal or Descriptor also show that no file name
    // is set without the option for it.
    std::string passwordFile;
    // Has meaning only with Descriptor; the other rows carry -1 as a filler that is not compared.
    int descriptor;
    bool force;
    bool quiet;
  };
  using enum CommandKind;
  using enum PasswordOrigin;
  // clang-format off
  const Case cases[] = {
      {{"encrypt", "in", "out"}, Encrypt, "in", "out", Terminal, "", -1, false, false},
      {{"decrypt", "-", "-"}, Decrypt, "-", "-", Terminal, "", -1, false, false},
      {{"encrypt", "-p", "pw", "a", "b"}, Encrypt, "a", "b", File, "pw", -1, false, false},
      {{"encrypt", "a", "b", "--password-file=pw"}, Encrypt, "a", "b", File, "pw", -1, false, false},
      {{"-f", "decrypt", "a", "-q", "b"}, Decrypt, "a", "b", Terminal, "", -1, true, true},
      {{"encrypt", "-fqp", "pw", "a", "b"}, Encrypt, "a", "b", File, "pw", -1, true, true},
      {{"encrypt", "--password-fd", "3", "a", "b"}, Encrypt, "a", "b", Descriptor, "", 3, false, false},
      {{"decrypt", "--force", "--quiet", "--password-fd=0", "a", "b"},
       Decrypt, "a", "b", Descriptor, "", 0, true, true},
      // Abbreviated long options, as getopt_long takes them.
      {{"encrypt", "--for", "--password-fi", "pw", "a", "b"}, Encrypt, "a", "b", File, "pw", -1, true, false},
      // After "--" everything is an operand, a name beginning with "-" too.
      {{"encrypt", "--", "-f", "-q"}, Encrypt, "-f", "-q", Terminal, "", -1, false, false},
      // Names are the system's: no name rules of the menu.
      {{"encrypt", "~/a.tar.gz", "a b~"}, Encrypt, "~/a.tar.gz", "a b~", Terminal, "", -1, false, false},
      // The last of a repeated option holds.
      {{"encrypt", "-p", "one", "-p", "two", "a", "b"}, Encrypt, "a", "b", File, "two", -1, false, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Names the row in a failure message, as all rows share the same expectations below. The
    // arguments are copied into strings first because gtest prints a plain char pointer with its
    // address, which only clutters the text.
    SCOPED_TRACE(
        ::testing::PrintToString(std::vector<std::string>(c.arguments.begin(), c.arguments.end())));
    const CommandLine line = parse(c.arguments);
    // If a row is refused by mistake, the parser's own message is printed beside the wrong kind
    // and tells why.
    EXPECT_EQ(line.kind, c.kind) << line.usageError;
    EXPECT_EQ(line.input, c.input);
    EXPECT_EQ(line.output, c.output);
    EXPECT_EQ(line.passwordOrigin, c.origin);
    EXPECT_EQ(line.passwordFile, c.passwordFile);
    if (c.origin == Descriptor) {
      EXPECT_EQ(line.passwordDescriptor, c.descriptor);
    }
    EXPECT_EQ(line.force, c.force);
    EXPECT_EQ(line.quiet, c.quiet);
  }
}

// Replacing OUTPUT and taking any six bytes for the header are apart.
TEST(ArgumentsTest, ForceAndAnyHeaderAreSeparateOptions) {
  struct Case {
    std::vector<const char*> arguments;
    bool force;
    bool anyHeader;
  };
  // "--any" is enough for --any-header, as no other long option begins that way. The row with both
  // options and the row with neither show that setting one flag does not touch the other, and that
  // both are off by default.
  const Case cases[] = {
      {{"decrypt", "-f", "a", "b"}, true, false},
      {{"decrypt", "--any-header", "a", "b"}, false, true},
      {{"decrypt", "--any", "-f", "a", "b"}, true, true},
      {{"decrypt", "a", "b"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(
        ::testing::PrintToString(std::vector<std::string>(c.arguments.begin(), c.arguments.end())));
    const CommandLine line = parse(c.arguments);
    EXPECT_EQ(line.kind, CommandKind::Decrypt) << line.usageError;
    EXPECT_EQ(line.force, c.force);
    EXPECT_EQ(line.anyHeader, c.anyHeader);
  }
}

// The first of --help, --version and an option that is wrong decides;
// operands are judged only when the options have all been read.
TEST(ArgumentsTest, HelpVersionAndUsageErrors) {
  struct Case {
    std::vector<const char*> arguments;
    CommandKind kind;
    // The whole message, without the program's name or a line end. It is compared for Help and
    // Version too, where it must be empty.
    std::string usageError;
  };
  using enum CommandKind;
  // A refused option is named by what getopt_long left in optopt. For "-qx" that is 'x', so the
  // message says '-x' and not the whole cluster. For "--force=yes" it is 'f', and together with
  // the "=" this gives "takes no argument"; "--bogus=1" leaves 0 and stays unknown. The two
  // candidates for "--pass" come in the order of the option table, so reordering that table
  // changes these messages. Descriptor "-1" is a number to from_chars and is refused for its sign,
  // while 99999999999 is refused because it does not fit an int.
  const Case cases[] = {
      {{"--help"}, Help, ""},
      {{"-h"}, Help, ""},
      {{"--version"}, Version, ""},
      {{"-V"}, Version, ""},
      {{"encrypt", "--help"}, Help, ""},
      {{"decrypt", "a", "b", "c", "-h"}, Help, ""},
      {{"--hel"}, Help, ""},
      {{"-V", "--help"}, Version, ""},
      {{"--help", "--bogus"}, Help, ""},
      {{"--bogus", "--help"}, UsageError, "unknown option '--bogus'"},
      {{"-x"}, UsageError, "unknown option '-x'"},
      {{"encrypt", "-qx", "a", "b"}, UsageError, "unknown option '-x'"},
      {{"encrypt", "--bogus=1", "a", "b"}, UsageError, "unknown option '--bogus'"},
      {{"encrypt", "--force=yes", "a", "b"}, UsageError, "option '--force' takes no argument"},
      {{"encrypt", "--pass", "x", "a", "b"},
       UsageError,
       "option '--pass' is ambiguous; possibilities: '--password-file' '--password-fd'"},
      {{"encrypt", "--password=x", "a", "b"},
       UsageError,
       "option '--password' is ambiguous; possibilities: '--password-file' '--password-fd'"},
      {{"encrypt", "--password-f", "x", "a", "b"},
       UsageError,
       "option '--password-f' is ambiguous; possibilities: '--password-file' '--password-fd'"},
      // A "-" among short options is the option "-", and an unknown letter
      // in a cluster is named as itself whatever came before it.
      {{"encrypt", "-f-", "a", "b"}, UsageError, "unknown option '-'"},
      {{"encrypt", "--force", "-qx", "a", "b"}, UsageError, "unknown option '-x'"},
      {{"encrypt", "--force", "-qp"}, UsageError, "option '-p' needs an argument"},
      // Arguments are shown escaped, so that none can steer the terminal.
      {{"\x1b[2J"}, UsageError, "unknown command '\\x1b[2J'"},
      {{"encrypt", "a", "b", "c\rsorvane: ok"}, UsageError, "extra operand 'c\\x0dsorvane: ok'"},
      {{"--\x1b]0;t\x07"}, UsageError, "unknown option '--\\x1b]0;t\\x07'"},
      {{"encrypt", "--password-fd", "\n", "a", "b"}, UsageError, "invalid descriptor '\\x0a'"},
      {{"encrypt", "a", "b", "-p"}, UsageError, "option '-p' needs an argument"},
      {{"encrypt", "a", "b", "--password-file"},
       UsageError,
       "option '--password-file' needs an argument"},
      {{"encrypt", "a", "b", "--password-fd"},
       UsageError,
       "option '--password-fd' needs an argument"},
      {{"encrypt", "--password-fd", "x3", "a", "b"}, UsageError, "invalid descriptor 'x3'"},
      {{"encrypt", "--password-fd", "-1", "a", "b"}, UsageError, "invalid descriptor '-1'"},
      {{"encrypt", "--password-fd", "", "a", "b"}, UsageError, "invalid descriptor ''"},
      {{"encrypt", "--password-fd", "99999999999", "a", "b"},
       UsageError,
       "invalid descriptor '99999999999'"},
      {{"encrypt", "-p", "pw", "--password-fd", "3", "a", "b"},
       UsageError,
       "--password-file and --password-fd exclude each other"},
      {{}, UsageError, "missing command: encrypt or decrypt"},
      {{"-f"}, UsageError, "missing command: encrypt or decrypt"},
      {{"notes.txt"}, UsageError, "unknown command 'notes.txt'"},
      {{"Encrypt", "a", "b"}, UsageError, "unknown command 'Encrypt'"},
      {{"encrypt"}, UsageError, "missing INPUT and OUTPUT"},
      {{"decrypt", "a"}, UsageError, "missing OUTPUT"},
      {{"encrypt", "a", "b", "c"}, UsageError, "extra operand 'c'"},
      {{"encrypt", "a", "--", "b", "--help"}, UsageError, "extra operand '--help'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(
        ::testing::PrintToString(std::vector<std::string>(c.arguments.begin(), c.arguments.end())));
    const CommandLine line = parse(c.arguments);
    EXPECT_EQ(line.kind, c.kind);
    EXPECT_EQ(line.usageError, c.usageError);
  }
}

// The batch form: --in-place (always for rekey) takes FILE... in place of
// INPUT and OUTPUT, and the options that only it knows.
TEST(ArgumentsTest, TheBatchForm) {
  // In the usage error rows the fields between the kind and the message are fillers, since the
  // loop goes on to the next row before it reaches them.
  struct Case {
    std::vector<const char*> arguments;
    CommandKind kind;
    std::vector<std::string> files;
    bool recursive;
    bool keep;
    // Rows without -S expect ".sev", the default held by the record itself, so changing that
    // default means changing these rows.
    std::string suffix;
    // 0 stands for no -j given. It cannot be asked for by hand: "-j 0" is a usage error, as one
    // row shows.
    unsigned jobs;
    // Kept apart from the origin of the old password: the row with "-p old" and
    // "--new-password-fd=4" expects Descriptor here, untouched by -p.
    PasswordOrigin newOrigin;
    // Some refusals depend on an option being present and not on its value: "-S .sev" without
    // --in-place is refused although it names the default suffix. That check also comes before the
    // operands are counted.
    std::string usageError;
  };
  using enum CommandKind;
  using enum PasswordOrigin;
  using Files = std::vector<std::string>;
  // clang-format off
  const Case cases[] = {
      {{"encrypt", "-i", "a"}, Encrypt, Files{"a"}, false, false, ".sev", 0, Terminal, ""},
      {{"decrypt", "--in-place", "a.sev", "b.sev", "c.sev"}, Decrypt, Files{"a.sev", "b.sev", "c.sev"},
       false, false, ".sev", 0, Terminal, ""},
      {{"encrypt", "-irk", "-S", ".x", "-j", "4", "d"}, Encrypt, Files{"d"}, true, true, ".x", 4, Terminal, ""},
      {{"encrypt", "--in-place", "--recursive", "--keep", "--suffix=~", "--jobs=16", "d"},
       Encrypt, Files{"d"}, true, true, "~", 16, Terminal, ""},
      {{"rekey", "a.sev"}, Rekey, Files{"a.sev"}, false, false, ".sev", 0, Terminal, ""},
      {{"rekey", "-i", "-r", "d"}, Rekey, Files{"d"}, true, false, ".sev", 0, Terminal, ""},
      {{"rekey", "--new-password-file", "new", "a.sev"}, Rekey, Files{"a.sev"}, false, false, ".sev", 0, File, ""},
      {{"rekey", "--new-password-fd=4", "-p", "old", "a.sev"}, Rekey, Files{"a.sev"}, false, false, ".sev", 0,
       Descriptor, ""},
      {{"encrypt", "-i", "--", "-f"}, Encrypt, Files{"-f"}, false, false, ".sev", 0, Terminal, ""},
      {{"encrypt", "-i"}, UsageError, Files{}, false, false, ".sev", 0, Terminal, "missing FILE"},
      {{"rekey"}, UsageError, Files{}, false, false, ".sev", 0, Terminal, "missing FILE"},
      {{"encrypt", "-i", "a", "-"}, UsageError, Files{}, false, false, ".sev", 0, Terminal,
       "'-' cannot be changed in place; name the file"},
      {{"encrypt", "-i", "-S", "", "a"}, UsageError, Files{}, false, false, ".sev", 0, Terminal,
       "the suffix cannot be empty"},
      {{"encrypt", "-i", "--suffix=", "a"}, UsageError, Files{}, false, false, ".sev", 0, Terminal,
       "the suffix cannot be empty"},
      {{"encrypt", "-i", "-j", "0", "a"}, UsageError, Files{}, false, false, ".sev", 0, Terminal,
       "invalid number of jobs '0'"},
      {{"encrypt", "-i", "-j", "+2", "a"}, UsageError, Files{}, false, false, ".sev", 0, Terminal,
       "invalid number of jobs '+2'"},
      {{"encrypt", "-i", "-j", "two", "a"}, UsageError, Files{}, false, false, ".sev", 0, Terminal,
       "invalid number of jobs 'two'"},
      {{"encrypt", "-i", "-j"}, UsageError, Files{}, false, false, ".sev", 0, Terminal,
       "option '-j' needs an argument"},
      {{"encrypt", "-r", "a", "b"}, UsageError, Files{}, false, false, ".sev", 0, Terminal,
       "-r, -k, -S and -j need --in-place"},
      {{"decrypt", "-S", ".sev", "a", "b"}, UsageError, Files{}, false, false, ".sev", 0, Terminal,
       "-r, -k, -S and -j need --in-place"},
      {{"encrypt", "-i", "--new-password-fd", "3", "a"}, UsageError, Files{}, false, false, ".sev", 0,
       Terminal, "--new-password-file and --new-password-fd are for rekey"},
      {{"rekey", "--new-password-fd", "x", "a"}, UsageError, Files{}, false, false, ".sev", 0, Terminal,
       "invalid descriptor 'x'"},
      {{"rekey", "--new-password-fd", "3", "--new-password-file", "f", "a"}, UsageError, Files{}, false,
       false, ".sev", 0, Terminal, "--new-password-file and --new-password-fd exclude each other"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(
        ::testing::PrintToString(std::vector<std::string>(c.arguments.begin(), c.arguments.end())));
    const CommandLine line = parse(c.arguments);
    EXPECT_EQ(line.kind, c.kind);
    EXPECT_EQ(line.usageError, c.usageError);
    // A refusal returns a new record holding just the kind and the message, so inPlace is false
    // there even when -i was given, and the next expectation would fail.
    if (c.kind == UsageError) continue;
    // Holds for the rekey row without -i as well, because the command word itself turns the batch
    // form on.
    EXPECT_TRUE(line.inPlace);
    // The command word is not among the files, and the files keep the order in which they were
    // typed.
    EXPECT_EQ(line.files, c.files);
    // The batch form returns before INPUT and OUTPUT are assigned, so even a single file must not
    // show up as the input.
    EXPECT_EQ(line.input, "");
    EXPECT_EQ(line.recursive, c.recursive);
    EXPECT_EQ(line.keep, c.keep);
    EXPECT_EQ(line.suffix, c.suffix);
    EXPECT_EQ(line.jobs, c.jobs);
    EXPECT_EQ(line.newPasswordOrigin, c.newOrigin);
  }
}

// The two-operand form is not the batch form.
TEST(ArgumentsTest, TwoOperandsAreNotInPlace) {
  // Both fields must keep their defaults, as neither -i nor rekey is there to select the batch
  // form.
  const CommandLine line = parse({"encrypt", "a", "b"});
  EXPECT_FALSE(line.inPlace);
  EXPECT_TRUE(line.files.empty());
}

// A scan leaves nothing behind for the next: the same arguments twice give
// the same record.
TEST(ArgumentsTest, ParsingTwiceGivesTheSameRecord) {
  // Four arguments and the program's name leave optind at 5 after the first scan. If the reader
  // did not set it back to 0, the second scan would start at the end, find no operands and report
  // a missing command.
  const std::vector<const char*> arguments = {"-q", "decrypt", "a", "b"};
  const CommandLine first = parse(arguments);
  const CommandLine second = parse(arguments);
  EXPECT_EQ(first.kind, second.kind);
  // Compared with the literal values and not with the first record, so two records that were wrong
  // in the same way would still fail.
  EXPECT_EQ(second.input, "a");
  EXPECT_EQ(second.output, "b");
  EXPECT_TRUE(second.quiet);
}

TEST(ArgumentsTest, VersionTextBeginsWithTheVersionLine) {
  // The number is written out here while the text takes it from SORVANE_VERSION, so a new version
  // has to change both. The line end belongs to the prefix: without it "1.0.30" would pass as
  // well.
  EXPECT_TRUE(std::string_view(versionText()).starts_with("sorvane 1.0.3\n"));
}

}  // namespace
}  // namespace sorvane
