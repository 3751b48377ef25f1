// The file service: plain byte files, read and written at a position.
//
// Unbuffered: every transfer positions and moves the bytes at once (pread and
// pwrite). The only outcome besides success that a caller sees is an input
// that does not exist (NoSuchFile); every other failure ends the program with
// its text through raiseFatal.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "files/name_check.h"

namespace sorvane {

// Positions are 64-bit: the largest offset the system allows.
inline constexpr std::int64_t FILE_POSITION_LIMIT = std::numeric_limits<std::int64_t>::max();

enum class FileDirection : std::uint8_t { Input, Output };

// One open file. The caller owns the record and keeps it in place while the
// file is open: the file table refers to it.
struct ByteFile {
  std::string name;  // the name as the system got it, after the name check
  int handle = -1;   // the system's file descriptor; -1 when closed
  FileDirection direction = FileDirection::Input;
  std::int64_t position = 0;  // where the next read or write begins
  dev_t device = 0;           // identity of the open file
  ino_t inode = 0;
  mode_t mode = 0;  // its type and permission bits when it was opened
};

enum class InputOpening : std::uint8_t { Opened, NoSuchFile };

// Opens `name` for reading into `file`, or tells that no such file exists in
// an existing directory. `origin` tells how the name becomes UTF-8, here and
// in the calls below.
InputOpening openInputFile(std::string_view name, ByteFile& file,
                           NameOrigin origin = NameOrigin::Redirected);

// Creates `name` empty for writing into `file`, replacing a file of that name
// (or the file a link of that name leads to), which keeps its permissions. A
// new file gets the read, write and execute bits of `mode`, less the umask, as
// a copy gets its original's: the jobs give their input's mode. Refused with
// "Path/File access error" when that name is a link to no file, or a file with
// no write permission bit, whoever runs the program; with "Permission denied"
// when it is a file open for reading.
void createOutputFile(std::string_view name, ByteFile& file, mode_t mode = 0666,
                      NameOrigin origin = NameOrigin::Redirected);

// Whether two typed names lead to one existing file now: another spelling of
// the path, a link, a hard link, or (from a redirected input) a name given
// once in code page 437 and once in UTF-8. Each name is read as opening it
// would read it; a name that the name check refuses, or that leads to no
// file, leads to none.
bool namesOneFile(std::string_view first, std::string_view second,
                  NameOrigin origin = NameOrigin::Redirected);

// The file's length now.
std::int64_t fileLength(const ByteFile& file);

// Exactly n bytes from the position: the bytes present, then zeros. The
// position moves only by the bytes actually read.
std::string readBytes(ByteFile& file, std::size_t count);

// The block form: fills all of `buffer` (zeros past the end) and returns how
// many bytes came from the file. When the system reports a read error after
// some bytes, those bytes are returned and `failedErrno` is set; the caller
// then calls failRead at the byte where the error stands.
std::size_t readInto(ByteFile& file, std::span<std::uint8_t> buffer, int& failedErrno);
[[noreturn]] void failRead(ByteFile& file, int errorNumber);

// Writes all bytes at the position. A write taken only in part closes the file
// and ends the program with "Disk full"; the bytes that fitted stay.
void writeBytes(ByteFile& file, std::span<const std::uint8_t> bytes);
void writeBytes(ByteFile& file, std::string_view bytes);

// The block form: writes what the system takes and returns how many bytes;
// fewer than asked means the write failed, with `failedErrno` (0 for a short
// write). The caller then calls failWrite.
std::size_t tryWriteBytes(ByteFile& file, std::span<const std::uint8_t> bytes, int& failedErrno);
[[noreturn]] void failWrite(ByteFile& file, int errorNumber);

// Closes the file; a file that is not open is passed over.
void closeFile(ByteFile& file);

// Closes every open file (the end sequence). A close the system refuses is
// passed over here: the program is ending, and the end sequence cannot report.
void closeAllFiles();

}  // namespace sorvane
