/*
 * Builds a patch straight from an edit plan: one view serves the data file as it is, another the
 * same file with the plan's writes laid over it, and a delta writer chosen by the name's ending
 * records the difference. Writers that need all bytes get a full comparison of both views. For the
 * others the touched ranges are sorted and merged, only these are read and compared, and the gaps
 * go out as copies without their bytes. Everything reads through the one data stream, whose
 * position moves with the reads.
 */
#include "disc/patch/plan_patch.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "disc/fs/file_data.h"
#include "disc/image/disc_error.h"
#include "disc/patch/bps_patch.h"
#include "disc/patch/image_diff.h"
#include "disc/patch/patch_changes.h"
#include "disc/patch/ppf_patch.h"
#include "disc/patch/vcdiff_patch.h"

namespace {

constexpr int64_t kWindow = int64_t{1} << 23;  // as the VCDIFF writer cuts its windows

// The data file before the edit: its bytes, zeros past its end.
class FileBefore : public ImageBefore {
 public:
  explicit FileBefore(TFileStreamMy& data) : data_(data), size_(data.Size()) {}
  // The clamp gives how many of the wanted bytes the file still has: with 5000 bytes, a read of
  // 4096 at 4096 takes 904 from the file and zeros the other 3192. A read that starts past the end
  // touches no stream and is all zeros.
  void Read(int64_t offset, int64_t count, uint8_t* bytes) override {
    const int64_t n = std::clamp<int64_t>(size_ - offset, 0, count);
    if (n > 0) {
      data_.SetPosition(offset);
      data_.ReadExact(bytes, n);
    }
    std::memset(bytes + n, 0, static_cast<size_t>(count - n));
  }

 private:
  TFileStreamMy& data_;
  int64_t size_;
};

// The data file as the plan leaves it.
class PlannedFile : public PatchSource {
 public:
  PlannedFile(const EditPlan& plan, FileBefore& before, int64_t size)
      : plan_(plan), before_(before), sector_(SectorSizeOf(plan.data.mode)), size_(size) {
    // The size only grows here: a plan whose writes end inside the file leaves it as it was.
    for (const SectorWrite& write : plan.writes)
      size_ = std::max(size_, write.offset + write.sectors * sector_);
  }
  int64_t Size() const override { return size_; }
  // Starts from the old bytes and lays the writes over them in plan order, so where two overlap
  // the later one wins.
  void Read(int64_t offset, int64_t count, uint8_t* bytes) override {
    before_.Read(offset, count, bytes);
    for (const SectorWrite& write : plan_.writes) {
      const int64_t end = write.offset + write.sectors * sector_;
      if (end <= offset || write.offset >= offset + count) continue;
      // The sectors of this write that the read meets, the last rounded up. With sectors of 2048,
      // a write of 4 at 4096 and a read of 3000 at 7000, first is 1 and last is 3: bytes 6144 to
      // 10240 are made, and 7000 to 10000 kept.
      const int64_t first = std::max<int64_t>(0, (offset - write.offset) / sector_);
      const int64_t last =
          std::min(write.sectors, (offset + count - write.offset + sector_ - 1) / sector_);
      for (int64_t k = first; k < last; k += kBatchSectors) {
        const int64_t n = std::min(kBatchSectors, last - k);
        const int64_t at = write.offset + k * sector_;
        held_.resize(static_cast<size_t>(n * sector_));
        made_.resize(held_.size());
        // What a write is given as held comes from the file before the edit, even where an earlier
        // write of the plan covers the same sectors.
        before_.Read(at, n * sector_, held_.data());
        write.make(k, n, held_.data(), before_, made_.data());
        // Sectors are made whole but the read may begin or end inside one, so both ends are cut to
        // the range asked for; without this the copy would run outside `bytes`.
        const int64_t from = std::max(at, offset), to = std::min(at + n * sector_, offset + count);
        std::memcpy(bytes + (from - offset), made_.data() + (from - at),
                    static_cast<size_t>(to - from));
      }
    }
  }

 private:
  const EditPlan& plan_;
  FileBefore& before_;
  int64_t sector_, size_;
  std::vector<uint8_t> held_, made_;
};

}  // namespace

void WritePlanPatch(const EditPlan& plan, TFileStreamMy& data, const std::string& name,
                    const std::string& path) {
  PatchFormat format;
  // Refused before the output is created, so a bad name leaves no new file behind.
  if (!FormatOfName(name, &format) || format == PatchFormat::Ips || format == PatchFormat::Ups)
    throw EDiscError(DiscFault::BadInput,
                     name + ": a patch's name ends .xdelta, .xd3, .vcdiff, .ppf or .bps");
  FileBefore before(data);
  FileSource source(data);
  PlannedFile target(plan, before, source.Size());
  OpenRules rules;
  rules.refused = {data.id()};
  TFileStreamMy file(path, OpenKind::CreateNew, rules);
  PatchOut out(file);
  std::unique_ptr<DeltaSink> sink = format == PatchFormat::Xdelta ? NewVcdiffWriter(out)
                                    : format == PatchFormat::Bps
                                        ? NewBpsWriter(out, source.Size(), target.Size(), "")
                                        : NewPpfWriter(out, source, "", "");
  if (format == PatchFormat::Ppf && target.Size() < source.Size())
    throw EDiscError(DiscFault::BadInput, name + ": a PPF patch cannot make a file smaller");
  if (sink->NeedsAllBytes()) {
    DiffFiles(source, target, true, *sink);
  } else {
    // The stretches the writes touch (and any past the old end), each read
    // whole and compared; the rest copied as it stands, unread.
    std::vector<std::pair<int64_t, int64_t>> touched;
    const int64_t sector = SectorSizeOf(plan.data.mode);
    for (const SectorWrite& write : plan.writes)
      touched.emplace_back(write.offset, write.offset + write.sectors * sector);
    if (target.Size() > source.Size()) touched.emplace_back(source.Size(), target.Size());
    std::sort(touched.begin(), touched.end());
    std::vector<uint8_t> old_bytes, new_bytes;  // as large as the largest stretch read
    int64_t at = 0;
    for (size_t i = 0; i < touched.size();) {
      int64_t from = touched[i].first, to = touched[i].second;
      // Ranges that overlap or just meet become one: 0-4096 and 4096-6144 give 0-6144. This needs
      // the sort above, and keeps a byte from being sent to the sink twice.
      for (++i; i < touched.size() && touched[i].first <= to; ++i)
        to = std::max(to, touched[i].second);
      from = std::max(from, at);
      if (to <= from) continue;
      if (from > at) {
        // The gap goes as a place and a count with no bytes, since it was not read. The cut keeps
        // it apart from the compared stretch that follows.
        sink->Copy(at, nullptr, from - at);
        sink->Cut();
      }
      for (at = from; at < to;) {
        const int64_t n = std::min(kWindow, to - at);
        // The old side is shorter than the new where the stretch runs past the old end, and 0 once
        // it lies wholly beyond it.
        const int64_t old_n = std::clamp<int64_t>(source.Size() - at, 0, n);
        if (new_bytes.size() < static_cast<size_t>(n)) {
          new_bytes.resize(static_cast<size_t>(n));
          old_bytes.resize(new_bytes.size());
        }
        target.Read(at, n, new_bytes.data());
        if (old_n > 0) source.Read(at, old_n, old_bytes.data());
        DiffStretch(source, target, at, new_bytes.data(), n, old_bytes.data(), old_n, *sink);
        at += n;
      }
      sink->Cut();
    }
    if (at < target.Size()) sink->Copy(at, nullptr, target.Size() - at);
    // No checksum of the whole files exists on this path, as most gaps were never read; zeros are
    // passed instead.
    sink->Finish(0, 0);
  }
  file.Release();
}
