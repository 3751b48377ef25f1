// Outputs in a world-writable directory with the sticky bit (such as /tmp),
// where another user may plant the output's name before the job: a link to
// one of the victim's own files, or a file of the planter's that the victim
// would fill with plaintext. The program follows such a link, and opens such
// a file, only when it belongs to the user or to the directory's owner,
// whatever the kernel's own protections are set to; the tests turn those off
// while they run, where they may.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "e2e/encrypted_form.h"
#include "e2e/job_runs.h"
#include "e2e/launch_steps.h"
#include "e2e/pipe_harness.h"
#include "e2e/process_support.h"

namespace sorvane::e2e {
namespace {

namespace fs = std::filesystem;

// One of the kernel's protections, set to 0 for the life of the record and
// given back its value at the end; `set` tells whether that could be done.
struct KernelSetting {
  explicit KernelSetting(std::string where) : path(std::move(where)) {
    std::ifstream in(path);
    if (!(in >> previous)) return;
    std::ofstream out(path);
    set = static_cast<bool>(out << "0\n") && static_cast<bool>(out.flush());
  }
  ~KernelSetting() {
    if (!previous.empty()) std::ofstream(path) << previous << "\n";
  }
  KernelSetting(const KernelSetting&) = delete;
  KernelSetting& operator=(const KernelSetting&) = delete;

  std::string path;
  std::string previous;
  bool set = false;
};

enum class Plant { OwnLink, OthersLink, OwnFile, OthersFile };

struct SharedCase {
  const char* name;
  Job job;
  Plant plant;
  bool refused;
};

void PrintTo(const SharedCase& c, std::ostream* out) {
  *out << c.name;
}

class SharedDirectory : public ::testing::TestWithParam<SharedCase> {};

constexpr std::string_view VICTIMS_BYTES = "the victim's own file";
constexpr std::string_view PASSWORD = "sticky";

TEST_P(SharedDirectory, NamesPlantedByAnotherUserAreNotWrittenThrough) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the planted names belong to another user";
  const SharedCase& c = GetParam();
  const KernelSetting symlinks("/proc/sys/fs/protected_symlinks");
  const KernelSetting regular("/proc/sys/fs/protected_regular");

  TempDirectory directory;
  const fs::path shared = directory.path / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string plain = "the secret plaintext";
  writeFileBytes(directory.path / "in", c.job == Job::Encrypt ? plain : encrypted(plain, PASSWORD));
  const fs::path victim = directory.path / "victim";
  writeFileBytes(victim, std::string(VICTIMS_BYTES));
  const fs::path out = shared / "out";
  const uid_t owner = c.plant == Plant::OthersLink || c.plant == Plant::OthersFile ? NOBODY : 0;
  if (c.plant == Plant::OwnLink || c.plant == Plant::OthersLink) {
    fs::create_symlink(victim, out);
    ASSERT_EQ(::lchown(out.c_str(), owner, owner), 0);
  } else {
    writeFileBytes(out, "");
    ASSERT_EQ(::chown(out.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(out.c_str(), 0666), 0);
  }

  const PipeRun run =
      runScript(directory.path, jobsScript({{c.job, "in", "shared/out", std::string(PASSWORD)}}));
  ASSERT_FALSE(run.timedOut) << run.describe();
  const bool throughLink = c.plant == Plant::OwnLink || c.plant == Plant::OthersLink;
  const std::string expected = c.job == Job::Encrypt ? encrypted(plain, PASSWORD) : plain;
  if (c.refused) {
    EXPECT_EQ(run.status, ExitStatus::exitedWith(1)) << run.describe();
    EXPECT_TRUE(reportRightAfterPassword(run.output, "Path/File access error"));
    // With the kernel's protections off, the refusal is the program's own.
    if (symlinks.set && regular.set) {
      EXPECT_NE(run.output.find("at address 0004:004A"), std::string::npos) << run.describe();
    }
    EXPECT_EQ(readFileBytes(victim), std::string(VICTIMS_BYTES));
    EXPECT_EQ(readFileBytes(out), throughLink ? std::string(VICTIMS_BYTES) : std::string());
  } else {
    EXPECT_EQ(run.status, ExitStatus::exitedWith(0)) << run.describe();
    EXPECT_EQ(readFileBytes(out), expected);
  }
  EXPECT_EQ(fs::is_symlink(out), throughLink) << "the planted name was replaced";
}

INSTANTIATE_TEST_SUITE_P(
    Plants, SharedDirectory,
    ::testing::Values(
        SharedCase{"EncryptionThroughAnothersLink", Job::Encrypt, Plant::OthersLink, true},
        SharedCase{"DecryptionIntoAnothersFile", Job::Decrypt, Plant::OthersFile, true},
        SharedCase{"DecryptionThroughAnothersLink", Job::Decrypt, Plant::OthersLink, true},
        SharedCase{"EncryptionIntoAnothersFile", Job::Encrypt, Plant::OthersFile, true},
        SharedCase{"EncryptionThroughOwnLink", Job::Encrypt, Plant::OwnLink, false},
        SharedCase{"DecryptionIntoOwnFile", Job::Decrypt, Plant::OwnFile, false}),
    [](const ::testing::TestParamInfo<SharedCase>& each) { return std::string(each.param.name); });

}  // namespace
}  // namespace sorvane::e2e
