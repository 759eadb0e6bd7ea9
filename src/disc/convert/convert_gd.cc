#include "disc/convert/convert_gd.h"

#include <memory>
#include <string>
#include <vector>

#include "disc/convert/convert_steps.h"
#include "disc/image/chd_file.h"
#include "disc/image/chd_writer.h"
#include "disc/image/gdi_sheet.h"
#include "disc/image/side_names.h"
#include "io/file_identity.h"
#include "io/file_system.h"
#include "io/progress.h"
#include "sector/image_look.h"
#include "sector/sector_format.h"

int ConvertGdRom(const ConvertRequest& request, const DiscLayout& layout,
                 const ToolOutput& output) {
  const std::string& out = request.out;
  const bool chd = ExtensionOf(out) == ".chd";
  const std::vector<Track>& tracks = layout.tracks;
  const OpenRules rules = RulesOfOutput(request, layout);
  NewFiles made(rules, request.scratch || request.claimed ? std::string() : request.out,
                request.claim);
  const auto create = [&](const std::string& name, bool scratch, bool work = false) {
    return made.Create(name, scratch, work);
  };
  // A GD-ROM's CHD is read through one image (its hunks' prints kept for a
  // CHD written of it, or for the edit that keeps it).
  std::unique_ptr<ChdImage> source;
  // The tracks are copied (and, for a CHD, copied to a scratch BIN and then
  // encoded): what the progress line counts.
  int64_t all_bytes = 0;
  for (const Track& track : tracks) all_bytes += track.sectors * SectorSizeOf(track.mode);
  const progress::Scope progress_line("convert", chd ? 2 * all_bytes : all_bytes, true);
  try {
    if (tracks.front().coding == FileCoding::Chd) {
      source = OpenChdSource(tracks.front(), request, chd);
    }
    const auto copy_track = [&](const Track& track, TFileStreamMy& to) {
      StreamWrites writes(to);
      CopyTrack(track, source.get(), writes);
    };
    if (!chd) {
      // One file a track beside the list, named as preservation sets name
      // them; the list last.
      GdiSheetText list(tracks.size());
      for (const Track& track : tracks) {
        const std::string name = TrackFileName(StemOf(out), track.number, tracks.size());
        std::unique_ptr<TFileStreamMy> file = create(name, request.scratch);
        copy_track(track, *file);
        file->Release();
        list.Track(track.number, track.first_lba, track.mode != TrackMode::Audio,
                   SectorSizeOf(track.mode), BaseNameOf(name));
      }
      std::unique_ptr<TFileStreamMy> file = create(out, request.scratch);
      file->WriteExact(list.text().data(), static_cast<int64_t>(list.text().size()));
      file->Release();
      made.Keep();
      if (request.keep_source) *request.keep_source = std::move(source);
      if (!request.quiet)
        output.Note(out + ": " + std::to_string(tracks.size()) + " tracks, one file each");
      return kExitDone;
    }
    // The CHD: the tracks one after another in a scratch BIN, each track's
    // frames reaching the next one's LBA.
    std::vector<ChdTrack> chd_tracks;
    for (size_t t = 0; t < tracks.size(); ++t) {
      ChdTrack one;
      one.number = tracks[t].number;
      one.mode = tracks[t].mode;
      one.frames =
          t + 1 < tracks.size() ? tracks[t + 1].first_lba - tracks[t].first_lba : tracks[t].sectors;
      one.pad = one.frames - tracks[t].sectors;
      chd_tracks.push_back(one);
    }
    const std::string bin_name = PlainBinName(out);
    std::unique_ptr<TFileStreamMy> bin = create(bin_name, true, true);
    for (const Track& track : tracks) copy_track(track, *bin);
    bin->Release();
    OpenRules read_rules;
    read_rules.regular_only = true;
    FileBytes plain(std::make_unique<TFileStreamMy>(bin_name, OpenKind::Read, read_rules));
    std::unique_ptr<ChdImage> own_parent;
    ChdImage* parent = ParentOfOutput(request, source.get(), &own_parent);
    std::unique_ptr<TFileStreamMy> coded = create(out, false);
    WriteChd(plain, chd_tracks, *coded, request.reuse ? request.reuse : source.get(),
             ChdKind::GdRom, parent, request.chd_options);
    coded->Release();
    const FileId scratch = plain.file().id();
    plain.file().Release();
    ForgetScratchFile(scratch);
    made.RemoveWork(bin_name);
    made.Keep();
    if (!request.quiet)
      output.Note(out + ": a GD-ROM's CHD of " + std::to_string(tracks.size()) + " tracks");
    return kExitDone;
  } catch (const EStreamError& failure) {
    return output.Fail(
        kExitFailed, "convert to " + out + " failed: " + failure.what() + FailedConvertWords(out));
  }
}
