#include "disc/fs/tree_names.h"

#include <set>
#include <vector>

namespace {

// The lengths of an ISO 9660 identifier, by level: a file's name and
// extension together, and a directory's name.
size_t MaxFileChars(IsoLevel level) { return level == IsoLevel::One ? 11 : 30; }
size_t MaxDirectoryChars(IsoLevel level) { return level == IsoLevel::One ? 8 : 31; }

bool IsDCharacter(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// `text` as d-characters: letters upper-cased, anything else an underscore.
std::string DCharacters(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out += IsDCharacter(c) ? c : '_';
  }
  return out;
}

// Decodes UTF-8 into UCS-2 code units; false for bytes that are not UTF-8
// or a character beyond the UCS-2 range.
bool Ucs2Of(const std::string& text, std::vector<uint16_t>* units) {
  for (size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    uint32_t code;
    size_t more;
    if (byte < 0x80) {
      code = byte;
      more = 0;
    } else if ((byte & 0xE0) == 0xC0) {
      code = byte & 0x1F;
      more = 1;
    } else if ((byte & 0xF0) == 0xE0) {
      code = byte & 0x0F;
      more = 2;
    } else {
      return false;  // four-byte forms lie beyond UCS-2; the rest is no UTF-8
    }
    for (size_t k = 1; k <= more; ++k) {
      if (at + k >= text.size()) return false;
      const auto next = static_cast<unsigned char>(text[at + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    // Overlong forms and surrogates are not characters.
    if ((more == 1 && code < 0x80) || (more == 2 && code < 0x800) ||
        (code >= 0xD800 && code <= 0xDFFF))
      return false;
    units->push_back(static_cast<uint16_t>(code));
    at += more + 1;
  }
  return true;
}

bool JolietForbids(uint16_t unit) {
  return unit < 0x20 || unit == '*' || unit == '/' || unit == ':' || unit == ';' || unit == '?' ||
         unit == '\\';
}

}  // namespace

bool ValidIsoName(const std::string& name, bool directory, IsoLevel level) {
  if (directory) {
    if (name.empty() || name.size() > MaxDirectoryChars(level)) return false;
    for (char c : name)
      if (!IsDCharacter(c)) return false;
    return true;
  }
  if (name.size() < 3 || name.compare(name.size() - 2, 2, ";1") != 0) return false;
  const std::string stem = name.substr(0, name.size() - 2);
  const size_t dot = stem.find('.');
  if (dot == std::string::npos || stem.find('.', dot + 1) != std::string::npos) return false;
  const std::string base = stem.substr(0, dot), extension = stem.substr(dot + 1);
  if (base.empty() && extension.empty()) return false;
  if (level == IsoLevel::One && (base.size() > 8 || extension.size() > 3)) return false;
  if (base.size() + extension.size() > MaxFileChars(level)) return false;
  for (char c : base + extension)
    if (!IsDCharacter(c)) return false;
  return true;
}

bool NamesFor(const std::string& given, bool directory, const NameRules& rules,
              const std::function<bool(const std::string&)>& iso_taken, TreeNames* names,
              std::string* refusal) {
  *names = TreeNames{};
  const auto refuse = [&](const std::string& why) {
    *refusal = "the name cannot be " + why;
    return false;
  };
  if (given.empty() || given == "." || given == "..") return refuse("empty, \".\" or \"..\"");
  for (char c : given) {
    if (c == '/') return refuse("written with a slash in it");
    if (c == '\0' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return refuse("written with a NUL or another control character in it");
  }
  if (rules.rock_ridge) {
    if (given.size() > kMaxRockRidgeName)
      return refuse("longer than " + std::to_string(kMaxRockRidgeName) + " bytes (Rock Ridge)");
    names->rock_ridge = given;
  }
  if (rules.joliet) {
    std::vector<uint16_t> units;
    if (!Ucs2Of(given, &units)) return refuse("read as UTF-8 of UCS-2 characters (Joliet)");
    if (units.size() > kMaxJolietName)
      return refuse("longer than " + std::to_string(kMaxJolietName) + " characters (Joliet)");
    for (uint16_t unit : units)
      if (JolietForbids(unit)) return refuse("written in Joliet, which has no * / : ; ? or \\");
    if (!directory && rules.joliet_versions) {
      units.push_back(';');
      units.push_back('1');
    }
    for (uint16_t unit : units) {
      names->joliet += static_cast<char>(unit >> 8);
      names->joliet += static_cast<char>(unit & 0xFF);
    }
  }
  // ISO 9660: d-characters, cut to the level's lengths; a number makes it
  // unique in its directory.
  std::string base = given, extension;
  if (!directory) {
    const size_t dot = given.rfind('.');
    if (dot != std::string::npos && dot > 0) {
      base = given.substr(0, dot);
      extension = given.substr(dot + 1);
    }
  }
  base = DCharacters(base);
  extension = DCharacters(extension);
  // The extension leaves room for a name and the number that makes it unique.
  const size_t max_extension = rules.level == IsoLevel::One ? 3 : MaxFileChars(rules.level) - 7;
  if (extension.size() > max_extension) extension.resize(max_extension);
  const size_t max_base = directory ? MaxDirectoryChars(rules.level)
                          : rules.level == IsoLevel::One
                              ? 8
                              : MaxFileChars(rules.level) - extension.size();
  if (base.empty()) base = "_";
  std::set<std::string> tried;
  for (int n = 0; n < 100000; ++n) {
    std::string suffix;
    if (n > 0) {
      suffix = "_";
      suffix += std::to_string(n);
    }
    std::string stem = base;
    if (stem.size() + suffix.size() > max_base) stem.resize(max_base - suffix.size());
    stem += suffix;
    const std::string iso = directory ? stem : stem + "." + extension + ";1";
    // A cut name with its number may spell a name tried already ("AB_2" cut
    // to "AB" + "_2"): asked once is enough.
    if (!tried.insert(iso).second) continue;
    if (!iso_taken(iso)) {
      names->iso = iso;
      return true;
    }
  }
  return refuse("made unique in its directory");
}

std::string FittedFolderPath(const std::string& folder, IsoLevel level) {
  NameRules rules;
  rules.level = level;
  std::string fitted;
  size_t at = 0;
  while (at < folder.size()) {
    const size_t slash = std::min(folder.find('/', at), folder.size());
    const std::string name = folder.substr(at, slash - at);
    at = slash + 1;
    if (name.empty()) continue;
    TreeNames names;
    std::string refusal;
    if (!NamesFor(
            name, true, rules, [](const std::string&) { return false; }, &names, &refusal))
      return {};
    fitted += "/" + names.iso;
  }
  return fitted;
}

std::string SortKey(const std::string& recorded, bool ucs2) {
  const size_t unit = ucs2 ? 2 : 1;
  const auto is = [&](size_t at, char c) {
    return ucs2 ? recorded[at] == '\0' && recorded[at + 1] == c : recorded[at] == c;
  };
  const size_t length = recorded.size() / unit * unit;
  size_t semicolon = length, dot = length;
  for (size_t at = 0; at < length; at += unit)
    if (is(at, ';')) semicolon = at;
  for (size_t at = 0; at < semicolon; at += unit)
    if (is(at, '.')) dot = at;
  const std::string name = recorded.substr(0, dot);
  const std::string extension =
      dot < semicolon ? recorded.substr(dot + unit, semicolon - dot - unit) : "";
  unsigned version = 0;
  for (size_t at = semicolon + unit; at < length; at += unit) {
    const char c = recorded[at + unit - 1];
    if (c >= '0' && c <= '9') version = (version * 10 + static_cast<unsigned>(c - '0')) % 65536;
  }
  // Fixed widths: every name is shorter than a record.
  const auto padded = [&](std::string part) {
    while (part.size() < 512) part += ucs2 ? std::string("\0 ", 2) : std::string(" ");
    return part;
  };
  std::string key = padded(name) + padded(extension);
  key += static_cast<char>(0xFF - (version >> 8));
  key += static_cast<char>(0xFF - (version & 0xFF));
  return key;
}
