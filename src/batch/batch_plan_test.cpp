/*
 * Checks the batch rules with made-up modes, link counts and first bytes, so no test touches the
 * file system. All but the test of a directory without recursion loop over a table of cases.
 * SCOPED_TRACE names the row in a failure, and since the checks are EXPECT ones, the rows after a
 * mismatch still run. optionsFor builds the options for the rows that need them.
 */
#include "batch/batch_plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

namespace sorvane {
namespace {

// The rules look only at the type bits, so S_IFREG is what makes this a regular file; the
// permission bits change no decision.
constexpr mode_t FILE_MODE = S_IFREG | 0644;

// Recursion is on in whatever this returns, so a directory gets Descend. The suffix stays at its
// default of ".sev" unless the test sets another.
BatchOptions optionsFor(BatchKind kind, bool force = false, bool anyHeader = false) {
  BatchOptions options;
  options.kind = kind;
  options.recursive = true;
  options.force = force;
  options.anyHeader = anyHeader;
  return options;
}

TEST(BatchPlan, OutputNames) {
  struct Case {
    BatchKind kind;
    std::string suffix;
    std::string path;
    std::string output;
  };
  using enum BatchKind;
  // Only one suffix is taken away at a time: "a.sev.sev" has 9 characters, loses 4 and leaves
  // "a.sev". The rows with ".x" and "~" show that the suffix, and the length cut off, come from
  // the options and not from the default.
  const Case cases[] = {
      {Encrypt, ".sev", "a", "a.sev"},
      {Encrypt, ".sev", "d/a.txt", "d/a.txt.sev"},
      {Encrypt, ".x", "a", "a.x"},
      {Encrypt, ".sev", "d/", ""},
      {Decrypt, ".sev", "d/a.sev", "d/a"},
      {Decrypt, ".sev", "a.sev.sev", "a.sev"},
      {Decrypt, ".sev", "a", ""},
      {Decrypt, ".sev", "d/.sev", ""},  // nothing left of the name
      {Decrypt, ".sev", ".sev", ""},
      {Decrypt, "~", "a~", "a"},
      {Rekey, ".sev", "d/a.sev", "d/a.sev"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    BatchOptions options = optionsFor(c.kind);
    options.suffix = c.suffix;
    EXPECT_EQ(outputName(options, c.path), c.output);
  }
}

TEST(BatchPlan, EachNameGetsItsDecision) {
  struct Case {
    std::string name;
    BatchOptions options;
    std::string path;
    EntryFacts facts;
    NameOrigin origin;
    Verdict verdict;
    std::string shown;  // Work: the output; Skip: the name of the line
    std::string reason;
  };
  using enum BatchKind;
  using enum Verdict;
  using enum NameOrigin;
  // This text and the next are written out in full, so a change of wording in decideEntry fails
  // the test. The reason for an existing output is taken from the header's constant instead and
  // follows it.
  const std::string forceAgain = "already ends with .sev; --force encrypts it again";
  const std::string links =
      "has other hard links, which would keep the old content; --force works on it all the same";
  const std::string exists(EXISTING_OUTPUT_REASON);
  // A row that gives only a mode keeps the defaults of EntryFacts: one link and no existing
  // output. RekeyInPlace and AnExistingOutputIsRefused have the same facts, {FILE_MODE, 1, true},
  // but the first gets Work because a rekey writes to the file's own name, while the second is
  // skipped under the name "a.sev".
  const Case cases[] = {
      {"EncryptAFile", optionsFor(Encrypt), "a", {FILE_MODE}, Operand, Work, "a.sev", ""},
      {"EncryptAFileFound", optionsFor(Encrypt), "d/a", {FILE_MODE}, Walk, Work, "d/a.sev", ""},
      {"AnEncryptedOperandGetsItsLine",
       optionsFor(Encrypt),
       "a.sev",
       {FILE_MODE},
       Operand,
       Skip,
       "a.sev",
       forceAgain},
      {"AnEncryptedNameFoundIsPassedOver",
       optionsFor(Encrypt),
       "d/a.sev",
       {FILE_MODE},
       Walk,
       PassOver,
       "",
       ""},
      {"ForceEncryptsItAgain",
       optionsFor(Encrypt, true),
       "d/a.sev",
       {FILE_MODE},
       Walk,
       Work,
       "d/a.sev.sev",
       ""},
      {"DecryptAFile", optionsFor(Decrypt), "a.sev", {FILE_MODE}, Operand, Work, "a", ""},
      {"APlainOperandGetsItsLine",
       optionsFor(Decrypt),
       "a",
       {FILE_MODE},
       Operand,
       Skip,
       "a",
       "does not end with .sev"},
      {"APlainNameFoundIsPassedOver",
       optionsFor(Decrypt),
       "d/a",
       {FILE_MODE},
       Walk,
       PassOver,
       "",
       ""},
      {"AnyHeaderNeedsTheSuffixAllTheSame",
       optionsFor(Decrypt, false, true),
       "d/a",
       {FILE_MODE},
       Walk,
       PassOver,
       "",
       ""},
      {"NothingLeftOfTheName",
       optionsFor(Decrypt),
       "d/.sev",
       {FILE_MODE},
       Walk,
       Skip,
       "d/.sev",
       "no name is left once .sev is taken away"},
      {"RekeyInPlace",
       optionsFor(Rekey),
       "a.sev",
       {FILE_MODE, 1, true},
       Operand,
       Work,
       "a.sev",
       ""},
      {"RekeyPassesOverPlainNames", optionsFor(Rekey), "d/a", {FILE_MODE}, Walk, PassOver, "", ""},
      {"AnExistingOutputIsRefused",
       optionsFor(Encrypt),
       "a",
       {FILE_MODE, 1, true},
       Walk,
       Skip,
       "a.sev",
       exists},
      {"ForceReplacesIt",
       optionsFor(Decrypt, true),
       "a.sev",
       {FILE_MODE, 1, true},
       Walk,
       Work,
       "a",
       ""},
      {"HardLinksAreSkipped", optionsFor(Encrypt), "a", {FILE_MODE, 2}, Walk, Skip, "a", links},
      {"ForceWorksOnThem", optionsFor(Encrypt, true), "a", {FILE_MODE, 3}, Walk, Work, "a.sev", ""},
      {"ARekeyOfALinkedFileToo",
       optionsFor(Rekey),
       "a.sev",
       {FILE_MODE, 2},
       Operand,
       Skip,
       "a.sev",
       links},
      {"ALinkIsNotFollowed",
       optionsFor(Encrypt),
       "d/l",
       {S_IFLNK | 0777},
       Walk,
       Skip,
       "d/l",
       "a symbolic link, not followed"},
      {"ALinkOperandNeither",
       optionsFor(Decrypt),
       "l.sev",
       {S_IFLNK | 0777},
       Operand,
       Skip,
       "l.sev",
       "a symbolic link, not followed"},
      {"AFifo",
       optionsFor(Encrypt),
       "d/f",
       {S_IFIFO | 0644},
       Walk,
       Skip,
       "d/f",
       "a FIFO, not a regular file"},
      {"ADevice",
       optionsFor(Encrypt),
       "d/c",
       {S_IFCHR | 0644},
       Walk,
       Skip,
       "d/c",
       "a device, not a regular file"},
      {"ABlockDevice",
       optionsFor(Decrypt),
       "b.sev",
       {S_IFBLK | 0644},
       Operand,
       Skip,
       "b.sev",
       "a device, not a regular file"},
      {"ASocket",
       optionsFor(Encrypt),
       "d/s",
       {S_IFSOCK | 0644},
       Walk,
       Skip,
       "d/s",
       "a socket, not a regular file"},
      {"ADirectoryIsWalked", optionsFor(Encrypt), "d", {S_IFDIR | 0755}, Operand, Descend, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decision decision = decideEntry(c.options, c.path, c.facts, c.origin);
    EXPECT_EQ(decision.verdict, c.verdict);
    // The column holds a different field for each verdict: the output for Work, the shown name for
    // the others. Descend and PassOver set no shown name, so their rows expect an empty text.
    EXPECT_EQ(c.verdict == Work ? decision.output : decision.shown, c.shown);
    EXPECT_EQ(decision.reason, c.reason);
  }
}

// Uses default options because optionsFor would turn recursion on. The directory is refused before
// its name is looked at, so the missing suffix plays no part.
TEST(BatchPlan, ADirectoryWithoutRecursionIsRefused) {
  BatchOptions options;
  const Decision decision = decideEntry(options, "d", {S_IFDIR | 0755}, NameOrigin::Operand);
  EXPECT_EQ(decision.verdict, Verdict::Skip);
  EXPECT_EQ(decision.reason, "a directory; -r walks it");
}

// Every row passes the same path, so the outcome depends only on the kind, force, anyHeader and
// the head.
TEST(BatchPlan, TheFirstBytesDecide) {
  struct Case {
    std::string name;
    BatchOptions options;
    std::string head;
    Verdict verdict;
  };
  using enum BatchKind;
  using enum Verdict;
  // The same head can give opposite results: "SE" is too short for the magic, so it is encrypted
  // but not decrypted. The two options do not stand in for each other: force lifts the check only
  // when encrypting, and anyHeader lifts it for decrypting, which is why "xyz" with force alone is
  // still skipped.
  const Case cases[] = {
      {"PlainEncrypted", optionsFor(Encrypt), "abc", Work},
      {"ShortEncrypted", optionsFor(Encrypt), "SE", Work},
      {"EmptyEncrypted", optionsFor(Encrypt), "", Work},
      {"MagicNotEncryptedAgain", optionsFor(Encrypt), "SEV", Skip},
      {"MagicEncryptedAgainByForce", optionsFor(Encrypt, true), "SEV", Work},
      {"MagicDecrypted", optionsFor(Decrypt), "SEV", Work},
      {"NoMagicNotDecrypted", optionsFor(Decrypt), "SEX", Skip},
      {"ShortNotDecrypted", optionsFor(Decrypt), "SE", Skip},
      {"AnyHeaderDecrypts", optionsFor(Decrypt, false, true), "xyz", Work},
      {"ForceDoesNotDecryptWithoutMagic", optionsFor(Decrypt, true), "xyz", Skip},
      {"NoMagicNoRekey", optionsFor(Rekey), "xyz", Skip},
      {"MagicRekeyed", optionsFor(Rekey), "SEV", Work},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The span only borrows the bytes of the row's string, which lives as long as the table. An
    // empty string gives a span of length 0, the head of an empty file.
    const Decision decision = decideByHead(
        c.options, "d/a.sev",
        std::span(reinterpret_cast<const std::uint8_t*>(c.head.data()), c.head.size()));
    EXPECT_EQ(decision.verdict, c.verdict);
    // Only a skip carries a shown name; the output name of Work is left to the OutputNames test.
    if (c.verdict == Skip) {
      EXPECT_EQ(decision.shown, "d/a.sev");
    }
  }
}

TEST(BatchPlan, TheStatusAndTheLastLineOfAnInterruption) {
  struct Case {
    BatchTally tally;
    int status;
    std::string line;
  };
  // The tally's numbers stand in the order done, failed, skipped, left. In the last row 1 + 2 + 3
  // gives the 6 left as they were, and any of these being nonzero makes the status 1. An empty
  // batch counts as a success.
  const Case cases[] = {
      {{0, 0, 0, 0}, 0, "0 done, 0 left as they were"},
      {{5, 0, 0, 0}, 0, "5 done, 0 left as they were"},
      {{5, 1, 0, 0}, 1, "5 done, 1 left as they were"},
      {{5, 0, 2, 0}, 1, "5 done, 2 left as they were"},
      {{5, 1, 2, 3}, 1, "5 done, 6 left as they were"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(batchStatus(c.tally), c.status);
    EXPECT_EQ(interruptedLine(c.tally), c.line);
  }
}

}  // namespace
}  // namespace sorvane
