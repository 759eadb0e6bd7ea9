/*
 * Turns the name of an image into a layout of tracks, then serves the file system on them as
 * numbered blocks. ReadDiscLayout asks the container readers in turn, takes the first answer, and
 * works out which spans of the track files the file system covers. DataTrack opens each span as a
 * piece; the piece's first block, its file offset and the shared sector size turn a block number
 * into a byte position. Its constructors add the pieces before they check the volume size, since
 * that check already reads blocks through them.
 */
#include "disc/image/disc_image.h"

#include <cstring>

#include "disc/image/chd_file.h"
#include "disc/image/clone_cd.h"
#include "disc/image/ecm_file.h"
#include "disc/image/gdi_sheet.h"
#include "disc/image/nero.h"
#include "disc/image/sector_file.h"
#include "disc/image/side_names.h"
#include "io/file_system.h"
#include "sector/edc_ecc.h"
#include "sector/image_look.h"
#include "sector/sector_format.h"

namespace {

// The containers, each by its reader, in the order they are asked: the
// sheets first (known by their text), then the containers known by their
// bytes, and a plain file of sectors last.  A new container is a unit with
// its reader, and a row here.
constexpr ContainerReader kContainers[] = {ReadCloneCdLayout,   ReadGdiLayout, ReadCueLayout,
                                           ReadNeroLayout,      ReadChdLayout, ReadEcmLayout,
                                           ReadSectorFileLayout};

std::unique_ptr<TrackBytes> OpenBytes(const std::string& name, FileCoding coding, bool writable,
                                      const std::string& what) {
  const bool plain = coding == FileCoding::Plain;
  std::unique_ptr<TFileStreamMy> file = OpenImageFile(name, writable && plain, what);
  if (plain) return std::make_unique<FileBytes>(std::move(file));
  if (writable)
    throw EDiscError(DiscFault::BadInput, name + ": an encoded file is written anew, not in place");
  if (coding == FileCoding::Chd) return std::make_unique<ChdImage>(std::move(file), name);
  return std::make_unique<EcmImage>(std::move(file), name);
}

}  // namespace

DiscLayout ReadDiscLayout(const std::string& image) {
  std::unique_ptr<TFileStreamMy> file = OpenImageFile(image, false, "");
  DiscLayout layout;
  try {
    // One byte past the limit, 65537 in all, so a head longer than kMaxCueBytes shows a file too
    // large to be a sheet.
    const std::string head = BytesAt(*file, 0, static_cast<int64_t>(kMaxCueBytes) + 1);
    ImageProbe probe{image, head, file};
    for (const ContainerReader read : kContainers)
      if (std::optional<DiscLayout> found = read(probe)) {
        layout = std::move(*found);
        break;
      }
    // The probe refers to this very pointer: a reader that took the file leaves it null.
    if (file) file->Release();
  } catch (const EStreamError& failure) {
    throw EDiscError(DiscFault::Io, "cannot read " + image + ": " + failure.what());
  }
  // A GD-ROM's file system is the high-density area's; its first track (a
  // CD-ROM's for drives that cannot read the rest) only says so.
  const int64_t from = layout.kind == ImageKind::Gdi ? kGdHighDensityLba : 0;
  // A track whose LBA is not known has -1, which is below `from` for every kind of image, so it is
  // never chosen.
  size_t first = 0;
  while (first < layout.tracks.size() &&
         (layout.tracks[first].mode == TrackMode::Audio || layout.tracks[first].first_lba < from))
    ++first;
  layout.data_track = first;
  if (first == layout.tracks.size()) return layout;  // an audio CD: its tracks, no file system
  const Track& data = layout.tracks[first];
  const int64_t sector_size = SectorSizeOf(data.mode);
  // Block numbers are disc LBAs here, and audio tracks in between do not end the file system. A
  // data track of another sector size is left out, because DataTrack keeps one sector size for all
  // its pieces.
  if (layout.kind == ImageKind::Gdi) {
    layout.file_system = data;
    layout.absolute = true;
    for (size_t t = first + 1; t < layout.tracks.size(); ++t)
      if (layout.tracks[t].mode != TrackMode::Audio &&
          SectorSizeOf(layout.tracks[t].mode) == sector_size)
        layout.more_file_system.push_back(layout.tracks[t]);
    return layout;
  }
  size_t last = first;
  while (last + 1 < layout.tracks.size() && layout.tracks[last + 1].file == data.file &&
         layout.tracks[last + 1].mode != TrackMode::Audio &&
         SectorSizeOf(layout.tracks[last + 1].mode) == sector_size)
    ++last;
  // Tracks whose gaps the file holds are one span of it; a gap the file
  // does not hold (a PREGAP, a Nero track written at once) starts a span of
  // its own at its LBA.
  std::vector<Track> spans;
  const auto end_of = [&](const Track& track) {
    return track.offset + track.sectors * sector_size;
  };
  for (size_t t = first; t <= last; ++t) {
    const Track& track = layout.tracks[t];
    // Equal distances in the file and on the disc mean that the file holds the gap. After 1000
    // sectors at offset 0 and LBA 0, a track at LBA 1150 joins the span if it starts at sector
    // 1150 of the file, and opens a new one if it starts at sector 1000.
    if (!spans.empty() && (track.offset - spans.back().offset) / sector_size ==
                              track.first_lba - spans.back().first_lba) {
      // Measured to the track's end, not summed, so the gap's sectors count too.
      spans.back().sectors = (end_of(track) - spans.back().offset) / sector_size;
      continue;
    }
    spans.push_back(track);
  }
  layout.file_system = spans.front();
  layout.more_file_system.assign(spans.begin() + 1, spans.end());
  return layout;
}

DiscLayout ReadDiscLayoutFor(const std::string& image, const ToolOutput& output, bool data) {
  DiscLayout layout = ReadDiscLayout(image);
  // Noted before the check below, so the user sees them even when the image is then refused.
  for (const std::string& warning : layout.warnings) output.Note(warning);
  if (data) RequireDataTrack(layout, image);
  return layout;
}

void RequireDataTrack(const DiscLayout& layout, const std::string& image) {
  if (layout.data_track >= layout.tracks.size())
    throw EDiscError(DiscFault::BadInput, image + ": no data track (every track is audio)");
}

std::unique_ptr<TrackBytes> OpenTrackBytes(const Track& track, bool writable) {
  return OpenBytes(track.file, track.coding, writable, "");
}

bool HasEcmFile(const DiscLayout& layout) {
  for (const Track& track : layout.tracks)
    if (track.coding == FileCoding::Ecm) return true;
  return false;
}

std::vector<FileId> FilesOfImage(const std::string& image, const DiscLayout& layout) {
  std::vector<FileId> ids;
  std::vector<std::string> names = {image, JournalName(image)};
  for (const Track& track : layout.tracks) names.push_back(track.file);
  for (const std::string& name : names) {
    FileId id;
    // A name without an id, such as a journal that is not there, is passed over. Tracks that share
    // a file give its id more than once.
    if (FileIdOf(name, &id)) ids.push_back(id);
  }
  return ids;
}

DataTrack::DataTrack(const DiscLayout& layout, bool writable) {
  // Block 0 is the first track's first sector, or LBA 0.
  const int64_t origin = layout.absolute ? 0 : layout.file_system.first_lba;
  // Without `absolute`, spans at LBA 150 and 1300 start at blocks 0 and 1150; with it, at blocks
  // 150 and 1300.
  AddPiece(layout.file_system, layout.file_system.first_lba - origin, writable);
  for (const Track& more : layout.more_file_system)
    AddPiece(more, more.first_lba - origin, writable);
  // A volume may declare the whole disc (a PlayStation disc's covers its
  // audio tracks): its records must still lie in the data tracks.
  int64_t disc_end = BlockCount();
  // A data track of 1000 sectors at LBA 0 and 2000 audio sectors at LBA 1150, without a postgap,
  // give a disc end of 3150. Tracks with an unknown LBA or size (-1) add nothing.
  for (const Track& track : layout.tracks)
    if (track.first_lba >= 0 && track.sectors >= 0)
      disc_end = std::max(disc_end, track.first_lba + track.sectors + track.postgap - origin);
  CheckVolumeSize(disc_end);
}

DataTrack::DataTrack(const Track& track, bool writable) {
  AddPiece(track, 0, writable);
  CheckVolumeSize(BlockCount());
}

void DataTrack::AddPiece(const Track& track, int64_t first_block, bool writable) {
  sector_size_ = SectorSizeOf(track.mode);
  // Files are matched by name as the layout gives it; the shared pointer is also how OneFile and
  // CloseAllBut tell one file from another.
  for (const Piece& earlier : pieces_)
    if (earlier.track.file == track.file) {
      pieces_.push_back({track, first_block, earlier.bytes});
      return;
    }
  pieces_.push_back({track, first_block, OpenTrackBytes(track, writable)});
}

// Passes when the first piece is too short to hold a volume descriptor, or when reading the
// descriptors ends in an EIsoError, so such an image can still be opened.
void DataTrack::CheckVolumeSize(int64_t disc_end) {
  // A volume larger than its disc would have its last files cut off.
  if (sectors() <= kFirstVolumeDescriptor) return;
  int64_t volume = 0;
  try {
    volume = DeclaredVolumeSize(ReadVolumeDescriptors(*this));
  } catch (const EIsoError&) {
    return;  // the reader says what is wrong with it
  }
  if (volume > disc_end)
    throw EDiscError(
        DiscFault::BadInput,
        pieces_.back().track.file +
            (disc_end > BlockCount() ? ": the disc ends at block " + std::to_string(disc_end)
             : BlockCount() == sectors()
                 ? ": the data track has " + std::to_string(sectors()) + " sectors"
                 : ": the data track ends at block " + std::to_string(BlockCount())) +
            ", but its file system declares " + std::to_string(volume));
}

// The end of the last piece, not a count of readable blocks: pieces at blocks 0 to 999 and 1150 to
// 1649 give 1650, though reading block 1100 throws. This needs the piece that reaches furthest to
// be the last.
int64_t DataTrack::BlockCount() const {
  const Piece& last = pieces_.back();
  return last.first_block + last.track.sectors;
}

size_t DataTrack::PieceOf(int64_t block) const {
  for (size_t p = 0; p < pieces_.size(); ++p)
    if (block >= pieces_[p].first_block &&
        block < pieces_[p].first_block + pieces_[p].track.sectors)
      return p;
  return pieces_.size();
}

const DataTrack::Piece& DataTrack::PieceHolding(int64_t lba, int64_t count) const {
  const size_t p = PieceOf(lba);
  if (p == pieces_.size() || lba + count > pieces_[p].first_block + pieces_[p].track.sectors)
    throw EIsoError(IsoFault::Damaged,
                    "block " + std::to_string(lba) + " lies in no data track of the file system");
  return pieces_[p];
}

size_t DataTrack::PieceForEdit(const std::vector<std::pair<int64_t, int64_t>>& ranges,
                               std::string* refusal) const {
  size_t chosen = pieces_.size();
  for (const auto& [first, count] : ranges) {
    // The two ends stand for the range, since a piece is one unbroken run of blocks. An empty
    // range is skipped: its last block would come before its first.
    for (int64_t block : {first, first + count - 1}) {
      if (count <= 0) continue;
      size_t p = PieceOf(block);
      if (p == pieces_.size()) p = 0;
      if (chosen == pieces_.size()) chosen = p;
      // Pieces are compared, not files: two spans of one file are refused too, with a message of
      // their own.
      if (p != chosen) {
        const Track &one = pieces_[chosen].track, &other = pieces_[p].track;
        *refusal = one.file == other.file
                       ? "the edit would write to tracks " + std::to_string(one.number) + " and " +
                             std::to_string(other.number) + " of " + BaseNameOf(one.file) +
                             ", which a gap its file does not hold parts, and an edit writes "
                             "one span of a track file"
                       : "the edit would write to both " + BaseNameOf(one.file) + " and " +
                             BaseNameOf(other.file) + ", and an edit writes one track file";
        return pieces_.size();
      }
    }
  }
  return chosen == pieces_.size() ? 0 : chosen;
}

bool DataTrack::OneFile() const {
  for (const Piece& piece : pieces_)
    if (piece.bytes != pieces_.front().bytes) return false;
  return true;
}

void DataTrack::CloseAllBut(size_t piece) {
  // Compares the shared bytes, not the index, so pieces in the same file as `piece` stay open.
  for (size_t p = 0; p < pieces_.size(); ++p)
    if (pieces_[p].bytes != pieces_[piece].bytes) pieces_[p].bytes->file().Release();
}

// With a single piece of 1000 sectors of 2352 bytes from offset 0, block 1000 lies in no piece and
// gives byte 2352000, just after the track.
int64_t DataTrack::OffsetOf(int64_t lba) const {
  // The first track's own end is a place too: a grown file goes there.
  const size_t p = PieceOf(lba);
  const Piece& piece = p == pieces_.size() ? pieces_.front() : pieces_[p];
  return piece.track.offset + (lba - piece.first_block) * sector_size_;
}

// For a piece at LBA 1300 and block 1150, block 1160 gives LBA 1310.
int64_t DataTrack::AddressOf(int64_t lba) const {
  const size_t p = PieceOf(lba);
  const Piece& piece = p == pieces_.size() ? pieces_.front() : pieces_[p];
  return piece.track.first_lba + lba - piece.first_block;
}

void DataTrack::ReadSector(int64_t lba, uint8_t* sector) { ReadSectors(lba, 1, sector); }

void DataTrack::ReadSectors(int64_t lba, int64_t count, uint8_t* sectors) {
  while (count > 0) {
    // The block is known to lie in the piece, so n is at least 1 and the loop moves on. Ten blocks
    // from 995, over pieces that meet at block 1000, are read as 5 and 5. If a later block lies in
    // no piece, the sectors before it are already in the buffer.
    const Piece& piece = PieceHolding(lba, 1);
    const int64_t n = std::min(count, piece.first_block + piece.track.sectors - lba);
    piece.bytes->Read(piece.track.offset + (lba - piece.first_block) * sector_size_,
                      n * sector_size_, sectors);
    lba += n;
    count -= n;
    sectors += n * sector_size_;
  }
}

void DataTrack::ReadBlock(int64_t lba, uint8_t* block) {
  uint8_t sector[kRawSectorSize];
  ReadSector(lba, sector);
  // Looked up for each sector, because Mode 1 and Mode 2 sectors keep their user data at different
  // offsets.
  const SectorPlace place = PlaceOf(sector, sector_size_);
  if (place.form == SectorForm::Unreadable)
    throw EIsoError(IsoFault::Damaged, "sector " + std::to_string(lba) +
                                           " of the data track has no Mode 1 or Mode 2 header");
  std::memcpy(block, sector + place.data_offset, static_cast<size_t>(kIsoBlockSize));
}
