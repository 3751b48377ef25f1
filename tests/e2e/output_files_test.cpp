// How the real program makes its output file, through redirected input: a
// new output has its input's permissions, less the umask, as a copy has
// them; one that is replaced keeps its own; a link to no file is refused
// rather than followed to create its target; a file with no write permission
// bit is refused and stays as it was, whoever runs the program (root too).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "e2e/encrypted_form.h"
#include "e2e/job_runs.h"
#include "e2e/pipe_harness.h"
#include "e2e/run_phases.h"

namespace sorvane::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view PLAIN = "plain bytes of the input\n";
const std::string PASSWORD = "pw";

// Sets the umask for the programs a test starts (they inherit it) and puts
// the test process's own back at the end.
class UmaskSetting {
 public:
  explicit UmaskSetting(mode_t mask) : saved_(::umask(mask)) {}
  ~UmaskSetting() { ::umask(saved_); }
  UmaskSetting(const UmaskSetting&) = delete;
  UmaskSetting& operator=(const UmaskSetting&) = delete;

 private:
  mode_t saved_;
};

// One job on redirected input, then the exit key.
PipeRun runPipedJob(const fs::path& directory, Job job, const std::string& input,
                    const std::string& output) {
  return runScript(directory, jobsScript({{job, input, output, PASSWORD}}));
}

// The job was refused at its output: after the password prompt comes the
// report of `text` alone, and the program ends with status 1.
::testing::AssertionResult refusedWith(const PipeRun& run, std::string_view text) {
  if (run.timedOut || run.status != ExitStatus::exitedWith(1)) {
    return ::testing::AssertionFailure()
           << "not refused with \"" << text << "\": " << run.describe();
  }
  return reportRightAfterPassword(run.output, text);
}

::testing::AssertionResult jobDone(const PipeRun& run) {
  if (run.timedOut || run.status != ExitStatus::exitedWith(0) ||
      run.output.find(DONE_NOTICE) == std::string::npos) {
    return ::testing::AssertionFailure() << "the job did not end done: " << run.describe();
  }
  return ::testing::AssertionSuccess();
}

struct Status {
  mode_t permissions = 0;  // the permission bits, set-ID and sticky bits included
  timespec modified{};
  friend bool operator==(const Status& a, const Status& b) {
    return a.permissions == b.permissions && a.modified.tv_sec == b.modified.tv_sec &&
           a.modified.tv_nsec == b.modified.tv_nsec;
  }
};

Status statusOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return {info.st_mode & 07777, info.st_mtim};
}

// Every name under `directory`, subdirectories included, as relative paths.
std::set<std::string> tree(const fs::path& directory) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
    names.insert(fs::relative(entry.path(), directory).string());
  }
  return names;
}

// ---------------------------------------------------------------------------

struct PermissionCase {
  const char* name;
  mode_t input;
  mode_t mask;
  mode_t output;  // what the encrypted file and the decrypted one both get
};

class NewOutputPermissions : public ::testing::TestWithParam<PermissionCase> {};

// Encrypted and decrypted again, a file keeps the permissions it had, as far as
// the umask lets it: a private file stays private.
TEST_P(NewOutputPermissions, AreTheInputsLessTheUmask) {
  const PermissionCase& c = GetParam();
  TempDirectory directory;
  writeFileBytes(directory.path / "in.txt", std::string(PLAIN));
  ASSERT_EQ(::chmod((directory.path / "in.txt").c_str(), c.input), 0);
  const UmaskSetting mask(c.mask);

  ASSERT_TRUE(jobDone(runPipedJob(directory.path, Job::Encrypt, "in.txt", "in.sev")));
  EXPECT_EQ(statusOf(directory.path / "in.sev").permissions, c.output);
  EXPECT_EQ(readFileBytes(directory.path / "in.sev"), encrypted(PLAIN, PASSWORD));

  ASSERT_TRUE(jobDone(runPipedJob(directory.path, Job::Decrypt, "in.sev", "back.txt")));
  EXPECT_EQ(statusOf(directory.path / "back.txt").permissions, c.output);
  EXPECT_EQ(readFileBytes(directory.path / "back.txt"), std::string(PLAIN));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, NewOutputPermissions,
    ::testing::Values(PermissionCase{"Private", 0600, 022, 0600},
                      PermissionCase{"GroupReadable", 0640, 022, 0640},
                      PermissionCase{"Executable", 0755, 022, 0755},
                      PermissionCase{"WritableByAllLessTheUmask", 0666, 022, 0644},
                      PermissionCase{"UnderAStricterUmask", 0644, 077, 0600},
                      // written all the same, then as read-only as the input
                      PermissionCase{"ReadOnly", 0444, 022, 0444},
                      // set-ID and sticky bits are not copied
                      PermissionCase{"SetIdAndSticky", 07755, 022, 0755}),
    [](const ::testing::TestParamInfo<PermissionCase>& p) { return std::string(p.param.name); });

// An output that exists is replaced in place: its bytes are new, its
// permissions its own, not the input's.
TEST(ReplacedOutput, KeepsItsOwnPermissions) {
  TempDirectory directory;
  writeFileBytes(directory.path / "in.txt", std::string(PLAIN));
  ASSERT_EQ(::chmod((directory.path / "in.txt").c_str(), 0600), 0);
  writeFileBytes(directory.path / "out.sev", std::string(1000, 'o'));
  ASSERT_EQ(::chmod((directory.path / "out.sev").c_str(), 0664), 0);
  const UmaskSetting mask(022);

  ASSERT_TRUE(jobDone(runPipedJob(directory.path, Job::Encrypt, "in.txt", "out.sev")));
  EXPECT_EQ(statusOf(directory.path / "out.sev").permissions, 0664u);
  EXPECT_EQ(readFileBytes(directory.path / "out.sev"), encrypted(PLAIN, PASSWORD));
}

// ---------------------------------------------------------------------------

struct LinkCase {
  const char* name;
  std::string target;  // where the output's link points; a subdirectory "elsewhere" exists
  std::string typed;   // the output name typed
};

class DanglingLinkOutput : public ::testing::TestWithParam<LinkCase> {};

// The link is left as it is, and nothing is created where it points.
TEST_P(DanglingLinkOutput, IsRefusedAndNothingIsCreated) {
  const LinkCase& c = GetParam();
  TempDirectory directory;
  writeFileBytes(directory.path / "in.txt", std::string(PLAIN));
  fs::create_directory(directory.path / "elsewhere");
  fs::create_symlink(c.target, directory.path / "link");
  fs::create_symlink("link", directory.path / "chain");
  const std::set<std::string> before = tree(directory.path);

  EXPECT_TRUE(refusedWith(runPipedJob(directory.path, Job::Encrypt, "in.txt", c.typed),
                          "Path/File access error"));
  EXPECT_EQ(tree(directory.path), before) << "files were created or removed";
  EXPECT_EQ(fs::read_symlink(directory.path / "link"), fs::path(c.target));
  EXPECT_EQ(readFileBytes(directory.path / "in.txt"), std::string(PLAIN));
}

INSTANTIATE_TEST_SUITE_P(
    Links, DanglingLinkOutput,
    ::testing::Values(LinkCase{"ToANameBesideIt", "nowhere", "link"},
                      LinkCase{"IntoAnotherDirectory", "elsewhere/nowhere", "link"},
                      LinkCase{"IntoAMissingDirectory", "missing/nowhere", "link"},
                      LinkCase{"ThroughAChainOfLinks", "elsewhere/nowhere", "chain"},
                      LinkCase{"SpelledWithBackslashes", "nowhere", ".\\elsewhere\\..\\link"}),
    [](const ::testing::TestParamInfo<LinkCase>& p) { return std::string(p.param.name); });

// A link to an existing file is followed: that file is replaced, the link
// stays a link.
TEST(LinkToAFileOutput, ReplacesTheFileItLeadsTo) {
  TempDirectory directory;
  writeFileBytes(directory.path / "in.txt", std::string(PLAIN));
  fs::create_directory(directory.path / "elsewhere");
  writeFileBytes(directory.path / "elsewhere" / "target", std::string(500, 't'));
  fs::create_symlink("elsewhere/target", directory.path / "link");

  ASSERT_TRUE(jobDone(runPipedJob(directory.path, Job::Encrypt, "in.txt", "link")));
  EXPECT_TRUE(fs::is_symlink(directory.path / "link"));
  EXPECT_EQ(readFileBytes(directory.path / "elsewhere" / "target"), encrypted(PLAIN, PASSWORD));
}

// ---------------------------------------------------------------------------

struct ReadOnlyCase {
  const char* name;
  mode_t mode;
  std::string typed;  // "ro" is the file, "link" a link to it
};

class ReadOnlyOutput : public ::testing::TestWithParam<ReadOnlyCase> {};

// Refused with the file's bytes, permissions and time untouched; the system
// would let root write it.
TEST_P(ReadOnlyOutput, IsRefusedAndStaysAsItWas) {
  const ReadOnlyCase& c = GetParam();
  TempDirectory directory;
  writeFileBytes(directory.path / "in.txt", std::string(PLAIN));
  writeFileBytes(directory.path / "ro", "kept bytes");
  ASSERT_EQ(::chmod((directory.path / "ro").c_str(), c.mode), 0);
  fs::create_symlink("ro", directory.path / "link");
  const Status before = statusOf(directory.path / "ro");

  EXPECT_TRUE(refusedWith(runPipedJob(directory.path, Job::Encrypt, "in.txt", c.typed),
                          "Path/File access error"));
  EXPECT_TRUE(statusOf(directory.path / "ro") == before) << "the file was touched";
  // Read back with the owner's read permission, which a mode without it
  // withholds from anyone but root.
  ASSERT_EQ(::chmod((directory.path / "ro").c_str(), c.mode | S_IRUSR), 0);
  EXPECT_EQ(readFileBytes(directory.path / "ro"), "kept bytes");
}

INSTANTIATE_TEST_SUITE_P(Modes, ReadOnlyOutput,
                         ::testing::Values(ReadOnlyCase{"ReadableByAll", 0444, "ro"},
                                           ReadOnlyCase{"ReadableByTheOwner", 0400, "ro"},
                                           ReadOnlyCase{"ReadableAndExecutable", 0555, "ro"},
                                           ReadOnlyCase{"NoPermissionAtAll", 0000, "ro"},
                                           ReadOnlyCase{"ThroughALink", 0444, "link"}),
                         [](const ::testing::TestParamInfo<ReadOnlyCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace sorvane::e2e
