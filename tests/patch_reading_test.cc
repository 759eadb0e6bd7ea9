// The patch readers below the command: the source read through its cache
// (each page once while it stays, the work bounded by the bytes copied), a
// VCDIFF of a great many small copies read as such, and xdelta3's Huffman
// coders on sections written bit by bit here (xdelta3's own patches are
// applied in the end-to-end tests).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "disc/patch/bps_patch.h"
#include "disc/patch/djw_huffman.h"
#include "disc/patch/fgk_huffman.h"
#include "disc/patch/image_diff.h"
#include "disc/patch/source_cache.h"
#include "disc/patch/vcdiff_patch.h"
#include "disc/patch/written_target.h"
#include "io/file_system.h"
#include "test_support.h"

namespace {

// A source whose byte at `at` is computed, of any size, that counts what it
// is asked to read and fails the reads it is told to.
class CountedSource : public PatchSource {
 public:
  explicit CountedSource(int64_t size) : size_(size) {}
  static uint8_t ByteAt(int64_t at) {
    return static_cast<uint8_t>((at * 2654435761u) >> 13 ^ (at >> 20));
  }
  int64_t Size() const override { return size_; }
  void Read(int64_t offset, int64_t count, uint8_t* bytes) override {
    EXPECT_TRUE(offset >= 0 && count >= 0 && count <= size_ - offset) << offset << "+" << count;
    if (fail_next_) {
      fail_next_ = false;
      throw std::runtime_error("a read failed");
    }
    ++reads_;
    read_bytes_ += count;
    for (int64_t i = 0; i < count; ++i) bytes[i] = ByteAt(offset + i);
  }
  int64_t reads_ = 0, read_bytes_ = 0;
  bool fail_next_ = false;

 private:
  int64_t size_;
};

std::vector<uint8_t> Expected(int64_t offset, int64_t count) {
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i)
    bytes[static_cast<size_t>(i)] = CountedSource::ByteAt(offset + i);
  return bytes;
}

constexpr int64_t kPage = SourceCache::kPage;
constexpr int64_t kHeld = SourceCache::kPage * SourceCache::kPages;

TEST(SourceCacheTest, GivesTheSourcesBytesWhereverAReadFalls) {
  const int64_t size = 3 * kPage + 100;  // a last page of 100 bytes
  CountedSource source(size);
  SourceCache cache(source);
  const struct {
    int64_t offset, count;
  } reads[] = {
      {0, 1}, {kPage - 1, 2}, {10, kPage * 2 + 5}, {size - 100, 100}, {size - 1, 1},
      {0, 0}, {5, size - 5},  {kPage, kPage},      {size - 7, 7},     {0, size},
  };
  for (const auto& read : reads) {
    std::vector<uint8_t> got(static_cast<size_t>(read.count));
    cache.Read(read.offset, read.count, got.data());
    EXPECT_EQ(got, Expected(read.offset, read.count)) << read.offset << "+" << read.count;
  }
}

// A source the cache holds whole is read once however it is copied from;
// one larger costs at most a page or two a small read, never a block.
TEST(SourceCacheTest, SmallReadsCostPagesAndASourceThatFitsIsReadOnce) {
  for (const int64_t size : {kHeld / 2, kHeld * 4}) {
    CountedSource source(size);
    SourceCache cache(source);
    std::mt19937_64 random(7);
    std::vector<uint8_t> got(64);
    constexpr int kReads = 40000;
    for (int i = 0; i < kReads; ++i) {
      const int64_t at = static_cast<int64_t>(random() % static_cast<uint64_t>(size - 64));
      cache.Read(at, 64, got.data());
      ASSERT_EQ(got, Expected(at, 64)) << at;
    }
    if (size <= kHeld)
      EXPECT_LE(source.read_bytes_, size) << "a page read twice";
    else
      EXPECT_LE(source.read_bytes_, int64_t{kReads} * 2 * kPage);
  }
}

// Long reads go straight to the source, the cache left as it was.
TEST(SourceCacheTest, LongReadsAreReadStraightAndAFailedReadLeavesItWhole) {
  CountedSource source(int64_t{8} << 20);
  SourceCache cache(source);
  std::vector<uint8_t> got(static_cast<size_t>(SourceCache::kStraight));
  cache.Read(12345, SourceCache::kStraight, got.data());
  EXPECT_EQ(source.reads_, 1);
  EXPECT_EQ(got, Expected(12345, SourceCache::kStraight));
  source.fail_next_ = true;
  EXPECT_THROW(cache.Read(100, 10, got.data()), std::runtime_error);
  got.assign(10, 0);
  cache.Read(100, 10, got.data());
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 10, Expected(100, 10).begin()));
}

// The file a patch makes, in memory, of `source`.
class HeldTarget : public PatchTarget {
 public:
  explicit HeldTarget(PatchSource& source) : source_(source) {}
  // The bytes as the source holds them, not as the reader says.
  void Same(int64_t offset, const uint8_t*, int64_t count) override {
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    source_.Read(offset, count, bytes.data());
    Put(offset, bytes.data(), count);
  }
  void Put(int64_t offset, const uint8_t* bytes, int64_t count) override {
    if (static_cast<int64_t>(bytes_.size()) < offset + count)
      bytes_.resize(static_cast<size_t>(offset + count));
    std::memcpy(bytes_.data() + offset, bytes, static_cast<size_t>(count));
  }
  void Get(int64_t offset, int64_t count, uint8_t* bytes) override {
    std::memcpy(bytes, bytes_.data() + offset, static_cast<size_t>(count));
  }
  std::vector<uint8_t> bytes_;

 private:
  PatchSource& source_;
};

// A target of 64-byte pieces from all over its source (what a patch of a
// reordered file holds): each page of the source read once, not a block of
// it a copy.
TEST(VcdiffReadingTest, ScatteredSmallCopiesReadTheSourceOnce) {
  const int64_t size = int64_t{2} << 20;
  CountedSource source(size);
  const std::string name = testing::TempDir() + "scattered.xdelta";
  std::vector<uint8_t> wanted;
  {
    TFileStreamMy file(name, OpenKind::Create);
    PatchOut out(file);
    const std::unique_ptr<DeltaSink> writer = NewVcdiffWriter(out, VcdiffForm::Checked);
    std::mt19937_64 random(3);
    for (int i = 0; i < 50000; ++i) {
      const int64_t at = static_cast<int64_t>(random() % static_cast<uint64_t>(size - 64));
      const std::vector<uint8_t> piece = Expected(at, 64);
      writer->Copy(at, piece.data(), 64);
      wanted.insert(wanted.end(), piece.begin(), piece.end());
    }
    writer->Finish(0, 0);
    file.Release();
  }
  TFileStreamMy file(name, OpenKind::Read);
  PatchBytes patch(file, "scattered.xdelta");
  HeldTarget target(source);
  const PatchFacts facts = ReadVcdiff(patch, source, target);
  EXPECT_EQ(facts.target_size, static_cast<int64_t>(wanted.size()));
  EXPECT_TRUE(target.bytes_ == wanted);
  EXPECT_LE(source.read_bytes_, size + 8);  // and the 6 bytes of its magic check
}

// Bits as xdelta3's coders take them: each byte from its lowest bit, a
// number of several bits from its highest.
class BitWriter {
 public:
  void Put(unsigned value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (used_ == 8) {
        bytes_.push_back(0);
        used_ = 0;
      }
      if (value >> i & 1) bytes_.back() = static_cast<uint8_t>(bytes_.back() | 1 << used_);
      ++used_;
    }
  }
  std::vector<uint8_t> bytes_;

 private:
  int used_ = 8;
};

// A DJW section of one table: the code-length code gives run-of-front 0 a
// bit ("0"), run-of-front 1 and move-to-front 6 two ("10", "11"); the byte
// lengths are 8 (front 5, then 255 more as runs 1 + 2 + ... + 128); each
// byte is then its 8 bits.  `overrun` makes the last run 256, past the
// table's end; without `lengths` the code-length code has no codes.
std::vector<uint8_t> DjwSection(const std::string& text, bool overrun = false,
                                bool lengths = true) {
  BitWriter bits;
  bits.Put(0, 3);  // one table
  bits.Put(0, 4);  // the seven code-length codes always given
  const unsigned given[7] = {1, 2, 0, 0, 0, 0, 2};
  for (const unsigned length : given) bits.Put(lengths ? length : 0, 4);
  bits.Put(3, 2);
  for (int i = 0; i < 7; ++i) bits.Put(0, 1);
  if (overrun)
    bits.Put(2, 2);
  else
    bits.Put(0, 1);
  for (const char c : text) bits.Put(static_cast<uint8_t>(c), 8);
  return bits.bytes_;
}

TEST(HuffmanSectionTest, DjwDecodesWhatItsTablesSayAndRefusesTheRest) {
  const std::vector<uint8_t> good = DjwSection("AB");
  std::vector<uint8_t> raw(2);
  ASSERT_TRUE(DecodeDjw(good.data(), good.size(), &raw));
  EXPECT_EQ(std::string(raw.begin(), raw.end()), "AB");
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  const std::vector<uint8_t> too_many_runs = DjwSection("AB", 9),
                             no_lengths = DjwSection("AB", 8, false);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t size;
  } bad[] = {
      {"a byte left over", longer, 2},
      {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 1), 2},
      {"more bytes asked than coded", good, 3},
      {"a run past the table's end", too_many_runs, 2},
      {"no code lengths", no_lengths, 2},
      {"nothing to make", good, 0},
  };
  for (const auto& row : bad) {
    std::vector<uint8_t> out(row.size);
    EXPECT_FALSE(DecodeDjw(row.bytes.data(), row.bytes.size(), &out)) << row.name;
  }
}

// A byte first seen is the path to the zero leaf (none, at first) and its
// index among the bytes not yet seen (all 256: 8 bits); the tree then goes
// on from one section of the kind to the next.
TEST(HuffmanSectionTest, FgkGoesOnFromSectionToSectionAndRefusesLeftovers) {
  BitWriter first;
  first.Put('A', 8);
  FgkDecoder decoder;
  std::vector<uint8_t> raw(1);
  ASSERT_TRUE(decoder.Decode(first.bytes_.data(), first.bytes_.size(), &raw));
  EXPECT_EQ(raw[0], 'A');
  // 'A' again is the path to its leaf (the right child of the root); 'B' is
  // the zero leaf's path (left) and its index among 255 unseen: 'B' - 1.
  BitWriter second;
  second.Put(1, 1);
  second.Put(0, 1);
  second.Put('B' - 1, 8);
  raw.assign(2, 0);
  ASSERT_TRUE(decoder.Decode(second.bytes_.data(), second.bytes_.size(), &raw));
  EXPECT_EQ(std::string(raw.begin(), raw.end()), "AB");

  std::vector<uint8_t> longer = first.bytes_;
  longer.push_back(0);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t size;
  } bad[] = {
      {"a byte left over", longer, 1},
      {"more bytes asked than coded", first.bytes_, 2},
      {"nothing given", {}, 1},
      {"nothing to make", first.bytes_, 0},
  };
  for (const auto& row : bad) {
    FgkDecoder fresh;
    std::vector<uint8_t> out(row.size);
    EXPECT_FALSE(fresh.Decode(row.bytes.data(), row.bytes.size(), &out)) << row.name;
  }
}

// A file in memory as a patch's source or target.
class HeldSource : public PatchSource {
 public:
  explicit HeldSource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }
  void Read(int64_t offset, int64_t count, uint8_t* bytes) override {
    std::memcpy(bytes, bytes_.data() + offset, static_cast<size_t>(count));
  }
  std::vector<uint8_t> bytes_;
};

// The diff of two files in each format that copies, read back by our own
// readers: the target byte for byte, in a patch of about the size the
// copies allow.  A phrase said 2000 times is a run copied from the
// target's own bytes; blocks reordered are copies from all over the source.
TEST(TargetCopyTest, RepeatsAndReorderedBlocksAreCopiedAndReadBack) {
  std::mt19937_64 random(11);
  std::vector<uint8_t> text(200000);
  for (uint8_t& byte : text) byte = static_cast<uint8_t>('a' + random() % 26);
  std::vector<uint8_t> said = text;
  const std::string phrase = "Hello, world! ";
  for (size_t i = 0; i < 28000; ++i) said[50000 + i] = static_cast<uint8_t>(phrase[i % 14]);
  std::vector<uint8_t> blocks(300 * 4096);
  for (uint8_t& byte : blocks) byte = static_cast<uint8_t>(random());
  std::vector<uint8_t> reordered;
  for (size_t i = 0; i < 300; ++i) {
    const size_t from = (i * 7919) % 300 * 4096;
    reordered.insert(reordered.end(), blocks.begin() + static_cast<std::ptrdiff_t>(from),
                     blocks.begin() + static_cast<std::ptrdiff_t>(from + 4096));
  }
  const struct {
    const char* name;
    const std::vector<uint8_t>& source;
    const std::vector<uint8_t>& target;
    int64_t at_most;  // bytes of the xdelta patch
  } cases[] = {{"a phrase said again", text, said, 100},
               {"blocks reordered", blocks, reordered, 2400}};
  for (const auto& row : cases)
    for (const bool bps : {false, true}) {
      HeldSource source(row.source), target(row.target);
      const std::string name = testing::TempDir() + "copies.patch";
      {
        TFileStreamMy file(name, OpenKind::Create);
        PatchOut out(file);
        const std::unique_ptr<DeltaSink> writer =
            bps ? NewBpsWriter(out, source.Size(), target.Size(), "") : NewVcdiffWriter(out);
        DiffFiles(source, target, true, *writer);
        file.Release();
      }
      TFileStreamMy file(name, OpenKind::Read);
      PatchBytes patch(file, "copies.patch");
      if (!bps) {
        EXPECT_LE(patch.size(), row.at_most) << row.name;
      }
      HeldTarget made(source);
      if (bps)
        ReadBps(patch, source, made);
      else
        ReadVcdiff(patch, source, made);
      EXPECT_TRUE(made.bytes_ == row.target) << row.name << (bps ? " (BPS)" : " (xdelta)");
    }
}

// A target written in order: read back wherever a read falls (in the file,
// in the buffer, across both), and written on at the right place after a
// read; a put anywhere but at its end is refused.
TEST(WrittenTargetTest, WritesInOrderAndReadsBackWhatItMade) {
  const std::string name = testing::TempDir() + "written.bin";
  if (PathKindOf(name) != PathKind::Missing) RemoveFileAt(name);
  const std::vector<uint8_t> bytes = Expected(0, 3 * WrittenTarget::kBuffer);
  {
    TFileStreamMy file(name, OpenKind::CreateNew);
    WrittenTarget target(file);
    target.Put(0, bytes.data(), 100);
    target.Same(100, bytes.data() + 100, WrittenTarget::kBuffer);  // straight through
    target.Put(100 + WrittenTarget::kBuffer, bytes.data() + 100 + WrittenTarget::kBuffer, 50);
    EXPECT_EQ(target.made(), WrittenTarget::kBuffer + 150);
    std::vector<uint8_t> got(static_cast<size_t>(WrittenTarget::kBuffer + 60));
    target.Get(80, WrittenTarget::kBuffer + 60, got.data());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + 80));
    target.Get(WrittenTarget::kBuffer + 120, 10, got.data());
    EXPECT_TRUE(
        std::equal(got.begin(), got.begin() + 10, bytes.begin() + WrittenTarget::kBuffer + 120));
    EXPECT_THROW(target.Put(5, bytes.data(), 1), std::logic_error);
    const int64_t at = target.made();
    target.Put(at, bytes.data() + at, 30);
    target.Flush();
    file.Release();
  }
  const std::string written = ReadFile(name);
  ASSERT_EQ(written.size(), static_cast<size_t>(WrittenTarget::kBuffer + 180));
  EXPECT_EQ(std::memcmp(written.data(), bytes.data(), written.size()), 0);
}

// Windows of an xdelta large enough to be finished on threads of their own
// make the target in order; one whose source bytes differ is named, and
// nothing after it is put.
TEST(VcdiffReadingTest, LargeWindowsAreCheckedAndPutInOrder) {
  const int64_t size = int64_t{20} << 20;
  const std::vector<uint8_t> old_bytes = Expected(0, size);
  std::vector<uint8_t> new_bytes = old_bytes;
  for (const int64_t at : {int64_t{1000}, int64_t{9} << 20, int64_t{17} << 20})
    new_bytes[static_cast<size_t>(at)] ^= 0xFF;
  HeldSource source(old_bytes), edited(new_bytes);
  const std::string patch_name = testing::TempDir() + "large.xdelta";
  {
    TFileStreamMy file(patch_name, OpenKind::Create);
    PatchOut out(file);
    const std::unique_ptr<DeltaSink> writer = NewVcdiffWriter(out);
    DiffFiles(source, edited, true, *writer);
    out.Flush();
    file.Release();
  }
  const std::string out_name = testing::TempDir() + "large.out";
  for (const bool damaged : {false, true}) {
    std::vector<uint8_t> from = old_bytes;
    if (damaged) from[static_cast<size_t>(12) << 20] ^= 1;  // window 2 reads it
    HeldSource given(from);
    if (PathKindOf(out_name) != PathKind::Missing) RemoveFileAt(out_name);
    TFileStreamMy patch_file(patch_name, OpenKind::Read);
    PatchBytes patch(patch_file, "large.xdelta");
    TFileStreamMy out(out_name, OpenKind::CreateNew);
    WrittenTarget target(out);
    if (damaged) {
      try {
        ReadVcdiff(patch, given, target);
        ADD_FAILURE() << "a damaged window was put";
      } catch (const std::runtime_error& failure) {
        EXPECT_NE(std::string(failure.what()).find("large.xdelta: window 2 decodes to bytes"),
                  std::string::npos)
            << failure.what();
      }
      EXPECT_LE(target.made(), int64_t{16} << 20);
    } else {
      EXPECT_EQ(ReadVcdiff(patch, given, target).target_size, size);
      target.Flush();
      std::vector<uint8_t> made(static_cast<size_t>(size));
      out.ReadExactAt(0, made.data(), size);
      EXPECT_TRUE(made == new_bytes);
    }
    out.Release();
  }
}

}  // namespace
