#include "disc/patch_tool.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "disc/convert/convert.h"
#include "disc/convert/convert_steps.h"
#include "disc/edit/execute_edit.h"
#include "disc/fs/grown_file.h"
#include "disc/image/chd_file.h"
#include "disc/image/chd_writer.h"
#include "disc/image/disc_image.h"
#include "disc/image/side_names.h"
#include "disc/journal/edit_plan.h"
#include "disc/journal/journal_gate.h"
#include "disc/journal/json_text.h"
#include "disc/journal/work_claim.h"
#include "disc/patch/bps_patch.h"
#include "disc/patch/image_diff.h"
#include "disc/patch/ips_patch.h"
#include "disc/patch/patch_changes.h"
#include "disc/patch/ppf_patch.h"
#include "disc/patch/ups_patch.h"
#include "disc/patch/vcdiff_patch.h"
#include "disc/patch/written_target.h"
#include "io/file_identity.h"
#include "io/file_system.h"
#include "io/progress.h"
#include "io/text_file.h"
#include "ls/file_paths.h"
#include "sector/edc_ecc.h"
#include "sector/sector_format.h"

namespace {

constexpr int64_t kCopyChunk = int64_t{1} << 20;

// The files of an image a patch is of: each track file once, in order.
struct ImageFile {
  std::string name;
  TrackMode mode = TrackMode::Mode1Cooked;
};

std::vector<ImageFile> FilesOf(const DiscLayout& layout, const std::string& image) {
  std::vector<ImageFile> files;
  for (const Track& track : layout.tracks) {
    if (track.sectors < 0) continue;
    if (track.coding != FileCoding::Plain)
      throw EDiscError(DiscFault::BadInput,
                       image + ": its file " + track.file +
                           " is encoded; zudrel-disc reads it as the BIN it holds");
    const bool seen = std::any_of(files.begin(), files.end(),
                                  [&](const ImageFile& file) { return file.name == track.file; });
    if (!seen) files.push_back({track.file, track.mode});
  }
  if (files.empty()) throw EDiscError(DiscFault::BadInput, image + ": no track file to patch");
  return files;
}

// The files a patch of `image` may be for: those of the disc image, or,
// for a file that is none (a patched image grown by bytes, say), the file
// itself as 2048-byte sectors.  A sheet or container that cannot be read is
// refused as it is.
std::vector<ImageFile> FilesToPatch(const std::string& image, const ToolOutput& output) {
  try {
    return FilesOf(ReadDiscLayoutFor(image, output, false), image);
  } catch (const EDiscError& failure) {
    const std::string kind = ExtensionOf(image);
    const bool container = kind == ".cue" || kind == ".ccd" || kind == ".gdi" || kind == ".nrg" ||
                           kind == ".chd" || kind == ".ecm";
    if (failure.fault() != DiscFault::BadInput || container || !FileExists(image)) throw;
  }
  return {{image, TrackMode::Mode1Cooked}};
}

// The format: asked for, or from the name.
bool ChooseFormat(const std::string& asked, const std::string& patch, PatchFormat* format,
                  std::string* error) {
  if (asked.empty()) {
    if (FormatOfName(patch, format) &&
        (*format == PatchFormat::Ips || *format == PatchFormat::Ups)) {
      *error = patch + ": diff writes xdelta, ppf or bps patches (IPS and UPS are read only)";
      return false;
    }
    if (FormatOfName(patch, format)) return true;
    *error = patch + ": give --format xdelta, ppf or bps (its name does not say)";
    return false;
  }
  for (PatchFormat each : {PatchFormat::Xdelta, PatchFormat::Ppf, PatchFormat::Bps})
    if (asked == NameOfFormat(each)) {
      *format = each;
      return true;
    }
  *error = "--format is xdelta, ppf or bps, not " + asked.substr(0, 20);
  return false;
}

// The format a patch's first bytes show.
bool SniffFormat(TFileStreamMy& file, PatchFormat* format) {
  uint8_t head[4] = {};
  if (file.Size() < 4) return false;
  file.SetPosition(0);
  file.ReadExact(head, 4);
  if (std::memcmp(head, "BPS1", 4) == 0) {
    *format = PatchFormat::Bps;
  } else if (std::memcmp(head, "PPF", 3) == 0) {
    *format = PatchFormat::Ppf;
  } else if (std::memcmp(head, "UPS1", 4) == 0) {
    *format = PatchFormat::Ups;
  } else if (std::memcmp(head, "PATC", 4) == 0) {
    *format = PatchFormat::Ips;
  } else if (head[0] == 0xd6 && head[1] == 0xc3 && head[2] == 0xc4) {
    *format = PatchFormat::Xdelta;
  } else {
    return false;
  }
  return true;
}

struct DiffDone {
  std::string patch, original, edited;
  int64_t bytes = 0;
  DiffCount count;
};

// Refuses (EDiscError(BadInput)) to put a new file at `name` when it
// reaches one of `kept`: an output never replaces an input.
// A new name must be free: what is there is the user's (or a killed run's,
// which cannot be told from it), and is never removed.
void RefuseTaken(const std::string& name) {
  if (PathKindOf(name) != PathKind::Missing)
    throw EDiscError(DiscFault::BadInput,
                     name +
                         " is there already (a file of yours, or left by a run that was "
                         "stopped): move it away; nothing written");
}

void RefuseToReplace(const std::string& name, const std::vector<FileId>& kept) {
  FileId id;
  if (FileIdOf(name, &id) && std::find(kept.begin(), kept.end(), id) != kept.end())
    throw EDiscError(DiscFault::BadInput,
                     name + " is a file this run reads: name another one; nothing written");
}

// The form of an xdelta that `request` asks for.
VcdiffForm FormOf(const DiffRequest& request) {
  return request.plain                 ? VcdiffForm::Plain
         : request.secondary == "lzma" ? VcdiffForm::Lzma
                                       : VcdiffForm::Checked;
}

DiffDone DiffOne(const std::string& original, const std::string& edited, const std::string& patch,
                 PatchFormat format, const DiffRequest& request, const std::string& file_id,
                 std::vector<FileId> kept) {
  FileId old_id, new_id;
  if (FileIdOf(original, &old_id) && FileIdOf(edited, &new_id) && old_id == new_id)
    throw EDiscError(DiscFault::BadInput,
                     original + " and " + edited + " are the same file: no patch to make");
  OpenRules read_rules;
  read_rules.regular_only = true;
  TFileStreamMy old_file(original, OpenKind::Read, read_rules);
  TFileStreamMy new_file(edited, OpenKind::Read, read_rules);
  kept.push_back(old_file.id());
  kept.push_back(new_file.id());
  RefuseToReplace(patch, kept);
  FileSource source(old_file), target(new_file);
  if (format == PatchFormat::Ppf && target.Size() < source.Size())
    throw EDiscError(DiscFault::BadInput,
                     edited + " is smaller than " + original +
                         ": a PPF patch cannot make a file smaller (use --format xdelta or bps)");
  const std::string temporary = NewNameOf(patch);
  OpenRules rules;
  rules.refused = {old_file.id(), new_file.id()};
  RefuseTaken(temporary);
  DiffDone done{patch, original, edited, 0, {}};
  FileClaim claim(patch);
  claim.New(patch);
  {
    TFileStreamMy file(temporary, OpenKind::CreateNew, rules);
    try {
      PatchOut out(file);
      std::unique_ptr<DeltaSink> sink =
          format == PatchFormat::Xdelta ? NewVcdiffWriter(out, FormOf(request))
          : format == PatchFormat::Bps
              ? NewBpsWriter(out, source.Size(), target.Size(), request.description)
              : NewPpfWriter(out, source, request.description, file_id);
      done.count = DiffFiles(source, target, format != PatchFormat::Ppf, *sink);
      done.bytes = out.written();
      file.Release();
    } catch (const std::runtime_error&) {
      file.Release();
      RemoveFileAt(temporary);
      claim.Remove();
      throw;
    }
  }
  RenameFileOver(temporary, patch);
  claim.Remove();
  return done;
}

std::string DiffLine(const DiffDone& done, PatchFormat format, const DiffRequest& request) {
  const VcdiffForm form = FormOf(request);
  std::string line = done.patch + ": " + NameOfFormat(format) +
                     (format != PatchFormat::Xdelta || form == VcdiffForm::Checked ? ""
                      : form == VcdiffForm::Lzma ? " (sections in LZMA)"
                                                 : " (plain, no checksums)") +
                     " patch of " + std::to_string(done.bytes) +
                     " bytes: " + std::to_string(done.count.differing) + " bytes of " +
                     done.edited + " differ from " + done.original;
  if (done.count.moved > 0)
    line += " (" + std::to_string(done.count.moved) + " of them copied from elsewhere in it)";
  return line;
}

// What decoding a patch for one file found.
struct Decoded {
  ImageFile file;
  PatchFacts facts;
  std::unique_ptr<TFileStreamMy> stream;
  std::unique_ptr<FileSource> source;
  // Where the patch's target went: its changes over the file, or (OUT of a
  // reader that makes its target in order) OUT itself.
  std::unique_ptr<PatchChanges> changes;
  std::unique_ptr<WrittenTarget> written;
};

// The patch decoded into `changes` over `source`, by its format's reader.
// Throws EDiscError(BadInput) for a patch that does not fit or is damaged.
PatchFacts DecodeInto(PatchFormat format, TFileStreamMy& patch_file, const std::string& patch_name,
                      PatchWay way, PatchSource& source, PatchTarget& changes) {
  PatchBytes patch(patch_file, patch_name);
  if (way == PatchWay::Undo && format != PatchFormat::Ppf)
    throw EDiscError(DiscFault::BadInput,
                     patch_name + ": only a PPF patch with undo data can be undone");
  switch (format) {
    case PatchFormat::Xdelta: return ReadVcdiff(patch, source, changes);
    case PatchFormat::Bps: return ReadBps(patch, source, changes);
    case PatchFormat::Ips: return ReadIps(patch, source, changes);
    case PatchFormat::Ups: return ReadUps(patch, source, changes);
    case PatchFormat::Ppf: break;
  }
  return ReadPpf(patch, source, changes, way);
}

void Decode(PatchFormat format, TFileStreamMy& patch_file, const std::string& patch_name,
            PatchWay way, Decoded* decoded) {
  PatchTarget& target = decoded->changes ? static_cast<PatchTarget&>(*decoded->changes)
                                         : static_cast<PatchTarget&>(*decoded->written);
  decoded->facts = DecodeInto(format, patch_file, patch_name, way, *decoded->source, target);
}

// IPS and UPS patches are made for one file, not for a disc's image.
std::string ForOneFile(PatchFormat format) {
  if (format != PatchFormat::Ips && format != PatchFormat::Ups) return "";
  return std::string(format == PatchFormat::Ips ? " (an IPS" : " (a UPS") +
         " patch is made for one file: give --file PATH to patch that file of the disc)";
}

// The changed sectors of `file` (of `sector` bytes), as runs: first and
// count.  The sectors past the old end (`size_before`) are the file's new
// ones, whatever they hold: zeros that differ from no byte of the source are
// written too, or the file would never reach `size_after`.
std::vector<std::pair<int64_t, int64_t>> ChangedSectors(const PatchChanges& changes, int64_t sector,
                                                        int64_t size_before, int64_t size_after) {
  std::vector<std::pair<int64_t, int64_t>> ends;  // first and end, in order
  for (const auto& [offset, span] : changes.spans())
    ends.emplace_back(offset / sector, (offset + span.size + sector - 1) / sector);
  if (size_after > size_before)
    ends.emplace_back(size_before / sector, (size_after + sector - 1) / sector);
  std::sort(ends.begin(), ends.end());
  std::vector<std::pair<int64_t, int64_t>> runs;
  for (const auto& [first, end] : ends) {
    if (!runs.empty() && runs.back().first + runs.back().second >= first)
      runs.back().second = std::max(runs.back().second, end - runs.back().first);
    else
      runs.emplace_back(first, end - first);
  }
  return runs;
}

int64_t SectorCount(const std::vector<std::pair<int64_t, int64_t>>& runs) {
  int64_t total = 0;
  for (const auto& run : runs) total += run.second;
  return total;
}

// How many of the changed sectors of raw bytes (`read` gives `size` of
// them) fail their EDC/ECC check now.
int64_t BadSectors(const std::function<void(int64_t, int64_t, uint8_t*)>& read, int64_t size,
                   const std::vector<std::pair<int64_t, int64_t>>& runs) {
  std::vector<uint8_t> sector(kRawSectorSize);
  int64_t bad = 0;
  for (const auto& [first, count] : runs)
    for (int64_t s = first; s < first + count; ++s) {
      if ((s + 1) * static_cast<int64_t>(kRawSectorSize) > size) break;
      read(s * static_cast<int64_t>(kRawSectorSize), static_cast<int64_t>(kRawSectorSize),
           sector.data());
      if (CheckSector(sector.data(), ClassifySector(sector.data())).any()) ++bad;
    }
  return bad;
}
int64_t BadSectors(TFileStreamMy& file, const std::vector<std::pair<int64_t, int64_t>>& runs) {
  return BadSectors(
      [&](int64_t at, int64_t count, uint8_t* bytes) {
        file.SetPosition(at);
        file.ReadExact(bytes, count);
      },
      file.Size(), runs);
}

// OUT of a patch, written under a new name beside it and renamed into
// place: refused (EDiscError(BadInput)) where it would replace a file this
// run reads (`kept`, and the image), name the image's journal, or where the
// new name is taken.  Throws EStreamError.
class NewOut {
 public:
  NewOut(const PatchRequest& request, std::vector<FileId> kept)
      : name_(request.out), temporary_(NewNameOf(request.out)) {
    FileId image;
    if (FileIdOf(request.image, &image)) kept.push_back(image);
    RefuseToReplace(name_, kept);
    if (NamesJournalOf(name_, request.image))
      throw EDiscError(DiscFault::BadInput, JournalPlaceLine(name_, request.image));
    rules_.refused = kept;
    RefuseTaken(temporary_);
    claim_ = std::make_unique<FileClaim>(name_);
    claim_->New(name_);
    Open();
  }
  NewOut(const NewOut&) = delete;
  NewOut& operator=(const NewOut&) = delete;
  TFileStreamMy& stream() { return *file_; }
  // Empties it, for another try.
  void Restart() {
    Close();
    RemoveFileAt(temporary_);
    Open();
  }
  // Every byte is written: closed (and flushed).
  void Close() { file_->Release(); }
  // Closed: it takes its name.
  void Commit() {
    RenameFileOver(temporary_, name_);
    renamed_ = true;
    try {
      claim_->Remove();
    } catch (const EStreamError& failure) {
      throw EStreamError(failure.fault(), name_ + " is written, but " + failure.what());
    }
  }
  // A failed run: it goes, and so does the claim (unless it took its name:
  // then the claim's removal is what failed).
  void Abandon() {
    if (renamed_) return;
    Close();
    RemoveFileAt(temporary_);
    claim_->Remove();
  }

 private:
  void Open() { file_ = std::make_unique<TFileStreamMy>(temporary_, OpenKind::CreateNew, rules_); }

  std::string name_, temporary_;
  bool renamed_ = false;
  OpenRules rules_;
  std::unique_ptr<FileClaim> claim_;
  std::unique_ptr<TFileStreamMy> file_;
};

std::string OutLine(const PatchRequest& request, const Decoded& decoded) {
  return request.out + ": " + std::to_string(decoded.facts.target_size) + " bytes written, " +
         decoded.file.name + " as " + request.patch + " makes it";
}

// OUT written from the changes held over the file.
int WriteOut(const PatchRequest& request, Decoded& decoded, const std::vector<FileId>& kept,
             const ToolOutput& output) {
  NewOut out(request, kept);
  try {
    std::vector<uint8_t> chunk(static_cast<size_t>(kCopyChunk));
    for (int64_t at = 0; at < decoded.facts.target_size; at += kCopyChunk) {
      const int64_t n = std::min(kCopyChunk, decoded.facts.target_size - at);
      decoded.changes->Get(at, n, chunk.data());
      out.stream().WriteExact(chunk.data(), n);
    }
    out.Close();
  } catch (const std::runtime_error&) {
    out.Abandon();
    throw;
  }
  out.Commit();
  output.Note(OutLine(request, decoded));
  return kExitDone;
}

// An input of diff as the files it compares: a CHD or an ECM file decoded
// to a scratch sheet and BIN beside it (removed with this object), any
// other image as it is.
class DiffInput {
 public:
  DiffInput(const std::string& name, const ToolOutput& output) : name_(name) {
    bool encoded = false;
    try {
      const DiscLayout layout = ReadDiscLayout(name);
      encoded = std::any_of(layout.tracks.begin(), layout.tracks.end(),
                            [](const Track& track) { return track.coding != FileCoding::Plain; });
    } catch (const EDiscError& failure) {
      if (failure.fault() != DiscFault::BadInput) throw;
    }
    if (!encoded) return;
    // Scratch names: what is there is not this run's, and is never removed.
    for (const std::string& scratch : {DiffSheetName(name), DiffBinName(name)})
      if (PathKindOf(scratch) != PathKind::Missing)
        throw EDiscError(DiscFault::BadInput,
                         scratch +
                             " is there already (a file of yours, or left by a diff that was "
                             "stopped): move it away; nothing written");
    sheet_ = DiffSheetName(name);
    bin_ = DiffBinName(name);
    // Claimed before a byte is decoded: recover NAME removes what a killed
    // diff left.
    claim_ = std::make_unique<FileClaim>(name);
    for (const std::string* scratch : {&sheet_, &bin_}) {
      claim_->Made(NewNameOf(*scratch));
      claim_->Made(*scratch);
    }
    ConvertRequest decode;
    decode.in = name;
    decode.out = sheet_;
    decode.quiet = true;
    decode.scratch = true;
    int failed = kExitDone;
    try {
      failed = ConvertImage(decode, output);
    } catch (const std::runtime_error&) {
      Forget();
      throw;
    }
    if (failed) {
      Forget();
      throw EDiscError(failed == kExitBadInput ? DiscFault::BadInput : DiscFault::Io,
                       name + " cannot be decoded to the BIN it holds");
    }
    output.Note(name + " is compared as the BIN it converts to (zudrel-disc convert " + name +
                " NAME.cue writes it); the patch is of that BIN");
  }
  ~DiffInput() {
    try {
      Release();
    } catch (const EStreamError&) {
      // The run fails already and says so; the scratch stays, named by the
      // next diff of this image, which refuses to write over it.
    }
    ForgetScratchFiles();
  }
  // Removes what a decode that failed left, quietly: what cannot be removed
  // stays under the claim, for recover.
  void Forget() {
    try {
      Release();
    } catch (const EStreamError&) {
      // The decode's failure is the one to report.
    }
    ForgetScratchFiles();
  }
  // Removes the decoded image and its claim.  Throws EStreamError.
  void Release() {
    for (std::string* scratch : {&sheet_, &bin_}) {
      if (!scratch->empty() && PathKindOf(*scratch) == PathKind::File) RemoveFileAt(*scratch);
      scratch->clear();
    }
    if (claim_) claim_->Remove();
    claim_.reset();
  }
  DiffInput(const DiffInput&) = delete;
  DiffInput& operator=(const DiffInput&) = delete;
  const std::string& name() const { return sheet_.empty() ? name_ : sheet_; }
  // The scratch files there are, for the line of a failed Release.
  std::string Scratch() const { return sheet_.empty() ? "" : sheet_ + " and " + bin_; }
  // `file` as the user named it: the input for the BIN it was decoded to.
  const std::string& Shown(const std::string& file) const { return file == bin_ ? name_ : file; }

 private:
  std::string name_, sheet_, bin_;
  std::unique_ptr<FileClaim> claim_;
};

}  // namespace

int DiffImages(const DiffRequest& request, const ToolOutput& output) {
  for (const std::string& image : {request.original, request.edited})
    if (NamesJournalOf(request.patch, image))
      return output.Fail(kExitBadInput, JournalPlaceLine(request.patch, image));
  PatchFormat format;
  std::string error;
  if (!ChooseFormat(request.format, request.patch, &format, &error))
    return output.Fail(kExitBadInput, error);
  if (!request.secondary.empty() && request.secondary != "lzma" && request.secondary != "none")
    return output.Fail(kExitBadInput,
                       "--secondary is lzma or none, not " + request.secondary.substr(0, 20));
  if ((request.plain || !request.secondary.empty()) && format != PatchFormat::Xdelta)
    return output.Fail(kExitBadInput, "--secondary and --plain are for an xdelta patch");
  if (request.plain && request.secondary == "lzma")
    return output.Fail(kExitBadInput,
                       "--plain writes no secondary compression: give --plain or --secondary lzma");
  std::string file_id;
  if (!request.file_id.empty()) {
    if (format != PatchFormat::Ppf)
      return output.Fail(kExitBadInput, "--file-id is for a PPF patch");
    OpenRules rules;
    rules.regular_only = true;
    TFileStreamMy text(request.file_id, OpenKind::Read, rules);
    if (text.Size() > 3072)
      return output.Fail(kExitBadInput,
                         request.file_id + ": a file_id.diz holds at most 3072 bytes");
    file_id.resize(static_cast<size_t>(text.Size()));
    text.ReadExact(file_id.data(), text.Size());
    text.Release();
  }
  DiffInput original_input(request.original, output), edited_input(request.edited, output);
  const std::string& original = original_input.name();
  const std::string& edited = edited_input.name();
  std::vector<std::pair<std::string, std::string>> pairs;
  if (ExtensionOf(original) == ".cue" || ExtensionOf(edited) == ".cue") {
    const std::vector<ImageFile> old_files = FilesOf(ReadDiscLayout(original), original);
    const std::vector<ImageFile> new_files = FilesOf(ReadDiscLayout(edited), edited);
    if (old_files.size() != new_files.size())
      return output.Fail(kExitBadInput,
                         request.original + " has " +
                             Counted(static_cast<int64_t>(old_files.size()), "file") + ", " +
                             request.edited + " " + std::to_string(new_files.size()) +
                             ": a patch is made of files that match");
    for (size_t i = 0; i < old_files.size(); ++i) {
      OpenRules rules;
      rules.regular_only = true;
      TFileStreamMy a(old_files[i].name, OpenKind::Read, rules),
          b(new_files[i].name, OpenKind::Read, rules);
      bool same = a.Size() == b.Size();
      std::vector<uint8_t> x(static_cast<size_t>(kCopyChunk)), y(x.size());
      for (int64_t at = 0; same && at < a.Size(); at += kCopyChunk) {
        const int64_t n = std::min(kCopyChunk, a.Size() - at);
        a.ReadExact(x.data(), n);
        b.ReadExact(y.data(), n);
        same = std::memcmp(x.data(), y.data(), static_cast<size_t>(n)) == 0;
      }
      a.Release();
      b.Release();
      if (!same) pairs.emplace_back(old_files[i].name, new_files[i].name);
    }
  } else {
    pairs.emplace_back(original, edited);
  }
  // The files named on the command line, which no patch replaces.
  std::vector<FileId> inputs;
  for (const std::string& name : {request.original, request.edited}) {
    FileId id;
    if (FileIdOf(name, &id)) inputs.push_back(id);
  }
  nlohmann::ordered_json patches = nlohmann::ordered_json::array();
  std::string lines;
  if (pairs.empty())
    lines =
        request.edited + " and " + request.original + " hold the same bytes: no patch written\n";
  for (const auto& [from, to] : pairs) {
    const std::string name =
        pairs.size() == 1 ? request.patch : request.patch + "." + BaseNameOf(to);
    DiffDone done = DiffOne(from, to, name, format, request, file_id, inputs);
    done.original = original_input.Shown(done.original);
    done.edited = edited_input.Shown(done.edited);
    lines += DiffLine(done, format, request) + "\n";
    patches.push_back(
        {{"patch", done.patch},
         {"format", NameOfFormat(format)},
         {"xdelta_form", format != PatchFormat::Xdelta
                             ? nlohmann::ordered_json(nullptr)
                             : nlohmann::ordered_json(request.plain                 ? "plain"
                                                      : request.secondary == "lzma" ? "lzma"
                                                                                    : "adler32")},
         {"original", done.original},
         {"edited", done.edited},
         {"patch_bytes", done.bytes},
         {"differing_bytes", done.count.differing},
         {"moved_bytes", done.count.moved},
         {"stretches", done.count.stretches}});
  }
  for (DiffInput* input : {&original_input, &edited_input}) {
    const std::string scratch = input->Scratch();
    try {
      input->Release();
    } catch (const EStreamError& failure) {
      if (!request.json) output.Report(lines);
      return output.Fail(kExitFailed, "the patch is written, but the decoded image " + scratch +
                                          " cannot be removed: " + failure.what());
    }
  }
  if (request.json) {
    nlohmann::ordered_json document = {{"patches", patches}};
    return output.Report(JsonText(document)) ? kExitDone : output.ReportLost();
  }
  return output.Report(lines) ? kExitDone : output.ReportLost();
}

namespace {

// Said where the patch is applied (or would be), after its refusals.
void WarnUnchecked(const PatchRequest& request, PatchFormat format, const Decoded& decoded,
                   const ToolOutput& output) {
  if (!decoded.facts.source_checked)
    output.Note("warning: " + request.patch + " carries no check of the file it was made for: " +
                "nothing proves " + decoded.file.name + " is that file" + ForOneFile(format));
}

// What PatchImage does with the decoded patch: the dry run, OUT, or the edit
// in place.
int ApplyDecoded(const PatchRequest& request, PatchFormat format, TFileStreamMy& patch_file,
                 Decoded& decoded, const ToolOutput& output) {
  PatchChanges& changes = *decoded.changes;
  const int64_t sector = SectorSizeOf(decoded.file.mode);
  const int64_t size_before = decoded.source->Size(), size_after = decoded.facts.target_size;
  const auto runs = ChangedSectors(changes, sector, size_before, size_after);
  const int64_t changed = changes.ChangedBytes(), sectors = SectorCount(runs);
  const std::string verb = request.undo ? "undoes" : "changes";
  // The summary for scripts: what the patch changes (or changed).
  const auto summary = [&](const nlohmann::ordered_json& bad_edc) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& [first, count] : runs) list.push_back({{"first", first}, {"count", count}});
    return nlohmann::ordered_json{{"patch", request.patch},     {"format", NameOfFormat(format)},
                                  {"file", decoded.file.name},  {"undo", request.undo},
                                  {"dry_run", request.dry_run}, {"changed_bytes", changed},
                                  {"changed_sectors", sectors}, {"sector_size", sector},
                                  {"size_before", size_before}, {"size_after", size_after},
                                  {"bad_edc_sectors", bad_edc}, {"sectors", list}};
  };
  const auto warn = [&] { WarnUnchecked(request, format, decoded, output); };
  if (request.dry_run) {
    warn();
    if (request.json)
      return output.Report(JsonText(summary(nullptr))) ? kExitDone : output.ReportLost();
    std::string text = request.patch + " " + (request.undo ? "would undo " : "would change ") +
                       std::to_string(changed) + " bytes in " + Counted(sectors, "sector") +
                       " of " + decoded.file.name;
    if (size_after != size_before)
      text += "; its size " + std::to_string(size_before) + " -> " + std::to_string(size_after);
    text += "\n";
    size_t shown = 0;
    for (const auto& [first, count] : runs) {
      if (++shown > 20) {
        text += "...\n";
        break;
      }
      text +=
          "  sectors " + std::to_string(first) + " to " + std::to_string(first + count - 1) + "\n";
    }
    return output.Report(text) ? kExitDone : output.ReportLost();
  }
  if (!request.out.empty()) {
    warn();
    std::vector<FileId> refused = {patch_file.id(), decoded.stream->id()};
    return WriteOut(request, decoded, refused, output);
  }
  if (size_after < size_before ||
      (size_after > size_before && (size_before % sector != 0 || size_after % sector != 0)))
    return output.Fail(kExitBadInput, request.patch + " makes " + decoded.file.name + " " +
                                          std::to_string(size_after) + " bytes long, not whole " +
                                          std::to_string(sector) + "-byte sectors more than its " +
                                          std::to_string(size_before) +
                                          ": give OUT to write the result to a new file" +
                                          ForOneFile(format) + "; nothing changed");
  if (changed == 0 && size_after == size_before) {
    output.Note(request.image + ": " + request.patch + " " + verb +
                " nothing: " + decoded.file.name + " already holds what it makes");
    return kExitDone;
  }
  warn();
  EditPlan plan;
  plan.data.file = decoded.file.name;
  plan.data.mode = decoded.file.mode;
  plan.data.offset = 0;
  for (const auto& [first, count] : runs) {
    SectorWrite write;
    write.offset = first * sector;
    write.sectors = count;
    const int64_t offset = write.offset;
    write.make = [&changes, offset, sector](int64_t from, int64_t n, const uint8_t* held,
                                            ImageBefore&, uint8_t* made) {
      std::memcpy(made, held, static_cast<size_t>(n * sector));
      changes.Overlay(offset + from * sector, n * sector, made);
    };
    plan.writes.push_back(std::move(write));
  }
  plan.readback_fault = decoded.file.name + " does not read back as " + request.patch + " makes it";
  EditDone done;
  if (const int failed = ExecuteEdit(request.image, plan, *decoded.stream, output, &done))
    return failed;
  std::string line = request.image + ": " + request.patch +
                     (request.undo ? " undone: " : " applied: ") + std::to_string(changed) +
                     " bytes changed in " + Counted(sectors, "sector") + " of " + decoded.file.name;
  if (size_after != size_before) line += ", now " + std::to_string(size_after) + " bytes";
  nlohmann::ordered_json bad_edc = nullptr;  // a file without EDC/ECC
  // Audio sectors have no EDC/ECC to check.
  if (sector == static_cast<int64_t>(kRawSectorSize) && decoded.file.mode != TrackMode::Audio) {
    int64_t bad = 0;
    try {
      OpenRules rules;
      rules.regular_only = true;
      TFileStreamMy written(decoded.file.name, OpenKind::Read, rules);
      bad = BadSectors(written, runs);
      written.Release();
    } catch (const EStreamError& failure) {
      // The patch is in: only its check is missing.
      output.Note(line);
      return output.Fail(kExitFailed, request.image + " is patched, but the EDC/ECC check of its " +
                                          "changed sectors could not read them: " + failure.what());
    }
    bad_edc = bad;
    if (bad > 0)
      line += "; " + Counted(bad, "changed sector") + " fail their EDC/ECC check (zudrel-edc fix " +
              decoded.file.name + " repairs them)";
    else
      line += "; every changed sector passes its EDC/ECC check";
  }
  output.Note(line);
  if (request.json && !output.Report(JsonText(summary(bad_edc)))) return output.ReportLost();
  return EndOfEdit(done, output);
}

// PatchImage after its refusals of the patch and of OUT.
int PatchWithOut(const PatchRequest& request, PatchFormat format, TFileStreamMy& patch_file,
                 const std::vector<ImageFile>& files, NewOut* out, const ToolOutput& output) {
  const PatchWay way = request.undo ? PatchWay::Undo : PatchWay::Apply;
  const bool in_place = request.out.empty() && !request.dry_run;
  Decoded decoded;
  std::string refusal;
  for (const ImageFile& file : files) {
    OpenRules rules;
    rules.regular_only = true;
    auto stream = std::make_unique<TFileStreamMy>(
        file.name, in_place ? OpenKind::ReadWrite : OpenKind::Read, rules);
    if (in_place)
      if (const int refused = RefuseUnfinishedReplace(request.image, output)) return refused;
    Decoded trial;
    trial.file = file;
    trial.stream = std::move(stream);
    trial.source = std::make_unique<FileSource>(*trial.stream);
    // A dry run writes nothing: it holds the changes in memory.
    if (out)
      trial.written = std::make_unique<WrittenTarget>(out->stream());
    else
      trial.changes = std::make_unique<PatchChanges>(
          *trial.source, request.dry_run ? std::string() : PatchScratchName(file.name));
    try {
      Decode(format, patch_file, request.patch, way, &trial);
    } catch (const EDiscError& failure) {
      if (failure.fault() != DiscFault::BadInput) throw;
      if (refusal.empty()) refusal = failure.what();
      if (out) out->Restart();
      continue;
    }
    decoded = std::move(trial);
    break;
  }
  if (decoded.written) {
    WarnUnchecked(request, format, decoded, output);
    decoded.written->Flush();
    out->Close();
    out->Commit();
    output.Note(OutLine(request, decoded));
    return kExitDone;
  }
  if (!decoded.changes) {
    if (files.size() > 1)
      refusal = request.patch + " fits none of the " + std::to_string(files.size()) + " files of " +
                request.image + " (" + files.front().name + ": " + refusal + ")";
    return output.Fail(kExitBadInput, refusal + ForOneFile(format) + "; nothing changed");
  }
  const int status = ApplyDecoded(request, format, patch_file, decoded, output);
  // The scratch file goes with every outcome; one that cannot be removed
  // is a failure of its own (recover or the next patch of the file removes
  // it: it bears the mark of such files).
  try {
    decoded.changes->Remove();
  } catch (const EStreamError& failure) {
    return output.Fail(kExitFailed,
                       "the scratch file " + PatchScratchName(decoded.file.name) +
                           " cannot be removed: " + failure.what() +
                           (status == kExitDone ? "; the patch did what the lines above say" : ""));
  }
  return status;
}

}  // namespace

namespace {

// The patch file, open, and its format (by its bytes, else by its name);
// null for a file of no format known, the line that says so said.
std::unique_ptr<TFileStreamMy> OpenPatch(const std::string& patch, PatchFormat* format,
                                         const ToolOutput& output) {
  OpenRules read_rules;
  read_rules.regular_only = true;
  auto file = std::make_unique<TFileStreamMy>(patch, OpenKind::Read, read_rules);
  if (SniffFormat(*file, format) || FormatOfName(patch, format)) return file;
  output.Fail(kExitBadInput, patch + ": not an xdelta (VCDIFF), PPF, BPS, IPS or UPS patch");
  return nullptr;
}

// A stretch of a CHD's BIN (all of it, or a GD-ROM's track file) as a
// patch reads it.  A patch's reader puts what it made on a thread of its
// own, which compares it with the source while the next part is made: one
// read at a time reaches the CHD.
class ChdSource : public PatchSource {
 public:
  ChdSource(ChdImage& chd, int64_t start, int64_t size) : chd_(chd), start_(start), size_(size) {}
  int64_t Size() const override { return size_; }
  void Read(int64_t offset, int64_t count, uint8_t* bytes) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    chd_.Read(start_ + offset, count, bytes);
  }

 private:
  ChdImage& chd_;
  int64_t start_, size_;
  std::mutex mutex_;
};

// The BIN as the patch makes it: the CHD's, the changes over the stretch
// the patch was for.
class PatchedBin : public TrackBytes {
 public:
  PatchedBin(ChdImage& chd, PatchChanges& changes, int64_t start, int64_t size)
      : chd_(chd), changes_(changes), start_(start), size_(size) {}
  int64_t Size() const override { return chd_.Size(); }
  void Read(int64_t at, int64_t count, uint8_t* bytes) override {
    chd_.Read(at, count, bytes);
    const int64_t from = std::max(at, start_), to = std::min(at + count, start_ + size_);
    if (from < to) changes_.Overlay(from - start_, to - from, bytes + (from - at));
  }
  TFileStreamMy& file() override { return chd_.file(); }

 private:
  ChdImage& chd_;
  PatchChanges& changes_;
  int64_t start_, size_;
};

}  // namespace

int PatchToChild(const PatchRequest& request, const std::string& child, const ToolOutput& output) {
  PatchFormat format;
  const std::unique_ptr<TFileStreamMy> opened = OpenPatch(request.patch, &format, output);
  if (!opened) return kExitBadInput;
  TFileStreamMy& patch_file = *opened;
  const DiscLayout layout = ReadDiscLayoutFor(request.image, output, false);
  std::unique_ptr<ChdImage> chd(
      static_cast<ChdImage*>(OpenTrackBytes(layout.tracks.front(), false).release()));
  // Its prints tell the child's writer which hunks are its own.  While the
  // patch is read, one read at a time reaches it (see ChdSource), none
  // decoded ahead on another thread.
  chd->KeepPrints();
  chd->ReadAhead(false);
  // The stretch of the BIN the patch is for: all of it, or the GD-ROM
  // track file (as its GDI set holds it) that it fits, the first of them.
  struct Stretch {
    int64_t start, size;
    std::string name;
  };
  std::vector<Stretch> stretches;
  if (layout.kind == ImageKind::Gdi) {
    for (const Track& track : layout.tracks)
      stretches.push_back({track.offset, track.sectors * SectorSizeOf(track.mode),
                           "track " + std::to_string(track.number) + " of " + request.image});
  } else {
    stretches.push_back({0, chd->Size(), request.image});
  }
  std::unique_ptr<ChdSource> source;
  std::unique_ptr<PatchChanges> changes;
  PatchFacts facts;
  std::string refusal;
  const Stretch* fits = nullptr;
  for (const Stretch& stretch : stretches) {
    auto trial_source = std::make_unique<ChdSource>(*chd, stretch.start, stretch.size);
    // Held in memory, within their bound: nothing of the CHD is written.
    auto trial = std::make_unique<PatchChanges>(*trial_source, "");
    try {
      facts = DecodeInto(format, patch_file, request.patch,
                         request.undo ? PatchWay::Undo : PatchWay::Apply, *trial_source, *trial);
    } catch (const EDiscError& failure) {
      if (failure.fault() != DiscFault::BadInput) throw;
      if (refusal.empty()) refusal = failure.what();
      continue;
    }
    source = std::move(trial_source);
    changes = std::move(trial);
    fits = &stretch;
    break;
  }
  if (!fits) return output.Fail(kExitBadInput, refusal + ForOneFile(format) + "; nothing written");
  const int64_t size = fits->size;
  if (facts.target_size != size)
    return output.Fail(kExitBadInput, request.patch + " makes the " + std::to_string(size) +
                                          " bytes of " + fits->name + " " +
                                          std::to_string(facts.target_size) +
                                          " bytes long: a child holds its parent's sectors, "
                                          "no more and no fewer; nothing written");
  Decoded shown;
  shown.file.name = fits->name;
  shown.facts = facts;
  WarnUnchecked(request, format, shown, output);
  const int64_t sector = chd->dvd() ? kIsoBlockSize : static_cast<int64_t>(kRawSectorSize);
  const auto runs = ChangedSectors(*changes, sector, size, size);
  PatchedBin bin(*chd, *changes, fits->start, size);
  OpenRules rules;
  rules.refused = {chd->file().id(), patch_file.id()};
  for (ChdImage* up = chd->parent(); up; up = up->parent())
    rules.refused.push_back(up->file().id());
  NewFiles made(rules, child);
  try {
    std::unique_ptr<TFileStreamMy> out = made.Create(child, false);
    const progress::Scope progress_line("patch", size, true);
    // The writer reads it as the BIN and as the parent, on this thread:
    // hunks are decoded ahead as it goes.  Only subcode (which the BIN has
    // not) is taken from it as the CHD it replaces, read on this thread too.
    const bool subcode = chd->has_subcode();
    chd->ReadAhead(!subcode);
    WriteChd(bin, chd->tracks(), *out, subcode ? chd.get() : nullptr,
             chd->dvd()      ? ChdKind::Dvd
             : chd->gd_rom() ? ChdKind::GdRom
                             : ChdKind::Cd,
             chd.get());
    out->Release();
    made.Keep();
  } catch (const EStreamError& failure) {
    return output.Fail(kExitFailed, "writing " + child + " failed: " + failure.what() + "; " +
                                        request.image + " is unchanged" +
                                        FailedConvertWords(child));
  }
  std::string line = child + ": " + request.patch + (request.undo ? " undone" : " applied") +
                     " to " + fits->name + " (unchanged), as a child of " + request.image + ": " +
                     std::to_string(changes->ChangedBytes()) + " bytes changed in " +
                     Counted(SectorCount(runs), "sector");
  // Audio sectors have no EDC/ECC, nor a DVD's: only data sectors count.
  if (!chd->dvd()) {
    const int64_t bad =
        BadSectors([&](int64_t at, int64_t count,
                       uint8_t* bytes) { bin.Read(fits->start + at, count, bytes); },
                   size, runs);
    if (bad > 0) line += "; " + Counted(bad, "changed sector") + " fail their EDC/ECC check";
  }
  output.Note(line);
  return kExitDone;
}

int PatchImage(const PatchRequest& request, const ToolOutput& output) {
  PatchFormat format;
  const std::unique_ptr<TFileStreamMy> opened = OpenPatch(request.patch, &format, output);
  if (!opened) return kExitBadInput;
  TFileStreamMy& patch_file = *opened;
  const std::vector<ImageFile> files = FilesToPatch(request.image, output);
  // VCDIFF and BPS make their target in order, from its first byte: OUT is
  // written as they make it, the source read once.
  std::unique_ptr<NewOut> out;
  if (!request.out.empty() && !request.dry_run &&
      (format == PatchFormat::Xdelta || format == PatchFormat::Bps)) {
    std::vector<FileId> kept = {patch_file.id()};
    for (const ImageFile& file : files)
      if (FileId id; FileIdOf(file.name, &id)) kept.push_back(id);
    out = std::make_unique<NewOut>(request, kept);
  }
  int status;
  try {
    status = PatchWithOut(request, format, patch_file, files, out.get(), output);
  } catch (const std::runtime_error&) {
    if (out) out->Abandon();
    throw;
  }
  if (out && status != kExitDone) out->Abandon();
  return status;
}

namespace {

// A file's bytes in the image, read at any place: the user data of the
// sectors of its one extent, up to its size.
class ExtentBytes : public PatchSource {
 public:
  ExtentBytes(DataTrack& track, const IsoFile& file) : track_(track), file_(file) {}
  int64_t Size() const override { return file_.size; }
  void Read(int64_t offset, int64_t count, uint8_t* bytes) override {
    uint8_t block[kIsoBlockSize];
    while (count > 0) {
      const int64_t sector = offset / kIsoBlockSize, within = offset % kIsoBlockSize;
      const int64_t n = std::min(count, kIsoBlockSize - within);
      track_.ReadBlock(file_.lba + sector, block);
      std::memcpy(bytes, block + within, static_cast<size_t>(n));
      offset += n;
      bytes += n;
      count -= n;
    }
  }

 private:
  DataTrack& track_;
  IsoFile file_;
};

// The file as the patch makes it: its changes held in memory over its
// bytes in the image.
class PatchedFile : public PatchSource {
 public:
  PatchedFile(DataTrack& track, const IsoFile& file) : old_(track, file), changes_(old_, "") {}
  int64_t Size() const override { return facts_.target_size; }
  void Read(int64_t offset, int64_t count, uint8_t* bytes) override {
    changes_.Get(offset, count, bytes);
  }
  ExtentBytes old_;
  PatchChanges changes_;
  PatchFacts facts_;
};

}  // namespace

NewBytesMaker PatchForFile(const std::string& patch, bool undo, const ToolOutput& output) {
  return [patch, undo, &output](DataTrack& track, const IsoFile& file,
                                std::string* refusal) -> std::unique_ptr<PatchSource> {
    OpenRules rules;
    rules.regular_only = true;
    TFileStreamMy patch_file(patch, OpenKind::Read, rules);
    PatchFormat format;
    if (!SniffFormat(patch_file, &format) && !FormatOfName(patch, &format)) {
      *refusal = patch + ": not an xdelta (VCDIFF), PPF, BPS, IPS or UPS patch";
      return nullptr;
    }
    auto made = std::make_unique<PatchedFile>(track, file);
    try {
      made->facts_ = DecodeInto(format, patch_file, patch, undo ? PatchWay::Undo : PatchWay::Apply,
                                made->old_, made->changes_);
    } catch (const EDiscError& failure) {
      if (failure.fault() != DiscFault::BadInput) throw;
      *refusal = std::string(failure.what()) + " (of " + ShownPath(file.path, false) + ")";
      return nullptr;
    }
    if (!made->facts_.source_checked)
      output.Note("warning: " + patch + " carries no check of the file it was made for: " +
                  "nothing proves " + ShownPath(file.path, false) + " is that file");
    return made;
  };
}
