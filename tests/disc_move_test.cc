// replace --move: a file that outgrows its sectors gets new ones after the
// volume, every directory record of it points there, the volume's size
// follows, and no other byte of the image changes.
#include <algorithm>
#include <filesystem>

#include "disc_test_support.h"

namespace {

using disc_test::ChangedSectors;
using disc_test::DiscToolTest;
using disc_test::kRaw;
using disc_test::kSectors;
using disc_test::RawImage;
using disc_test::TestIso;

uint32_t Le32At(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

// The volume space size that the descriptor at `lba` of a RIP declares.
uint32_t VolumeSize(const std::string& rip, size_t lba) { return Le32At(rip, lba * 2048 + 80); }

class DiscMoveTest : public DiscToolTest {};

TEST_F(DiscMoveTest, ARipGrowsAndOnlyTheFileMoves) {
  const std::string iso = TestIso();
  WriteFile(Path("disc.rip"), iso);
  const std::string grown = Pattern(10000, 12);
  WriteFile(Path("grown.dat"), grown);
  RunResult refused = Disc({"replace", "disc.rip", "/BIG.DAT", "grown.dat"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err,
            "zudrel-disc: grown.dat has 10000 bytes; /BIG.DAT has 3 sectors, which hold at most "
            "6144 bytes (3856 missing): nothing changed; --move would put it at LBA 48 (a game "
            "that reads the file by its sector number then needs that number changed)\n");
  RunResult dry = Disc({"replace", "disc.rip", "/BIG.DAT", "grown.dat", "--move", "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out,
            "move /BIG.DAT from LBA 25 to LBA 48: write sectors 48 to 52 (5 sectors); its old "
            "sectors stay as they are\n"
            "grow the data track by 5 sectors (disc.rip)\n"
            "set the volume space size in the descriptor at LBA 16: 48 -> 53\n"
            "set the volume space size in the descriptor at LBA 17: 48 -> 53\n"
            "no other file or directory moves\n"
            "set the extent and size in the directory record at LBA 20, byte 68: 25/5000 -> "
            "48/10000\n"
            "set the extent and size in the directory record at LBA 21, byte 68: 25/5000 -> "
            "48/10000\n");
  EXPECT_TRUE(ReadFile(Path("disc.rip")) == iso);

  RunResult run = Disc({"replace", "disc.rip", "/BIG.DAT", "grown.dat", "--move"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.rfind("zudrel-disc: /BIG.DAT moved from LBA 25 to LBA 48 and replaced: 5 "
                          "sectors written there (5 added to the data track), 2 directory records "
                          "written; a game that reads the file by its sector number needs LBA 48",
                          0),
            0u)
      << run.err;
  const std::string after = ReadFile(Path("disc.rip"));
  ASSERT_EQ(after.size(), (kSectors + 5) * 2048u);
  EXPECT_EQ(after.substr(0, 16 * 2048), iso.substr(0, 16 * 2048));
  EXPECT_EQ(after.substr(22 * 2048, 26 * 2048), iso.substr(22 * 2048, 26 * 2048));  // the old data
  EXPECT_EQ(VolumeSize(after, 16), 53u);
  EXPECT_EQ(VolumeSize(after, 17), 53u);
  EXPECT_TRUE(Disc({"extract", "disc.rip", "/BIG.DAT"}).out == grown);
  EXPECT_TRUE(Disc({"extract", "disc.rip", "/big.dat", "--joliet"}).out == grown);
  EXPECT_EQ(Disc({"extract", "disc.rip", "/HELLO.TXT"}).out, "Hello, disc!\n");
  EXPECT_EQ(RunIn(ZUDREL_LS_EXE, dir_, {"disc.rip", "--find", "/HELLO.TXT"}).out, "24 13\n");
  EXPECT_EQ(RunIn(ZUDREL_LS_EXE, dir_, {"disc.rip", "--find", "/BIG.DAT"}).out, "48 10000\n");
  EXPECT_FALSE(PathExists(Path("disc.rip.zudrel-journal")));
}

// A raw Mode 2 image alone: the new sectors are Form 1 sectors with the
// file's subheader, their own address and their EDC/ECC.
TEST_F(DiscMoveTest, ARawImageGetsWholeSectorsOfTheFilesForm) {
  const std::string raw = RawImage(TestIso(), false);
  WriteFile(Path("disc.bin"), raw);
  const std::string grown = Pattern(9000, 13);
  WriteFile(Path("grown.dat"), grown);
  RunResult run = Disc({"replace", "disc.bin", "/BIG.DAT", "grown.dat", "--move"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string after = ReadFile(Path("disc.bin"));
  ASSERT_EQ(after.size(), raw.size() + 5 * kRaw);
  EXPECT_EQ(ChangedSectors(raw, after.substr(0, raw.size())), (std::vector<int>{16, 17, 20, 21}));
  for (size_t lba = kSectors; lba < kSectors + 5; ++lba) {
    const auto* sector = reinterpret_cast<const uint8_t*>(after.data() + lba * kRaw);
    EXPECT_EQ(ClassifySector(sector), SectorKind::Mode2Form1) << lba;
    EXPECT_FALSE(CheckSector(sector, SectorKind::Mode2Form1).any()) << lba;
    const unsigned frames = static_cast<unsigned>(lba) + 150;
    EXPECT_EQ(sector[13], disc_test::Bcd(frames / 75 % 60)) << lba;
    EXPECT_EQ(sector[14], disc_test::Bcd(frames % 75)) << lba;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sector) + 16, 8),
              raw.substr(25 * kRaw + 16, 8))
        << lba;
  }
  EXPECT_TRUE(Disc({"extract", "disc.bin", "/BIG.DAT"}).out == grown);
}

// A Form 2 stream grows by its payloads: the new sectors are Form 2, with
// the stream's subheader and the end bits of its old last sector.
TEST_F(DiscMoveTest, AForm2StreamGrowsByItsPayloads) {
  std::string raw = RawImage(TestIso(), false);
  raw[31 * kRaw + 18] = raw[31 * kRaw + 22] = static_cast<char>(0x20 | 0x81);  // its end
  RepairSector(reinterpret_cast<uint8_t*>(raw.data() + 31 * kRaw), SectorKind::Mode2Form2);
  WriteFile(Path("disc.bin"), raw);
  const std::string payloads = Pattern(3 * 2324, 15);
  WriteFile(Path("movie.pay"), payloads);
  RunResult run =
      Disc({"replace", "disc.bin", "/MOVIE.STR", "movie.pay", "--form2=payload", "--move"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string after = ReadFile(Path("disc.bin"));
  ASSERT_EQ(after.size(), raw.size() + 3 * kRaw);
  for (size_t lba = kSectors; lba < kSectors + 3; ++lba) {
    const auto* sector = reinterpret_cast<const uint8_t*>(after.data() + lba * kRaw);
    EXPECT_EQ(ClassifySector(sector), SectorKind::Mode2Form2) << lba;
    EXPECT_FALSE(CheckSector(sector, SectorKind::Mode2Form2).any()) << lba;
    EXPECT_EQ(sector[18], lba + 1 == kSectors + 3 ? 0xA1 : 0x20) << lba;
  }
  EXPECT_TRUE(Disc({"extract", "disc.bin", "/MOVIE.STR", "--form2=payload"}).out == payloads);
  const std::string listing = Disc({"ls", "disc.bin"}).out;
  EXPECT_NE(listing.find("48       6144 form2 /movie.str"), std::string::npos) << listing;
}

// Unused padding after the volume inside the track takes the file: the
// image keeps its size.
TEST_F(DiscMoveTest, PaddingAfterTheVolumeTakesTheFile) {
  std::string iso = TestIso();
  for (size_t lba : {16, 17}) iso::PutBoth32(iso, lba * 2048 + 80, 40);
  WriteFile(Path("disc.rip"), iso);
  WriteFile(Path("grown.dat"), Pattern(7000, 14));
  RunResult run = Disc({"replace", "disc.rip", "/BIG.DAT", "grown.dat", "--move"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string after = ReadFile(Path("disc.rip"));
  EXPECT_EQ(after.size(), iso.size());
  EXPECT_EQ(VolumeSize(after, 16), 44u);
  EXPECT_EQ(RunIn(ZUDREL_LS_EXE, dir_, {"disc.rip", "--find", "/BIG.DAT"}).out, "40 7000\n");
}

// A move that would take a CD past 99:59:74 is refused; the image, sparse
// here, stays as it was.  A RIP alone has no addresses: it grows.
TEST_F(DiscMoveTest, ACdPastItsLastAddressIsRefused) {
  constexpr uint32_t kSectorsNow = (99 * 60 + 59) * 75 + 74 - 150 - 2;
  std::string iso = TestIso();
  for (size_t lba : {16, 17}) iso::PutBoth32(iso, lba * 2048 + 80, kSectorsNow);
  WriteFile(Path("disc.bin"), RawImage(iso, false));
  std::filesystem::resize_file(Path("disc.bin"), uintmax_t{kSectorsNow} * kRaw);
  WriteFile(Path("grown.dat"), Pattern(10000, 12));
  RunResult run = Disc({"replace", "disc.bin", "/BIG.DAT", "grown.dat", "--move"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "zudrel-disc: /BIG.DAT cannot move: the disc would end past 99:59:74 (450002 frames): "
            "nothing changed\n");
  EXPECT_EQ(FileSize(Path("disc.bin")), int64_t{kSectorsNow} * int64_t{kRaw});
  WriteFile(Path("disc.rip"), iso);
  std::filesystem::resize_file(Path("disc.rip"), uintmax_t{kSectorsNow} * 2048);
  EXPECT_EQ(Disc({"replace", "disc.rip", "/BIG.DAT", "grown.dat", "--move"}).status, 0);
  EXPECT_EQ(FileSize(Path("disc.rip")), int64_t{kSectorsNow + 5} * 2048);
}

// An empty file gets data: it moves alone, unless other empty files point at
// the same sector, whose records could not be told from its own.
TEST_F(DiscMoveTest, AnEmptyFileMovesAloneOrNotAtAll) {
  for (const bool shared : {false, true}) {
    iso::Image image(40);
    image.Descriptor(16, 1, 20);
    image.Descriptor(17, 255);
    std::vector<std::string> records = {iso::Record(24, 0, 0, "A.TXT;1")};
    if (shared) records.push_back(iso::Record(24, 0, 0, "B.TXT;1"));
    image.Directory(20, 20, records);
    WriteFile(Path("empty.iso"), image.bytes());
    WriteFile(Path("text.dat"), Pattern(3000, 16));
    RunResult run = Disc({"replace", "empty.iso", "/A.TXT", "text.dat", "--move"});
    if (shared) {
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.err,
                "zudrel-disc: /A.TXT is empty and shares LBA 24 with 1 other empty file, so its "
                "records cannot be told from theirs: nothing changed\n");
      EXPECT_TRUE(ReadFile(Path("empty.iso")) == image.bytes());
    } else {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(Disc({"extract", "empty.iso", "/A.TXT"}).out == Pattern(3000, 16));
    }
  }
}

// A two-file sheet: the data file grows, the audio file stays byte for byte,
// and the sheet needs no change (its times count from each file's start).
TEST_F(DiscMoveTest, TheAudioFileOfATwoFileSheetStays) {
  const std::string data = RawImage(TestIso(), true), audio = Pattern(kRaw * 10, 4);
  WriteFile(Path("data.bin"), data);
  WriteFile(Path("track2.bin"), audio);
  const std::string sheet =
      "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
      "FILE track2.bin BINARY\nTRACK 02 AUDIO\nPREGAP 00:02:00\nINDEX 01 00:00:00\n";
  WriteFile(Path("two.cue"), sheet);
  const std::string grown = Pattern(10000, 17);
  WriteFile(Path("grown.dat"), grown);
  RunResult run = Disc({"replace", "two.cue", "/BIG.DAT", "grown.dat", "--move"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(FileSize(Path("data.bin")), static_cast<int64_t>(data.size() + 5 * kRaw));
  EXPECT_TRUE(ReadFile(Path("track2.bin")) == audio);
  EXPECT_EQ(ReadFile(Path("two.cue")), sheet);
  EXPECT_TRUE(Disc({"extract", "two.cue", "/BIG.DAT"}).out == grown);
  EXPECT_EQ(Disc({"tracks", "two.cue"}).out,
            " 1 MODE1/2352        0       53 data.bin\n"
            " 2 AUDIO           203       10 track2.bin\n");
}

// A single-file disc of data and audio: the audio's bytes move by the
// growth, unchanged, and the sheet's times follow; every other line of the
// sheet (the mark, REM, CATALOG, FLAGS, the gaps, CRLF) stays as it was.
constexpr const char* kGameSheet =
    "\xEF\xBB\xBFREM GENRE Game\r\nCATALOG 0000000000000\r\nFILE \"game.bin\" BINARY\r\n"
    "  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
    "  TRACK 02 AUDIO\r\n    FLAGS DCP\r\n    INDEX 00 00:00:48\r\n    INDEX 01 00:00:50\r\n"
    "  TRACK 03 AUDIO\r\n    PREGAP 00:02:00\r\n    INDEX 01 00:00:60\r\n";

TEST_F(DiscMoveTest, AudioAfterTheDataTrackInItsFileMovesWithIt) {
  LayGame();
  WriteFile(Path("game.cue"), kGameSheet);
  const std::string image = ReadFile(Path("game.bin"));
  const std::string grown = Pattern(10000, 12);
  WriteFile(Path("grown.dat"), grown);
  const std::vector<std::string> move = {"replace", "game.cue", "/BIG.DAT", "grown.dat", "--move"};
  std::vector<std::string> dry = move;
  dry.push_back("--dry-run");
  RunResult run = Disc(dry);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "move /BIG.DAT from LBA 25 to LBA 48: write sectors 48 to 52 (5 sectors); its old "
            "sectors stay as they are\n"
            "grow the data track by 5 sectors (game.bin)\n"
            "move track 2 (AUDIO, 10 sectors) from LBA 50 to LBA 55 in game.bin, its bytes "
            "unchanged\n"
            "move track 3 (AUDIO, 8 sectors) from LBA 210 to LBA 215 in game.bin, its bytes "
            "unchanged\n"
            "rewrite the INDEX times of tracks 2 to 3 in game.cue, 5 frames later; its other "
            "lines stay as they are\n"
            "set the volume space size in the descriptor at LBA 16: 48 -> 53\n"
            "set the volume space size in the descriptor at LBA 17: 48 -> 53\n"
            "no other file or directory moves\n"
            "set the extent and size in the directory record at LBA 20, byte 68: 25/5000 -> "
            "48/10000\n"
            "set the extent and size in the directory record at LBA 21, byte 68: 25/5000 -> "
            "48/10000\n");
  EXPECT_TRUE(ReadFile(Path("game.bin")) == image);
  EXPECT_EQ(ReadFile(Path("game.cue")), kGameSheet);

  run = Disc(move);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "zudrel-disc: /BIG.DAT moved from LBA 25 to LBA 48 and replaced: 5 sectors written "
            "there (5 added to the data track), 2 directory records written, their EDC/ECC "
            "regenerated; tracks 2 to 3 moved 5 sectors later in game.bin, their bytes "
            "unchanged, and game.cue rewritten to match; a game that reads the file by its "
            "sector number needs LBA 48\n");
  const std::string after = ReadFile(Path("game.bin"));
  ASSERT_EQ(after.size(), image.size() + 5 * kRaw);
  EXPECT_TRUE(after.substr(53 * kRaw) == image.substr(48 * kRaw));
  EXPECT_EQ(ChangedSectors(image.substr(0, 48 * kRaw), after.substr(0, 48 * kRaw)),
            (std::vector<int>{16, 17, 20, 21}));
  std::string sheet = kGameSheet;
  for (const auto& [from, to] :
       {std::pair{"00:00:48", "00:00:53"}, std::pair{"00:00:50", "00:00:55"},
        std::pair{"00:00:60", "00:00:65"}})
    sheet.replace(sheet.find(from), 8, to);
  EXPECT_EQ(ReadFile(Path("game.cue")), sheet);
  EXPECT_TRUE(Disc({"extract", "game.cue", "/BIG.DAT"}).out == grown);
  EXPECT_TRUE(Disc({"extract", "game.cue", "/HELLO.TXT"}).out == "Hello, disc!\n");
  EXPECT_EQ(Disc({"tracks", "game.cue"}).out,
            " 1 MODE2/2352        0       53 game.bin\n"
            " 2 AUDIO            55       10 game.bin\n"
            " 3 AUDIO           215        8 game.bin\n");
}

// Audio after a data track of 2048-byte sectors in its file would not move
// by whole sectors of the track: one line, nothing changed.
TEST_F(DiscMoveTest, TracksOfAnotherSectorSizeInTheFileAreRefused) {
  const std::string image = TestIso() + Pattern(kRaw * 10, 4);
  WriteFile(Path("mixed.bin"), image);
  WriteFile(Path("mixed.cue"),
            "FILE mixed.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n"
            "TRACK 02 AUDIO\nINDEX 01 00:00:48\n");
  WriteFile(Path("grown.dat"), Pattern(10000, 12));
  RunResult run = Disc({"replace", "mixed.cue", "/BIG.DAT", "grown.dat", "--move"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "zudrel-disc: /BIG.DAT cannot move: the tracks after the data track in mixed.bin are "
            "not whole sectors of its size, and they cannot move: nothing changed\n");
  EXPECT_TRUE(ReadFile(Path("mixed.bin")) == image);
}

// --map: what moved, for a build script; never over a file of the image
// or NEWFILE.
TEST_F(DiscMoveTest, TheMapSaysWhatMoved) {
  LayGame();
  WriteFile(Path("game.cue"), kGameSheet);
  const std::string image = ReadFile(Path("game.bin"));
  WriteFile(Path("grown.dat"), Pattern(10000, 12));
  for (const char* refused : {"game.bin", "game.cue", "grown.dat"}) {
    RunResult run =
        Disc({"replace", "game.cue", "/BIG.DAT", "grown.dat", "--move", "--map", refused});
    EXPECT_EQ(run.status, 2) << refused;
    EXPECT_NE(run.err.find("the map is not written over it"), std::string::npos) << run.err;
  }
  EXPECT_TRUE(ReadFile(Path("game.bin")) == image);
  EXPECT_EQ(Disc({"replace", "game.cue", "/BIG.DAT", "grown.dat", "--move", "--map"}).status, 2);
  RunResult run =
      Disc({"replace", "game.cue", "/BIG.DAT", "grown.dat", "--move", "--map", "map.json"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(Path("map.json")), R"({
  "path": "/BIG.DAT",
  "moved": true,
  "old": {
    "lba": 25,
    "sectors": 3,
    "size": 5000
  },
  "new": {
    "lba": 48,
    "sectors": 5,
    "size": 10000
  },
  "tracks": [
    {
      "number": 2,
      "file": "game.bin",
      "old_first_lba": 50,
      "new_first_lba": 55,
      "sectors": 10,
      "bytes_moved": true
    },
    {
      "number": 3,
      "file": "game.bin",
      "old_first_lba": 210,
      "new_first_lba": 215,
      "sectors": 8,
      "bytes_moved": true
    }
  ]
}
)");
  // A file that fits stays where it is, and the map says so.
  WriteFile(Path("small.dat"), "small");
  run = Disc({"replace", "game.cue", "/HELLO.TXT", "small.dat", "--move", "--map", "map.json"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(ReadFile(Path("map.json")).find(R"("moved": false,
  "old": {
    "lba": 24,
    "sectors": 1,
    "size": 13
  },
  "new": {
    "lba": 24,
    "sectors": 1,
    "size": 5
  },
  "tracks": [])"),
            std::string::npos);
}

// Killed at any call, or with any call failing, a move leaves the old image
// or the new one, byte for byte and at its size, after recover at most: a
// raw image that grows, and a single-file disc whose audio moves and whose
// sheet is rewritten (the image is then the pair, and nothing else is left
// beside it); with --map and --patch, after recover of each, the old image
// and neither of them, or the new one and each whole or not there.
struct CrashCase {
  const char* name;
  bool audio;
  const char* effect;
  bool outputs = false;
};

class DiscMoveCrashTest : public DiscToolTest, public ::testing::WithParamInterface<CrashCase> {
 protected:
  std::string Image() const {
    return GetParam().audio ? ReadFile(Path("game.cue")) + "|" + ReadFile(Path("game.bin"))
                            : ReadFile(Path("disc.bin"));
  }
  void LayOld() const {
    if (GetParam().audio) {
      WriteFile(Path("game.bin"), old_bin_);
      WriteFile(Path("game.cue"), kGameSheet);
    } else {
      WriteFile(Path("disc.bin"), old_bin_);
    }
  }
  std::string old_bin_;
};

TEST_P(DiscMoveCrashTest, LeavesTheOldImageOrTheNewOne) {
  const CrashCase& row = GetParam();
  const std::string effect = row.effect;
  const std::string name = row.audio ? "game.cue" : "disc.bin";
  old_bin_ = RawImage(TestIso(), false);
  if (row.audio) old_bin_ += Pattern(kRaw * 20, 9);
  LayOld();
  const std::string old_image = Image();
  WriteFile(Path("grown.dat"), Pattern(9000, 13));
  std::vector<std::string> move = {"replace", name, "/BIG.DAT", "grown.dat", "--move"};
  const std::vector<std::string> outputs = {"moved.json", "p.xdelta"};
  if (row.outputs) move.insert(move.end(), {"--map", outputs[0], "--patch", outputs[1]});
  const std::map<std::string, int64_t> calls = disc_test::CountCalls(dir_, move);
  const std::string new_image = Image();
  std::vector<std::string> made;
  for (const std::string& output : outputs)
    if (row.outputs) {
      made.push_back(ReadFile(Path(output)));
      RemoveFile(Path(output));
    }
  ASSERT_NE(new_image.size(), old_image.size());
  if (row.audio) {
    ASSERT_EQ(calls.count("rename"), 1u);  // the sheet is renamed into place
  }
  const auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> files = entries();
  int cases = 0;
  for (const auto& [kind, count] : calls) {
    // A write cut short by a kill: the data file may end mid-sector.
    if (effect == std::string("cut") && kind != "write") continue;
    for (int64_t nth = 1; nth <= count; ++nth) {
      LayOld();
      RemoveFile(Path(name + ".zudrel-journal"));
      const std::string fault = kind + ":" + std::to_string(nth) + ":" + effect;
      RunResult run = Disc(move, {"ZUDREL_FAULT=" + fault});
      ++cases;
      if (effect != std::string("fail")) {
        EXPECT_EQ(run.status, 128 + 9) << fault;
      }
      // recover also sweeps a journal that never took its name.
      if (PathExists(Path(name + ".zudrel-journal")) ||
          PathExists(Path(name + ".zudrel-journal.zudrel-new"))) {
        RunResult recover = Disc({"recover", name});
        EXPECT_EQ(recover.status, 0) << fault << recover.err;
      }
      const std::string after = Image();
      EXPECT_TRUE(after == old_image || after == new_image) << fault << " " << run.err;
      if (run.status == 0) {
        EXPECT_TRUE(after == new_image) << fault;
      }
      for (size_t o = 0; o < made.size(); ++o) {
        if (PathExists(Path(outputs[o] + ".zudrel-work"))) {
          RunResult recover = Disc({"recover", outputs[o]});
          EXPECT_EQ(recover.status, 0) << fault << recover.err;
        }
        if (PathExists(Path(outputs[o]))) {
          EXPECT_TRUE(after == new_image) << fault << " " << outputs[o];
          EXPECT_TRUE(ReadFile(Path(outputs[o])) == made[o]) << fault << " " << outputs[o];
          RemoveFile(Path(outputs[o]));
        }
      }
      EXPECT_EQ(entries(), files) << fault;
    }
  }
  EXPECT_GT(cases, effect == std::string("cut") ? 3 : 20);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DiscMoveCrashTest,
    ::testing::Values(CrashCase{"RawKilled", false, "kill"}, CrashCase{"RawFailing", false, "fail"},
                      CrashCase{"RawCut", false, "cut"}, CrashCase{"AudioKilled", true, "kill"},
                      CrashCase{"AudioFailing", true, "fail"}, CrashCase{"AudioCut", true, "cut"},
                      CrashCase{"RawKilledWithMapAndPatch", false, "kill", true}),
    [](const auto& row) { return std::string(row.param.name); });

// Whatever call fails, the status and the line tell the truth about what a
// move with --map and --patch left: done (the image new, the map and the
// patch at their names), refused or unchanged (the image old, neither of
// them there), the journal kept for recover (which gives the old image), or
// edited with a later step failed (the image new, no journal).
TEST_F(DiscToolTest, AFailedMoveSaysWhatItLeft) {
  const std::string old_bin = RawImage(TestIso(), false);
  WriteFile(Path("disc.bin"), old_bin);
  WriteFile(Path("grown.dat"), Pattern(9000, 13));
  const std::vector<std::string> move = {"replace", "disc.bin",   "/BIG.DAT", "grown.dat", "--move",
                                         "--map",   "moved.json", "--patch",  "p.xdelta"};
  const std::map<std::string, int64_t> calls = disc_test::CountCalls(dir_, move);
  const std::string new_bin = ReadFile(Path("disc.bin"));
  const std::string map = ReadFile(Path("moved.json"));
  ASSERT_NE(new_bin, old_bin);
  bool unflushed = false;
  int cases = 0;
  for (const auto& [kind, count] : calls) {
    // Every call that changes a file; of those that only read, the first few.
    const bool reads = kind == "read" || kind == "seek" || kind == "size";
    for (int64_t nth = 1; nth <= (reads ? std::min<int64_t>(count, 8) : count); ++nth) {
      WriteFile(Path("disc.bin"), old_bin);
      for (const char* left :
           {"moved.json", "p.xdelta", "disc.bin.zudrel-journal", "moved.json.zudrel-new",
            "p.xdelta.zudrel-new", "moved.json.zudrel-work", "p.xdelta.zudrel-work"})
        RemoveFile(Path(left));
      const std::string fault = kind + ":" + std::to_string(nth) + ":fail";
      RunResult run = Disc(move, {"ZUDREL_FAULT=" + fault});
      ++cases;
      const std::string said = fault + ": " + run.err;
      const bool journal = PathExists(Path("disc.bin.zudrel-journal"));
      if (run.status == 0 || run.err.find("the image is edited") != std::string::npos) {
        EXPECT_TRUE(run.status == 0 || run.status == 3) << said;
        EXPECT_TRUE(ReadFile(Path("disc.bin")) == new_bin) << said;
        EXPECT_FALSE(journal) << said;
        if (run.err.find("the removal of its journal") != std::string::npos) {
          unflushed = true;
          EXPECT_TRUE(ReadFile(Path("moved.json")) == map) << said;
          EXPECT_TRUE(PathExists(Path("p.xdelta"))) << said;
        }
      } else if (run.err.find("run zudrel-disc recover") != std::string::npos) {
        EXPECT_EQ(run.status, 3) << said;
        EXPECT_TRUE(journal) << said;
        EXPECT_EQ(Disc({"recover", "disc.bin"}).status, 0) << said;
        EXPECT_TRUE(ReadFile(Path("disc.bin")) == old_bin) << said;
      } else {
        EXPECT_TRUE(run.status == 2 || run.status == 3) << said;
        EXPECT_TRUE(ReadFile(Path("disc.bin")) == old_bin) << said;
        EXPECT_FALSE(journal) << said;
        EXPECT_FALSE(PathExists(Path("moved.json"))) << said;
        EXPECT_FALSE(PathExists(Path("p.xdelta"))) << said;
      }
      // A new name is left only where the line names it, or under a claim
      // (one whose removal failed) that recover ends.
      for (const std::string output : {"moved.json", "p.xdelta"}) {
        if (PathExists(Path(output + ".zudrel-work"))) {
          EXPECT_EQ(Disc({"recover", output}).status, 0) << said;
          EXPECT_FALSE(PathExists(Path(output + ".zudrel-work"))) << said;
        } else if (run.err.find(output + ".zudrel-new") == std::string::npos) {
          EXPECT_FALSE(PathExists(Path(output + ".zudrel-new"))) << said;
        }
      }
    }
  }
#ifndef _WIN32
  // On Windows a file's own flush puts its folder entry on the disk: no
  // folder is flushed after the journal goes.
  EXPECT_TRUE(unflushed);
#else
  (void)unflushed;
#endif
  EXPECT_GT(cases, 30);
}

// A move that rewrites the sheet writes the new one at SHEET.zudrel-sheet:
// a file of the user's there refuses the move and is kept, by recover too.
TEST_F(DiscToolTest, AFileAtTheNewSheetsNameIsKept) {
  const std::string old_bin = RawImage(TestIso(), false) + Pattern(kRaw * 20, 9);
  WriteFile(Path("game.bin"), old_bin);
  WriteFile(Path("game.cue"), kGameSheet);
  WriteFile(Path("grown.dat"), Pattern(9000, 13));
  WriteFile(Path("game.cue.zudrel-sheet"), "mine");
  RunResult run = Disc({"replace", "game.cue", "/BIG.DAT", "grown.dat", "--move"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "zudrel-disc: game.cue.zudrel-sheet is there already: move it away (zudrel-disc never "
            "removes a file it did not make); the image is unchanged\n");
  EXPECT_TRUE(ReadFile(Path("game.bin")) == old_bin);
  EXPECT_EQ(ReadFile(Path("game.cue")), kGameSheet);
  run = Disc({"recover", "game.cue"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(Path("game.cue.zudrel-sheet")), "mine");
}

// The map's place is tried before the image is touched: a folder that is not
// there changes nothing, and a file at the map's new name is the user's.
TEST_F(DiscToolTest, AMapThatCannotBeWrittenChangesNothing) {
  const std::string old_bin = RawImage(TestIso(), false);
  WriteFile(Path("disc.bin"), old_bin);
  WriteFile(Path("grown.dat"), Pattern(9000, 13));
  RunResult nowhere = Disc(
      {"replace", "disc.bin", "/BIG.DAT", "grown.dat", "--move", "--map", "missing/moved.json"});
  EXPECT_EQ(nowhere.status, 3);
  EXPECT_NE(nowhere.err.find("cannot write the map missing/moved.json"), std::string::npos)
      << nowhere.err;
  EXPECT_NE(nowhere.err.find("the image is unchanged"), std::string::npos) << nowhere.err;
  EXPECT_TRUE(ReadFile(Path("disc.bin")) == old_bin);
  WriteFile(Path("moved.json.zudrel-new"), "mine");
  RunResult taken =
      Disc({"replace", "disc.bin", "/BIG.DAT", "grown.dat", "--move", "--map", "moved.json"});
  EXPECT_EQ(taken.status, 2);
  EXPECT_EQ(taken.err,
            "zudrel-disc: moved.json.zudrel-new is there already: move it away (zudrel-disc never "
            "removes a file it did not make); the image is unchanged\n");
  EXPECT_EQ(ReadFile(Path("moved.json.zudrel-new")), "mine");
  EXPECT_TRUE(ReadFile(Path("disc.bin")) == old_bin);
  EXPECT_FALSE(PathExists(Path("moved.json")));
}

}  // namespace
