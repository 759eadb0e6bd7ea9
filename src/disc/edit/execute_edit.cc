#include "disc/edit/execute_edit.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "disc/fs/file_data.h"
#include "disc/image/side_names.h"
#include "disc/journal/journal.h"
#include "disc/journal/journal_gate.h"
#include "disc/journal/work_claim.h"
#include "disc/patch/plan_patch.h"
#include "io/file_identity.h"
#include "io/file_system.h"
#include "io/progress.h"
#include "sector/edc_ecc.h"
#include "sector/sector_format.h"

namespace {

constexpr int64_t kDescriptorSector = kFirstVolumeDescriptor;

// Where the journal keeps the bytes before the edit of one stretch.
struct Kept {
  int64_t offset, size, at;
};

// The image before the edit: the journal's bytes where it keeps them, the
// data file's elsewhere (the edit wrote nothing there), zeros past the old
// end.  The streams change between the phases of the edit.
class JournalledImage : public ImageBefore {
 public:
  explicit JournalledImage(int64_t size) : size_(size) {}
  void Keep(std::vector<Kept> kept) {
    kept_ = std::move(kept);
    std::sort(kept_.begin(), kept_.end(),
              [](const Kept& a, const Kept& b) { return a.offset < b.offset; });
  }
  void Use(TFileStreamMy* file, TFileStreamMy* journal) {
    file_ = file;
    journal_ = journal;
  }
  void Read(int64_t offset, int64_t count, uint8_t* bytes) override {
    while (count > 0) {
      // The first stretch kept that ends after `offset`.
      const auto next = std::upper_bound(
          kept_.begin(), kept_.end(), offset,
          [](int64_t at, const Kept& kept) { return at < kept.offset + kept.size; });
      int64_t n;
      if (next != kept_.end() && next->offset <= offset) {
        n = std::min(count, next->offset + next->size - offset);
        journal_->SetPosition(next->at + offset - next->offset);
        journal_->ReadExact(bytes, n);
      } else {
        const int64_t until =
            next == kept_.end() ? std::numeric_limits<int64_t>::max() : next->offset;
        n = std::min(count, until - offset);
        if (offset >= size_) {
          std::memset(bytes, 0, static_cast<size_t>(n));
        } else {
          n = std::min(n, size_ - offset);
          file_->SetPosition(offset);
          file_->ReadExact(bytes, n);
        }
      }
      offset += n;
      bytes += n;
      count -= n;
    }
  }

 private:
  int64_t size_;
  std::vector<Kept> kept_;
  TFileStreamMy* file_ = nullptr;
  TFileStreamMy* journal_ = nullptr;
};

// Goes through each write a batch at a time: `visit` gets the write's
// index, the batch's first byte in the file and its sector count, the bytes
// before the edit and the new ones.
template <typename Visit>
void EachBatch(const EditPlan& plan, size_t sector_size, ImageBefore& before, Visit visit) {
  std::vector<uint8_t> held(static_cast<size_t>(kBatchSectors) * sector_size), made(held.size());
  for (size_t w = 0; w < plan.writes.size(); ++w) {
    const SectorWrite& write = plan.writes[w];
    for (int64_t first = 0; first < write.sectors;) {
      const int64_t n = std::min(kBatchSectors, write.sectors - first);
      const int64_t at = write.offset + first * static_cast<int64_t>(sector_size);
      before.Read(at, n * static_cast<int64_t>(sector_size), held.data());
      write.make(first, n, held.data(), before, made.data());
      visit(w, at, n, held.data(), made.data());
      first += n;
    }
  }
}

}  // namespace

namespace {

// Runs the plan (steps 1 to 4 of ExecuteEdit).
int RunPlan(const std::string& image, const EditPlan& plan, TFileStreamMy& data,
            const ToolOutput& output, EditDone* done) {
  const int64_t sector_size = SectorSizeOf(plan.data.mode);
  const size_t sector = static_cast<size_t>(sector_size);
  const std::string journal = JournalName(image);
  const std::string restore = "; run zudrel-disc recover " + image + " to restore the old image";
  int64_t size_before = 0;
  try {
    size_before = data.Size();
  } catch (const EStreamError& failure) {
    return output.Fail(kExitFailed,
                       plan.data.file + ": " + failure.what() + "; the image is unchanged");
  }
  // The new sheet's name must be free: what is there is the user's.
  if (!plan.sheet.empty() && PathKindOf(NewSheetName(plan.sheet)) != PathKind::Missing)
    return output.Fail(kExitBadInput,
                       NewSheetName(plan.sheet) +
                           " is there already: move it away (zudrel-disc never "
                           "removes a file it did not make); the image is unchanged");
  JournalledImage before(size_before);
  std::unique_ptr<TFileStreamMy> kept_bytes;

  // 1. The journal: the image's state before and after, and the old bytes.
  try {
    const ImageState state = StateOf(plan.data, data);
    JournalIdentity identity{state.data_file, state.size, state.size, state.fingerprint,
                             state.fingerprint};
    const int64_t sixteen = plan.data.offset + kDescriptorSector * sector_size;
    before.Use(&data, nullptr);
    std::vector<uint8_t> held(sector), made(sector);
    for (const SectorWrite& write : plan.writes) {
      const int64_t end = write.offset + write.sectors * sector_size;
      identity.size_after = std::max<uint64_t>(identity.size_after, static_cast<uint64_t>(end));
      if (sixteen < write.offset || sixteen >= end) continue;
      const int64_t k = (sixteen - write.offset) / sector_size;
      before.Read(write.offset + k * sector_size, sector_size, held.data());
      write.make(k, 1, held.data(), before, made.data());
      identity.fingerprint_after = ComputeEdc(made.data(), made.size());
    }
    JournalWriter writer(journal, identity);
    try {
      std::vector<Kept> kept;
      std::vector<uint8_t> batch(static_cast<size_t>(kBatchSectors) * sector);
      for (const SectorWrite& write : plan.writes) {
        for (int64_t first = 0; first < write.sectors; first += kBatchSectors) {
          const int64_t at = write.offset + first * sector_size;
          const int64_t size =
              std::min(std::min(kBatchSectors, write.sectors - first) * sector_size,
                       static_cast<int64_t>(identity.size_before) - at);
          if (size <= 0) break;
          data.SetPosition(at);
          data.ReadExact(batch.data(), size);
          kept.push_back({at, size, writer.Add(at, batch.data(), static_cast<size_t>(size))});
        }
      }
      if (!plan.sheet.empty()) writer.AddSheet(plan.sheet_before);
      writer.Finish();
      before.Keep(std::move(kept));
    } catch (const EStreamError&) {
      // The image was not touched: a journal that has its name goes (the
      // writer removes one that has not).
      if (PathKindOf(journal) == PathKind::File) RemoveFileAt(journal);
      throw;
    }
  } catch (const EStreamError& failure) {
    return output.Fail(kExitFailed, "cannot write the journal " + journal + ": " + failure.what() +
                                        "; the image is unchanged");
  }

  // 2. The new bytes, where they differ from the old ones.
  done->changed.assign(plan.writes.size(), 0);
  try {
    OpenRules rules;
    rules.regular_only = true;
    kept_bytes = std::make_unique<TFileStreamMy>(journal, OpenKind::Read, rules);
    before.Use(&data, kept_bytes.get());
    int64_t sectors = 0;
    for (const SectorWrite& write : plan.writes) sectors += write.sectors;
    const progress::Scope progress_line("writing", sectors * sector_size, true);
    EachBatch(plan, sector, before,
              [&](size_t w, int64_t at, int64_t n, const uint8_t* held, const uint8_t* made) {
                progress::Step(n * sector_size);
                auto differs = [&](int64_t k) {
                  // A sector past the old end is new, zeros or not: the file
                  // grows to hold it.
                  if (at + k * sector_size >= size_before) return true;
                  const size_t from = static_cast<size_t>(k) * sector;
                  return std::memcmp(held + from, made + from, sector) != 0;
                };
                for (int64_t k = 0; k < n;) {
                  if (!differs(k)) {
                    ++k;
                    continue;
                  }
                  int64_t end = k + 1;
                  while (end < n && differs(end)) ++end;
                  data.SetPosition(at + k * sector_size);
                  data.WriteExact(made + static_cast<size_t>(k) * sector, (end - k) * sector_size);
                  done->changed[w] += end - k;
                  k = end;
                }
              });
    // On the disk before it is read back (through this descriptor: the
    // file is opened once), and closed once it reads back.
    data.Flush();
  } catch (const EStreamError& failure) {
    return output.Fail(kExitFailed,
                       "writing " + plan.data.file + " failed: " + failure.what() + restore);
  }
  if (!plan.sheet.empty()) {
    const auto sheet_failed = [&](const std::runtime_error& failure) {
      return output.Fail(kExitFailed,
                         "writing " + plan.sheet + " failed: " + failure.what() + restore);
    };
    try {
      ReplaceSheet(plan.sheet, plan.sheet_after);
    } catch (const EStreamError& failure) {
      return sheet_failed(failure);
    }
  }

  // 3. The read-back, against the rules and the old bytes the journal keeps.
  const auto after_writing = [&](const std::runtime_error& failure) {
    return output.Fail(kExitFailed, "after writing: " + std::string(failure.what()) + restore);
  };
  try {
    OpenRules rules;
    rules.regular_only = true;
    bool same = true;
    {
      before.Use(&data, kept_bytes.get());
      std::vector<uint8_t> now(static_cast<size_t>(kBatchSectors) * sector);
      EachBatch(plan, sector, before,
                [&](size_t, int64_t at, int64_t n, const uint8_t*, const uint8_t* made) {
                  data.SetPosition(at);
                  data.ReadExact(now.data(), n * sector_size);
                  same =
                      same && std::memcmp(now.data(), made, static_cast<size_t>(n) * sector) == 0;
                });
    }
    if (same && !plan.sheet.empty()) {
      TFileStreamMy sheet(plan.sheet, OpenKind::Read, rules);
      std::string now(plan.sheet_after.size(), '\0');
      same = sheet.Size() == static_cast<int64_t>(now.size());
      if (same) {
        sheet.ReadExact(now.data(), static_cast<int64_t>(now.size()));
        same = now == plan.sheet_after;
      }
      sheet.Release();
    }
    // The plan's own check reads the tree through it, or closes it and
    // opens the files anew.
    if (same && plan.check) same = plan.check();
    data.Release();
    if (!same)
      return output.Fail(kExitFailed, plan.readback_fault +
                                          "; the journal is kept: run zudrel-disc recover " +
                                          image + " to restore the old image");
    // 4. Done: the journal goes, and with it the old image.
    kept_bytes->Release();
    RemoveFileAt(journal);
  } catch (const EStreamError& failure) {
    return after_writing(failure);
  } catch (const EDiscError& failure) {
    return after_writing(failure);
  } catch (const EIsoError& failure) {
    return after_writing(failure);
  }
  // Its folder is flushed so that a crash cannot bring the journal back.
  // When that fails the edit is still done, and its other outputs follow:
  // the verb says so last.
  try {
    SyncDirectory(FolderOf(journal));
  } catch (const EStreamError& failure) {
    done->late = "the image is edited, but the removal of its journal " + journal +
                 " is not on the disk (" + failure.what() +
                 "): should the system stop before it is, recover restores the old image";
  }
  return kExitDone;
}

// A file of the edit's own that takes its name once the edit is done: made
// at NAME.zudrel-new before the edit (never over a file that is there: that
// is the user's), and removed when the edit fails, however it fails.  It is
// claimed (see FileClaim) before it is made: killed at any point, recover
// NAME removes it, or once the edit was done puts it at its name.
class EditOutput {
 public:
  explicit EditOutput(std::string name) : name_(std::move(name)), made_(NewNameOf(name_)) {}
  EditOutput(const EditOutput&) = delete;
  EditOutput& operator=(const EditOutput&) = delete;
  ~EditOutput() {
    if (!ours_) return;
    try {
      if (PathKindOf(made_) == PathKind::File) RemoveFileAt(made_);
      if (claim_) claim_->Remove();
    } catch (const EStreamError&) {
      // The edit has failed and says so; its patch or map stays under the
      // new name and its claim, for recover.
    }
  }
  const std::string& made() const { return made_; }
  // False with *refusal when something is at the new name; else the name is
  // this run's from now on (the caller then creates the file there).
  bool Claim(std::string* refusal) {
    if (PathKindOf(made_) != PathKind::Missing) {
      *refusal = made_ +
                 " is there already: move it away (zudrel-disc never removes a file it did not "
                 "make); the image is unchanged";
      return false;
    }
    const std::string taken = TakenWorkLine(name_, {}, "");
    if (!taken.empty()) {
      *refusal = taken + "; the image is unchanged";
      return false;
    }
    ours_ = true;
    return true;
  }
  // Writes `bytes` at the new name and puts them on the disk.  Throws
  // EStreamError.
  // Claims the file before it is made.  Throws EStreamError.
  void Begin() {
    claim_ = std::make_unique<FileClaim>(name_);
    claim_->New(name_);
  }
  void Write(const std::string& bytes) {
    Begin();
    TFileStreamMy file(made_, OpenKind::CreateNew);
    file.WriteExact(bytes.data(), static_cast<int64_t>(bytes.size()));
    file.Release();
  }
  void TakeName() {
    claim_->Renaming();
    RenameFileOver(made_, name_);
    ours_ = false;
    SyncDirectory(FolderOf(name_));
    claim_->Remove();
  }

 private:
  std::string name_, made_;
  std::unique_ptr<FileClaim> claim_;
  bool ours_ = false;
};

}  // namespace

int EndOfEdit(const EditDone& done, const ToolOutput& output) {
  return done.late.empty() ? kExitDone : output.Fail(kExitFailed, done.late);
}

namespace {

// ExecuteEdit with the patch, if any (the map is made already).
int RunWithPatch(const std::string& image, const EditPlan& plan, TFileStreamMy& data,
                 const ToolOutput& output, EditDone* done) {
  if (plan.patch.empty()) return RunPlan(image, plan, data, output, done);
  // The patch is made of the image as it is, before a byte is written, and
  // takes its name once the edit is done.
  FileId there;
  if (FileIdOf(plan.patch, &there) && there == data.id())
    return output.Fail(kExitBadInput, plan.patch + " is the image's own file: nothing changed");
  EditOutput patch(plan.patch);
  std::string refusal;
  if (!patch.Claim(&refusal)) return output.Fail(kExitBadInput, refusal);
  try {
    patch.Begin();
    WritePlanPatch(plan, data, plan.patch, patch.made());
  } catch (const EDiscError& failure) {
    return output.Fail(kExitBadInput, std::string(failure.what()) + "; the image is unchanged");
  } catch (const EStreamError& failure) {
    return output.Fail(kExitFailed, "cannot write the patch " + plan.patch + ": " + failure.what() +
                                        "; the image is unchanged");
  }
  if (const int status = RunPlan(image, plan, data, output, done)) return status;
  try {
    patch.TakeName();
  } catch (const EStreamError& failure) {
    return output.Fail(kExitFailed, "the image is edited, but the patch cannot take its name " +
                                        plan.patch + " (it is written as " + patch.made() +
                                        "; zudrel-disc recover " + plan.patch +
                                        " ends it): " + failure.what());
  }
  output.Note(plan.patch + ": the edit of " + plan.data.file + " as a patch" +
              (plan.sheet.empty() ? std::string()
                                  : " (the new times of " + plan.sheet + " are not in it)"));
  return kExitDone;
}

}  // namespace

int ExecuteEdit(const std::string& image, const EditPlan& plan, TFileStreamMy& data,
                const ToolOutput& output, EditDone* done) {
  for (const std::string* name : {&plan.map, &plan.patch})
    if (!name->empty() && NamesJournalOf(*name, image))
      return output.Fail(kExitBadInput, JournalPlaceLine(*name, image));
  if (plan.map.empty()) return RunWithPatch(image, plan, data, output, done);
  EditOutput map(plan.map);
  FileId there;
  if (FileIdOf(plan.map, &there) && there == data.id())
    return output.Fail(kExitBadInput, plan.map + " is the image's own file: nothing changed");
  std::string refusal;
  if (!map.Claim(&refusal)) return output.Fail(kExitBadInput, refusal);
  try {
    // Names the user gave, where the edit ran on files decoded from them.
    map.Write(output.Shown(plan.map_bytes));
  } catch (const EStreamError& failure) {
    return output.Fail(kExitFailed, "cannot write the map " + plan.map + ": " + failure.what() +
                                        "; the image is unchanged");
  }
  if (const int status = RunWithPatch(image, plan, data, output, done)) return status;
  try {
    map.TakeName();
  } catch (const EStreamError& failure) {
    return output.Fail(kExitFailed, "the image is edited, but the map " + plan.map +
                                        " cannot take its name (it is written as " + map.made() +
                                        "; zudrel-disc recover " + plan.map +
                                        " ends it): " + failure.what());
  }
  return kExitDone;
}
