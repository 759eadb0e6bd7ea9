/*
 * Judges and cuts up names purely as text, without asking the disk. The platform constant decides
 * whether a backslash also separates folders and whether the stricter Windows naming rules apply.
 */
#include "io/file_system.h"

namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

bool DeviceName(const std::string& name) {
  // Only the part before the first dot counts, in either case, so nul.tar.gz is a device name just
  // as COM1 is.
  std::string stem = name.substr(0, name.find('.'));
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
         stem[3] >= '0' && stem[3] <= '9';
}

}  // namespace

std::string PathKindWords(PathKind kind) {
  switch (kind) {
    case PathKind::Missing: return "nothing";
    case PathKind::EmptyDirectory:
    case PathKind::Directory: return "a folder";
    case PathKind::File: return "a file";
    case PathKind::Link: return "a symbolic link";
    case PathKind::Other: break;
  }
  return "a FIFO, a socket or a device";
}

bool NameFitsPlatform(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return false;
  // Elsewhere only the slash, the NUL byte, the empty name and the two dot names are ruled out.
  if (!kWindows) return true;
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string("<>:\"\\|?*").find(c) != std::string::npos)
      return false;
  // back() needs a name that is not empty, which the first test has ensured.
  return name.back() != '.' && name.back() != ' ' && !DeviceName(name);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of(kWindows ? "/\\" : "/");
  if (slash == std::string::npos) return ".";
  // A slash in first place is the root itself, so "/a" gives "/" and not an empty string.
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.find_last_of(kWindows ? "/\\" : "/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string StemOf(const std::string& path) {
  const size_t dot = path.rfind('.');
  // A dot before the base name belongs to a folder: in "dir.d/file" the dot is at 3 and the base
  // starts at 6, so the path comes back whole.
  const size_t base = path.size() - BaseNameOf(path).size();
  return dot == std::string::npos || dot < base ? path : path.substr(0, dot);
}
