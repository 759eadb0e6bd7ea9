/*
 * Holds the patched file as a map of changed stretches laid over a source that is only read. The
 * changed bytes go to the end of a log, either the scratch file or held_ in memory, and each span
 * says where in the log its bytes begin. Put clears its range with Erase, compares the new bytes
 * with the source and hands the runs that differ to Store; Get, Overlay and ChangedBytes fetch
 * them back with Load. Spans never overlap, and the log does not take back the room of a span
 * dropped later.
 */
#include "disc/patch/patch_changes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "disc/image/disc_error.h"
#include "io/file_identity.h"
#include "io/file_system.h"

namespace {

constexpr int64_t kPiece = int64_t{1} << 16;
constexpr int64_t kJoin = 64;  // equal bytes kept inside a stretch rather than split it

// The first bytes of a scratch file of changes: what recover and the next
// patch know it by.
constexpr char kScratchMark[8] = {'Z', 'U', 'D', 'R', 'E', 'L', 'P', 'S'};

}  // namespace

void FileSource::Read(int64_t offset, int64_t count, uint8_t* bytes) {
  file_.ReadExactAt(offset, bytes, count);
}

bool IsPatchScratch(const std::string& path) {
  if (PathKindOf(path) != PathKind::File) return false;
  OpenRules rules;
  rules.regular_only = true;
  TFileStreamMy file(path, OpenKind::Read, rules);
  // A file cut short by a kill before its mark was whole begins it too.
  char mark[sizeof kScratchMark] = {};
  // An empty file gives n = 0, which compares equal; a file of 3 bytes is held against the first 3
  // of the mark.
  const int64_t n = std::min<int64_t>(file.Size(), sizeof mark);
  file.ReadExact(mark, n);
  file.Release();
  return std::memcmp(mark, kScratchMark, static_cast<size_t>(n)) == 0;
}

PatchChanges::PatchChanges(PatchSource& source, std::string scratch)
    : source_(source), scratch_name_(std::move(scratch)) {
  if (scratch_name_.empty()) return;  // held in memory
  if (IsPatchScratch(scratch_name_))
    RemoveFileAt(scratch_name_);
  else if (PathKindOf(scratch_name_) != PathKind::Missing)
    throw EDiscError(DiscFault::BadInput, scratch_name_ +
                                              " is there and is not a scratch file of a patch "
                                              "(zudrel-disc never removes a file it did not make): "
                                              "move it away; nothing changed");
  scratch_ = std::make_unique<TFileStreamMy>(scratch_name_, OpenKind::CreateNew);
  MarkScratchFile(*scratch_);
  scratch_->WriteExact(kScratchMark, sizeof kScratchMark);
  // A span's place counts from the start of the scratch file, so the first stored byte stands at
  // 8, after the mark; in memory it stands at 0.
  scratch_end_ = sizeof kScratchMark;
}

// scratch_ is emptied before the file is removed, so that a second call, such as the destructor's
// after a failed removal, returns at once. Where there was a scratch file, no Put and no read of a
// changed stretch may follow, as Keep and Load go through scratch_.
void PatchChanges::Remove() {
  if (!scratch_) return;
  const FileId id = scratch_->id();
  scratch_->Release();
  scratch_.reset();
  ForgetScratchFile(id);
  RemoveFileAt(scratch_name_);
}

PatchChanges::~PatchChanges() {
  try {
    Remove();
  } catch (const EStreamError&) {
    // The run fails already and says so; recover and the next patch of the
    // file remove it (it bears the mark).
  }
}

// Cuts [from, to) out of the spans, keeping what sticks out on either side. With a span of 20
// bytes at 5 whose bytes stand at 100, Erase(10, 20) leaves 5 bytes at 5 (still at 100) and 5
// bytes at 20 (at 100 + 15 = 115).
void PatchChanges::Erase(int64_t from, int64_t to) {
  auto it = spans_.upper_bound(from);
  // The span that starts at or before `from` may reach into the range.
  if (it != spans_.begin()) --it;
  while (it != spans_.end() && it->first < to) {
    const int64_t start = it->first, end = start + it->second.size;
    if (end <= from) {
      ++it;
      continue;
    }
    // A copy, since erasing the map's entry ends the life of the span it holds.
    const Span span = it->second;
    it = spans_.erase(it);
    if (start < from) spans_[start] = {from - start, span.at};
    if (end > to) {
      spans_[to] = {end - to, span.at + (to - start)};
      break;
    }
  }
}

void PatchChanges::Keep(const uint8_t* bytes, int64_t count) {
  if (!scratch_name_.empty()) {
    // Load moves the same stream's position, so each write sets its own.
    scratch_->SetPosition(scratch_end_);
    scratch_->WriteExact(bytes, count);
    return;
  }
  // Counts every byte kept so far, those of dropped spans too, as held_ never shrinks.
  if (count > kMaxHeldChanges - static_cast<int64_t>(held_.size()))
    throw EDiscError(
        DiscFault::BadInput,
        "the patch changes more than " + std::to_string(kMaxHeldChanges >> 20) +
            " MiB: a dry run, or a patch of one file, holds its changes in memory, and stops "
            "there");
  held_.insert(held_.end(), bytes, bytes + count);
}

void PatchChanges::Load(int64_t at, int64_t count, uint8_t* bytes) {
  if (scratch_name_.empty()) {
    std::memcpy(bytes, held_.data() + at, static_cast<size_t>(count));
    return;
  }
  scratch_->SetPosition(at);
  scratch_->ReadExact(bytes, count);
}

// The range must be clear of spans, which Put sees to. The bytes are kept before the map changes,
// so that a failed write leaves no span pointing at them.
void PatchChanges::Store(int64_t offset, const uint8_t* bytes, int64_t count) {
  Keep(bytes, count);
  // Joined to the stretch before when it follows it in both files.
  auto before = spans_.lower_bound(offset);
  if (before != spans_.begin()) {
    --before;
    if (before->first + before->second.size == offset &&
        before->second.at + before->second.size == scratch_end_) {
      before->second.size += count;
      scratch_end_ += count;
      return;
    }
  }
  spans_[offset] = {count, scratch_end_};
  scratch_end_ += count;
}

void PatchChanges::Put(int64_t offset, const uint8_t* bytes, int64_t count) {
  Erase(offset, offset + count);
  std::vector<uint8_t> old(static_cast<size_t>(kPiece));
  for (int64_t done = 0; done < count;) {
    const int64_t n = std::min(count - done, kPiece), at = offset + done;
    // Past the source's end old_n is 0 and every byte counts as changed, zeros too.
    const int64_t old_n = std::clamp<int64_t>(source_.Size() - at, 0, n);
    if (old_n > 0) source_.Read(at, old_n, old.data());
    const uint8_t* now = bytes + done;
    for (int64_t i = 0; i < n;) {
      if (i < old_n && now[i] == old[static_cast<size_t>(i)]) {
        ++i;
        continue;
      }
      // `same` counts the equal bytes at the stretch's tail. One changed byte at 0 and 64 equal
      // ones after it stop the loop at end = 65, and the cut below brings it back to 1. A shorter
      // tail stays in the stretch. A stretch that runs on into the next piece is joined again by
      // Store.
      int64_t end = i + 1, same = 0;
      while (end < n && same < kJoin) {
        same = end < old_n && now[end] == old[static_cast<size_t>(end)] ? same + 1 : 0;
        ++end;
      }
      if (same >= kJoin) end -= same;
      Store(at + i, now + i, end - i);
      i = end;
    }
    done += n;
  }
}

void PatchChanges::Get(int64_t offset, int64_t count, uint8_t* bytes) {
  while (count > 0) {
    // Each turn serves one run, from a span or from between two. With a span over 40 to 49 in a
    // source of 100 bytes, Get(30, 30) takes 10 bytes from the source, 10 from the span and 10
    // from the source.
    auto it = spans_.upper_bound(offset);
    int64_t until = it == spans_.end() ? INT64_MAX : it->first;
    if (it != spans_.begin()) {
      auto held = std::prev(it);
      if (held->first + held->second.size > offset) {
        const int64_t n = std::min(count, held->first + held->second.size - offset);
        Load(held->second.at + (offset - held->first), n, bytes);
        offset += n;
        bytes += n;
        count -= n;
        continue;
      }
    }
    int64_t n = std::min(count, until - offset);
    if (offset < source_.Size()) {
      n = std::min(n, source_.Size() - offset);
      source_.Read(offset, n, bytes);
    } else {
      std::memset(bytes, 0, static_cast<size_t>(n));
    }
    offset += n;
    bytes += n;
    count -= n;
  }
}

void PatchChanges::Overlay(int64_t offset, int64_t count, uint8_t* bytes) {
  auto it = spans_.upper_bound(offset);
  if (it != spans_.begin()) --it;
  for (; it != spans_.end() && it->first < offset + count; ++it) {
    const int64_t from = std::max(offset, it->first);
    const int64_t to = std::min(offset + count, it->first + it->second.size);
    // The span stepped back to may end before `offset`.
    if (to <= from) continue;
    Load(it->second.at + (from - it->first), to - from, bytes + (from - offset));
  }
}

// Span sizes alone would count too much, since a stretch may hold short runs of equal bytes, so
// each is compared with the source again.
int64_t PatchChanges::ChangedBytes() {
  int64_t total = 0;
  std::vector<uint8_t> now(static_cast<size_t>(kPiece)), old(now.size());
  for (const auto& [offset, span] : spans_)
    for (int64_t done = 0; done < span.size;) {
      const int64_t n = std::min(span.size - done, kPiece), at = offset + done;
      const int64_t old_n = std::clamp<int64_t>(source_.Size() - at, 0, n);
      Load(span.at + done, n, now.data());
      if (old_n > 0) source_.Read(at, old_n, old.data());
      total += n - old_n;
      for (int64_t i = 0; i < old_n; ++i)
        total += now[static_cast<size_t>(i)] != old[static_cast<size_t>(i)];
      done += n;
    }
  return total;
}
