/*
 * Lets an edit that works on plain sectors run on an image held in ECM. EditThroughBin decodes the
 * layout's ECM files to BINs beside them, hands the edit a target that leads to those BINs, then
 * encodes each BIN to a new file and renames it over its ECM. Until that last phase the ECM files
 * are only read, so a failed or dry run just deletes the BINs. SweepEcmLeftovers rebuilds the same
 * names from the layout to find what a stopped run left.
 */
#include "disc/ecm_edit.h"

#include <vector>

#include "disc/ecm_file.h"
#include "disc/journal.h"
#include "io/file_system.h"

namespace {

// ECM + ".zudrel-new": the encoded bytes before they replace it.
std::string NewEcmName(const std::string& ecm) { return ecm + ".zudrel-new"; }

// The distinct ECM files of the layout, in track order.
std::vector<std::string> EcmFiles(const DiscLayout& layout) {
  std::vector<std::string> files;
  // Only the last name is compared, so the list is free of repeats as long as the tracks of one
  // file are adjacent.
  for (const Track& track : layout.tracks)
    if (track.coding == FileCoding::Ecm && (files.empty() || files.back() != track.file))
      files.push_back(track.file);
  return files;
}

void RemoveIfThere(const std::string& path) {
  if (PathKindOf(path) == PathKind::File) RemoveFileAt(path);
}

// The sector size the BIN of `ecm` has: its first track's.
int SectorSizeIn(const DiscLayout& layout, const std::string& ecm) {
  for (const Track& track : layout.tracks)
    if (track.file == ecm) return SectorSizeOf(track.mode);
  // Not reached for names from EcmFiles, which come from these same tracks.
  return 0;
}

}  // namespace

std::string DecodedBinName(const DiscLayout& layout, const std::string& ecm) {
  // Drops a four-character ending such as ".ecm": "game.bin.ecm" gives "game.bin". Other kinds
  // append instead, giving "game.ecm.zudrel-bin".
  if (layout.kind == ImageKind::CueSheet) return ecm.substr(0, ecm.size() - 4);
  return ecm + ".zudrel-bin";
}

// The layout must name at least one ECM file, since other kinds than a sheet take the first
// decoded BIN as target. A dry run still decodes and calls the edit, but never encodes.
int EditThroughBin(const std::string& image, const DiscLayout& layout, bool dry_run,
                   const ToolOutput& output, const std::function<int(const std::string&)>& edit) {
  const std::vector<std::string> files = EcmFiles(layout);
  std::vector<std::string> decoded;
  const auto clean = [&] {
    for (const std::string& bin : decoded) {
      // The journal goes before its BIN, so a stop in between cannot leave a journal without the
      // BIN it belongs to.
      RemoveIfThere(JournalName(bin));
      RemoveIfThere(bin);
    }
    if (!decoded.empty()) SyncDirectory(FolderOf(decoded.front()));
  };
  int64_t bytes = 0;
  try {
    for (const std::string& ecm : files) {
      const std::string bin = DecodedBinName(layout, ecm);
      if (PathKindOf(bin) != PathKind::Missing)
        return output.Fail(kExitBadInput, bin + " is there, beside " + ecm +
                                              " (left by an edit that was stopped?): remove it, "
                                              "or run zudrel-disc recover " +
                                              image);
      OpenRules rules;
      rules.regular_only = true;
      EcmImage source(std::make_unique<TFileStreamMy>(ecm, OpenKind::Read, rules), ecm);
      TFileStreamMy out(bin, OpenKind::CreateNew);
      // Listed only once CreateNew has succeeded, so clean never deletes a BIN this run did not
      // create.
      decoded.push_back(bin);
      std::vector<uint8_t> buffer(size_t{1} << 20);
      // With the 1 MiB buffer, 2,500,000 bytes go in two reads of 1,048,576 and a last one of
      // 402,848.
      for (int64_t at = 0; at < source.Size();) {
        const int64_t n =
            std::min<int64_t>(source.Size() - at, static_cast<int64_t>(buffer.size()));
        source.Read(at, n, buffer.data());
        out.WriteExact(buffer.data(), n);
        at += n;
      }
      out.Release();
      bytes += source.Size();
      // Checked before the edit runs, so damaged data is never edited and encoded again under a
      // fresh checksum.
      if (!source.CheckAll()) {
        clean();
        return output.Fail(kExitBadInput, ecm +
                                              ": its bytes do not give the EDC it ends with: "
                                              "the file is damaged; nothing changed");
      }
      source.file().Release();
    }
  } catch (const EStreamError& failure) {
    clean();
    return output.Fail(kExitFailed, "decoding the ECM files of " + image +
                                        " failed: " + failure.what() + "; nothing changed");
  } catch (const EDiscError& failure) {
    clean();
    return output.Fail(kExitBadInput, std::string(failure.what()) + "; nothing changed");
  }
  if (!dry_run)
    output.Note(image + " is held in ECM: the edit decodes " + std::to_string(bytes) +
                " bytes and encodes them again");
  // A sheet is passed as it is, because the decoded BIN beside it is read in the ECM file's stead.
  const std::string target = layout.kind == ImageKind::CueSheet ? image : decoded.front();
  const int status = edit(target);
  if (status != kExitDone || dry_run) {
    try {
      clean();
      if (status != kExitDone)
        output.Note(image + " is unchanged: the edit ran on its decoded BIN, now removed");
    } catch (const EStreamError&) {
      // The edit's own outcome is the one to report.
    }
    return status;
  }
  try {
    for (const std::string& ecm : files) {
      const std::string bin = DecodedBinName(layout, ecm), fresh = NewEcmName(ecm);
      // A leftover of this name would make CreateNew below fail.
      RemoveIfThere(fresh);
      {
        OpenRules rules;
        rules.regular_only = true;
        FileBytes plain(std::make_unique<TFileStreamMy>(bin, OpenKind::Read, rules));
        TFileStreamMy out(fresh, OpenKind::CreateNew);
        EncodeEcm(plain, SectorSizeIn(layout, ecm), out);
        out.Release();
        plain.file().Release();
      }
      // The inner block has ended, so both streams are destroyed before the rename. The old ECM
      // keeps its name until the new one is completely written.
      RenameFileOver(fresh, ecm);
      SyncDirectory(FolderOf(ecm));
    }
    // Reached only when every ECM is replaced; until then the BINs hold the only full copy of the
    // edit, which is why the handler below does not clean.
    clean();
  } catch (const EStreamError& failure) {
    return output.Fail(kExitFailed,
                       "encoding the edited image as ECM failed: " + std::string(failure.what()) +
                           "; the edited BIN is kept "
                           "beside it");
  }
  return kExitDone;
}

void SweepEcmLeftovers(const std::string& image, const DiscLayout& layout,
                       const ToolOutput& output) {
  (void)image;
  for (const std::string& ecm : EcmFiles(layout)) {
    // Beside a sheet the decoded BIN has the FILE's name and is read in the
    // ECM file's stead: it is the user's, never removed.
    std::vector<std::string> left_over = {NewEcmName(ecm)};
    // The BIN comes last, after both journal names derived from it.
    if (layout.kind != ImageKind::CueSheet)
      left_over.insert(left_over.end(), {JournalName(DecodedBinName(layout, ecm)),
                                         NewJournalName(JournalName(DecodedBinName(layout, ecm))),
                                         DecodedBinName(layout, ecm)});
    for (const std::string& left : left_over) {
      if (PathKindOf(left) != PathKind::File) continue;
      RemoveFileAt(left);
      output.Note("removed " + left + ", left by an edit that was stopped");
    }
  }
}
