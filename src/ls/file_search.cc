#include "ls/file_search.h"

#include <cstdio>

#include "ls/file_paths.h"

FoundFile FindIsoFile(BlockSource& blocks, const ListOptions& options, const std::string& query) {
  const std::string exact = query.empty() || query[0] != '/' ? "/" + query : query;
  constexpr size_t kNamesShown = 4;
  int64_t count = 0, exact_count = 0;
  std::vector<std::string> names;
  std::vector<IsoFile> first, exact_match;
  const FileVisitor match = [&](const std::vector<IsoFile>& extents) {
    const IsoFile& file = extents.front();
    if (file.form == FileForm::Directory) return true;
    if (!PathMatches(query, file.path) && !PathMatches(query, file.iso_path)) return true;
    if (count++ == 0) first = extents;
    if (names.size() < kNamesShown) names.push_back(Abridged(file.path));
    for (const std::string& path : {file.path, file.iso_path}) {
      if (path == exact || ShownPath(path, false) == exact) {
        if (exact_count++ == 0) exact_match = extents;
        break;
      }
    }
    return true;
  };
  ListOptions files_only = options;
  files_only.directories = false;
  ListIsoFiles(blocks, files_only, match);
  if (count == 0 && (options.names == NameSet::Automatic || options.names == NameSet::Preferred)) {
    try {
      ListIsoFiles(blocks, {NameSet::Joliet, false}, match);
    } catch (const EIsoError& error) {
      if (error.fault() != IsoFault::NoJoliet) throw;
    }
  }
  // The names shown may be Joliet's: the recorded ISO 9660 names find it too.
  if (count == 0 && options.names == NameSet::Preferred)
    ListIsoFiles(blocks, {NameSet::Iso9660, false}, match);
  FoundFile found;
  if (count == 0) {
    found.message = Abridged(query) + ": no such file in the image";
    return found;
  }
  if (count > 1 && exact_count != 1) {
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) list += (i ? ", " : "") + names[i];
    if (count > static_cast<int64_t>(names.size())) list += ", ...";
    found.outcome = FindOutcome::Ambiguous;
    // One format string: the words stay whole in the program's data.
    constexpr const char* kAmbiguous = "%s names %lld files (%s): give the exact name";
    const std::string shown = Abridged(query);
    std::vector<char> text(shown.size() + list.size() + 96);
    std::snprintf(text.data(), text.size(), kAmbiguous, shown.c_str(),
                  static_cast<long long>(count), list.c_str());
    found.message = text.data();
    return found;
  }
  found.outcome = FindOutcome::Found;
  found.extents = count > 1 ? exact_match : first;
  return found;
}
