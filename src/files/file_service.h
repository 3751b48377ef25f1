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

namespace sorvane {

// Positions are 64-bit: the largest offset the system allows.
inline constexpr std::int64_t FILE_POSITION_LIMIT = std::numeric_limits<std::int64_t>::max();

// Writes are asked for in runs of at most this length. The system's cache
// holds a write's bytes in pieces as large as the write's length and place
// allow, and takes large pieces from memory that is slow to put to use on a
// machine that hands idle memory back to its host. Measured here, a GiB
// written in 1 MiB writes took 0.73-1.2 s, in 256 KiB writes 0.30-0.32 s, as
// long as cp took.
inline constexpr std::size_t WRITE_TRANSFER_LIMIT = std::size_t{256} << 10;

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
  mode_t mode = 0;        // its type and permission bits when it was opened
  bool reserved = false;  // room may be set aside past its end (reserveOutputRoom)
};

enum class InputOpening : std::uint8_t { Opened, NoSuchFile };

// Opens `name` for reading into `file`, or tells that no such file exists in
// an existing directory.
InputOpening openInputFile(std::string_view name, ByteFile& file);

// Creates `name` empty for writing into `file`, replacing a file of that name
// (or the file a link of that name leads to), which keeps its permissions. A
// new file gets the read, write and execute bits of `mode`, less the umask, as
// a copy gets its original's: the jobs give their input's mode. Refused with
// "Path/File access error" when that name is a link to no file, or a file with
// no write permission bit, whoever runs the program; with "Permission denied"
// when it is a file open for reading.
void createOutputFile(std::string_view name, ByteFile& file, mode_t mode = 0666);

// Whether two typed names lead to one existing file now: another spelling of
// the path, a link, a hard link, or a name typed once in code page 437 and
// once in UTF-8. Each name is read as opening it would read it; a name that
// the name check refuses, or that leads to no file, leads to none.
bool namesOneFile(std::string_view first, std::string_view second);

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

// Asks the medium to set aside room for `length` bytes from the output's
// position, without changing the file's length, so that the writes to come
// need not find their room piece by piece. Only where the system can and the
// room is there: whatever it answers, nothing a caller sees changes. Room
// that cannot be had whole is given back at once, so that a medium short of
// it is found full at the byte where it would have been without the request.
void reserveOutputRoom(ByteFile& file, std::int64_t length);

// Gives back the room set aside past the output's last byte, keeping every
// byte written: done before an output is closed on a failure or at the end
// of the program, so that the file holds no more than its length.
void releaseUnwrittenRoom(ByteFile& file);

// Closes the file; a file that is not open is passed over.
void closeFile(ByteFile& file);

// Closes every open file (the end sequence). A close the system refuses is
// passed over here: the program is ending, and the end sequence cannot report.
void closeAllFiles();

}  // namespace sorvane
