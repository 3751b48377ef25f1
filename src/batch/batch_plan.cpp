/*
 * Turns a name, and the facts already gathered about it, into a decision without a system call of
 * its own. decideEntry settles what needs no file content: the type, the suffix, the output's
 * name, hard links and an existing output. decideByHead then judges a file that got through by its
 * first bytes, and both take the name to write from outputName. batchStatus and interruptedLine
 * sum up the tally once the files have been dealt with.
 */
#include "batch/batch_plan.h"

#include <sys/stat.h>

#include <algorithm>

namespace sorvane {
namespace {

Decision skip(std::string_view shown, std::string reason) {
  return Decision{Verdict::Skip, {}, std::string(shown), std::move(reason)};
}

// The last component of `path`.
std::string_view lastComponent(std::string_view path) {
  // A path that ends in a slash gives an empty component, which outputName refuses when it
  // encrypts.
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string typeReason(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link, not followed";
  if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
  if (S_ISSOCK(mode)) return "a socket, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
  return "not a regular file";
}

bool encrypting(const BatchOptions& options) {
  return options.kind == BatchKind::Encrypt;
}

}  // namespace

std::string outputName(const BatchOptions& options, std::string_view path) {
  switch (options.kind) {
    case BatchKind::Encrypt:
      if (lastComponent(path).empty()) return {};
      return std::string(path) + options.suffix;
    case BatchKind::Decrypt:
      // ends_with looks at the whole path, so the second test is what refuses "d/.sev": its last
      // component has 4 characters, no more than the suffix, and cutting them off would leave
      // "d/".
      if (!path.ends_with(options.suffix) || lastComponent(path).size() <= options.suffix.size()) {
        return {};
      }
      return std::string(path.substr(0, path.size() - options.suffix.size()));
    case BatchKind::Rekey:
      return std::string(path);
  }
  return {};
}

// The first rule that applies gives the answer, so a file with other hard links whose output also
// exists is skipped for its links.
Decision decideEntry(const BatchOptions& options, std::string_view path, const EntryFacts& facts,
                     NameOrigin origin) {
  if (S_ISDIR(facts.mode)) {
    if (options.recursive) return Decision{Verdict::Descend};
    return skip(path, "a directory; -r walks it");
  }
  if (!S_ISREG(facts.mode)) return skip(path, typeReason(facts.mode));
  const bool suffixed = path.ends_with(options.suffix);
  // The rule that goes by the name alone: already encrypted when
  // encrypting, not encrypted when decrypting. Inside a walk it passes the
  // name over without a word.
  const bool passedByName = encrypting(options) ? suffixed && !options.force : !suffixed;
  if (passedByName) {
    if (origin == NameOrigin::Walk) return Decision{Verdict::PassOver};
    return skip(path, encrypting(options)
                          ? "already ends with " + options.suffix + "; --force encrypts it again"
                          : "does not end with " + options.suffix);
  }
  const std::string output = outputName(options, path);
  if (output.empty())
    return skip(path, "no name is left once " + options.suffix + " is taken away");
  if (facts.links > 1 && !options.force) {
    return skip(path,
                "has other hard links, which would keep the old content; --force works on it "
                "all the same");
  }
  if (facts.outputExists && refusesExistingOutput(options)) {
    // The line names the output here, not the input, since the output is what stands in the way.
    return skip(output, std::string(EXISTING_OUTPUT_REASON));
  }
  return Decision{Verdict::Work, output};
}

bool refusesExistingOutput(const BatchOptions& options) {
  return options.kind != BatchKind::Rekey && !options.force;
}

// Expects a path that decideEntry let through: an empty result of outputName is not caught here.
Decision decideByHead(const BatchOptions& options, std::string_view path,
                      std::span<const std::uint8_t> head) {
  // The length is tested first because std::equal reads MAGIC.size() bytes from head however short
  // it is. A head of "SE" therefore counts as no magic.
  const bool magic =
      head.size() >= MAGIC.size() &&
      std::equal(MAGIC.begin(), MAGIC.end(), head.begin(),
                 [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
  if (encrypting(options)) {
    if (magic && !options.force) {
      return skip(path, "already encrypted (it begins with \"SEV\"); --force encrypts it again");
    }
  } else if (!magic && !options.anyHeader) {
    return skip(path, std::string(NOT_ENCRYPTED_TEXT));
  }
  return Decision{Verdict::Work, outputName(options, path)};
}

int batchStatus(const BatchTally& tally) {
  return tally.failed == 0 && tally.skipped == 0 && tally.left == 0 ? 0 : 1;
}

std::string interruptedLine(const BatchTally& tally) {
  return std::to_string(tally.done) + " done, " +
         std::to_string(tally.failed + tally.skipped + tally.left) + " left as they were";
}

}  // namespace sorvane
