/*
 * Checks what TFileStreamMy promises, using real files in a scratch directory: how each open kind
 * treats missing, existing, held and listed files, how the position moves, and what exact reads,
 * writes and copies leave behind when they fail. Failures arrive as EStreamError, whose fault()
 * tells the end of the data from a failed device operation. An open stream holds its file
 * exclusively, so the tests end its scope or call Release before they read the contents back by
 * name.
 */
#include <fcntl.h>
#include <unistd.h>

#include "io/file_stream.h"
#include "test_support.h"

namespace {

class FileStreamTest : public ScratchTest {};

TEST_F(FileStreamTest, OpenKindsAndPositions) {
  WriteFile(Path("a"), "hello");
  TFileStreamMy read(Path("a"), OpenKind::Read);
  EXPECT_EQ(read.Position(), 0);
  EXPECT_EQ(read.Size(), 5);
  EXPECT_THROW(TFileStreamMy(Path("missing"), OpenKind::Read), EStreamError);
  EXPECT_THROW(TFileStreamMy(Path("missing"), OpenKind::ReadWrite), EStreamError);
  {
    TFileStreamMy created(Path("new"), OpenKind::Create);
    EXPECT_EQ(created.Size(), 0);
  }
  EXPECT_EQ(FileSize(Path("new")), 0);
  WriteFile(Path("b"), "content");
  {
    TFileStreamMy rw(Path("b"), OpenKind::ReadWrite);
    EXPECT_EQ(rw.Size(), 7);
    // One byte at position 0 turns "content" into "Content": ReadWrite starts at the beginning and
    // keeps the rest, while Create below empties the same file.
    rw.WriteExact("C", 1);
  }
  EXPECT_EQ(ReadFile(Path("b")), "Content");
  { TFileStreamMy truncated(Path("b"), OpenKind::Create); }
  EXPECT_EQ(FileSize(Path("b")), 0);
}

TEST_F(FileStreamTest, DirectoriesNeverOpen) {
  // POSIX open() accepts a directory for reading, so Read is the kind that needs a check beyond
  // the open call itself.
  for (OpenKind kind : {OpenKind::Read, OpenKind::ReadWrite, OpenKind::Create})
    EXPECT_THROW(TFileStreamMy(dir_, kind), EStreamError);
}

TEST_F(FileStreamTest, ASecondOpenOfAHeldFileFailsWhateverTheName) {
  const std::string bytes = Pattern(5000);
  WriteFile(Path("held"), bytes);
  // A hard link shares no path with the held name, so comparing names, even resolved ones, would
  // miss it.
  ASSERT_TRUE(HardLink(Path("held"), Path("hard")));
#ifndef _WIN32
  ASSERT_EQ(symlink(Path("held").c_str(), Path("soft").c_str()), 0);
#endif
  ASSERT_TRUE(MakeDirectory(Path("sub")));
  TFileStreamMy holder(Path("held"), OpenKind::Read);
  for (const std::string& name : {
           Path("held"),
           Path("sub/../held"),
           Path("hard"),
#ifndef _WIN32
           Path("soft"),
#endif
       }) {
    // The holder only reads, yet further readers are refused too. Create must fail before it
    // truncates, which the comparison after Release proves.
    for (OpenKind kind : {OpenKind::Read, OpenKind::ReadWrite, OpenKind::Create})
      EXPECT_THROW(TFileStreamMy(name, kind), EStreamError) << name;
  }
  holder.Release();
  EXPECT_EQ(ReadFile(Path("held")), bytes);
}

TEST_F(FileStreamTest, AReleasedFileOpensAgain) {
  WriteFile(Path("f"), "x");
  { TFileStreamMy first(Path("f"), OpenKind::Read); }
  // The first stream was never released explicitly; its destructor alone has to end the hold.
  EXPECT_NO_THROW(TFileStreamMy(Path("f"), OpenKind::ReadWrite));
}

TEST_F(FileStreamTest, CreateRefusesAListedFileWithoutTruncating) {
  WriteFile(Path("keep"), "precious");
  FileId id;
  ASSERT_TRUE(FileIdOf(Path("keep"), &id));
  // The rule lists the file's identity, not its name, and must be applied before truncation, or
  // the contents would already be lost when the exception arrives.
  EXPECT_THROW(TFileStreamMy(Path("keep"), OpenKind::Create, OpenRules{{id}}), EStreamError);
  EXPECT_EQ(ReadFile(Path("keep")), "precious");
}

TEST_F(FileStreamTest, ExactReadConsumesWhatAShortReadDelivered) {
  WriteFile(Path("f"), "abc");
  TFileStreamMy stream(Path("f"), OpenKind::Read);
  char buffer[8];
  EXPECT_NO_THROW(stream.ReadExact(buffer, 0));
  try {
    // Three of the five bytes exist: they are consumed, the call throws EndOfFile, and the
    // position stays at 3 instead of going back to 0.
    stream.ReadExact(buffer, 5);
    FAIL() << "read past the end";
  } catch (const EStreamError& error) {
    EXPECT_EQ(error.fault(), StreamFault::EndOfFile);
  }
  EXPECT_EQ(stream.Position(), 3);
}

#ifndef _WIN32  // POSIX devices, links or limits
TEST_F(FileStreamTest, ExactWriteToAFullDeviceFails) {
  // Opening /dev/full succeeds and each write fails for lack of space, so the error has to come
  // from WriteExact.
  TFileStreamMy full("/dev/full", OpenKind::Create);
  try {
    full.WriteExact("x", 1);
    FAIL() << "write to /dev/full succeeded";
  } catch (const EStreamError& error) {
    EXPECT_EQ(error.fault(), StreamFault::Io);
  }
}
#endif

TEST_F(FileStreamTest, SetPositionAndSize) {
  WriteFile(Path("f"), std::string(100, 'a'));
  TFileStreamMy stream(Path("f"), OpenKind::ReadWrite);
  stream.SetPosition(50);
  // A negative position is ignored without an exception, leaving 50 in force.
  stream.SetPosition(-1);
  EXPECT_EQ(stream.Position(), 50);
  stream.SetPosition(10000);
  EXPECT_EQ(stream.Size(), 100);
  char byte;
  EXPECT_THROW(stream.ReadExact(&byte, 1), EStreamError);
  stream.SetPosition(10000);
  // Moving past the end does not grow the file; this write does. It lands at offset 10000, giving
  // 10001 bytes, and offsets 100 to 9999 read as 9900 zeros.
  stream.WriteExact("z", 1);
  EXPECT_EQ(stream.Size(), 10001);
  stream.SetPosition(700);
  EXPECT_EQ(stream.Size(), 10001);
  EXPECT_EQ(stream.Position(), 700);
  stream.Release();  // a file held without sharing cannot be read by others
  const std::string bytes = ReadFile(Path("f"));
  ASSERT_EQ(bytes.size(), 10001u);
  EXPECT_EQ(bytes.substr(100, 9900), std::string(9900, '\0'));
  EXPECT_EQ(bytes.back(), 'z');
}

// CopyExact from a source holding `available` bytes, asked for `count`.
struct CopyCase {
  int64_t available;
  int64_t count;
  bool succeeds;
  int64_t written;  // bytes at the destination afterwards
  // Counts from the start of the file, including the 7 bytes skipped before the copy.
  int64_t source_position;
};

class CopyExactTest : public ScratchTest, public ::testing::WithParamInterface<CopyCase> {};

// A chunk is written only once it has been read in full. With 100000 bytes available and 150000
// wanted, one chunk reaches the destination, but the source ends at 100007 because the partial
// second chunk was consumed.
TEST_P(CopyExactTest, CopiesWholeChunksOnly) {
  const CopyCase& c = GetParam();
  const std::string source_bytes = Pattern(static_cast<size_t>(c.available) + 7);
  WriteFile(Path("src"), source_bytes);
  TFileStreamMy source(Path("src"), OpenKind::Read);
  source.SetPosition(7);
  TFileStreamMy dest(Path("dst"), OpenKind::Create);
  // Starts the copy at offset 1, so a copy that wrote from the beginning of the destination would
  // be noticed.
  dest.WriteExact("#", 1);
  if (c.succeeds) {
    EXPECT_NO_THROW(dest.CopyExact(source, c.count));
  } else {
    EXPECT_THROW(dest.CopyExact(source, c.count), EStreamError);
  }
  EXPECT_EQ(source.Position(), c.source_position);
  EXPECT_EQ(dest.Position(), 1 + c.written);
  dest.Release();
  EXPECT_EQ(ReadFile(Path("dst")), "#" + source_bytes.substr(7, static_cast<size_t>(c.written)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CopyExactTest,
    ::testing::Values(
        CopyCase{1000, 0, true, 0, 7}, CopyCase{1000, -5, true, 0, 7},
        CopyCase{MaxCopyChunk, MaxCopyChunk, true, MaxCopyChunk, 7 + MaxCopyChunk},
        CopyCase{MaxCopyChunk + 1, MaxCopyChunk + 1, true, MaxCopyChunk + 1, 7 + MaxCopyChunk + 1},
        CopyCase{200000, 150000, true, 150000, 7 + 150000},
        // A source that ends early: only whole chunks stay.
        CopyCase{100, 2048, false, 0, 107},
        CopyCase{MaxCopyChunk, MaxCopyChunk + 1, false, MaxCopyChunk, 7 + MaxCopyChunk},
        CopyCase{100000, 150000, false, MaxCopyChunk, 100007},
        CopyCase{130000, 150000, false, 2 * MaxCopyChunk, 130007}),
    [](const auto& row) {
      // Test names allow no minus sign, so a count such as -5 cannot be inserted as plain digits.
      return "Available" + NamePiece(row.param.available) + "Count" + NamePiece(row.param.count);
    });

#ifndef _WIN32  // POSIX devices, links or limits
TEST_F(FileStreamTest, CopyExactReportsAWriteFault) {
  WriteFile(Path("src"), Pattern(1000));
  TFileStreamMy source(Path("src"), OpenKind::Read);
  TFileStreamMy full("/dev/full", OpenKind::Create);
  try {
    // The source holds all 1000 bytes, so the failure can only come from the destination and must
    // be reported as Io, not EndOfFile.
    full.CopyExact(source, 1000);
    FAIL();
  } catch (const EStreamError& error) {
    EXPECT_EQ(error.fault(), StreamFault::Io);
  }
}
#endif

}  // namespace
