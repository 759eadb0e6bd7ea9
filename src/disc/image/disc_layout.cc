/*
 * Opens an image's files, reads byte ranges of them, and finds the file a sheet means.
 * FileBesideSheet only gives a path, which may not exist; that shows when the file is opened, and
 * OpenImageFile turns the failure into an EDiscError. A failed read in BytesAt is not turned, and
 * reaches the caller as it is.
 */
#include "disc/image/disc_layout.h"

#include "disc/image/disc_error.h"
#include "io/file_system.h"
#include "sector/edc_ecc.h"
#include "sector/image_look.h"
#include "sector/sector_format.h"

std::string InFolder(const std::string& folder, const std::string& name) {
  return folder == "." ? name : folder + "/" + name;
}

std::unique_ptr<TFileStreamMy> OpenImageFile(const std::string& name, bool writable,
                                             const std::string& what) {
  OpenRules rules;
  rules.regular_only = true;
  try {
    return std::make_unique<TFileStreamMy>(name, writable ? OpenKind::ReadWrite : OpenKind::Read,
                                           rules);
  } catch (const EStreamError& failure) {
    throw EDiscError(DiscFault::BadInput, what + CannotOpenLine(name, failure.what()));
  }
}

// With 100 bytes in the file, 20 asked for from 90 give 10, and from 100 on none. Neither `at` nor
// `count` may be negative.
std::string BytesAt(TrackBytes& file, int64_t at, int64_t count) {
  const int64_t size = file.Size();
  if (at >= size) return {};
  std::string bytes(static_cast<size_t>(std::min(count, size - at)), '\0');
  file.Read(at, static_cast<int64_t>(bytes.size()), reinterpret_cast<uint8_t*>(bytes.data()));
  return bytes;
}

std::string BytesAt(TFileStreamMy& file, int64_t at, int64_t count) {
  const int64_t size = file.Size();
  if (at >= size) return {};
  std::string bytes(static_cast<size_t>(std::min(count, size - at)), '\0');
  file.SetPosition(at);
  file.ReadExact(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

std::string FileBesideSheet(const std::string& image, const std::string& folder,
                            const std::string& name, bool only_file, std::string* warning) {
  std::string exact = InFolder(folder, name);
  // An exact name wins before letter case is looked at, so another that differs only in case is no
  // conflict.
  if (PathKindOf(exact) != PathKind::Missing) return exact;
  // A name in a folder under the sheet's is matched in that folder.
  const std::string where = FolderOf(exact);
  // Two names are all that is needed: a second one already makes the choice ambiguous.
  const auto matching = [&](const std::string& wanted) {
    return NamesInFolder(
        where, [&](const std::string& entry) { return AsciiLower(entry) == AsciiLower(wanted); },
        2);
  };
  const std::vector<std::string> found = matching(BaseNameOf(name));
  if (found.size() > 1)
    throw EDiscError(DiscFault::BadInput, image + ": FILE " + name + " matches both " + found[0] +
                                              " and " + found[1] + " beside the sheet");
  if (found.size() == 1) return InFolder(where, found.front());
  if (only_file && where == folder) {
    // For a sheet "Game.cue" this looks for "Game.bin" in any letter case. If two names match,
    // neither is taken and the missing name is returned.
    const std::vector<std::string> pair = matching(BaseNameOf(StemOf(image)) + ".bin");
    if (pair.size() == 1) {
      *warning = "warning: " + image + ": FILE " + name + " is not there; " + pair.front() +
                 ", the BIN of the sheet's own name, is read instead";
      return InFolder(folder, pair.front());
    }
  }
  return exact;  // the open says what is wrong
}

bool RawDataSector(const std::string& sector) {
  // ClassifySector is given no length, so a string shorter than a raw sector must stop here.
  if (sector.size() < kRawSectorSize) return false;
  const SectorKind kind = ClassifySector(reinterpret_cast<const uint8_t*>(sector.data()));
  return kind == SectorKind::Mode1 || kind == SectorKind::Mode2Form1 ||
         kind == SectorKind::Mode2Form2;
}
