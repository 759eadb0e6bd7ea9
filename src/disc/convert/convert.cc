#include "disc/convert/convert.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "disc/convert/convert_gd.h"
#include "disc/convert/convert_steps.h"
#include "disc/convert/file_sums.h"
#include "disc/dat/dat_file.h"
#include "disc/dat/dat_match.h"
#include "disc/image/chd_file.h"
#include "disc/image/chd_writer.h"
#include "disc/image/disc_error.h"
#include "disc/image/disc_image.h"
#include "disc/image/ecm_file.h"
#include "disc/image/side_names.h"
#include "disc/journal/journal_gate.h"
#include "io/file_identity.h"
#include "io/file_system.h"
#include "io/progress.h"
#include "sector/sector_format.h"

namespace {

// One track of the output: where its bytes are read, the bytes before its
// INDEX 01 in its file (its pregap there), and how its samples are stored.
struct Piece {
  const Track* track;
  int64_t gap_bytes = 0;
  bool swap = false;  // MOTOROLA: big-endian samples
};

// The line that refuses to convert `layout` to an OUT of `kind`, or empty.
std::string RefusalOf(const ConvertRequest& request, const DiscLayout& layout,
                      const std::string& kind) {
  if (kind != ".cue" && kind != ".iso" && kind != ".ecm" && kind != ".chd" && kind != ".gdi")
    return "convert writes a .cue (with its BIN files), an .ecm (of the BIN, with a .cue for a "
           "disc of more than one track), a .chd, a .gdi (of a GD-ROM) or an .iso: " +
           request.out + " is none of them";
  // A GD-ROM's tracks keep their LBAs in a .gdi or a GD-ROM's CHD.
  if (kind == ".gdi" && layout.kind != ImageKind::Gdi)
    return "a .gdi holds a GD-ROM's tracks: " + request.in + " is no GD-ROM; nothing written";
  if ((kind == ".gdi" || kind == ".chd") && layout.kind == ImageKind::Gdi)
    return request.split || request.dvd ? std::string(request.split ? "--split" : "--dvd") +
                                              " does not apply to a GD-ROM: nothing written"
                                        : std::string();
  if ((kind == ".ecm" || kind == ".chd") && request.split)
    return std::string("--split writes a .cue: ") +
           (kind == ".ecm" ? "an .ecm holds one BIN" : "a .chd holds the whole disc");
  const bool chd = kind == ".chd";
  if (request.dvd && !chd) return "--dvd writes a .chd: " + request.out + " is none";
  if (chd && (request.dvd || layout.dvd) &&
      (layout.tracks.size() != 1 || layout.tracks.front().mode != TrackMode::Mode1Cooked ||
       layout.tracks.front().first_lba != 0))
    return "a DVD's CHD holds one track of 2048-byte sectors from LBA 0: " + request.in + " has " +
           std::to_string(layout.tracks.size()) + " track" +
           (layout.tracks.size() == 1 ? "" : "s") + ", the first " +
           TrackModeName(layout.tracks.front().mode) + "; nothing written";
  if (chd) {
    const std::string options = ChdOptionsRefusal(request.chd_options, request.dvd || layout.dvd);
    if (!options.empty()) return options + "; nothing written";
  }
  return {};
}

// The pieces: each track with the bytes of its file before its INDEX 01.
// Empty, with *refusal, when a track is in a file that is never opened.
std::vector<Piece> PiecesOf(const DiscLayout& layout, std::string* refusal) {
  std::vector<Piece> pieces;
  for (size_t t = 0; t < layout.tracks.size(); ++t) {
    const Track& track = layout.tracks[t];
    if (track.sectors < 0) {
      *refusal = "track " + std::to_string(track.number) + " is in " + track.file + " (" +
                 track.file_type + "), which is never opened: nothing written";
      return {};
    }
    // The gap runs from the end of the track before it in its file, or
    // from the start of the file's sectors (a WAVE file's samples).
    const bool follows = t > 0 && layout.tracks[t - 1].file == track.file;
    int64_t start = track.file_start;
    if (follows)
      start = layout.tracks[t - 1].offset +
              layout.tracks[t - 1].sectors * SectorSizeOf(layout.tracks[t - 1].mode);
    pieces.push_back(
        {&track, std::max<int64_t>(0, track.offset - start), track.file_type == "MOTOROLA"});
  }
  return pieces;
}

// The bytes a convert of `pieces` copies and, when `encoded`, encodes (from
// the BIN as it is where it is one plain BIN): what its progress counts.
int64_t BytesToWrite(const DiscLayout& layout, const std::vector<Piece>& pieces, bool encoded);

// True when the tracks are one plain BIN, one after another: an .ecm or a
// .chd of them may be encoded from it as it is.
bool OnePlainBin(const DiscLayout& layout) {
  for (const Track& track : layout.tracks)
    if (track.file != layout.tracks.front().file || track.coding != FileCoding::Plain ||
        (!track.file_type.empty() && track.file_type != "BINARY"))
      return false;
  return true;
}

int64_t BytesToWrite(const DiscLayout& layout, const std::vector<Piece>& pieces, bool encoded) {
  int64_t bytes = 0;
  for (const Piece& piece : pieces)
    bytes += piece.gap_bytes + piece.track->sectors * SectorSizeOf(piece.track->mode);
  return encoded && !OnePlainBin(layout) ? 2 * bytes : bytes;
}

// The data track's user data, a block after another, to `iso`.
void CopyUserData(DataTrack& track, TFileStreamMy& iso) {
  std::vector<uint8_t> block(static_cast<size_t>(kIsoBlockSize));
  for (int64_t lba = 0; lba < track.sectors(); ++lba) {
    track.ReadBlock(track.first_block() + lba, block.data());
    iso.WriteExact(block.data(), kIsoBlockSize);
  }
}

// The data track of `in`'s user data to the file `open_out` makes (after
// the track's files are open); its sectors.
int64_t WriteIso(const DiscLayout& layout, const std::string& in,
                 const std::function<std::unique_ptr<TFileStreamMy>()>& open_out) {
  RequireDataTrack(layout, in);
  DataTrack track(layout, false);
  std::unique_ptr<TFileStreamMy> iso = open_out();
  CopyUserData(track, *iso);
  iso->Release();
  return track.sectors();
}

// The line of a convert to a CHD (a DVD's when `dvd`) that is done.
std::string ChdDoneLine(const ConvertRequest& request, const DiscLayout& layout, bool dvd) {
  const size_t tracks = layout.tracks.size();
  if (dvd)
    return request.out + ": a DVD's CHD of " + std::to_string(layout.tracks.front().sectors) +
           " sectors";
  return request.out + ": a CHD of " + std::to_string(tracks) + " track" + (tracks == 1 ? "" : "s");
}

// The line of a convert to a sheet (or an .ecm with its sheet) that is done.
std::string DoneLine(const ConvertRequest& request, const DiscLayout& layout, bool ecm,
                     const std::string& coded_bin) {
  const size_t tracks = layout.tracks.size();
  if (ecm)
    return request.out + ": ECM of the image's BIN, " + std::to_string(tracks) + " tracks; " +
           StemOf(coded_bin) + ".cue names it as " + BaseNameOf(coded_bin);
  return request.out + ": " + std::to_string(tracks) + " track" + (tracks == 1 ? "" : "s") +
         (request.split ? ", one BIN each" : ", in one BIN");
}

// What copying the tracks makes: the sheet that names the BIN (or the
// track files), the BIN's name, a CHD's tracks, and whether the image's own
// BIN is what the BIN would hold (`direct`: nothing was copied).
struct CopyMade {
  CueSheetText sheet;
  std::string bin_name;
  std::vector<ChdTrack> chd_tracks;
  bool direct = false;
};

// Copies the tracks' pieces to the new BIN (or track files, named `names`
// where it gives them, or the scratch BIN an .ecm or a .chd is encoded
// from) and writes the sheet's lines as it goes.  0, or the status of a
// refusal said.  Throws EStreamError.
int CopyTracks(const ConvertRequest& request, const DiscLayout& layout,
               const std::vector<Piece>& pieces, TrackBytes* source, const std::string& coded_bin,
               const std::vector<std::string>& names,
               const std::function<std::unique_ptr<ByteOut>(const std::string&)>& create,
               const ToolOutput& output, CopyMade* made) {
  const std::string kind = ExtensionOf(request.out);
  const bool chd = kind == ".chd", ecm = kind == ".ecm";
  const std::string stem = StemOf(ecm ? coded_bin : request.out);
  std::unique_ptr<ByteOut> bin;
  // An .ecm or a .chd of one plain BIN that holds just what the scratch
  // BIN would (its tracks one after another, from its start to its end)
  // is encoded from it: no copy.  `direct` holds while that may be so, the
  // BIN's bytes up to `direct_end` being what the scratch BIN would have.
  bool& direct = made->direct;
  direct = (ecm || chd) && OnePlainBin(layout);
  int64_t direct_end = 0;
  // Ends `direct`: the scratch BIN gets what it would have had so far.
  const auto copy_so_far = [&] {
    direct = false;
    bin = create(made->bin_name);
    if (direct_end == 0) return;
    std::unique_ptr<TrackBytes> from = OpenTrackBytes(layout.tracks.front(), false);
    CopyBytes(*from, 0, direct_end, from->Size(), false, *bin);
    from->file().Release();
  };
  int64_t file_frames = 0;  // in the current output file
  int64_t disc_frames = 0;  // before the current output file
  int64_t gaps = 0;         // frames of PREGAP and POSTGAP lines so far
  for (size_t p = 0; p < pieces.size(); ++p) {
    const Piece& piece = pieces[p];
    const Track& track = *piece.track;
    if (p == 0 || request.split) {
      if (bin) {
        bin->Close();
        disc_frames += file_frames;
        file_frames = 0;
      }
      made->bin_name = !names.empty()  ? InFolder(FolderOf(request.out), names[p])
                       : request.split ? TrackFileName(stem, track.number, layout.tracks.size())
                                       : stem + ".bin";
      if (ecm || chd) made->bin_name = PlainBinName(request.out);
      if (!direct) bin = create(made->bin_name);
      made->sheet.File(BaseNameOf(ecm ? coded_bin : made->bin_name));
    }
    const int64_t size = SectorSizeOf(track.mode);
    // The gap's frames that the disc's addresses have room for: a Nero
    // image's lead-in before its first track has none.
    const int64_t room = track.first_lba - (disc_frames + file_frames + gaps);
    const int64_t gap_frames = std::min(piece.gap_bytes / size, std::max<int64_t>(0, room));
    const int64_t index1 = file_frames + gap_frames;
    // Frames the disc has before INDEX 01 that no file holds.
    const int64_t missing = track.first_lba - (disc_frames + index1 + gaps);
    if (missing > 0) gaps += missing;
    if (chd) {
      // A CHD's track holds one pregap: in its frames, or not.
      if (gap_frames > 0 && missing > 0)
        return output.Fail(kExitBadInput, "track " + std::to_string(track.number) +
                                              " has a pregap both in its file and not: a "
                                              "CHD's track holds one; nothing written");
      ChdTrack out;
      out.number = static_cast<int>(p) + 1;
      out.mode = track.mode;
      out.frames = gap_frames + track.sectors;
      out.pregap = gap_frames > 0 ? gap_frames : std::max<int64_t>(0, missing);
      out.pregap_held = gap_frames > 0 || (track.index0 && missing <= 0);
      out.postgap = track.postgap;
      made->chd_tracks.push_back(out);
    }
    made->sheet.Track(
        track.number, track.mode, std::max<int64_t>(0, missing),
        gap_frames > 0 || track.index0 ? std::optional<int64_t>(file_frames) : std::nullopt, index1,
        track.postgap);
    gaps += track.postgap;
    std::unique_ptr<TrackBytes> opened;
    TrackBytes* from = source;
    if (!from || track.coding != FileCoding::Chd)
      from = (opened = OpenTrackBytes(track, false)).get();
    if (track.coding == FileCoding::Ecm && (p == 0 || pieces[p - 1].track->file != track.file) &&
        !static_cast<EcmImage&>(*from).CheckAll())
      return output.Fail(kExitBadInput, track.file +
                                            ": its bytes do not give the EDC it ends with: the "
                                            "file is damaged; nothing written");
    const int64_t bytes = gap_frames * size + track.sectors * size;
    const int64_t at = track.offset - gap_frames * size;
    if (direct && (at != direct_end || bytes > from->Size() - at)) copy_so_far();
    if (direct)
      direct_end += bytes;
    else
      CopyBytes(*from, at, bytes, from->Size() - at, piece.swap, *bin);
    if (direct && p + 1 == pieces.size() && direct_end != from->Size()) copy_so_far();
    if (opened) opened->file().Release();
    file_frames += gap_frames + track.sectors;
  }
  if (bin) bin->Close();
  return kExitDone;
}

// The roms of the game of `request.dats` that the image is, one a track;
// 0, or the status of the line that refuses it.
int RomsOfGame(const ConvertRequest& request, const ToolOutput& output,
               std::vector<FileSums>* roms) {
  const std::vector<DatFile> dats = ReadDatFiles(request.dats);
  ImageSums sums;
  if (const int failed = HashImage(request.in, output, &sums, "verify")) return failed;
  const DatMatch match = MatchImage(dats, sums);
  if (!match.all)
    return output.Fail(kExitBadInput, NotTheDiscLine(request.dats, match) + "; nothing written");
  if (match.whole)
    return output.Fail(kExitBadInput, "\"" + match.game->name + "\" is one file in " +
                                          match.dat->path +
                                          ": --split writes a file a track; nothing written");
  std::vector<bool> taken(match.game->roms.size(), false);
  for (size_t t = 0; t < sums.tracks.size(); ++t) {
    const std::string& name = match.checks[t].rom;
    // A name of the DAT's is hostile: a plain name, in OUT's folder, that
    // a sheet's FILE line can quote.
    if (!NameFitsPlatform(name) || name.find_first_of("/\\\":") != std::string::npos)
      return output.Fail(kExitBadInput, match.dat->path + " names track " + std::to_string(t + 1) +
                                            " \"" + name +
                                            "\", which is no plain file name; nothing written");
    for (size_t r = 0; r < taken.size(); ++r)
      if (!taken[r] && match.game->roms[r].name == name) {
        taken[r] = true;
        roms->push_back(match.game->roms[r]);
        break;
      }
  }
  return kExitDone;
}

}  // namespace

int ConvertImage(const ConvertRequest& request, const ToolOutput& output) {
  const DiscLayout layout = ReadDiscLayoutFor(request.in, output, false);
  if (const int refused = RefuseUnfinishedReplace(request.in, output)) return refused;
  if (NamesJournalOf(request.out, request.in))
    return output.Fail(kExitBadInput, JournalPlaceLine(request.out, request.in));
  const std::string kind = ExtensionOf(request.out);
  const std::string refusal = RefusalOf(request, layout, kind);
  if (!refusal.empty()) return output.Fail(kExitBadInput, refusal);
  if ((kind == ".gdi" || kind == ".chd") && layout.kind == ImageKind::Gdi)
    return ConvertGdRom(request, layout, output);
  const bool chd = kind == ".chd";
  // A DVD's CHD holds its sectors of user data, nothing else.
  const bool dvd = chd && (request.dvd || layout.dvd);
  // An .ecm holds the one BIN, which the sheet beside it names without
  // ".ecm": it is written to a scratch file first.
  const std::string coded_bin = StemOf(request.out);
  const bool ecm = kind == ".ecm";
  const bool ecm_sheet = ecm && layout.tracks.size() > 1;
  const OpenRules rules = RulesOfOutput(request, layout);
  // A convert for an edit or a diff is claimed by the run that asked.
  NewFiles made(rules, request.scratch || request.claimed ? std::string() : request.out,
                request.claim);
  const auto create = [&](const std::string& name) {
    // The BIN an .ecm or a .chd is encoded from is removed once it is.
    const bool encoded_from = name == PlainBinName(request.out);
    return made.Create(name, request.scratch || encoded_from, encoded_from);
  };
  // With DATs: the image is read once first, for the game it is, and the
  // track files are named as its roms and summed as they are written.
  std::vector<FileSums> roms, written;
  std::vector<std::string> names;
  if (!request.dats.empty()) {
    if (const int refused = RomsOfGame(request, output, &roms)) return refused;
    for (const FileSums& rom : roms) names.push_back(rom.name);
  }
  // A CHD is read through one image, which keeps its hunks' prints for a
  // CHD written of it (taking its hunks as they are stored, and its
  // subcode) or for the edit that keeps it.
  std::unique_ptr<ChdImage> source;
  try {
    if (layout.kind == ImageKind::Chd) {
      source = OpenChdSource(layout.tracks.front(), request, chd);
      if (!chd && !request.quiet && source->has_subcode())
        output.Note(request.in + ": the subcode its frames hold is not in " + request.out +
                    " (a .chd keeps it)");
      if (kind == ".iso") source.reset();  // the data track reads it itself
    }
    if (kind == ".iso") {
      const int64_t sectors = WriteIso(layout, request.in, [&] { return create(request.out); });
      made.Keep();
      if (!request.quiet)
        output.Note(request.out + ": the data track's user data, " + std::to_string(sectors) +
                    " sectors");
      return kExitDone;
    }
    std::string never_opened;
    const std::vector<Piece> pieces = PiecesOf(layout, &never_opened);
    if (!never_opened.empty()) return output.Fail(kExitBadInput, never_opened);
    const progress::Scope progress_line("convert", BytesToWrite(layout, pieces, ecm || chd), true);
    CopyMade copied;
    if (const int refused = CopyTracks(
            request, layout, pieces, source.get(), coded_bin, names,
            [&](const std::string& name) -> std::unique_ptr<ByteOut> {
              auto file = std::make_unique<FileOut>(create(name));
              if (roms.empty()) return file;
              return std::make_unique<TeeOut>(
                  std::move(file), std::make_unique<SumsOut>(BaseNameOf(name), &written));
            },
            output, &copied))
      return refused;
    for (size_t t = 0; t < roms.size(); ++t) {
      const std::vector<std::string> differs = SumsThatDiffer(roms[t], written.at(t));
      if (!differs.empty())
        return output.Fail(kExitFailed, "track " + std::to_string(t + 1) + " as written is not " +
                                            roms[t].name + " (its " + differs.front() +
                                            " differs): the image changed while it was read; "
                                            "nothing written");
    }
    const std::string& bin_name = copied.bin_name;
    const bool direct = copied.direct;
    const CueSheetText& sheet = copied.sheet;
    const std::vector<ChdTrack>& chd_tracks = copied.chd_tracks;
    // The scratch BIN (or the BIN itself) encoded as OUT; the scratch BIN
    // removed.
    const auto encode = [&](const std::function<void(TrackBytes&, TFileStreamMy&)>& write) {
      OpenRules read_rules;
      read_rules.regular_only = true;
      FileBytes plain(std::make_unique<TFileStreamMy>(
          direct ? layout.tracks.front().file : bin_name, OpenKind::Read, read_rules));
      std::unique_ptr<TFileStreamMy> coded = create(request.out);
      write(plain, *coded);
      coded->Release();
      const FileId scratch = plain.file().id();
      plain.file().Release();
      if (direct) return;
      ForgetScratchFile(scratch);
      made.RemoveWork(bin_name);
    };
    if (chd) {
      std::unique_ptr<ChdImage> own_parent;
      ChdImage* parent = ParentOfOutput(request, source.get(), &own_parent);
      encode([&](TrackBytes& plain, TFileStreamMy& coded) {
        WriteChd(plain, chd_tracks, coded, request.reuse ? request.reuse : source.get(),
                 dvd ? ChdKind::Dvd : ChdKind::Cd, parent, request.chd_options);
      });
      made.Keep();
      if (!request.quiet) output.Note(ChdDoneLine(request, layout, dvd));
      return kExitDone;
    }
    if (ecm) {
      encode([&](TrackBytes& plain, TFileStreamMy& coded) {
        EncodeEcm(plain, SectorSizeOf(layout.tracks.front().mode), coded);
      });
      if (!ecm_sheet) {
        made.Keep();
        if (!request.quiet)
          output.Note(request.out + ": ECM of the image's BIN, " +
                      std::to_string(layout.tracks.size()) + " track");
        return kExitDone;
      }
    }
    std::unique_ptr<TFileStreamMy> cue = create(ecm ? StemOf(coded_bin) + ".cue" : request.out);
    cue->WriteExact(sheet.text().data(), static_cast<int64_t>(sheet.text().size()));
    cue->Release();
    made.Keep();
  } catch (const EStreamError& failure) {
    return output.Fail(kExitFailed, "convert to " + request.out + " failed: " + failure.what() +
                                        FailedConvertWords(request.out));
  } catch (const EIsoError& failure) {
    return output.Fail(kExitBadInput, request.in + ": " + failure.what() + "; nothing written");
  }
  if (request.keep_source) *request.keep_source = std::move(source);
  if (!request.quiet)
    output.Note(DoneLine(request, layout, ecm, coded_bin) +
                (request.dats.empty() ? "" : ", named and checked as the DAT's game lists them"));
  return kExitDone;
}

namespace {

// The sums of the sheet file `image` itself, where it is a .cue or a .gdi.
void HashSheet(const std::string& image, ImageSums* sums) {
  const std::string kind = ExtensionOf(image);
  if (kind != ".cue" && kind != ".gdi") return;
  std::vector<FileSums> sheet;
  {
    SumsOut out(BaseNameOf(image), &sheet);
    std::unique_ptr<TFileStreamMy> file = OpenImageFile(image, false, "");
    // The sheet was read whole, within its bound, for the layout.
    const std::string bytes = BytesAt(*file, 0, file->Size());
    file->Release();
    out.Write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()));
    out.Close();
  }
  sums->sheet = sheet.front();
}

}  // namespace

int HashImage(const std::string& image, const ToolOutput& output, ImageSums* sums,
              const std::string& what) {
  const DiscLayout layout = ReadDiscLayoutFor(image, output, false);
  NoteUnfinishedReplace(image, output);
  // A failure is thrown, not said: verify keeps its line for the image's
  // JSON document.
  if (layout.tracks.empty()) throw EDiscError(DiscFault::BadInput, image + " holds no track");
  ConvertRequest request;
  request.in = image;
  request.out = StemOf(image) + ".cue";  // the track files' names: "IMAGE (Track 1).bin"
  request.split = true;
  request.quiet = true;
  // An image of one file holds its tracks one after another, as one BIN
  // of them would: that BIN's sums are taken in the same pass.
  const bool one_file =
      layout.kind != ImageKind::Gdi && layout.tracks.size() > 1 &&
      std::all_of(layout.tracks.begin(), layout.tracks.end(),
                  [&](const Track& t) { return t.file == layout.tracks.front().file; });
  std::vector<FileSums> whole;
  std::unique_ptr<SumsOut> whole_out;
  if (one_file) whole_out = std::make_unique<SumsOut>(BaseNameOf(StemOf(image)) + ".bin", &whole);
  const auto sums_of = [&](const std::string& name) -> std::unique_ptr<ByteOut> {
    auto track = std::make_unique<SumsOut>(BaseNameOf(name), &sums->tracks);
    if (!whole_out) return track;
    return std::make_unique<TeeOut>(std::move(track), *whole_out);
  };
  try {
    HashSheet(image, sums);
    std::unique_ptr<ChdImage> chd;
    if (layout.tracks.front().coding == FileCoding::Chd)
      chd = OpenChdSource(layout.tracks.front(), request, false);
    if (layout.kind == ImageKind::Gdi) {
      int64_t all_bytes = 0;
      for (const Track& track : layout.tracks)
        all_bytes += track.sectors * SectorSizeOf(track.mode);
      const progress::Scope progress_line(what, all_bytes, true);
      for (const Track& track : layout.tracks) {
        const auto out = sums_of(TrackFileName(StemOf(image), track.number, layout.tracks.size()));
        CopyTrack(track, chd.get(), *out);
        out->Close();
      }
      return kExitDone;
    }
    std::string never_opened;
    const std::vector<Piece> pieces = PiecesOf(layout, &never_opened);
    if (!never_opened.empty()) throw EDiscError(DiscFault::BadInput, never_opened);
    const progress::Scope progress_line(what, BytesToWrite(layout, pieces, false), true);
    CopyMade made;
    const int status =
        CopyTracks(request, layout, pieces, chd.get(), "", {}, sums_of, output, &made);
    if (status != kExitDone) return status;
    if (whole_out) {
      whole_out->Close();
      sums->whole = whole.front();
    }
    // A disc of user data alone (a DVD's CHD, a RIP) is dumped as an ISO.
    if (sums->tracks.size() == 1 && layout.tracks.front().mode == TrackMode::Mode1Cooked)
      sums->tracks.front().name = BaseNameOf(StemOf(image)) + ".iso";
    return kExitDone;
  } catch (const EStreamError& failure) {
    throw EDiscError(DiscFault::Io, "cannot read " + image + ": " + failure.what());
  }
}
