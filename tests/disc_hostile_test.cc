// zudrel-disc on images and journals crafted against it: file data over the
// file system's own structures, many records sharing one extent, forged
// journals, things at the journal's place that are no journal, an output
// that is a file of the image, and an image that another process holds.
#include <filesystem>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "disc/journal/journal.h"
#include "disc_test_support.h"
#include "io/file_stream.h"
#include "io/file_system.h"

namespace {

using disc_test::CountCalls;
using disc_test::DiscToolTest;
using disc_test::kRaw;
using disc_test::RawImage;
using iso::Record;

constexpr uint32_t kPrimaryRoot = 21;

// A RIP whose primary root (LBA 21) holds `records`, with an empty Joliet
// tree (root at LBA 20) and a path table at LBA 19: the structures that no
// file's data may cover.  `sectors` in all, the data from `data_lba` on a
// pattern.
std::string HostileIso(const std::vector<std::string>& records, uint32_t sectors = 40,
                       uint32_t data_lba = 24) {
  iso::Image image(sectors);
  const uint32_t root = image.Directory(kPrimaryRoot, kPrimaryRoot, records);
  image.Directory(20, 20, {});
  image.Put(size_t{data_lba} * iso::kBlock, Pattern((sectors - data_lba) * iso::kBlock, 5));
  image.bytes().resize(size_t{sectors} * iso::kBlock);
  image.Descriptor(16, 1, kPrimaryRoot, root);
  image.Descriptor(17, 2, 20, 2048, true);
  image.Descriptor(18, 255);
  // The path table: 10 bytes, little-endian at 19; its size and place.
  iso::PutBoth32(image.bytes(), 16 * iso::kBlock + 132, 10);
  image.Put(16 * iso::kBlock + 140, std::string("\x13\0\0\0", 4));
  image.Put(19 * iso::kBlock, std::string("\1\0\x15\0\0\0\1\0\0\0", 10));
  return image.bytes();
}

struct DamagedCase {
  const char* name;
  std::vector<std::string> records;
  std::string fault;
};

class DamagedExtentsTest : public DiscToolTest,
                           public ::testing::WithParamInterface<DamagedCase> {};

// Whatever the records say, extract writes nothing of such a file and
// replace changes nothing: the image is damaged.
TEST_P(DamagedExtentsTest, AreRefusedBeforeAByteIsWritten) {
  const DamagedCase& row = GetParam();
  const std::string iso = HostileIso(row.records);
  WriteFile(Path("disc.iso"), iso);
  const std::string line = "zudrel-disc: /F.DAT: " + row.fault + ": the image is damaged\n";
  RunResult extract = Disc({"extract", "disc.iso", "/F.DAT"});
  EXPECT_EQ(extract.status, 2);
  EXPECT_EQ(extract.out, "");
  EXPECT_EQ(extract.err, line);
  EXPECT_EQ(Disc({"extract", "disc.iso", "/F.DAT", "f.out"}).status, 2);
  EXPECT_FALSE(PathExists(Path("f.out")));

  RunResult all = Disc({"extract", "disc.iso", "--all", "out", "--iso"});
  EXPECT_EQ(all.status, 1);
  EXPECT_EQ(all.err, "zudrel-disc: /F.DAT: " + row.fault +
                         ": the image is damaged; skipped\n"
                         "zudrel-disc: 1 files or folders were not extracted\n");
  EXPECT_FALSE(PathExists(Path("out/F.DAT")));

  WriteFile(Path("new.dat"), "x");
  RunResult replace = Disc({"replace", "disc.iso", "/F.DAT", "new.dat"});
  EXPECT_EQ(replace.status, 2);
  if (row.records.size() == 1) {
    EXPECT_EQ(replace.err, line);
  }
  EXPECT_TRUE(ReadFile(Path("disc.iso")) == iso);
  EXPECT_FALSE(PathExists(Path("disc.iso.zudrel-journal")));
}

std::vector<std::string> SameExtent(int times, uint32_t lba, uint32_t size) {
  std::vector<std::string> records;
  for (int i = 0; i < times; ++i)
    records.push_back(Record(lba, size, i + 1 < times ? iso::kMultiExtent : 0, "F.DAT;1"));
  return records;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DamagedExtentsTest,
    ::testing::Values(DamagedCase{"ExtentsRepeatTheSameSectors", SameExtent(3, 24, 4096),
                                  "two of its extents share sector 24"},
                      DamagedCase{"ExtentsOverlap",
                                  {Record(24, 8192, iso::kMultiExtent, "F.DAT;1"),
                                   Record(27, 2048, 0, "F.DAT;1")},
                                  "two of its extents share sector 27"},
                      DamagedCase{"OverTheSystemArea",
                                  {Record(0, 4096, 0, "F.DAT;1")},
                                  "its data (LBA 0 to 1) lies over the system area (LBA 0 to 15)"},
                      // The Joliet descriptor: a replace would have overwritten it.
                      DamagedCase{
                          "OverAVolumeDescriptor",
                          {Record(17, 2048, 0, "F.DAT;1")},
                          "its data (LBA 17 to 17) lies over a volume descriptor (LBA 16 to 18)"},
                      DamagedCase{"OverAPathTable",
                                  {Record(19, 100, 0, "F.DAT;1")},
                                  "its data (LBA 19 to 19) lies over a path table (LBA 19 to 19)"},
                      DamagedCase{"OverADirectory",
                                  {Record(21, 4096, 0, "F.DAT;1")},
                                  "its data (LBA 21 to 22) lies over a directory (LBA 21 to 21)"}),
    [](const auto& row) { return std::string(row.param.name); });

// A thousand extents of the same mebibyte: nothing written, and not 1 GB.
TEST_F(DiscToolTest, AThousandExtentsOfOneMebibyteWriteNothing) {
  WriteFile(Path("disc.iso"), HostileIso(SameExtent(1000, 60, 1 << 20), 60 + 512, 60));
  RunResult run = Disc({"extract", "disc.iso", "/F.DAT"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "zudrel-disc: /F.DAT: two of its extents share sector 60: the image is damaged\n");
}

// Records named F0000.DAT, F0001.DAT ... that all point at one extent.
std::vector<std::string> SharedExtent(int records, uint32_t lba, uint32_t size) {
  std::vector<std::string> all;
  for (int i = 0; i < records; ++i) {
    char name[24];  // room for any int, as the compiler asks
    std::snprintf(name, sizeof name, "F%04d.DAT;1", i);
    all.push_back(Record(lba, size, 0, name));
  }
  return all;
}

// 2,000 records of one extent whose last sector is broken: the extent is
// examined once, not once a record (the reads grow with the image).
TEST_F(DiscToolTest, ExtractAllExaminesAnExtentOnceHoweverManyRecordsShareIt) {
  const uint32_t first = 80, sectors = 64;
  std::string raw =
      RawImage(HostileIso(SharedExtent(2000, first, sectors * 2048), first + sectors, first), true);
  raw[(first + sectors - 1) * kRaw + 15] = 7;  // no Mode 1 or Mode 2 header
  WriteFile(Path("disc.bin"), raw);
  const std::map<std::string, int64_t> calls =
      CountCalls(dir_, {"extract", "disc.bin", "--all", "out", "--iso"});
  EXPECT_LT(calls.at("read"), 400);
  RunResult run = Disc({"extract", "disc.bin", "--all", "again", "--iso"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("zudrel-disc: /F1999.DAT: sector 143 of the file has no Mode 1 or Mode 2 "
                         "header; skipped\n"),
            std::string::npos);
  EXPECT_NE(run.err.find("zudrel-disc: 2000 files or folders were not extracted\n"),
            std::string::npos);
}

// Records that share a good extent are written until the bytes examined and
// written reach four times the image.
TEST_F(DiscToolTest, ExtractAllStopsAtFourTimesTheImage) {
  const uint32_t first = 30, sectors = 64;
  const std::string iso =
      HostileIso(SharedExtent(50, first, sectors * 2048), first + sectors, first);
  WriteFile(Path("disc.iso"), iso);
  RunResult run = Disc({"extract", "disc.iso", "--all", "out", "--iso"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "zudrel-disc: the files add up to more than 4 times the data track (its files share "
            "their sectors): stopped\n");
  uintmax_t written = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Path("out")))
    written += entry.file_size();
  EXPECT_GT(written, 0u);
  EXPECT_LE(written, 4 * iso.size());
}

#ifndef _WIN32
// The extracted files reach the disk with one sync at the end, and a sync
// that fails is a failed run.
TEST_F(DiscToolTest, ExtractAllPutsItsFilesOnTheDiskOnce) {
  LayGame();
  EXPECT_EQ(CountCalls(dir_, {"extract", "game.cue", "--all", "out", "--raw"}).at("flush"), 1);
  RunResult failed =
      Disc({"extract", "game.cue", "--all", "again", "--raw"}, {"ZUDREL_FAULT=flush:1:fail"});
  EXPECT_EQ(failed.status, 3);
  EXPECT_EQ(failed.err,
            "zudrel-disc: game.cue: Cannot put the files under again on the disk: Input/output "
            "error\n");
}
#endif

// Little-endian numbers, as a journal holds them.
std::string Le(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
  return out;
}

uint32_t Sum(const std::string& bytes) {
  return ComputeEdc(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// A journal's bytes, made by hand: `header` after the magic, then records.
std::string HandMadeJournal(const std::string& magic, const std::string& header,
                            const std::vector<std::pair<uint64_t, std::string>>& records) {
  std::string journal = magic + header;
  journal += Le(Sum(journal), 4);
  uint32_t digest = 0;
  for (const auto& [offset, bytes] : records) {
    std::string record(1, 'R');
    record += Le(offset, 8) + Le(bytes.size(), 4) + bytes;
    const uint32_t sum = Sum(record);
    journal += record + Le(sum, 4);
    digest = digest * 31 + sum;
  }
  journal += 'E';
  return journal + Le(records.size(), 8) + Le(digest, 4);
}

class JournalTest : public DiscToolTest {
 protected:
  void SetUp() override {
    DiscToolTest::SetUp();
    LayGame();
    image_ = ReadFile(Path("game.bin"));
  }
  // game.bin as a journal identifies it.
  ImageState State(const std::string& image) const {
    return {"game.bin", image.size(), Sum(image.substr(16 * kRaw, kRaw))};
  }
  // A journal with `identity` that holds `records`.
  void Journal(const JournalIdentity& identity,
               const std::vector<std::pair<int64_t, std::string>>& records) const {
    JournalWriter writer(Path("game.cue.zudrel-journal"), identity);
    for (const auto& [offset, bytes] : records)
      writer.Add(offset, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    writer.Finish();
  }
  JournalIdentity Unchanged() const {
    const ImageState state = State(image_);
    return {state.data_file, state.size, state.size, state.fingerprint, state.fingerprint};
  }
  std::string image_;
};

// Records outside the image as the journal says it was: nothing is written,
// the image never grows.
TEST_F(JournalTest, RecordsOutsideTheImageAreRefused) {
  const int64_t size = static_cast<int64_t>(image_.size());
  for (const int64_t offset : {size, size - 100, int64_t{1} << 36}) {
    Journal(Unchanged(), {{16 * kRaw, std::string(kRaw, 'x')}, {offset, std::string(2352, 'y')}});
    RunResult run = Disc({"recover", "game.cue"});
    EXPECT_EQ(run.status, 2) << offset;
    EXPECT_EQ(run.err,
              "zudrel-disc: game.cue.zudrel-journal is damaged: nothing changed (keep it and a "
              "copy of game.cue)\n");
    EXPECT_TRUE(ReadFile(Path("game.bin")) == image_) << offset;
    ASSERT_TRUE(RemoveFile(Path("game.cue.zudrel-journal")));
  }
}

// A header whose name has no bytes names no image: never played back.
TEST_F(JournalTest, AHeaderWithoutAName) {
  const ImageState state = State(image_);
  WriteFile(Path("game.cue.zudrel-journal"),
            HandMadeJournal("ZUDRELJ2",
                            Le(state.size, 8) + Le(state.size, 8) + Le(state.fingerprint, 4) +
                                Le(state.fingerprint, 4) + Le(0, 2),
                            {{0, std::string(kRaw, 'x')}}));
  RunResult run = Disc({"recover", "game.cue"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "zudrel-disc: game.cue.zudrel-journal is damaged: nothing changed (keep it and a copy "
            "of game.cue)\n");
  EXPECT_TRUE(ReadFile(Path("game.bin")) == image_);
  EXPECT_TRUE(PathExists(Path("game.cue.zudrel-journal")));
}

struct IdentityCase {
  const char* name;
  JournalIdentity (*change)(JournalIdentity);
};

class ForgedIdentityTest : public JournalTest,
                           public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(ForgedIdentityTest, IsAnotherImage) {
  Journal(GetParam().change(Unchanged()), {{16 * kRaw, std::string(kRaw, 'x')}});
  RunResult run = Disc({"recover", "game.cue"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "zudrel-disc: game.cue.zudrel-journal belongs to another image than game.cue: nothing "
            "changed\n");
  EXPECT_TRUE(ReadFile(Path("game.bin")) == image_);
}

INSTANTIATE_TEST_SUITE_P(Table, ForgedIdentityTest,
                         ::testing::Values(IdentityCase{"OtherName",
                                                        [](JournalIdentity id) {
                                                          id.data_file = "other.bin";
                                                          return id;
                                                        }},
                                           IdentityCase{"OtherSize",
                                                        [](JournalIdentity id) {
                                                          id.size_before = id.size_after += 2352;
                                                          return id;
                                                        }},
                                           IdentityCase{"OtherFingerprint",
                                                        [](JournalIdentity id) {
                                                          id.fingerprint_before ^= 1;
                                                          id.fingerprint_after ^= 2;
                                                          return id;
                                                        }}),
                         [](const auto& row) { return std::string(row.param.name); });

// An edit that grew the image and changed its sector 16 is undone: the
// journal knows the image before and after, and the size before comes back.
TEST_F(JournalTest, AnEditThatGrewTheImageIsUndone) {
  std::string grown = image_;
  grown[16 * kRaw + 24 + 80] = static_cast<char>(grown[16 * kRaw + 24 + 80] + 10);
  grown += std::string(10 * kRaw, 'g');
  const ImageState before = State(image_), after = State(grown);
  Journal({"game.bin", before.size, after.size, before.fingerprint, after.fingerprint},
          {{16 * kRaw, image_.substr(16 * kRaw, kRaw)}});
  // Killed after sector 16, before the growth; and after both.
  for (const std::string& written :
       {image_.substr(0, 16 * kRaw) + grown.substr(16 * kRaw, kRaw) + image_.substr(17 * kRaw),
        grown}) {
    const std::string journal = ReadFile(Path("game.cue.zudrel-journal"));
    WriteFile(Path("game.bin"), written);
    RunResult run = Disc({"recover", "game.cue"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadFile(Path("game.bin")) == image_);
    WriteFile(Path("game.cue.zudrel-journal"), journal);
  }
}

// Journals of the first kind (one size, one fingerprint) are still played
// back.
TEST_F(JournalTest, AJournalOfTheFirstKindIsPlayedBack) {
  const ImageState state = State(image_);
  WriteFile(Path("game.cue.zudrel-journal"),
            HandMadeJournal("ZUDRELJ1",
                            Le(state.size, 8) + Le(state.fingerprint, 4) + Le(8, 2) + "game.bin",
                            {{25 * kRaw, image_.substr(25 * kRaw, kRaw)}}));
  std::string written = image_;
  written.replace(25 * kRaw + 24, 5, "edits");
  WriteFile(Path("game.bin"), written);
  RunResult run = Disc({"recover", "game.cue"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFile(Path("game.bin")) == image_);
  EXPECT_FALSE(PathExists(Path("game.cue.zudrel-journal")));
}

// What a journal's place may hold besides a journal.
enum class Thing { OtherBytes, ShortFile, Folder, DanglingLink, Fifo };

struct NotAJournalCase {
  const char* name;
  Thing thing;
  const char* what;
};

class NotAJournalTest : public DiscToolTest,
                        public ::testing::WithParamInterface<NotAJournalCase> {};

// Left alone, named, and in the way of every verb but tracks, which notes it.
TEST_P(NotAJournalTest, IsLeftAloneAndNamed) {
  LayGame();
  const std::string image = ReadFile(Path("game.bin"));
  const std::string place = Path("game.cue.zudrel-journal");
  switch (GetParam().thing) {
    case Thing::OtherBytes: WriteFile(place, "my notes on the translation, kept here\n"); break;
    case Thing::ShortFile: WriteFile(place, "notes"); break;
    case Thing::Folder: ASSERT_TRUE(MakeDirectory(place)); break;
#ifndef _WIN32
    case Thing::DanglingLink: ASSERT_EQ(symlink("nowhere", place.c_str()), 0); break;
    case Thing::Fifo: ASSERT_EQ(mkfifo(place.c_str(), 0644), 0); break;
#else
    default: FAIL();
#endif
  }
  const std::string line = std::string("zudrel-disc: game.cue.zudrel-journal is ") +
                           GetParam().what +
                           ", not a journal of zudrel-disc: nothing changed; it must be removed "
                           "by hand\n";
  WriteFile(Path("new.dat"), "x");
  for (const std::vector<std::string>& verb :
       std::vector<std::vector<std::string>>{{"recover", "game.cue"},
                                             {"ls", "game.cue"},
                                             {"extract", "game.cue", "/HELLO.TXT"},
                                             {"replace", "game.cue", "/HELLO.TXT", "new.dat"}}) {
    RunResult run = Disc(verb);
    EXPECT_EQ(run.status, 2) << verb[0];
    EXPECT_EQ(run.err, line) << verb[0];
  }
  RunResult tracks = Disc({"tracks", "game.cue"});
  EXPECT_EQ(tracks.status, 0);
  EXPECT_EQ(tracks.err, "zudrel-disc: note: " + line.substr(13));
  EXPECT_TRUE(PathExists(place));
  if (GetParam().thing == Thing::OtherBytes) {
    EXPECT_EQ(ReadFile(place), "my notes on the translation, kept here\n");
  }
  EXPECT_TRUE(ReadFile(Path("game.bin")) == image);
}

std::vector<NotAJournalCase> NotAJournalCases() {
  std::vector<NotAJournalCase> cases = {{"OtherBytes", Thing::OtherBytes, "a file"},
                                        {"AShortFile", Thing::ShortFile, "a file"},
                                        {"AFolder", Thing::Folder, "a folder"}};
#ifndef _WIN32
  cases.push_back({"ADanglingLink", Thing::DanglingLink, "a symbolic link"});
  cases.push_back({"AFifo", Thing::Fifo, "a FIFO, a socket or a device"});
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, NotAJournalTest, ::testing::ValuesIn(NotAJournalCases()),
                         [](const auto& row) { return std::string(row.param.name); });

// What a replace killed before its header was whole leaves: the start of
// a journal, removed by recover, the image as it was.
TEST_F(DiscToolTest, TheStartOfAJournalIsAnUnfinishedOne) {
  LayGame();
  const std::string image = ReadFile(Path("game.bin"));
  for (const std::string& start : {std::string(), std::string("ZUDR"), std::string("ZUDRELJ2\1")}) {
    // At its new name: an edit killed before it wrote the image.
    WriteFile(Path("game.cue.zudrel-journal.zudrel-new"), start);
    RunResult run = Disc({"recover", "game.cue"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err,
              "zudrel-disc: removed game.cue.zudrel-journal.zudrel-new, the journal of an edit "
              "stopped before it wrote game.cue\n"
              "zudrel-disc: no unfinished edit of game.cue (no game.cue.zudrel-journal): nothing "
              "to do\n");
    EXPECT_FALSE(PathExists(Path("game.cue.zudrel-journal.zudrel-new")));
    EXPECT_TRUE(ReadFile(Path("game.bin")) == image);
    // At its name a journal is whole: one cut short is damaged, and kept.
    WriteFile(Path("game.cue.zudrel-journal"), start);
    run = Disc({"recover", "game.cue"});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.err,
              "zudrel-disc: game.cue.zudrel-journal is damaged: nothing changed (keep it and a "
              "copy of game.cue)\n");
    EXPECT_TRUE(PathExists(Path("game.cue.zudrel-journal")));
    RemoveFile(Path("game.cue.zudrel-journal"));
  }
}

// tracks reads no file-system sector: it lists, and notes the journal.
TEST_F(DiscToolTest, TracksRunsBesideAJournalAndNotesIt) {
  LayGame();
  LeaveAJournal();
  RunResult run = Disc({"tracks", "game.cue"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            " 1 MODE2/2352        0       48 game.bin\n"
            " 2 AUDIO            50       18 game.bin\n");
  EXPECT_EQ(run.err,
            "zudrel-disc: note: game.cue has an unfinished edit (game.cue.zudrel-journal): run "
            "zudrel-disc recover game.cue first\n");
}

// An edited raw sector goes back in: its sync and address stay the image's,
// its EDC and ECC are regenerated, and that is what it reads back as.
TEST_F(DiscToolTest, AnEditedRawSectorReplacesCleanly) {
  LayGame();
  ASSERT_EQ(Disc({"extract", "game.cue", "/BIG.DAT", "big.raw", "--raw"}).status, 0);
  std::string edited = ReadFile(Path("big.raw"));
  edited[kRaw + 24 + 100] = static_cast<char>(edited[kRaw + 24 + 100] ^ 0x5A);
  WriteFile(Path("big.raw"), edited);
  RunResult run = Disc({"replace", "game.cue", "/BIG.DAT", "big.raw", "--raw"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(PathExists(Path("game.cue.zudrel-journal")));
  std::string expected = edited;
  RepairSector(reinterpret_cast<uint8_t*>(expected.data() + kRaw), SectorKind::Mode2Form1);
  EXPECT_NE(expected, edited);
  EXPECT_TRUE(Disc({"extract", "game.cue", "/BIG.DAT", "--raw"}).out == expected);
}

// OUT that is the sheet, a track's file (by any name) or the journal is
// never written.
TEST_F(DiscToolTest, ExtractNeverWritesOverAFileOfTheImage) {
  LayGame();
  const std::string sheet = ReadFile(Path("game.cue")), image = ReadFile(Path("game.bin"));
  ASSERT_TRUE(HardLink(Path("game.cue"), Path("linked.cue")));
  for (const char* out : {"game.cue", "game.bin", "./game.bin", "linked.cue"}) {
    RunResult run = Disc({"extract", "game.cue", "/HELLO.TXT", out});
    EXPECT_EQ(run.status, 2) << out;
    EXPECT_EQ(run.err, std::string("zudrel-disc: ") + out +
                           " is a file of the image game.cue: it is not overwritten\n");
  }
  EXPECT_EQ(ReadFile(Path("game.cue")), sheet);
  EXPECT_TRUE(ReadFile(Path("game.bin")) == image);
}

// While another process holds the image (a replace under way), its journal
// is that replace's: the image is in use, not unfinished.
TEST_F(DiscToolTest, AJournalOfAnImageInUseIsNotJudged) {
  LayGame();
  LeaveAJournal();
  {
    TFileStreamMy held(Path("game.bin"), OpenKind::ReadWrite);
    for (const std::vector<std::string>& verb :
         std::vector<std::vector<std::string>>{{"ls", "game.cue"},
                                               {"recover", "game.cue"},
                                               {"replace", "game.cue", "/BIG.DAT", "new.dat"}}) {
      RunResult run = Disc(verb);
      EXPECT_EQ(run.status, 2) << verb[0];
      EXPECT_NE(run.err.find("in use"), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find("unfinished"), std::string::npos) << run.err;
    }
  }
  EXPECT_TRUE(PathExists(Path("game.cue.zudrel-journal")));
  EXPECT_EQ(Disc({"recover", "game.cue"}).status, 0);
}

}  // namespace

#ifndef _WIN32  // Windows makes no symbolic link (each is named, not made)
namespace {

// extract --all makes a Rock Ridge symbolic link as a link, never followed,
// when its target stays inside DIR; one that points out of DIR is named and
// not made; a device is named and not extracted.
TEST_F(DiscToolTest, ExtractAllMakesTheLinksThatStayInside) {
  // SL components: a name, "..", the root.
  const auto name = [](const std::string& part) {
    return std::string(1, '\0') + static_cast<char>(part.size()) + part;
  };
  const std::string up("\x04\0", 2), root("\x08\0", 2);
  const auto link = [&](const char* iso, const char* rock, const std::string& parts) {
    return iso::WithSystemUse(Record(0, 0, 0, iso),
                              iso::Susp("NM", std::string(1, '\0') + rock) +
                                  iso::Susp("PX", iso::Both32(0120777) + iso::Both32(1) +
                                                      iso::Both32(0) + iso::Both32(0)) +
                                  iso::Susp("SL", std::string(1, '\0') + parts));
  };
  iso::Image image(30);
  image.Descriptor(16, 1, 20);
  image.Descriptor(17, 255);
  image.Directory(
      20, 20,
      {iso::WithSystemUse(Record(22, 6, 0, "A.;1"), iso::Susp("NM", std::string("\0a.txt", 6))),
       link("ABS.;1", "abs", root + name("etc") + name("passwd")),
       iso::WithSystemUse(Record(0, 0, 0, "NULL.;1"),
                          iso::Susp("NM", std::string("\0null", 5)) +
                              iso::Susp("PX", iso::Both32(020666) + iso::Both32(1) +
                                                  iso::Both32(0) + iso::Both32(0))),
       link("OK.;1", "ok", name("sub") + name("..") + name("a.txt")),
       iso::WithSystemUse(Record(21, 2048, iso::kDirectory, "SUB"),
                          iso::Susp("NM", std::string("\0sub", 4))),
       link("UP.;1", "up", up + up + name("etc"))},
      iso::Susp("SP", std::string("\xBE\xEF\x00", 3)));
  image.Directory(21, 20, {link("BACK.;1", "back", up + name("a.txt"))});
  image.Put(22 * 2048, "Hello\n");
  image.bytes().resize(30 * 2048);
  WriteFile(Path("rr.iso"), image.bytes());
  EXPECT_EQ(Disc({"ls", "rr.iso"}).out,
            "      22          6 data  /a.txt\n"
            "       0          0 link  /abs -> /etc/passwd\n"
            "       0          0 dev   /null\n"
            "       0          0 link  /ok -> sub/../a.txt\n"
            "       0          0 link  /sub/back -> ../a.txt\n"
            "       0          0 link  /up -> ../../etc\n");
  const RunResult run = Disc({"extract", "rr.iso", "--all", "out"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "zudrel-disc: /abs: a symbolic link (to /etc/passwd), not made: its target is a path "
            "from the root, outside DIR\n"
            "zudrel-disc: /null: a device, which has no bytes on the disc: not extracted\n"
            "zudrel-disc: /up: a symbolic link (to ../../etc), not made: its target is a path "
            "outside DIR\n");
  for (const char* made : {"out/ok", "out/sub/back"}) {
    EXPECT_EQ(PathKindOf(Path(made)), PathKind::Link) << made;
    EXPECT_EQ(ReadFile(Path(made)), "Hello\n") << made;
  }
  EXPECT_EQ(std::filesystem::read_symlink(Path("out/sub/back")).string(), "../a.txt");
  for (const char* absent : {"out/abs", "out/up", "out/null"})
    EXPECT_EQ(PathKindOf(Path(absent)), PathKind::Missing) << absent;
  EXPECT_EQ(Disc({"extract", "rr.iso", "/null"}).err,
            "zudrel-disc: /null is a device: it has no bytes on the disc\n");
}

}  // namespace
#endif
