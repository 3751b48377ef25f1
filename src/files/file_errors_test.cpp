/*
 * Checks fileErrorText against a table of error number, step and expected text, each row run as a
 * test of its own. Several error numbers appear at more than one step, because the step can change
 * the text: ENOSPC is "Too many files" when creating but "Disk full" when transferring or closing.
 * The mapping is pure, so the rows need no files and no order.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "files/file_errors.h"

namespace sorvane {
namespace {

struct ErrorCase {
  int errorNumber;
  FileStep step;
  std::string text;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// ErrorCase. The step is a scoped enum with no stream operator, hence the cast: Opening prints as
// 0, Closing as 3.
void PrintTo(const ErrorCase& c, std::ostream* out) {
  *out << "errno " << c.errorNumber << " at step " << static_cast<int>(c.step);
}

// Carries only the parameter; the rows come from the instantiation at the end, without which the
// TEST_P body would have nothing to run on.
class FileErrorTextTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(FileErrorTextTest, NamesTheFailure) {
  const ErrorCase& c = GetParam();
  EXPECT_EQ(std::string(fileErrorText(c.errorNumber, c.step)), c.text);
}

constexpr FileStep OPEN = FileStep::Opening;
constexpr FileStep CREATE = FileStep::Creating;
constexpr FileStep TRANSFER = FileStep::Transferring;
constexpr FileStep CLOSE = FileStep::Closing;

// EBADF and EEXIST have no case in the switch and reach its default, as EACCES does. Where
// EWOULDBLOCK equals EAGAIN, its row takes the same branch, at another step. The 0 row stands for
// a write taken in part with no error.
INSTANTIATE_TEST_SUITE_P(
    Texts, FileErrorTextTest,
    ::testing::Values(
        ErrorCase{ENOENT, OPEN, "Path not found"}, ErrorCase{ENOTDIR, CREATE, "Path not found"},
        ErrorCase{EACCES, OPEN, "Path/File access error"},
        ErrorCase{EPERM, CREATE, "Path/File access error"},
        ErrorCase{EISDIR, CREATE, "Path/File access error"},
        ErrorCase{ELOOP, OPEN, "Path/File access error"},
        ErrorCase{EMFILE, OPEN, "Path/File access error"},
        ErrorCase{ENFILE, CREATE, "Path/File access error"},
        ErrorCase{ETXTBSY, CREATE, "Path/File access error"},
        ErrorCase{EBADF, TRANSFER, "Path/File access error"},
        ErrorCase{EEXIST, CREATE, "Path/File access error"},
        ErrorCase{EROFS, CREATE, "Permission denied"}, ErrorCase{EBUSY, OPEN, "Permission denied"},
        ErrorCase{EAGAIN, OPEN, "Permission denied"},
        ErrorCase{EWOULDBLOCK, TRANSFER, "Permission denied"},
        // a full directory on creating, a full medium on writing
        ErrorCase{ENOSPC, CREATE, "Too many files"}, ErrorCase{EDQUOT, CREATE, "Too many files"},
        ErrorCase{ENOSPC, TRANSFER, "Disk full"}, ErrorCase{EDQUOT, TRANSFER, "Disk full"},
        ErrorCase{ENOSPC, CLOSE, "Disk full"}, ErrorCase{0, TRANSFER, "Disk full"},
        ErrorCase{EIO, TRANSFER, "Device I/O error"}, ErrorCase{EIO, CLOSE, "Device I/O error"},
        ErrorCase{ENXIO, OPEN, "Device unavailable"}, ErrorCase{ENODEV, OPEN, "Device unavailable"},
        ErrorCase{ENOMEDIUM, OPEN, "Disk not ready"},
        ErrorCase{EMEDIUMTYPE, OPEN, "Disk-media error"},
        ErrorCase{ENAMETOOLONG, OPEN, "Bad file name"},
        // refused positions belong to transfers; elsewhere they are refusals
        ErrorCase{EOVERFLOW, TRANSFER, "Bad record number"},
        ErrorCase{ESPIPE, TRANSFER, "Bad record number"},
        ErrorCase{EINVAL, TRANSFER, "Bad record number"}, ErrorCase{EFBIG, TRANSFER, "Disk full"},
        ErrorCase{EFBIG, OPEN, "Path/File access error"},
        ErrorCase{EINVAL, OPEN, "Path/File access error"}, ErrorCase{ENOMEM, OPEN, "Out of memory"},
        ErrorCase{ENOMEM, TRANSFER, "Out of memory"}));

}  // namespace
}  // namespace sorvane
