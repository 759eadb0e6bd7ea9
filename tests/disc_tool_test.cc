// zudrel-disc as a user runs it, on small raw images built here: its lines,
// its exit status, and every byte of the image afterwards, also when it is
// killed or a call fails at any point of a replace.
#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "disc_test_support.h"
#include "sector/edc_ecc.h"

namespace {

using disc_test::ChangedSectors;
using disc_test::CountCalls;
using disc_test::DiscToolTest;
using disc_test::kRaw;
using disc_test::RawImage;
using disc_test::TestIso;

TEST_F(DiscToolTest, TracksOfOneAndOfSeveralFiles) {
  LayGame();
  RunResult run = Disc({"tracks", "game.cue"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            " 1 MODE2/2352        0       48 game.bin\n"
            " 2 AUDIO            50       18 game.bin\n");
  WriteFile(Path("data.bin"), RawImage(TestIso(), true));
  WriteFile(Path("track2.bin"), Pattern(kRaw * 10, 4));
  WriteFile(Path("two.cue"),
            "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
            "FILE track2.bin BINARY\nTRACK 02 AUDIO\nPREGAP 00:02:00\nINDEX 01 00:00:00\n");
  EXPECT_EQ(Disc({"tracks", "two.cue"}).out,
            " 1 MODE1/2352        0       48 data.bin\n"
            " 2 AUDIO           198       10 track2.bin\n");
  WriteFile(Path("plain.iso"), TestIso());
  EXPECT_EQ(Disc({"tracks", "plain.iso"}).out, " 1 MODE1/2048        0       48 plain.iso\n");
  EXPECT_EQ(Disc({"tracks", "data.bin"}).out, " 1 MODE1/2352        0       48 data.bin\n");
}

// The names a user sees: a volume without Rock Ridge lists its Joliet names;
// --iso the ISO 9660 names as recorded.
TEST_F(DiscToolTest, ListsAsZudrelLsDoes) {
  LayGame();
  WriteFile(Path("disc.rip"), TestIso());
  RunResult ls = RunIn(ZUDREL_LS_EXE, dir_, {"disc.rip", "--joliet"});
  for (const char* image : {"game.cue", "game.bin", "disc.rip"}) {
    RunResult run = Disc({"ls", image});
    EXPECT_EQ(run.status, 0) << image << run.err;
    EXPECT_EQ(run.out, ls.out) << image;
  }
  EXPECT_EQ(Disc({"ls", "game.cue", "--iso"}).out, RunIn(ZUDREL_LS_EXE, dir_, {"disc.rip"}).out);
}

// --json: one document a script parses, with the fields of the text lines.
TEST_F(DiscToolTest, TracksAndLsWriteJson) {
  LayGame();
  RunResult run = Disc({"tracks", "game.cue", "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  const auto tracks = nlohmann::json::parse(run.out);
  EXPECT_EQ(tracks["image"], "game.cue");
  ASSERT_EQ(tracks["tracks"].size(), 2u);
  EXPECT_EQ(tracks["tracks"][1],
            nlohmann::json::parse(R"({"number": 2, "mode": "AUDIO", "first_lba": 50, "sectors": 18,
                                      "file": "game.bin", "file_type": "BINARY",
                                      "offset": 117600})"));
  // A FILE never opened: its numbers are not known.
  WriteFile(Path("song.mp3"), "ID3");
  WriteFile(Path("mixed.cue"),
            "FILE game.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
            "FILE song.mp3 MP3\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
  const auto mixed = nlohmann::json::parse(Disc({"tracks", "mixed.cue", "--json"}).out);
  EXPECT_TRUE(mixed["tracks"][1]["sectors"].is_null());
  EXPECT_EQ(mixed["tracks"][1]["file_type"], "MP3");

  run = Disc({"ls", "game.cue", "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  const auto files = nlohmann::json::parse(run.out)["files"];
  // Each entry says what its text line does.
  std::istringstream lines(Disc({"ls", "game.cue"}).out);
  std::string line;
  size_t n = 0;
  for (; std::getline(lines, line); ++n) {
    ASSERT_LT(n, files.size());
    const auto& file = files[n];
    std::istringstream words(line);
    int64_t lba = 0, size = 0;
    std::string form, path;
    words >> lba >> size >> form >> path;
    EXPECT_EQ(file["lba"], lba) << line;
    EXPECT_EQ(file["size"], size) << line;
    EXPECT_EQ(file["sectors"], (size + 2047) / 2048) << line;
    EXPECT_EQ(file["form"], form.substr(0, form.find(':'))) << line;
    EXPECT_EQ(file["path"], path) << line;
  }
  EXPECT_EQ(n, files.size());
  EXPECT_GT(n, 0u);
}

// --dry-run --json of every edit: the writes of its plan and the lines its
// text shows, the image unchanged.
TEST_F(DiscToolTest, EveryDryRunWritesJson) {
  LayGame();
  const std::string before = ReadFile(Path("game.bin"));
  WriteFile(Path("new.dat"), Pattern(6000, 5));
  WriteFile(Path("big.dat"), Pattern(9000, 5));
  const std::vector<std::vector<std::string>> edits = {
      {"replace", "game.cue", "/BIG.DAT", "new.dat"},
      {"replace", "game.cue", "/BIG.DAT", "big.dat", "--move"},
      {"add", "game.cue", "/NEW.DAT", "new.dat"},
      {"mkdir", "game.cue", "/NEWDIR"},
      {"rm", "game.cue", "/HELLO.TXT"},
      {"rename", "game.cue", "/HELLO.TXT", "HOLA.TXT"}};
  for (std::vector<std::string> edit : edits) {
    edit.push_back("--dry-run");
    const RunResult text = Disc(edit);
    ASSERT_EQ(text.status, 0) << edit[0] << text.err;
    edit.push_back("--json");
    const RunResult run = Disc(edit);
    ASSERT_EQ(run.status, 0) << edit[0] << run.err;
    const auto plan = nlohmann::json::parse(run.out);
    EXPECT_EQ(plan["verb"], edit[0]);
    EXPECT_EQ(plan["path"], edit[2]);
    EXPECT_EQ(plan["file"], "game.bin");
    EXPECT_EQ(plan["sector_size"], 2352);
    ASSERT_GT(plan["writes"].size(), 0u) << edit[0];
    for (const auto& write : plan["writes"]) {
      EXPECT_EQ(write["offset"].get<int64_t>(), write["file_sector"].get<int64_t>() * 2352);
      EXPECT_EQ(write["lba"], write["file_sector"]);
      EXPECT_GT(write["sectors"].get<int64_t>(), 0);
    }
    std::string lines;
    for (const auto& line : plan["lines"]) lines += line.get<std::string>() + "\n";
    EXPECT_EQ(lines, text.out) << edit[0];
    EXPECT_TRUE(ReadFile(Path("game.bin")) == before) << edit[0];
  }
}

TEST_F(DiscToolTest, ExtractGivesWhatAReaderOfTheDiscGets) {
  LayGame();
  RunResult hello = Disc({"extract", "game.cue", "/hello.txt"});
  EXPECT_EQ(hello.status, 0) << hello.err;
  EXPECT_EQ(hello.out, "Hello, disc!\n");
  EXPECT_EQ(Disc({"extract", "game.bin", "/BIG.DAT", "big.out"}).status, 0);
  EXPECT_EQ(ReadFile(Path("big.out")), Pattern(5000, 3));
  WriteFile(Path("disc.rip"), TestIso());
  EXPECT_EQ(Disc({"extract", "disc.rip", "/big.dat", "-"}).out, Pattern(5000, 3));

  // Form 2 sectors: only when told what to give.
  RunResult refused = Disc({"extract", "game.cue", "/MOVIE.STR"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err,
            "zudrel-disc: /movie.str: 2 of its 2 sectors are Mode 2 Form 2: give --form2=payload "
            "(2324 bytes a sector) or --raw (whole sectors)\n");
  EXPECT_EQ(Disc({"extract", "game.cue", "/MOVIE.STR", "--form2=payload"}).out,
            Pattern(2324, 30) + Pattern(2324, 31));
  EXPECT_EQ(Disc({"extract", "game.cue", "/MOVIE.STR", "--raw"}).out,
            data_.substr(30 * kRaw, 2 * kRaw));
  RunResult rip = Disc({"extract", "disc.rip", "/MOVIE.STR", "--raw"});
  EXPECT_EQ(rip.status, 2);
  EXPECT_EQ(rip.err,
            "zudrel-disc: /movie.str: this image holds 2048 bytes of each sector: --form2=payload "
            "and --raw need the raw image\n");
  RunResult missing = Disc({"extract", "game.cue", "/NONE"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "zudrel-disc: /NONE: no such file in the image\n");
}

TEST_F(DiscToolTest, ExtractAllRecreatesTheTreeInANewFolderOnly) {
  LayGame();
  RunResult run = Disc({"extract", "game.cue", "--all", "out"});
  EXPECT_EQ(run.status, 1);  // movie.str needs --form2=payload or --raw
  // The names a user sees: the Joliet tree's.
  EXPECT_EQ(ReadFile(Path("out/hello.txt")), "Hello, disc!\n");
  EXPECT_EQ(ReadFile(Path("out/big.dat")), Pattern(5000, 3));
  EXPECT_FALSE(PathExists(Path("out/movie.str")));
  RunResult again = Disc({"extract", "game.cue", "--all", "out"});
  EXPECT_EQ(again.status, 2);
  EXPECT_EQ(again.err, "zudrel-disc: out must be a new or an empty folder\n");
  ASSERT_TRUE(MakeDirectory(Path("empty")));
  EXPECT_EQ(Disc({"extract", "game.cue", "--all", "empty", "--raw"}).status, 0);
  EXPECT_EQ(ReadFile(Path("empty/movie.str")), data_.substr(30 * kRaw, 2 * kRaw));
}

// Without Rock Ridge or Joliet, a name without an extension shows without
// its trailing dot; --iso shows it as recorded, and either finds the file.
TEST_F(DiscToolTest, ANameWithoutAnExtensionLosesItsTrailingDot) {
  iso::Image image(disc_test::kSectors);
  image.Descriptor(16, 1, 20);
  image.Descriptor(17, 255);
  image.Directory(20, 20,
                  {iso::Record(24, 8, 0, "COPYING.;1"), iso::Record(25, 5, 0, "README.TXT;1")});
  image.Put(24 * 2048, "license\n");
  image.Put(25 * 2048, "read\n");
  image.bytes().resize(disc_test::kSectors * 2048);
  WriteFile(Path("plain.iso"), image.bytes());
  EXPECT_EQ(Disc({"ls", "plain.iso"}).out,
            "      24          8 data  /COPYING\n      25          5 data  /README.TXT\n");
  EXPECT_EQ(Disc({"ls", "plain.iso", "--iso"}).out,
            "      24          8 data  /COPYING.\n      25          5 data  /README.TXT\n");
  for (const char* name : {"/COPYING", "/COPYING.", "/copying"})
    EXPECT_EQ(Disc({"extract", "plain.iso", name}).out, "license\n") << name;
  EXPECT_EQ(RunIn(ZUDREL_LS_EXE, dir_, {"plain.iso", "--find", "/COPYING"}).out, "24 8\n");
}

TEST_F(DiscToolTest, ReplaceChangesOnlyTheFileAndItsRecords) {
  LayGame();
  // A sector that fails its EDC before the replace, as on a protected disc.
  std::string image = ReadFile(Path("game.bin"));
  image[40 * kRaw + 2100] = static_cast<char>(image[40 * kRaw + 2100] ^ 1);
  WriteFile(Path("game.bin"), image);
  const std::string replacement = Pattern(6000, 7);
  WriteFile(Path("new.dat"), replacement);
  RunResult run = Disc({"replace", "game.cue", "/big.dat", "new.dat"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(
      run.err,
      "zudrel-disc: /BIG.DAT replaced: 3 of 3 sectors changed, 2 directory records written, their "
      "EDC/ECC regenerated\n");
  const std::string after = ReadFile(Path("game.bin"));
  ASSERT_EQ(after.size(), image.size());
  EXPECT_EQ(ChangedSectors(image, after), (std::vector<int>{20, 21, 25, 26, 27}));
  for (int lba : {20, 21, 25, 26, 27}) {
    const auto* sector = reinterpret_cast<const uint8_t*>(after.data() + lba * kRaw);
    EXPECT_FALSE(CheckSector(sector, ClassifySector(sector)).any()) << lba;
  }
  EXPECT_EQ(after.substr(data_.size()), audio_);  // the audio track, byte for byte
  EXPECT_EQ(Disc({"extract", "game.cue", "/BIG.DAT"}).out, replacement);
  EXPECT_EQ(Disc({"extract", "game.cue", "/big.dat", "--iso"}).out, replacement);
  EXPECT_EQ(after.substr(27 * kRaw + 24 + (6000 - 4096), 2048 - (6000 - 4096)),
            std::string(2048 - (6000 - 4096), '\0'));
  EXPECT_FALSE(PathExists(Path("game.cue.zudrel-journal")));
  EXPECT_EQ(ReadFile(Path("new.dat")), replacement);
}

// Only the sectors whose bytes change are written, and the line counts them.
TEST_F(DiscToolTest, ReplaceWritesAndCountsTheSectorsThatChange) {
  LayGame();
  const std::string image = ReadFile(Path("game.bin"));
  std::string edited = Pattern(5000, 3);
  edited.replace(4900, 100, Pattern(100, 8));
  WriteFile(Path("edited.dat"), edited);
  RunResult run = Disc({"replace", "game.cue", "/BIG.DAT", "edited.dat"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "zudrel-disc: /BIG.DAT replaced: 1 of 3 sectors changed, 0 directory records written, "
            "its EDC/ECC regenerated\n");
  EXPECT_EQ(ChangedSectors(image, ReadFile(Path("game.bin"))), (std::vector<int>{27}));
  WriteFile(Path("hello.dat"), "Hello, disc!\n");
  EXPECT_EQ(Disc({"replace", "game.cue", "/HELLO.TXT", "hello.dat"}).err,
            "zudrel-disc: /HELLO.TXT replaced: 0 of 1 sector changed, 0 directory records "
            "written\n");
}

TEST_F(DiscToolTest, AReplaceThatDoesNotFitChangesNothing) {
  LayGame();
  const std::string image = ReadFile(Path("game.bin"));
  WriteFile(Path("big.dat"), Pattern(6145, 7));
  RunResult run = Disc({"replace", "game.cue", "/BIG.DAT", "big.dat"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "zudrel-disc: big.dat has 6145 bytes; /BIG.DAT has 3 sectors, which hold at most 6144 "
            "bytes (1 missing): nothing changed; --move would put it at LBA 48 (a game that "
            "reads the file by its sector number then needs that number changed)\n");
  RunResult itself = Disc({"replace", "game.cue", "/BIG.DAT", "game.bin"});
  EXPECT_EQ(itself.status, 2);
  EXPECT_EQ(itself.err, "zudrel-disc: game.bin is the image itself\n");
  WriteFile(Path("small.dat"), "x");
  RunResult dry = Disc({"replace", "game.cue", "/BIG.DAT", "small.dat", "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out,
            "write sectors 25 to 27 (3 sectors) of /BIG.DAT\n"
            "set the size in the directory record at LBA 20, byte 68: 5000 -> 1\n"
            "set the size in the directory record at LBA 21, byte 68: 5000 -> 1\n");
  EXPECT_EQ(ReadFile(Path("game.bin")), image);
  EXPECT_FALSE(PathExists(Path("game.cue.zudrel-journal")));
}

TEST_F(DiscToolTest, Form2PayloadsAreReplacedWithTheirSubheaders) {
  LayGame();
  const std::string image = ReadFile(Path("game.bin"));
  const std::string payloads = Pattern(2 * 2324, 11);
  WriteFile(Path("movie.pay"), payloads);
  RunResult run = Disc({"replace", "game.cue", "/MOVIE.STR", "movie.pay", "--form2=payload"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string after = ReadFile(Path("game.bin"));
  EXPECT_EQ(ChangedSectors(image, after), (std::vector<int>{30, 31}));
  EXPECT_EQ(after.substr(30 * kRaw, 24), image.substr(30 * kRaw, 24));
  EXPECT_EQ(Disc({"extract", "game.cue", "/MOVIE.STR", "--form2=payload"}).out, payloads);
  WriteFile(Path("short.pay"), Pattern(2324, 1));
  EXPECT_EQ(Disc({"replace", "game.cue", "/MOVIE.STR", "short.pay", "--form2=payload"}).status, 2);
}

TEST_F(DiscToolTest, ARipIsWrittenAndItsStaleTailsAreNamed) {
  const std::string iso = TestIso();
  // A plain ISO has no companions to advise on.
  WriteFile(Path("plain.iso"), iso);
  WriteFile(Path("hello.new"), "Hallo!\n");
  RunResult run = Disc({"replace", "plain.iso", "/HELLO.TXT", "hello.new"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "zudrel-disc: /HELLO.TXT replaced: 1 of 1 sector changed, 2 directory records "
            "written\n");
  WriteFile(Path("disc.rip"), iso);
  WriteFile(Path("disc.rip.sectorhead"), std::string(24 * 48, '\0'));
  WriteFile(Path("disc.rip.sectordata"), std::string(280 * 48, '\0'));
  run = Disc({"replace", "disc.rip", "/HELLO.TXT", "hello.new"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("this image has no EDC/ECC: the tails of its companions are now stale"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(Disc({"extract", "disc.rip", "/HELLO.TXT"}).out, "Hallo!\n");
  EXPECT_EQ(RunIn(ZUDREL_LS_EXE, dir_, {"disc.rip", "--find", "/HELLO.TXT"}).out, "24 7\n");
}

// Killed at any call, or with any call failing, a replace leaves the old
// image or the new one, byte for byte, once recover has run where a
// journal is left; NEWFILE never changes; and a failure is never a success.
class DiscCrashTest : public DiscToolTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DiscCrashTest, LeavesTheOldImageOrTheNewOne) {
  const std::string effect = GetParam();
  LayGame();
  const std::string old_image = ReadFile(Path("game.bin"));
  WriteFile(Path("new.dat"), Pattern(6000, 7));
  const std::vector<std::string> replace = {"replace", "game.cue", "/BIG.DAT", "new.dat"};
  const std::map<std::string, int64_t> calls = CountCalls(dir_, replace);
  ASSERT_EQ(Disc(replace).status, 0);
  const std::string new_image = ReadFile(Path("game.bin"));
  ASSERT_NE(new_image, old_image);
  int cases = 0;
  for (const auto& [kind, count] : calls) {
    for (int64_t nth = 1; nth <= count; ++nth) {
      WriteFile(Path("game.bin"), old_image);
      std::filesystem::remove(Path("game.cue.zudrel-journal"));
      const std::string fault = kind + ":" + std::to_string(nth) + ":" + effect;
      RunResult run = Disc(replace, {"ZUDREL_FAULT=" + fault});
      ++cases;
      if (effect == std::string("kill"))
        EXPECT_EQ(run.status, 128 + 9) << fault;
      else if (run.status == 0)
        EXPECT_EQ(ReadFile(Path("game.bin")), new_image) << fault;
      else if (run.status == 2)  // refused before anything was written
        EXPECT_EQ(ReadFile(Path("game.bin")), old_image) << fault << run.err;
      else
        EXPECT_EQ(run.status, 3) << fault << run.err;
      if (PathExists(Path("game.cue.zudrel-journal"))) {
        RunResult others = Disc({"ls", "game.cue"});
        EXPECT_EQ(others.status, 2) << fault;
        EXPECT_EQ(others.err,
                  "zudrel-disc: game.cue has an unfinished edit "
                  "(game.cue.zudrel-journal): run zudrel-disc recover game.cue first\n");
        RunResult recover = Disc({"recover", "game.cue"});
        EXPECT_EQ(recover.status, 0) << fault << recover.err;
        EXPECT_FALSE(PathExists(Path("game.cue.zudrel-journal"))) << fault;
      }
      const std::string after = ReadFile(Path("game.bin"));
      EXPECT_TRUE(after == old_image || after == new_image) << fault;
      EXPECT_EQ(ReadFile(Path("new.dat")), Pattern(6000, 7)) << fault;
    }
  }
  EXPECT_GT(cases, 20);
}

INSTANTIATE_TEST_SUITE_P(Table, DiscCrashTest, ::testing::Values("kill", "fail"),
                         [](const auto& row) { return std::string(row.param); });

// A recover that is killed, or that a failing call stops, can be run again
// and then gives back the old image.
TEST_P(DiscCrashTest, RecoverCanBeRunAgain) {
  const std::string effect = GetParam();
  LayGame();
  const std::string old_image = ReadFile(Path("game.bin"));
  WriteFile(Path("new.dat"), Pattern(6000, 7));
  const std::vector<std::string> replace = {"replace", "game.cue", "/BIG.DAT", "new.dat"};
  // Killed at the image's flush: the image is written, the journal whole.
  ASSERT_EQ(Disc(replace, {"ZUDREL_FAULT=flush:2:kill"}).status, 128 + 9);
  const std::string journal = ReadFile(Path("game.cue.zudrel-journal"));
  const std::string written = ReadFile(Path("game.bin"));
  const std::map<std::string, int64_t> calls = CountCalls(dir_, {"recover", "game.cue"});
  int cases = 0;
  for (const auto& [kind, count] : calls) {
    for (int64_t nth = 1; nth <= count; ++nth) {
      WriteFile(Path("game.bin"), written);
      WriteFile(Path("game.cue.zudrel-journal"), journal);
      const std::string fault = kind + ":" + std::to_string(nth) + ":" + effect;
      RunResult run = Disc({"recover", "game.cue"}, {"ZUDREL_FAULT=" + fault});
      ++cases;
      if (effect != std::string("kill") && run.status != 0) {
        EXPECT_GE(run.status, 2) << fault;
      }
      if (PathExists(Path("game.cue.zudrel-journal"))) {
        EXPECT_EQ(Disc({"recover", "game.cue"}).status, 0) << fault;
      }
      EXPECT_EQ(ReadFile(Path("game.bin")), old_image) << fault;
    }
  }
  EXPECT_GT(cases, 10);
}

TEST_F(DiscToolTest, RecoverRefusesADamagedJournalOrOneOfAnotherImage) {
  LayGame();
  const std::string old_image = ReadFile(Path("game.bin"));
  WriteFile(Path("new.dat"), Pattern(6000, 7));
  // A replace killed after its journal was complete: at the image's flush.
  RunResult killed =
      Disc({"replace", "game.cue", "/BIG.DAT", "new.dat"}, {"ZUDREL_FAULT=flush:2:kill"});
  ASSERT_EQ(killed.status, 128 + 9);
  const std::string journal = ReadFile(Path("game.cue.zudrel-journal"));
  ASSERT_GT(journal.size(), 5 * kRaw);
  std::string damaged = journal;
  damaged[journal.size() / 2] = static_cast<char>(damaged[journal.size() / 2] ^ 0x40);
  WriteFile(Path("game.cue.zudrel-journal"), damaged);
  const std::string half_written = ReadFile(Path("game.bin"));
  RunResult bad = Disc({"recover", "game.cue"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err,
            "zudrel-disc: game.cue.zudrel-journal is damaged: nothing changed (keep it and "
            "a copy of game.cue)\n");
  EXPECT_EQ(ReadFile(Path("game.bin")), half_written);
  // The journal beside another image.
  WriteFile(Path("game.cue.zudrel-journal"), journal);
  WriteFile(Path("other.bin"), RawImage(TestIso(), true));
  std::filesystem::copy_file(Path("game.cue.zudrel-journal"), Path("other.bin.zudrel-journal"));
  RunResult other = Disc({"recover", "other.bin"});
  EXPECT_EQ(other.status, 2);
  EXPECT_EQ(other.err,
            "zudrel-disc: other.bin.zudrel-journal belongs to another image than "
            "other.bin: nothing changed\n");
  RunResult good = Disc({"recover", "game.cue"});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(ReadFile(Path("game.bin")), old_image);
  RunResult nothing = Disc({"recover", "game.cue"});
  EXPECT_EQ(nothing.status, 0);
}

// A journal that lost its last bytes once the image was written proves
// nothing: it is kept and nothing changes; whole again, it restores the image.
TEST_F(DiscToolTest, AJournalCutShortAfterTheImageWasWrittenIsDamaged) {
  LayGame();
  const std::string old_image = ReadFile(Path("game.bin"));
  WriteFile(Path("new.dat"), Pattern(6000, 7));
  const std::string journal_name = Path("game.cue.zudrel-journal");
  std::string journal;
  for (int nth = 1; nth <= 10 && journal.empty(); ++nth) {
    WriteFile(Path("game.bin"), old_image);
    RemoveFile(journal_name);
    Disc({"replace", "game.cue", "/BIG.DAT", "new.dat"},
         {"ZUDREL_FAULT=flush:" + std::to_string(nth) + ":kill"});
    if (PathExists(journal_name) && ReadFile(Path("game.bin")) != old_image)
      journal = ReadFile(journal_name);
  }
  ASSERT_FALSE(journal.empty());
  const std::string written = ReadFile(Path("game.bin"));
  for (size_t lost : {size_t{1}, size_t{13}, journal.size() / 2}) {
    WriteFile(journal_name, journal.substr(0, journal.size() - lost));
    RunResult cut = Disc({"recover", "game.cue"});
    EXPECT_EQ(cut.status, 2) << lost;
    EXPECT_EQ(cut.err,
              "zudrel-disc: game.cue.zudrel-journal is damaged: nothing changed (keep it and "
              "a copy of game.cue)\n")
        << lost;
    EXPECT_TRUE(ReadFile(Path("game.bin")) == written) << lost;
    EXPECT_TRUE(PathExists(journal_name)) << lost;
  }
  WriteFile(journal_name, journal);
  EXPECT_EQ(Disc({"recover", "game.cue"}).status, 0);
  EXPECT_TRUE(ReadFile(Path("game.bin")) == old_image);
}

// No output goes where the image's journal goes: every verb would then
// refuse the image.
TEST_F(DiscToolTest, TheJournalsPlaceIsNoOutput) {
  LayGame();
  const std::string old_image = ReadFile(Path("game.bin"));
  WriteFile(Path("new.dat"), Pattern(6000, 7));
  WriteFile(Path("other.bin"), old_image);
  ASSERT_EQ(Disc({"replace", "other.bin", "/BIG.DAT", "new.dat"}).status, 0);
  ASSERT_EQ(Disc({"diff", "game.bin", "other.bin", "p.xdelta"}).status, 0);
  const std::string journal = "game.cue.zudrel-journal";
  const std::vector<std::vector<std::string>> runs = {
      {"extract", "game.cue", "/HELLO.TXT", journal},
      {"extract", "game.cue", "--all", journal},
      {"extract", "game.cue", "--all", "./" + journal},
      {"convert", "game.cue", journal},
      {"replace", "game.cue", "/BIG.DAT", "new.dat", "--patch", journal},
      {"replace", "game.cue", "/BIG.DAT", "new.dat", "--move", "--map", journal},
      {"patch", "game.cue", "p.xdelta", journal},
      {"diff", "game.cue", "other.bin", journal},
  };
  for (const std::vector<std::string>& args : runs) {
    RunResult run = Disc(args);
    std::string shown;
    for (const std::string& arg : args) shown += arg + " ";
    EXPECT_EQ(run.status, 2) << shown << run.err;
    EXPECT_NE(run.err.find("is where the journal of game.cue goes: nothing is written there"),
              std::string::npos)
        << shown << run.err;
    EXPECT_FALSE(PathExists(Path(journal))) << shown;
    EXPECT_TRUE(ReadFile(Path("game.bin")) == old_image) << shown;
  }
  EXPECT_EQ(Disc({"ls", "game.cue"}).status, 0);
}

struct DiscBadInput {
  const char* name;
  std::string cue;
  std::string error;
};

class DiscBadInputTest : public DiscToolTest, public ::testing::WithParamInterface<DiscBadInput> {};

TEST_P(DiscBadInputTest, OneLineAndExitTwo) {
  LayGame();
  WriteFile(Path("bad.cue"), GetParam().cue);
  RunResult run = Disc({"ls", "bad.cue"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "zudrel-disc: " + GetParam().error + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, DiscBadInputTest,
    ::testing::Values(
        DiscBadInput{"MissingFile",
                     "FILE none.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n",
                     "bad.cue: FILE none.bin: cannot open none.bin: " + NoSuchFileText()},
        DiscBadInput{"WrongSectorSize",
                     "FILE game.bin BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n",
                     "bad.cue, line 2: FILE game.bin holds 159936 bytes: track 1 (MODE2/2336) from "
                     "byte 0 is not a whole number of 2336-byte sectors"},
        DiscBadInput{"AudioOnly", "FILE game.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
                     "bad.cue: no data track (every track is audio)"},
        DiscBadInput{"BadLine", "FILE game.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00\n",
                     "bad.cue: line 3: INDEX needs a number from 0 to 99 and a time MM:SS:FF"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(DiscToolTest, UsageAndVersion) {
  RunResult help = Disc({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: zudrel-disc tracks  IMAGE [--json]\n", 0), 0u);
  // Every verb has its synopsis, and every option is in one and said again
  // where it is explained.
  const std::string synopses = help.out.substr(0, help.out.find("\n\n"));
  for (const char* verb : {"tracks", "ls", "extract", "replace", "add", "mkdir", "rm", "rename",
                           "convert", "diff", "patch", "recover"})
    EXPECT_NE(synopses.find(std::string("zudrel-disc ") + verb + " "), std::string::npos) << verb;
  for (const char* option :
       {"--json",  "--iso",       "--joliet", "--versions",    "--dirs",    "--form2=payload",
        "--raw",   "--all",       "--move",   "--map",         "--patch",   "--dry-run",
        "--split", "--dvd",       "--format", "--description", "--file-id", "--undo",
        "--quiet", "--secondary", "--plain",  "--file"}) {
    EXPECT_NE(synopses.find(option), std::string::npos) << option;
    EXPECT_NE(help.out.find(option, synopses.size()), std::string::npos) << option;
  }
  EXPECT_EQ(Disc({"--version"}).out, "zudrel-disc 1.0.0\n");
  RunResult verb = Disc({"mend", "x"});
  EXPECT_EQ(verb.status, 2);
  EXPECT_EQ(verb.err, "zudrel-disc: unknown verb mend (see --help)\n");
  EXPECT_EQ(Disc({"replace", "x", "y"}).err,
            "zudrel-disc: wrong operands for replace (see --help)\n");
}

}  // namespace

namespace {

// What an image that zudrel-disc does not read is, named: a UDF file system
// alone, a cdrdao TOC file; anything else is told what it is not.
TEST_F(DiscToolTest, AnImageOfAnotherKindIsNamed) {
  std::string udf(30 * 2048, '\0');
  for (const auto& [sector, id] :
       {std::pair<size_t, const char*>{16, "BEA01"}, {17, "NSR03"}, {18, "TEA01"}})
    udf.replace(sector * 2048 + 1, 5, id);
  const struct {
    const char* name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"disc.iso", udf,
       "disc.iso: a UDF file system, which zudrel-disc does not read (it reads ISO 9660)"},
      {"disc.toc", "// made by hand\nCD_ROM\n\nTRACK MODE1_RAW\nDATAFILE \"x.bin\" 00:10:00\n",
       "disc.toc: a TOC file (cdrdao's), which zudrel-disc does not read: toc2cue makes a CUE "
       "sheet of it"},
      {"disc.img", std::string(30 * 2048, 'x'),
       "disc.img: neither a CUE sheet, nor a raw image of 2352-byte sectors (sectors 0 and 16 "
       "have no data header), nor an image of 2048-byte sectors with an ISO 9660 volume "
       "descriptor at sector 16"},
  };
  for (const auto& row : cases) {
    WriteFile(Path(row.name), row.bytes);
    const RunResult run = Disc({"ls", row.name});
    EXPECT_EQ(run.status, 2) << row.name;
    EXPECT_EQ(run.err, "zudrel-disc: " + row.error + "\n");
  }
}

}  // namespace
