/*
 * Turns the extents of a file into its bytes, and tells beforehand whether a data mode can give
 * them. Sector headers are tallied into a FileSectors, either by a pass of their own
 * (ExamineSectors) or while the data is read (`seen`), and ModeRefusal judges the mode from that
 * tally. Reading goes through ReadPieces: a batch of sectors is read into a shared buffer, the
 * wanted part of each sector becomes a piece pointing into it, and the sink gets the pieces before
 * the next batch overwrites them.
 */
#include "disc/fs/file_data.h"

#include <algorithm>

#include "sector/sector_format.h"

namespace {

constexpr int64_t kBlock = kIsoBlockSize, kPayload = int64_t{kForm2PayloadSize};

}  // namespace

// Rounds up: 2049 bytes give (2049 + 2047) / 2048 = 2 sectors, and an empty extent gives 0, so the
// loops over its sectors do not run.
int64_t SectorsOf(const IsoFile& extent) { return (extent.size + kBlock - 1) / kBlock; }

FileSectors ExamineExtent(DataTrack& track, const IsoFile& extent) {
  FileSectors result;
  const int64_t sectors = SectorsOf(extent);
  // A 2048-byte sector has no header: each is its user data, nothing to
  // read here.
  if (track.sector_size() == kBlock) {
    // Only the count is known here; `form2` stays 0 whatever the sectors are, which is why
    // ModeRefusal looks at the directory entries' form for such a track.
    result.count = sectors;
    return result;
  }
  const size_t sector_size = static_cast<size_t>(track.sector_size());
  std::vector<uint8_t> batch(static_cast<size_t>(kBatchSectors) * sector_size);
  for (int64_t done = 0; done < sectors;) {
    const int64_t n = std::min(kBatchSectors, sectors - done);
    track.ReadSectors(extent.lba + done, n, batch.data());
    for (int64_t k = 0; k < n; ++k) {
      const SectorPlace place =
          PlaceOf(batch.data() + static_cast<size_t>(k) * sector_size, track.sector_size());
      if (place.form == SectorForm::Form2) ++result.form2;
      // The post-increment tests the old count, so only the first unreadable sector sets the
      // address.
      if (place.form == SectorForm::Unreadable && result.unreadable++ == 0)
        result.first_unreadable = extent.lba + done + k;
    }
    done += n;
  }
  result.count = sectors;
  return result;
}

void AddSectors(FileSectors* sectors, const FileSectors& more) {
  // Must come before the sums: once `unreadable` is raised, the test could no longer tell whether
  // an earlier extent already had the first bad sector.
  if (sectors->unreadable == 0) sectors->first_unreadable = more.first_unreadable;
  sectors->count += more.count;
  sectors->form2 += more.form2;
  sectors->unreadable += more.unreadable;
}

FileSectors ExamineSectors(DataTrack& track, const std::vector<IsoFile>& extents) {
  FileSectors result;
  for (const IsoFile& extent : extents) AddSectors(&result, ExamineExtent(track, extent));
  return result;
}

std::string ModeRefusal(const DataTrack& track, const std::vector<IsoFile>& extents,
                        const FileSectors& sectors, DataMode mode) {
  // Comes first because a sector without a readable header has no known form, so the form counts
  // below would not describe the whole file.
  if (sectors.unreadable > 0)
    return "sector " + std::to_string(sectors.first_unreadable) +
           " of the file has no Mode 1 or Mode 2 header";
  const bool cooked = track.sector_size() == kBlock;
  if (cooked && mode != DataMode::UserData)
    return "this image holds 2048 bytes of each sector: --form2=payload and --raw need the raw "
           "image";
  if (cooked && std::any_of(extents.begin(), extents.end(),
                            [](const IsoFile& e) { return e.form == FileForm::Form2; }))
    return "its sectors are Mode 2 Form 2, of which this image holds only 2048 bytes each: use "
           "the raw image";
  if (mode == DataMode::UserData && sectors.form2 > 0)
    return std::to_string(sectors.form2) + " of its " + std::to_string(sectors.count) +
           " sectors are Mode 2 Form 2: give --form2=payload (2324 bytes a sector) or --raw "
           "(whole sectors)";
  // With 10 sectors of which 3 are Form 2, this reports "7 of its 10"; a file of no sectors
  // passes, as 0 equals 0.
  if (mode == DataMode::Form2Payload && sectors.form2 != sectors.count)
    return std::to_string(sectors.count - sectors.form2) + " of its " +
           std::to_string(sectors.count) +
           " sectors are not Mode 2 Form 2: --form2=payload "
           "takes Form 2 sectors only";
  return {};
}

// For one extent of 5000 bytes (3 sectors) on a track of 2352-byte sectors: 5000 as user data, 3 *
// 2324 = 6972 as payload, 3 * 2352 = 7056 raw.
int64_t FileDataSize(const DataTrack& track, const std::vector<IsoFile>& extents, DataMode mode) {
  int64_t total = 0;
  for (const IsoFile& extent : extents) {
    switch (mode) {
      case DataMode::UserData: total += extent.size; break;
      case DataMode::Form2Payload: total += SectorsOf(extent) * kPayload; break;
      case DataMode::Raw: total += SectorsOf(extent) * track.sector_size(); break;
    }
  }
  return total;
}

void ReadFileData(DataTrack& track, const std::vector<IsoFile>& extents, DataMode mode,
                  const ByteSink& sink, FileSectors* seen) {
  FileDataReader reader;
  reader.Read(track, extents, mode, sink, seen);
}

void FileDataReader::Read(DataTrack& track, const std::vector<IsoFile>& extents, DataMode mode,
                          const ByteSink& sink, FileSectors* seen) {
  ReadPieces(
      track, extents, mode,
      [&](BytePiece* pieces, int count) {
        // A single piece is already contiguous, so it goes to the sink straight from the batch
        // without a copy.
        if (count == 1)
          return sink(reinterpret_cast<const uint8_t*>(pieces[0].data), pieces[0].size);
        out_.clear();
        for (int i = 0; i < count; ++i)
          out_.insert(out_.end(), pieces[i].data, pieces[i].data + pieces[i].size);
        sink(out_.data(), out_.size());
      },
      seen);
}

void FileDataReader::ReadPieces(DataTrack& track, const std::vector<IsoFile>& extents,
                                DataMode mode, const PieceSink& sink, FileSectors* seen) {
  const int64_t sector_size = track.sector_size();
  int64_t most = 0;
  for (const IsoFile& extent : extents) most = std::max(most, SectorsOf(extent));
  most = std::min(most, kFileReadSectors);
  // The buffer grows but never shrinks, so it may be larger than this file needs; only the first
  // `n` sectors of it are fresh after each read.
  if (static_cast<int64_t>(batch_.size()) < most * sector_size)
    batch_.resize(static_cast<size_t>(most * sector_size));
  // Joins a run to the previous piece when it starts where that one ends. Raw sectors therefore
  // merge into one piece, while user data with header bytes between stays one piece a sector.
  const auto add = [this](uint8_t* bytes, int64_t count) {
    char* data = reinterpret_cast<char*>(bytes);
    if (!pieces_.empty() && pieces_.back().data + pieces_.back().size == data)
      pieces_.back().size += static_cast<size_t>(count);
    else
      pieces_.push_back({data, static_cast<size_t>(count)});
  };
  for (const IsoFile& extent : extents) {
    const int64_t sectors = SectorsOf(extent);
    int64_t left = extent.size;
    for (int64_t done = 0; done < sectors;) {
      const int64_t n = std::min(kFileReadSectors, sectors - done);
      track.ReadSectors(extent.lba + done, n, batch_.data());
      pieces_.clear();
      for (int64_t k = 0; k < n; ++k) {
        uint8_t* sector = batch_.data() + static_cast<size_t>(k * sector_size);
        const SectorPlace place = PlaceOf(sector, track.sector_size());
        if (seen) {
          ++seen->count;
          if (place.form == SectorForm::Form2) ++seen->form2;
          if (place.form == SectorForm::Unreadable && seen->unreadable++ == 0)
            seen->first_unreadable = extent.lba + done + k;
        }
        if (mode == DataMode::Raw) {
          add(sector, sector_size);
        } else if (mode == DataMode::Form2Payload) {
          add(sector + place.data_offset, kPayload);
        } else {
          // The last sector is cut to the recorded size: 5000 bytes are taken as 2048, 2048 and
          // 904. `left` starts anew with each extent.
          const int64_t take = std::min<int64_t>(left, kBlock);
          add(sector + place.data_offset, take);
          left -= take;
        }
      }
      sink(pieces_.data(), static_cast<int>(pieces_.size()));
      done += n;
    }
  }
}
