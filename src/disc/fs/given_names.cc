/*
 * Looks a path up as given and, if nothing is found on a volume with plain ISO names alone, tries
 * again with the folder and name fitted to each ISO level. The first level that finds a file wins
 * and is noted to the user; otherwise the first lookup's result stands.
 */
#include "disc/fs/given_names.h"

#include "disc/fs/tree_names.h"
#include "ls/file_paths.h"
#include "ls/iso_tree.h"

namespace {

// True when the volume has only ISO 9660 names: no Rock Ridge, no Joliet.
bool OnlyIsoNames(DataTrack& track) {
  try {
    // Without Rock Ridge, the Joliet read decides: success means Joliet names exist, and only the
    // NoJoliet fault gives true.
    if (ReadDirectoryTree(track, false).rock_ridge) return false;
    ReadDirectoryTree(track, true);
    return false;
  } catch (const EIsoError& failure) {
    return failure.fault() == IsoFault::NoJoliet;
  }
}

}  // namespace

FoundFile FindByGivenName(DataTrack& track, const ListOptions& options, const std::string& path,
                          const ToolOutput& output) {
  FoundFile found = FindIsoFile(track, options, path);
  if (found.outcome != FindOutcome::NotFound || !OnlyIsoNames(track)) return found;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  for (IsoLevel level : {IsoLevel::One, IsoLevel::Two}) {
    TreeNames names;
    std::string refusal;
    NameRules rules;
    rules.level = level;
    // The callback answers false for every name, so no name counts as taken.
    if (!NamesFor(
            name, false, rules, [](const std::string&) { return false; }, &names, &refusal))
      continue;
    const std::string fitted_folder = folder.empty() ? "" : FittedFolderPath(folder, level);
    if (!folder.empty() && fitted_folder.empty()) continue;
    FoundFile again = FindIsoFile(track, options, fitted_folder + "/" + names.iso);
    // An ambiguous match at this level is passed over too.
    if (again.outcome != FindOutcome::Found) continue;
    output.Note(Abridged(path) + " is read as " +
                Abridged(ShownPath(again.extents.front().path, false)));
    return again;
  }
  return found;
}
