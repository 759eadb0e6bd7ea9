// The patch readers below the command: the source read through its cache
// (each page once while it stays, the work bounded by the bytes copied),
// and a VCDIFF of a great many small copies read as such.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "disc/source_cache.h"
#include "disc/vcdiff_patch.h"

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

// The file a patch makes, in memory.
class HeldTarget : public PatchTarget {
 public:
  void Put(int64_t offset, const uint8_t* bytes, int64_t count) override {
    if (static_cast<int64_t>(bytes_.size()) < offset + count)
      bytes_.resize(static_cast<size_t>(offset + count));
    std::memcpy(bytes_.data() + offset, bytes, static_cast<size_t>(count));
  }
  void Get(int64_t offset, int64_t count, uint8_t* bytes) override {
    std::memcpy(bytes, bytes_.data() + offset, static_cast<size_t>(count));
  }
  std::vector<uint8_t> bytes_;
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
  HeldTarget target;
  const PatchFacts facts = ReadVcdiff(patch, source, target);
  EXPECT_EQ(facts.target_size, static_cast<int64_t>(wanted.size()));
  EXPECT_TRUE(target.bytes_ == wanted);
  EXPECT_LE(source.read_bytes_, size + 8);  // and the 6 bytes of its magic check
}

}  // namespace
