// What the batch form does with each name it is given or finds: pure rules
// from what the system told of the name (lstat, and the first bytes of a
// file) to a decision, the output's name and the status at the end.
//
//   sorvane encrypt --in-place FILE...      each FILE becomes FILE.sev
//   sorvane decrypt --in-place FILE.sev...  each FILE.sev becomes FILE
//   sorvane rekey FILE.sev...               a new password for each, in place
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sorvane {

enum class BatchKind : std::uint8_t { Encrypt, Decrypt, Rekey };

inline constexpr std::string_view DEFAULT_SUFFIX = ".sev";

// The reasons of a file's line that both command forms give.
inline constexpr std::string_view NOT_ENCRYPTED_TEXT =
    "not an encrypted file (no \"SEV\" header); --any-header decrypts it all the same";
inline constexpr std::string_view CHANGED_INPUT_TEXT = "file changed as it was read";

struct BatchOptions {
  BatchKind kind = BatchKind::Encrypt;
  bool recursive = false;  // a directory operand: every regular file below it
  bool keep = false;       // each input stays beside its output
  bool force = false;      // work on what the rules pass over; replace outputs
  bool anyHeader = false;  // decrypt a file without the "SEV" magic
  std::string suffix = std::string(DEFAULT_SUFFIX);  // never empty
};

// Where a name came from: the command line, or a directory walked with -r.
enum class NameOrigin : std::uint8_t { Operand, Walk };

// What the system told of a name, without following a link.
struct EntryFacts {
  mode_t mode = 0;            // type and permission bits
  nlink_t links = 1;          // hard links
  bool outputExists = false;  // something stands at the output's name
};

enum class Verdict : std::uint8_t {
  Work,      // a file to encrypt, decrypt or rekey into `output`
  Descend,   // a directory to walk
  Skip,      // left as it is with a line, and the status is 1
  PassOver,  // left as it is without a line; the status does not change
};

struct Decision {
  Verdict verdict = Verdict::Skip;
  std::string output{};  // Work: the name written (rekey: the file's own)
  std::string shown{};   // Skip: the name the line names
  std::string reason{};  // Skip: the line's reason
};

// The name `path` is written to: FILE → FILE.sev to encrypt, FILE.sev →
// FILE to decrypt, the same name to rekey. Empty when the name gives none
// (no suffix to take away, or nothing but it in the last component).
std::string outputName(const BatchOptions& options, std::string_view path);

// The decision on `path` from its facts: everything but the first bytes,
// which only a file to work on needs (decideByHead).
Decision decideEntry(const BatchOptions& options, std::string_view path, const EntryFacts& facts,
                     NameOrigin origin);

// Whether something standing at the output's name keeps a file from the
// work: not for a rekey, whose output is the file itself, nor with --force.
// The worker looks at the name just before it begins (EntryFacts'
// outputExists, for decideEntry).
bool refusesExistingOutput(const BatchOptions& options);

// The decision on a file to work on, from its first bytes (up to
// MAGIC.size(), fewer when it is shorter): Work or Skip.
inline constexpr std::string_view MAGIC = "SEV";
Decision decideByHead(const BatchOptions& options, std::string_view path,
                      std::span<const std::uint8_t> head);

// What became of the files of a batch.
struct BatchTally {
  std::size_t done = 0;     // files whose output is complete (and input gone unless kept)
  std::size_t failed = 0;   // files a failure left as they were
  std::size_t skipped = 0;  // names a rule passed over with a line
  std::size_t left = 0;     // files not reached when a signal stopped the batch
};

// 0 when every file was done, 1 when one failed or was skipped. (A usage
// error is 2, and an interrupted batch ends by its signal.)
int batchStatus(const BatchTally& tally);

// The last line of an interrupted batch, without the program's name:
// "N done, M left as they were".
std::string interruptedLine(const BatchTally& tally);

// The texts of the skip lines that name an option.
inline constexpr std::string_view EXISTING_OUTPUT_REASON = "File exists; --force replaces it";

}  // namespace sorvane
