// The file layer that reports: plain byte files opened, read, written and
// closed, every failure handed back as the system's error number (errno)
// instead of ending the program. Both faces stand on it: the menu's file
// service (file_service.h) turns its answers into fatal texts and sites, the
// command form into "sorvane: NAME: reason" lines.
//
// The layer reaches the system through one small interface, FileSystem,
// which tests replace with a file system in memory (useFileSystem). Every
// call below goes through it; nothing here touches the system directly.
//
// Unbuffered: every transfer moves its bytes at once. A file opened by name
// is read and written at its `position` (pread, pwrite); a stream adopted
// from a descriptor (a pipe, a terminal, standard input or output) is read
// and written in order (read, write), since a pipe cannot be positioned.
//
// How the command form is meant to use it, for `encrypt IN OUT`:
//   ByteFile input, output;
//   openInput("IN", input)            or adoptStream(0, Input, "-", input)
//   queryLength(input, total)         UNKNOWN_LENGTH for a stream
//   createExclusive("OUT.tmp", input.mode, output)   beside OUT; or adoptStream(1, ...)
//   ... the job (engine/engine.h) ...
//   syncFile(output); closeByteFile(output); renameFile("OUT.tmp", "OUT")
//   and on any failure: closeByteFile(output); removeFile("OUT.tmp").
// Each returns 0 or the errno; strerror of it is the reason to show.
// Transfers and opens go on after EINTR, so a signal that is to stop a run
// is seen by the transfer's watch, after the block in hand; unless the
// run's interruption check (io/write_all.h) says the run ends, when the call
// gives up with EINTR at once.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane {

// The permission bits a file's mode holds (with set-user-ID, set-group-ID
// and sticky), and those a new file is asked for when nothing gives its own.
inline constexpr mode_t PERMISSION_BITS = 07777;
inline constexpr mode_t NEW_FILE_MODE = 0666;

// The bits a new file takes over from the mode it is given: read, write and
// execute; set-user-ID, set-group-ID and sticky bits are not copied.
inline constexpr mode_t COPIED_PERMISSIONS = S_IRWXU | S_IRWXG | S_IRWXO;

// Positions are 64-bit: the largest offset the system allows.
inline constexpr std::int64_t FILE_POSITION_LIMIT = std::numeric_limits<std::int64_t>::max();

// The length of a stream, which is known only once it has ended. A value of
// its own, below every length and every length less a header (a body of a
// file shorter than its header is negative, and means no body), so that no
// arithmetic on lengths makes it by chance.
inline constexpr std::int64_t UNKNOWN_LENGTH = std::numeric_limits<std::int64_t>::min();

enum class FileDirection : std::uint8_t { Input, Output };

// One open file. The caller owns the record and keeps it in place while the
// file is open (the menu's file table refers to it).
struct ByteFile {
  std::string name;  // the name as the system got it
  int handle = -1;   // the system's file descriptor; -1 when closed
  FileDirection direction = FileDirection::Input;
  // Where the next read or write begins; for a stream, the bytes moved so far.
  std::int64_t position = 0;
  dev_t device = 0;  // identity of the open file
  ino_t inode = 0;
  mode_t mode = 0;        // its type and permission bits when it was opened
  std::int64_t size = 0;  // its length when it was opened
  uid_t owner = 0;        // its owner and group when it was opened
  gid_t group = 0;
  bool sequential = false;  // a stream: read and written in order, never positioned
  bool ended = false;       // a stream whose end a read has met: no more reads are made
  bool reserved = false;    // room may be set aside past its end (reserveOutputRoom)
};

// Writes are asked for in runs of at most this length. The system's cache
// holds a write's bytes in pieces as large as the write's length and place
// allow, and takes large pieces from memory that is slow to put to use on a
// machine that hands idle memory back to its host. Measured here, a GiB
// written in 1 MiB writes took 0.73-1.2 s, in 256 KiB writes 0.30-0.32 s, as
// long as cp took.
inline constexpr std::size_t WRITE_TRANSFER_LIMIT = std::size_t{256} << 10;

// --- the system's side --------------------------------------------------------

// The calls the layer makes, each answering 0 or the errno of its failure.
// A plain record of procedures, so that tests put a file system in memory in
// place of the real one.
struct FileSystem {
  int (*currentDirectory)(std::string& directory);
  // stat, or lstat when `followLink` is false.
  int (*pathStatus)(const char* path, bool followLink, struct stat& info);
  // open(2), retried when interrupted unless interruptionEnds().
  int (*open)(const char* path, int flags, mode_t mode, int& handle);
  int (*clearNonBlocking)(int handle);
  int (*status)(int handle, struct stat& info);  // fstat
  int (*truncate)(int handle, std::int64_t length);
  // Sets room aside for `length` bytes from `offset` without changing the
  // file's length (fallocate with FALLOC_FL_KEEP_SIZE).
  int (*reserve)(int handle, std::int64_t offset, std::int64_t length);
  // One read or write of up to `bytes.size()` bytes at `position`, or in
  // order when `position` is negative. EINTR is handed back, not retried.
  int (*read)(int handle, std::span<std::uint8_t> bytes, std::int64_t position, std::size_t& moved);
  int (*write)(int handle, std::span<const std::uint8_t> bytes, std::int64_t position,
               std::size_t& moved);
  int (*close)(int handle);  // the descriptor is gone whatever it answers
  int (*sync)(int handle);   // fsync
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  bool (*isTerminal)(int handle);
  uid_t (*user)();  // the effective user, who owns what the program creates
  // A file with no name yet in `directory` (open with O_TMPFILE), gone
  // with its last descriptor unless linkHandle names it first.
  int (*createUnnamed)(const char* directory, mode_t mode, int& handle);
  // Gives the open `handle` the name `path` (linkat); EEXIST when the name
  // is taken.
  int (*linkHandle)(int handle, const char* path);
  // rename that never replaces (renameat2 with RENAME_NOREPLACE): EEXIST
  // when `to` exists; EINVAL where the file system cannot keep the rule.
  int (*renameNoReplace)(const char* from, const char* to);
  int (*link)(const char* from, const char* to);
  int (*readLink)(const char* path, std::string& target);
  int (*changeOwner)(int handle, uid_t owner, gid_t group);  // fchown; -1 keeps one
  int (*changeMode)(int handle, mode_t mode);                // fchmod
  int (*offset)(int handle, std::int64_t& offset);           // where the next read begins
  int (*storeType)(int handle, long& type);                  // fstatfs's f_type
  // The names a directory holds, but "." and "..", in no order, and the
  // directory's own identity: opened without following a link at its end
  // (O_DIRECTORY with O_NOFOLLOW), so a link put in its place is refused.
  int (*listDirectory)(const char* path, std::vector<std::string>& names, struct stat& info);
  // Everything written to the file system that holds `handle`, data and
  // names, flushed to the medium (syncfs).
  int (*syncStore)(int handle);
  // The access and modification times, in that order (futimens).
  int (*changeTimes)(int handle, const struct timespec* times);
  // Waits until a read of `handle` would not block or its writer went away
  // (poll for POLLIN), retried when interrupted unless interruptionEnds().
  int (*awaitInput)(int handle);
};

// The system's own calls.
const FileSystem& systemFileSystem();

// The file system in use: the system's own unless a test put another in
// place. `system` must outlive its use; nullptr gives the system's back.
const FileSystem& fileSystem();
void useFileSystem(const FileSystem* system);

// --- opening and closing --------------------------------------------------------

// Where opening an input stopped when it failed.
enum class InputStage : std::uint8_t { Open, Mode, Identity, Directory };

// Opens `path` for reading into `file` (positioned, position 0). ENOENT when
// no such file exists; EISDIR for a directory. A FIFO with no writer opens
// at once; its reads then wait as for any other file. On a failure nothing
// stays open, and `stage` (when given) tells the step that met it.
int openInput(std::string_view path, ByteFile& file, InputStage* stage = nullptr);

// Creates `path` new for writing into `file` (positioned, position 0), with
// the read, write and execute bits of `mode` less the umask. Nothing at the
// name is followed or replaced: EEXIST for any entry there, a link included.
int createExclusive(std::string_view path, mode_t mode, ByteFile& file);

// Takes an open descriptor (0 for standard input, 1 for standard output) as
// a stream in `direction`, named `name` in messages. Its identity is read
// (EBADF for a closed descriptor); it is closed by closeByteFile like any
// other file, so a caller that must keep the descriptor leaves it open.
int adoptStream(int handle, FileDirection direction, std::string_view name, ByteFile& file);

// Fills `file` for the open `handle` of that identity, at position 0.
void recordOpenFile(ByteFile& file, int handle, std::string_view name, FileDirection direction,
                    const struct stat& info, bool sequential);

// Closes the file; a file that is not open is passed over (0).
int closeByteFile(ByteFile& file);

// Asks the medium to set aside room for `length` bytes from the output's
// position, without changing the file's length, so that the writes to come
// need not find their room piece by piece. Only where the system can do it
// without writing the room's pages (ext2 to ext4, XFS, btrfs) and the room
// is there: whatever it answers, nothing a caller sees changes. Room
// that cannot be had whole is given back at once, so that a medium short of
// it is found full at the byte where it would have been without the request.
void reserveOutputRoom(ByteFile& file, std::int64_t length);

// Gives back the room set aside past the output's last byte, keeping every
// byte written: done before an output is closed on a failure or at the end
// of the program, so that the file holds no more than its length.
void releaseUnwrittenRoom(ByteFile& file);

// The output's bytes on the medium (fsync).
int syncFile(ByteFile& file);

// A name moved over another (rename), or taken away (unlink).
int renameFile(std::string_view from, std::string_view to);
int removeFile(std::string_view path);

// Whether the open file is a terminal.
bool isTerminalFile(const ByteFile& file);

// The file's length now, or UNKNOWN_LENGTH for a stream.
int queryLength(const ByteFile& file, std::int64_t& length);

// --- inputs read to their end -------------------------------------------------

// Opens `path` as openInput does, to be read to its end: a FIFO is waited
// on until its writer has come (a read before that would find its end), and
// every file whose length does not tell what it holds is read as a stream
// (see queryRemaining).
int openWholeInput(std::string_view path, ByteFile& file);

// The descriptor that a name such as /dev/stdin, /dev/fd/N or
// /proc/self/fd/N stands for, or -1. Opening such a name anew gives a plain
// file from its start; the descriptor itself is read from where it stands.
int descriptorOfName(std::string_view path);

// How many bytes a read to the file's end will give: for a plain file, its
// length from where the next read begins (a stream adopted from a plain
// file too); UNKNOWN_LENGTH for a pipe, a FIFO, a device, an empty file and
// a file whose length the system makes up (/proc, /sys), each of which is
// marked a stream to be read in order.
int queryRemaining(ByteFile& file, std::int64_t& length);

// Whether the input gives a byte more where a read to its end stopped: a
// plain file that grew while it was read.
int inputHoldsMore(ByteFile& file, bool& more);

// --- outputs put in place -----------------------------------------------------

// The directory that holds the last component of `path`.
std::string holdingDirectory(std::string_view path);

// Creates a file with no name in `directory`, for writing into `file`, with
// the read, write and execute bits of `mode` less the umask: nothing stays
// of it if the program ends before nameUnnamed. EOPNOTSUPP, EISDIR or EINVAL
// where the file system cannot make one (see unnamedRefused).
int createUnnamed(std::string_view directory, mode_t mode, ByteFile& file);
bool unnamedRefused(int error);

// Names the open unnamed file `path`; EEXIST when something is there.
int nameUnnamed(const ByteFile& file, std::string_view path);

// Moves `from` to `to` where nothing stands at `to` (EEXIST otherwise): a
// rename that never replaces, or a link then an unlink where the file system
// refuses that rename.
int renameWithoutReplacing(std::string_view from, std::string_view to);

// Where `path`, a symbolic link, finally leads: the path of the file its
// chain of links names. ENOENT for a link that leads nowhere, EACCES for a
// link of another user's in a shared directory (as openExistingOutput), and
// ELOOP for a chain too long.
int resolveOutputLink(std::string_view path, std::string& target);

// Gives the new `file` the owner, group and permission bits of the file it
// replaces (`replaced`), as far as the user may: an owner or group the user
// cannot give is left as it is.
int takeOverOwnerAndMode(ByteFile& file, const struct stat& replaced);

// The directory that holds `path` flushed to the medium, with the names it
// holds.
int syncDirectoryOf(std::string_view path);

// The directory `path` flushed to the medium, with the names it holds.
int syncDirectory(std::string_view path);

// Everything written to the file system that holds the open `file`, flushed
// to the medium, data and names of every directory alike.
int syncFileSystemOf(const ByteFile& file);

// Gives `file` the access and modification times of `source`, as cp -p does.
int copyTimes(ByteFile& file, const struct stat& source);

// --- shared directories -------------------------------------------------------

// What an output's name meets in a world-writable directory with the sticky
// bit (such as /tmp), where other users may plant names. Whatever the
// kernel's own protections are set to, the program follows a link there only
// when it belongs to the user or to the directory's owner, and opens an
// existing file there only when it belongs to one of them.
enum class OutputOpening : std::uint8_t { Opened, Refused };

// Opens the existing `path` for writing with `flags` (no creation, no
// truncation) under the rule above; `handle` is then open. Refused (nothing
// opened, errno EACCES) when the rule forbids it; otherwise the open's own
// answer (ENOENT for a link that leads to no file).
int openExistingOutput(std::string_view path, int flags, int& handle, OutputOpening& opening);

// --- the one pair of transfers ------------------------------------------------

// Fills all of `buffer` from the file's position (zeros past the end) and
// returns how many bytes came from the file. When the system reports a read
// error after some bytes, those bytes are returned and `failedErrno` is set;
// else it is 0. A stream is read until the buffer is full or the stream
// ends; once ended, it is not read again.
std::size_t readInto(ByteFile& file, std::span<std::uint8_t> buffer, int& failedErrno);

// Writes what the system takes of `bytes` at the file's position and returns
// how many bytes; fewer than asked means the write failed, with
// `failedErrno` (0 for a write taken only in part: the medium is full).
std::size_t tryWriteBytes(ByteFile& file, std::span<const std::uint8_t> bytes, int& failedErrno);

}  // namespace sorvane
