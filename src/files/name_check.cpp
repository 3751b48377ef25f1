// The name check's rules, and the system's form of an accepted name.
#include "files/name_check.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "codepage/cp437.h"

namespace sorvane {
namespace {

constexpr std::string_view FORBIDDEN_CHARACTERS = "\"+,:;<=>[]|*?";

bool isDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A leading drive letter with its colon, as in C:NAME or C:\NAME.
bool hasDrivePrefix(std::string_view name) {
  return name.size() >= 2 && isDriveLetter(name[0]) && name[1] == ':';
}

// Control bytes, the forbidden characters and the wildcards. The colon of a
// drive prefix has been cut off before.
bool holdsBadCharacter(std::string_view name) {
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 32) return true;
    if (FORBIDDEN_CHARACTERS.find(c) != std::string_view::npos) return true;
  }
  return false;
}

// A component that begins with a dot must be "." or ".."; no component holds
// more than one dot otherwise.
bool isBadComponent(std::string_view component) {
  if (component == "." || component == "..") return false;
  if (component.front() == '.') return true;
  std::size_t dots = 0;
  for (char c : component) dots += c == '.' ? 1 : 0;
  return dots > 1;
}

// How many levels below the root the (absolute, canonical) directory lies.
std::size_t depthOf(std::string_view directory) {
  std::size_t depth = 0;
  bool inComponent = false;
  for (char c : directory) {
    if (c == '/') {
      inComponent = false;
    } else if (!inComponent) {
      inComponent = true;
      ++depth;
    }
  }
  return depth;
}

// Walks the components of `path` (separators already turned into '/'):
// false for an empty component other than the root's, a bad component, or a
// ".." above the root, starting `depth` levels below it.
bool componentsAreSound(std::string_view path, std::size_t depth) {
  std::size_t start = path.front() == '/' ? 1 : 0;
  while (true) {
    std::size_t end = path.find('/', start);
    std::string_view component =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A doubled separator, or one at the end, leaves a component that names nothing.
    if (component.empty()) return false;
    if (isBadComponent(component)) return false;
    if (component == "..") {
      if (depth == 0) return false;
      --depth;
    } else if (component != ".") {
      ++depth;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace

NameCheck checkFileName(std::string_view name, std::string_view currentDirectory,
                        NameOrigin origin) {
  NameCheck check;
  if (name.empty()) {
    check.verdict = NameVerdict::EmptyName;
    return check;
  }
  const bool drive = hasDrivePrefix(name);
  std::string_view path = drive ? name.substr(2) : name;

  check.verdict = NameVerdict::BadName;
  if (holdsBadCharacter(path)) return check;
  // A drive letter alone, or followed by a sound path: there are no drives.
  if (drive && path.empty()) {
    check.verdict = NameVerdict::DeviceUnavailable;
    return check;
  }

  std::string systemName(path);
  for (char& c : systemName) {
    if (c == '\\') c = '/';
  }
  const bool absolute = systemName.front() == '/';
  if (systemName.size() == 1 && absolute) return check;  // the root names no file
  if (!componentsAreSound(systemName, absolute ? 0 : depthOf(currentDirectory))) return check;
  if (drive) {
    check.verdict = NameVerdict::DeviceUnavailable;
    return check;
  }

  std::size_t fullLength = systemName.size();
  if (!absolute) {
    const bool rootDirectory = !currentDirectory.empty() && currentDirectory.back() == '/';
    fullLength += currentDirectory.size() + (rootDirectory ? 0 : 1);
  }
  if (fullLength > PATH_LIMIT) return check;

  // The limit and every rule above hold for the bytes as typed; only the
  // system gets the UTF-8 form, which may be longer.
  check.verdict = NameVerdict::Accepted;
  const bool utf8Already = origin == NameOrigin::Redirected && isUtf8(systemName);
  check.systemName = utf8Already ? std::move(systemName) : cp437TextUtf8(systemName);
  return check;
}

}  // namespace sorvane
