// The menu's file service: plain byte files, read and written at a position,
// under the menu's name rules.
//
// It stands on the reporting layer (file_access.h), which makes every system
// call. The only outcome besides success that a caller sees is an input that
// does not exist (NoSuchFile); every other failure ends the program with its
// text and site through raiseFatal.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>

#include "files/file_access.h"
#include "files/name_check.h"

namespace sorvane {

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
void createOutputFile(std::string_view name, ByteFile& file, mode_t mode = NEW_FILE_MODE,
                      NameOrigin origin = NameOrigin::Redirected);

// Whether two typed names lead to one existing file now: another spelling of
// the path, a link, a hard link, or (from a redirected input) a name given
// once in code page 437 and once in UTF-8. Each name is read as opening it
// would read it; a name that the name check refuses, or that leads to no
// file, leads to none.
bool namesOneFile(std::string_view first, std::string_view second,
                  NameOrigin origin = NameOrigin::Redirected);

// The file's length now. A length the system cannot tell ends the program
// with "Bad record number".
std::int64_t fileLength(const ByteFile& file);

// The transfers are the reporting layer's readInto and tryWriteBytes
// (file_access.h). The ends of a job whose read failed (with the system's
// errno), and of one whose input ended before its length said.
[[noreturn]] void failRead(int errorNumber);
[[noreturn]] void failShrunkInput();

// The end of a job whose write failed (with the system's errno, 0 for a
// write taken only in part): the file is closed and the program ends, with
// "Disk full" for a full medium; the bytes that fitted stay.
[[noreturn]] void failWrite(ByteFile& file, int errorNumber);

// Closes the file and takes it out of the menu's table of open files (the
// reporting layer's closeByteFile only closes); a file that is not open is
// passed over. A close the system refuses ends the program with its
// failure text.
void closeMenuFile(ByteFile& file);

// Closes every open file (the end sequence). A close the system refuses is
// passed over here: the program is ending, and the end sequence cannot report.
void closeAllFiles();

}  // namespace sorvane
