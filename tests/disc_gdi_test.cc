// GD-ROM images (.gdi): a track file each, the file system of the
// high-density area at the disc's own LBAs, spanning the data tracks after
// the audio; edits in place, in one track file.
#include <filesystem>

#include "disc/image/gdi_sheet.h"
#include "disc_test_support.h"

namespace {

using disc_test::DiscToolTest;
using disc_test::kRaw;
using disc_test::RawImage;
using iso::Record;

constexpr uint32_t kHigh = 45000;   // track 3
constexpr uint32_t kAudio = 45040;  // track 4, 60 sectors
constexpr uint32_t kLast = 45100;   // track 5, 30 sectors
constexpr uint32_t kEnd = 45130;

// The file system of tracks 3 to 5 as one run of blocks from LBA 45000:
// its descriptors at 45016, its root at 45020 with HELLO.TXT (45024, in
// track 3) and GAME.BIN (5000 bytes from 45110, in track 5).
std::string HighDensityArea() {
  iso::Image image(kEnd - kHigh);
  image.Descriptor(16, 1, kHigh + 20);
  iso::PutBoth32(image.bytes(), 16 * 2048 + 80, kEnd);  // the disc's LBAs
  image.Descriptor(17, 255);
  image.Directory(
      20, 20,
      {Record(kLast + 10, 5000, 0, "GAME.BIN;1"), Record(kHigh + 24, 15, 0, "HELLO.TXT;1")});
  // "." and ".." point at the root by its LBA on the disc.
  for (size_t record : {size_t{20 * 2048}, size_t{20 * 2048 + 34}})
    iso::PutBoth32(image.bytes(), record + 2, kHigh + 20);
  image.Put(24 * 2048, "Hello, GD-ROM!\n");
  image.Put((kLast - kHigh + 10) * 2048, Pattern(5000, 5));
  image.bytes().resize((kEnd - kHigh) * 2048);
  return image.bytes();
}

class DiscGdiTest : public DiscToolTest {
 protected:
  void SetUp() override {
    DiscToolTest::SetUp();
    const std::string area = HighDensityArea();
    track1_ = RawImage(disc_test::TestIso(), true);
    track3_ = RawImage(area.substr(0, (kAudio - kHigh) * 2048), true, {}, kHigh);
    track5_ = RawImage(area.substr((kLast - kHigh) * 2048), true, {}, kLast);
    WriteFile(Path("track01.bin"), track1_);
    WriteFile(Path("track02.raw"), Pattern(kRaw * 300, 2));
    WriteFile(Path("track03.bin"), track3_);
    WriteFile(Path("track04.raw"), Pattern(kRaw * (kLast - kAudio), 4));
    WriteFile(Path("Track05.bin"), track5_);
    WriteFile(Path("game.gdi"),
              "5\r\n1 0 4 2352 track01.bin 0\r\n2 600 0 2352 track02.raw 0\r\n"
              "3 45000 4 2352 track03.bin 0\r\n4 45040 0 2352 \"track04.raw\" 0\r\n"
              "5 45100 4 2352 Track05.bin 0\r\n");
  }
  std::string track1_, track3_, track5_;
};

TEST_F(DiscGdiTest, TracksAndFilesAreReadAtTheDiscsLbas) {
  RunResult run = Disc({"tracks", "game.gdi"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            " 1 MODE1/2352        0       48 track01.bin\n"
            " 2 AUDIO           600      300 track02.raw\n"
            " 3 MODE1/2352    45000       40 track03.bin\n"
            " 4 AUDIO         45040       60 track04.raw\n"
            " 5 MODE1/2352    45100       30 Track05.bin\n");
  run = Disc({"ls", "game.gdi"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "   45110       5000 data  /GAME.BIN\n"
            "   45024         15 data  /HELLO.TXT\n");
  EXPECT_EQ(Disc({"extract", "game.gdi", "/HELLO.TXT"}).out, "Hello, GD-ROM!\n");
  EXPECT_TRUE(Disc({"extract", "game.gdi", "/GAME.BIN"}).out == Pattern(5000, 5));
  // Tracks whose files overlap on the disc are refused.
  WriteFile(Path("bad.gdi"),
            "3\n1 0 4 2352 track01.bin 0\n2 600 0 2352 track02.raw 0\n"
            "3 45000 4 2352 track03.bin 0\n4 45030 0 2352 track04.raw 0\n");
  run = Disc({"tracks", "bad.gdi"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "zudrel-disc: bad.gdi: line 5: more tracks than the first line's 3\n");
  WriteFile(Path("bad.gdi"),
            "4\n1 0 4 2352 track01.bin 0\n2 600 0 2352 track02.raw 0\n"
            "3 45000 4 2352 track03.bin 0\n4 45030 0 2352 track04.raw 0\n");
  run = Disc({"tracks", "bad.gdi"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "zudrel-disc: bad.gdi, line 5: track 4 starts at LBA 45030, inside track 3 (40 "
            "sectors from LBA 45000)\n");
}

// A file in the last track is written there and nowhere else; a file in
// track 3 with its record there too.
TEST_F(DiscGdiTest, AnEditWritesItsTrackFileInPlace) {
  const std::string game = Pattern(5000, 8);
  WriteFile(Path("game.new"), game);
  RunResult run = Disc({"replace", "game.gdi", "/GAME.BIN", "game.new"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Disc({"extract", "game.gdi", "/GAME.BIN"}).out == game);
  const std::string after = ReadFile(Path("Track05.bin"));
  EXPECT_EQ(disc_test::ChangedSectors(track5_, after), (std::vector<int>{10, 11, 12}));
  EXPECT_TRUE(ReadFile(Path("track03.bin")) == track3_);
  // The new sectors keep their addresses, with EDC and ECC right.
  for (int k = 10; k < 13; ++k) {
    const auto* sector = reinterpret_cast<const uint8_t*>(after.data() + k * kRaw);
    EXPECT_EQ(sector[12], disc_test::Bcd((kLast + k + 150) / 4500)) << k;
    EXPECT_EQ(ClassifySector(sector), SectorKind::Mode1) << k;
    std::vector<uint8_t> copy(sector, sector + kRaw);
    RepairSector(copy.data(), SectorKind::Mode1);
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), sector)) << k;
  }
  WriteFile(Path("hello.new"), "Hi!\n");
  run = Disc({"replace", "game.gdi", "/HELLO.TXT", "hello.new"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Disc({"extract", "game.gdi", "/HELLO.TXT"}).out, "Hi!\n");
  EXPECT_EQ(disc_test::ChangedSectors(track3_, ReadFile(Path("track03.bin"))),
            (std::vector<int>{20, 24}));
  EXPECT_TRUE(ReadFile(Path("Track05.bin")) == after);
}

// What would write two track files, or grow one, is refused with nothing
// changed.
TEST_F(DiscGdiTest, EditsThatNeedTwoFilesOrGrowthAreRefused) {
  WriteFile(Path("short.new"), "short\n");
  WriteFile(Path("long.new"), Pattern(9000, 1));
  const struct {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"replace", "game.gdi", "/GAME.BIN", "short.new"},
       "zudrel-disc: /GAME.BIN: the edit would write to both Track05.bin and track03.bin, and an "
       "edit writes one track file: nothing changed\n"},
      {{"replace", "game.gdi", "/GAME.BIN", "long.new", "--move"},
       "zudrel-disc: /GAME.BIN cannot move: a GD-ROM image does not grow: its tracks have fixed "
       "LBAs: nothing changed\n"},
      {{"replace", "game.gdi", "/GAME.BIN", "track03.bin"},
       "zudrel-disc: track03.bin is the image itself\n"},
  };
  for (const auto& one : cases) {
    const RunResult run = Disc(one.args);
    EXPECT_EQ(run.status, 2) << one.args[3];
    EXPECT_EQ(run.err, one.err);
  }
  EXPECT_TRUE(ReadFile(Path("track03.bin")) == track3_);
  EXPECT_TRUE(ReadFile(Path("Track05.bin")) == track5_);
}

// An edit of the last track killed once its journal is whole: recover
// finds the track file the journal names and puts it back.
TEST_F(DiscGdiTest, RecoverRestoresTheTrackFileTheEditWrote) {
  WriteFile(Path("game.new"), Pattern(5000, 8));
  // Killed at the first flush after which the journal has its name.
  for (int nth = 1; nth <= 10 && !PathExists(Path("game.gdi.zudrel-journal")); ++nth) {
    const RunResult killed = Disc({"replace", "game.gdi", "/GAME.BIN", "game.new"},
                                  {"ZUDREL_FAULT=flush:" + std::to_string(nth) + ":kill"});
    ASSERT_EQ(killed.status, 128 + 9);
  }
  ASSERT_TRUE(PathExists(Path("game.gdi.zudrel-journal")));
  EXPECT_EQ(Disc({"ls", "game.gdi"}).status, 2);
  const RunResult run = Disc({"recover", "game.gdi"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFile(Path("Track05.bin")) == track5_);
  EXPECT_TRUE(ReadFile(Path("track03.bin")) == track3_);
  EXPECT_FALSE(PathExists(Path("game.gdi.zudrel-journal")));
}

TEST(GdiSheetTest, BadListsAreNamedByLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "line 1: no count of tracks"},
      {"x\n", "line 1: the first line must be the count of tracks, from 1 to 99"},
      {"2\n1 0 4 2352 a.bin 0\n", "line 3: 1 tracks, not the first line's 2"},
      {"1\n1 0 4 2352 a.bin 0\n2 9 0 2352 b.raw 0\n",
       "line 3: more tracks than the first line's 1"},
      {"1\n1 0 4 2352 a.bin\n",
       "line 2: a track needs six fields: number, LBA, type, sector size, file, offset"},
      {"1\n2 0 4 2352 a.bin 0\n", "line 2: track 2 where track 1 belongs"},
      {"2\n1 9 4 2352 a.bin 0\n2 9 0 2352 b.raw 0\n",
       "line 3: track 2 starts before the track before it"},
      {"1\n1 9999999 4 2352 a.bin 0\n", "line 2: track 1 needs an LBA from 0 to 600000"},
      {"1\n1 0 3 2352 a.bin 0\n", "line 2: a track's type must be 0 (audio) or 4 (data)"},
      {"1\n1 0 0 2048 a.raw 0\n",
       "line 2: track 1: a sector size of 2048 (a data track has 2352 or 2048, an audio track "
       "2352)"},
      {"1\n1 0 4 2352 \"../\" 0\n", "line 2: track 1 names no file"},
      {"1\n1 0 4 2352 \"a.bin 0\n", "line 2: a quote that is not closed"},
      {"1\n1 0 4 2352 a.bin 176\n", "line 2: track 1: an offset of 176 (only 0 is known)"},
  };
  for (const auto& one : cases) {
    GdiSheet sheet;
    std::string error;
    EXPECT_FALSE(ParseGdi(one.text, &sheet, &error)) << one.text;
    EXPECT_EQ(error, one.error) << one.text;
  }
  GdiSheet sheet;
  std::string error;
  ASSERT_TRUE(
      ParseGdi("\xEF\xBB\xBF"
               "2\n1 0 4 2048 \"C:\\dc\\a b.iso\" 0\n2 45000 0 2352 b.raw 0",
               &sheet, &error))
      << error;
  ASSERT_EQ(sheet.tracks.size(), 2u);
  EXPECT_EQ(sheet.tracks[0].file, "a b.iso");
  EXPECT_EQ(sheet.tracks[0].sector_size, 2048);
  EXPECT_TRUE(sheet.tracks[0].data);
  EXPECT_EQ(sheet.tracks[1].first_lba, 45000);
  EXPECT_FALSE(sheet.tracks[1].data);
  EXPECT_FALSE(LooksLikeGdi("game.cue", "3\n"));
  EXPECT_TRUE(LooksLikeGdi("GAME.GDI", "3\r\n1 0 4"));
}

}  // namespace

namespace {

// A GD-ROM of ten tracks or more: the track files convert writes have
// names of two digits, as preservation sets have them.
TEST_F(DiscGdiTest, TrackFilesOfTenTracksOrMoreHaveTwoDigits) {
  std::string list =
      "11\r\n1 0 4 2352 track01.bin 0\r\n2 600 0 2352 track02.raw 0\r\n"
      "3 45000 4 2352 track03.bin 0\r\n";
  for (int t = 4; t <= 11; ++t) {
    const std::string name = "audio" + std::to_string(t) + ".raw";
    WriteFile(Path(name), Pattern(kRaw * 10, static_cast<unsigned>(t)));
    list += std::to_string(t) + " " + std::to_string(kAudio + 10 * (t - 4)) + " 0 2352 " + name +
            " 0\r\n";
  }
  WriteFile(Path("many.gdi"), list);
  const RunResult run = Disc({"convert", "many.gdi", "out.gdi"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string expected = "11\r\n";
  for (int t = 1; t <= 11; ++t) {
    const char* lbas[] = {"0", "600", "45000"};
    const std::string number = (t < 10 ? "0" : "") + std::to_string(t);
    expected += std::to_string(t) + " " +
                (t <= 3 ? lbas[t - 1] : std::to_string(kAudio + 10 * (t - 4))) + " " +
                (t == 1 || t == 3 ? "4" : "0") + " 2352 \"out (Track " + number + ").bin\" 0\r\n";
    EXPECT_TRUE(PathExists(Path("out (Track " + number + ").bin"))) << number;
  }
  EXPECT_EQ(ReadFile(Path("out.gdi")), expected);
  EXPECT_TRUE(ReadFile(Path("out (Track 11).bin")) == Pattern(kRaw * 10, 11));
}

// A GD-ROM CHD of ten tracks or more is edited through track files named
// with two digits, as convert names them: none is left behind, and the
// edit's lines name the CHD's tracks, not the scratch files.
TEST_F(DiscGdiTest, AChdOfTenTracksIsEditedAndLeavesNothing) {
  // Tracks 1 to 3 and the last as the game's; its audio as seven tracks.
  std::string list =
      "11\r\n1 0 4 2352 track01.bin 0\r\n2 600 0 2352 track02.raw 0\r\n"
      "3 45000 4 2352 track03.bin 0\r\n";
  for (int t = 4; t <= 10; ++t) {
    const std::string name = "audio" + std::to_string(t) + ".raw";
    const uint32_t first = kAudio + 8 * static_cast<uint32_t>(t - 4);
    const uint32_t end = t == 10 ? kLast : first + 8;
    WriteFile(Path(name), Pattern(kRaw * (end - first), static_cast<unsigned>(t)));
    list += std::to_string(t) + " " + std::to_string(first) + " 0 2352 " + name + " 0\r\n";
  }
  list += "11 45100 4 2352 Track05.bin 0\r\n";
  WriteFile(Path("many.gdi"), list);
  ASSERT_EQ(Disc({"convert", "many.gdi", "many.chd"}).status, 0);
  WriteFile(Path("hello.new"), "Hi!\n");
  const RunResult run = Disc({"replace", "many.chd", "/HELLO.TXT", "hello.new"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("zudrel (Track"), std::string::npos) << run.err;
  EXPECT_EQ(Disc({"extract", "many.chd", "/HELLO.TXT"}).out, "Hi!\n");
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(entry.path().filename().string().find("many.chd.zudrel"), std::string::npos)
        << entry.path();
}

}  // namespace

// dump and build: the tracks come back as the list's files hold them, the
// file system's files from tracks 3 and 5; an edit of one goes through.
TEST_F(DiscGdiTest, DumpAndBuildGiveTheTracksBack) {
  RunResult run = Disc({"dump", "game.gdi", "d"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFile(Path("d/files/GAME.BIN")) == Pattern(5000, 5));
  EXPECT_EQ(ReadFile(Path("d/files/HELLO.TXT")), "Hello, GD-ROM!\n");
  run = Disc({"build", "d", "back.gdi"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(Path("back.gdi")),
            "5\r\n1 0 4 2352 \"back (Track 1).bin\" 0\r\n2 600 0 2352 \"back (Track 2).bin\" 0\r\n"
            "3 45000 4 2352 \"back (Track 3).bin\" 0\r\n4 45040 0 2352 \"back (Track 4).bin\" 0\r\n"
            "5 45100 4 2352 \"back (Track 5).bin\" 0\r\n");
  const std::vector<std::string> tracks = {track1_, Pattern(kRaw * 300, 2), track3_,
                                           Pattern(kRaw * (kLast - kAudio), 4), track5_};
  for (size_t t = 0; t < tracks.size(); ++t)
    EXPECT_TRUE(ReadFile(Path("back (Track " + std::to_string(t + 1) + ").bin")) == tracks[t]) << t;
  run = Disc({"build", "d", "back.cue"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("a GD-ROM is built as a .gdi"), std::string::npos) << run.err;
  // GAME.BIN of the same size, edited in place in track 5.
  WriteFile(Path("d/files/GAME.BIN"), Pattern(5000, 6));
  run = Disc({"build", "d", "edited.gdi"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Disc({"extract", "edited.gdi", "/GAME.BIN"}).out == Pattern(5000, 6));
  EXPECT_TRUE(ReadFile(Path("edited (Track 3).bin")) == track3_);
  run = Disc({"build", "d", "edited.chd"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Disc({"extract", "edited.chd", "/GAME.BIN"}).out == Pattern(5000, 6));
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(entry.path().filename().string().find(".zudrel-"), std::string::npos) << entry.path();
}
