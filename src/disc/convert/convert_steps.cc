#include "disc/convert/convert_steps.h"

#include <algorithm>

#include "disc/image/side_names.h"
#include "io/file_identity.h"
#include "io/file_system.h"
#include "io/progress.h"
#include "sector/sector_format.h"

NewFiles::~NewFiles() {
  // Once they began to take their names, recover puts the rest in place.
  if (renaming_) return;
  bool all = true;
  for (const Made& made : made_) {
    try {
      RemoveFileAt(made.at);
    } catch (const EStreamError&) {
      // The failure that ends the run is the one to report; the claim stays
      // for recover.
      all = false;
    }
  }
  try {
    if (claim_ && all) claim_->Remove();
  } catch (const EStreamError&) {
    // The same; recover removes it.
  }
}

std::unique_ptr<TFileStreamMy> NewFiles::Create(const std::string& name, bool scratch, bool work) {
  FileId there;
  if (FileIdOf(name, &there) &&
      std::find(rules_.refused.begin(), rules_.refused.end(), there) != rules_.refused.end())
    throw EStreamError(StreamFault::Open, name + " is a file of the image: it is not written over");
  const std::string at = work ? name : NewNameOf(name);
  if (PathKindOf(at) != PathKind::Missing)
    throw EStreamError(StreamFault::Open,
                       at +
                           " is there already (a file of yours, or left by a convert that was "
                           "stopped: zudrel-disc recover " +
                           (owner_.empty() ? name : owner_) + " removes it): move it away");
  if (!owner_.empty() && !claim_) claim_ = std::make_unique<FileClaim>(owner_);
  if (FileClaim* claim = borrowed_ ? borrowed_ : claim_.get()) {
    if (work)
      claim->Made(at);
    else
      claim->New(name);
  }
  auto file = std::make_unique<TFileStreamMy>(at, OpenKind::CreateNew, rules_);
  made_.push_back({work ? std::string() : name, at});
  if (scratch) MarkScratchFile(*file);
  return file;
}

void NewFiles::RemoveWork(const std::string& name) {
  RemoveFileAt(name);
  made_.erase(
      std::remove_if(made_.begin(), made_.end(), [&](const Made& made) { return made.at == name; }),
      made_.end());
}

void NewFiles::Keep() {
  std::vector<std::string> folders;
  if (FileClaim* claim = borrowed_ ? borrowed_ : claim_.get()) {
    // A claim that fails to say so may say it all the same: from here on
    // the files stay, and recover goes by what the claim says.
    renaming_ = true;
    claim->Renaming();
  }
  while (!made_.empty()) {
    const Made made = made_.front();
    if (made.name.empty()) {
      RemoveFileAt(made.at);  // a work file still there
    } else {
      RenameFileOver(made.at, made.name);
      if (std::find(folders.begin(), folders.end(), FolderOf(made.name)) == folders.end())
        folders.push_back(FolderOf(made.name));
    }
    made_.erase(made_.begin());
  }
  for (const std::string& folder : folders) SyncDirectory(folder);
  if (claim_) {
    claim_->Remove();
    claim_.reset();
  }
  renaming_ = false;
}

std::string FailedConvertWords(const std::string& out) {
  return "; " + out + " and the files beside it are as they were, unless the line names a " +
         "rename: then those renamed before it are new, and zudrel-disc recover " + out +
         " puts the others in place";
}

void CopyBytes(TrackBytes& from, int64_t at, int64_t count, int64_t readable, bool swap,
               TFileStreamMy& to) {
  StreamWrites writes(to);
  CopyBytes(from, at, count, readable, swap, writes);
}

void CopyTrack(const Track& track, TrackBytes* chd, ByteOut& to) {
  std::unique_ptr<TrackBytes> opened;
  TrackBytes* from = chd;
  if (track.coding != FileCoding::Chd) from = (opened = OpenTrackBytes(track, false)).get();
  const int64_t bytes = track.sectors * SectorSizeOf(track.mode);
  CopyBytes(*from, track.offset, bytes, from->Size() - track.offset, false, to);
  if (opened) opened->file().Release();
}

void CopyBytes(TrackBytes& from, int64_t at, int64_t count, int64_t readable, bool swap,
               ByteOut& to) {
  std::vector<uint8_t> buffer(static_cast<size_t>(kRawSectorSize) * 512);
  while (count > 0) {
    const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(buffer.size()));
    const int64_t real = std::clamp<int64_t>(readable, 0, n);
    std::fill(buffer.begin() + real, buffer.begin() + n, 0);  // past the file's end
    if (real > 0) from.Read(at, real, buffer.data());
    if (swap)
      for (size_t i = 0; i + 1 < static_cast<size_t>(n); i += 2)
        std::swap(buffer[i], buffer[i + 1]);
    to.Write(buffer.data(), n);
    progress::Step(n);
    at += n;
    readable -= n;
    count -= n;
  }
}

std::unique_ptr<ChdImage> OpenChdSource(const Track& track, const ConvertRequest& request,
                                        bool to_chd) {
  std::unique_ptr<ChdImage> source(static_cast<ChdImage*>(OpenTrackBytes(track, false).release()));
  if (request.keep_source || (to_chd && !request.reuse)) source->KeepPrints();
  return source;
}

OpenRules RulesOfOutput(const ConvertRequest& request, const DiscLayout& layout) {
  OpenRules rules;
  rules.refused = FilesOfImage(request.in, layout);
  FileId parent;
  if (!request.parent_file.empty() && FileIdOf(request.parent_file, &parent))
    rules.refused.push_back(parent);
  if (request.parent) rules.refused.push_back(request.parent->file().id());
  return rules;
}

ChdImage* ParentOfOutput(const ConvertRequest& request, ChdImage* source,
                         std::unique_ptr<ChdImage>* opened) {
  if (request.parent || request.parent_file.empty()) return request.parent;
  // A file is open once in a run: the source, or a parent of it, that is
  // the file is the one its hunks are compared with.
  FileId wanted;
  const bool there = FileIdOf(request.parent_file, &wanted);
  for (ChdImage* up = source; there && up; up = up->parent())
    if (up->file().id() == wanted) {
      // The writer reads it on this thread, while the source would read it
      // on its thread of hunks decoded ahead: the source reads on this one.
      source->ReadAhead(false);
      return up;
    }
  *opened = std::make_unique<ChdImage>(OpenImageFile(request.parent_file, false, ""),
                                       request.parent_file);
  return opened->get();
}

std::string TrackFileName(const std::string& stem, int number, size_t tracks) {
  return stem + " (Track " + (tracks > 9 && number < 10 ? "0" : "") + std::to_string(number) +
         ").bin";
}
