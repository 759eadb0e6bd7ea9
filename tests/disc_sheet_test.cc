// CUE sheets as users have them: FILE names in another letter case, with the
// folders of the machine that made them, a pair renamed after the sheet was
// made; WAVE, MOTOROLA and compressed audio files; discs without data.
#include <filesystem>

#include <nettle/sha1.h>

#include <cstdio>

#include "disc_test_support.h"

namespace {

using disc_test::DiscToolTest;
using disc_test::kRaw;
using disc_test::RawImage;
using disc_test::TestIso;

constexpr const char* kTrackOne = "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\n";

class DiscSheetTest : public DiscToolTest {
 protected:
  void SetUp() override {
    DiscToolTest::SetUp();
    data_ = RawImage(TestIso(), false);
  }
  // The files of the test image, for `ls`.
  // zudrel-disc lists the names a user sees: the test disc's Joliet names.
  std::string Listing() { return RunIn(ZUDREL_LS_EXE, dir_, {"plain.iso", "--joliet"}).out; }
};

// A FILE found by another letter case, or by its base name when it names a
// root or a drive: the file beside the sheet, and nothing outside it.
TEST_F(DiscSheetTest, AFileIsFoundBesideTheSheetByItsBaseNameAndAnyCase) {
  WriteFile(Path("plain.iso"), TestIso());
  MakeDirectory(Path("set"));
  WriteFile(Path("set/isofs-m1.bin"), data_);
  WriteFile(Path("isofs-m1.bin"), "not this one: it is outside the sheet's folder");
  for (const char* name : {"ISOFS-M1.BIN", "C:\\Games\\isofs-m1.bin", "/abs/ISOFS-m1.bin"}) {
    WriteFile(Path("set/disc.cue"), std::string("FILE \"") + name + "\" BINARY\n" + kTrackOne);
    RunResult run = Disc({"ls", "set/disc.cue"});
    EXPECT_EQ(run.status, 0) << name << ": " << run.err;
    EXPECT_EQ(run.out, Listing()) << name;
  }
}

#ifndef _WIN32  // a case-insensitive file system cannot hold both names
TEST_F(DiscSheetTest, TwoFilesThatMatchAreBothNamed) {
  WriteFile(Path("Game.bin"), data_);
  WriteFile(Path("game.BIN"), data_);
  WriteFile(Path("disc.cue"), std::string("FILE \"GAME.BIN\" BINARY\n") + kTrackOne);
  RunResult run = Disc({"ls", "disc.cue"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err.rfind("zudrel-disc: disc.cue: FILE GAME.BIN matches both ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("Game.bin"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("game.BIN"), std::string::npos) << run.err;
}
#endif

// The pair renamed after the sheet was made: its one FILE is not there, the
// BIN of the sheet's own name is, and is read with a warning.
TEST_F(DiscSheetTest, ARenamedPairIsReadWithAWarning) {
  WriteFile(Path("plain.iso"), TestIso());
  WriteFile(Path("My Game.bin"), data_);
  WriteFile(Path("My Game.cue"), std::string("FILE \"game (v1.0).bin\" BINARY\n") + kTrackOne);
  RunResult run = Disc({"ls", "My Game.cue"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, Listing());
  EXPECT_EQ(run.err,
            "zudrel-disc: warning: My Game.cue: FILE game (v1.0).bin is not there; My Game.bin, "
            "the BIN of the sheet's own name, is read instead\n");
  // Not with two FILEs: each must be there.
  WriteFile(Path("My Game.cue"), std::string("FILE \"game (v1.0).bin\" BINARY\n") + kTrackOne +
                                     "FILE \"t2.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
  EXPECT_EQ(Disc({"ls", "My Game.cue"}).status, 2);
}

// Audio in WAVE (its samples give the track's sectors), MOTOROLA and MP3
// files: listed; the MP3 is never opened, its length not known.
TEST_F(DiscSheetTest, AudioFilesOfEveryTypeAreListed) {
  WriteFile(Path("data.bin"), data_);
  const std::string samples = Pattern(kRaw * 10 + 100, 3);
  std::string wave = "RIFF" + std::string(4, '\0') + "WAVEfmt " + std::string("\x10\0\0\0", 4) +
                     std::string("\x01\0\x02\0\x44\xAC\0\0\x10\xB1\x02\0\x04\0\x10\0", 16) + "data";
  for (int i = 0; i < 4; ++i) wave += static_cast<char>(samples.size() >> (8 * i));
  wave += samples;
  WriteFile(Path("t2.wav"), wave);
  WriteFile(Path("t3.bin"), Pattern(kRaw * 4, 5));
  WriteFile(Path("disc.cue"), std::string("FILE data.bin BINARY\n") + kTrackOne +
                                  "FILE t2.wav WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"
                                  "FILE t3.bin MOTOROLA\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n"
                                  "FILE t4.mp3 MP3\nTRACK 04 AUDIO\nINDEX 01 00:00:00\n"
                                  "FILE t5.bin BINARY\nTRACK 05 AUDIO\nINDEX 01 00:00:00\n");
  WriteFile(Path("t5.bin"), Pattern(kRaw * 2, 6));
  RunResult run = Disc({"tracks", "disc.cue"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            " 1 MODE2/2352        0       48 data.bin\n"
            " 2 AUDIO            48       11 t2.wav (WAVE)\n"
            " 3 AUDIO            59        4 t3.bin (MOTOROLA)\n"
            " 4 AUDIO             ?        ? t4.mp3 (MP3)\n"
            " 5 AUDIO             ?        2 t5.bin\n");
  EXPECT_EQ(Disc({"ls", "disc.cue"}).status, 0);
  // A WAVE file that is not CD audio is named with its place.
  wave[22] = 1;  // one channel
  WriteFile(Path("t2.wav"), wave);
  run = Disc({"tracks", "disc.cue"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "zudrel-disc: t2.wav, byte 12: samples of another kind (a WAVE file of CD audio is "
            "RIFF PCM, 44100 Hz, 16 bits, 2 channels)\n");
}

// An audio CD: tracks lists it; the verbs that read a file system say there
// is none.
TEST_F(DiscSheetTest, AnAudioCdIsListedAndHasNoFiles) {
  WriteFile(Path("cd.bin"), Pattern(kRaw * 30, 7));
  WriteFile(Path("cd.cue"),
            "FILE cd.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n"
            "INDEX 01 00:00:20\n");
  RunResult run = Disc({"tracks", "cd.cue"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            " 1 AUDIO             0       20 cd.bin\n 2 AUDIO            20       10 cd.bin\n");
  WriteFile(Path("new.txt"), "x");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"ls", "cd.cue"},
                                               {"extract", "cd.cue", "/A.TXT"},
                                               {"replace", "cd.cue", "/A.TXT", "new.txt"},
                                               {"add", "cd.cue", "/A.TXT", "new.txt"}}) {
    run = Disc(args);
    EXPECT_EQ(run.status, 2) << args[0];
    EXPECT_EQ(run.err, "zudrel-disc: cd.cue: no data track (every track is audio)\n") << args[0];
  }
}

// A CloneCD image: the control file's tracks over the .img; every verb
// works in place in the .img, the .sub stays byte for byte, and the image
// does not grow.
TEST_F(DiscSheetTest, ACloneCdImageIsEditedInItsImg) {
  const std::string audio = Pattern(kRaw * 20, 8), sub = Pattern(96 * 68, 9);
  WriteFile(Path("game.img"), data_ + audio);
  WriteFile(Path("game.sub"), sub);
  WriteFile(Path("game.ccd"),
            "[CloneCD]\r\nVersion=3\r\n[Disc]\r\nTocEntries=5\r\n[Entry 0]\r\nPoint=0xa0\r\n"
            "PLBA=4350\r\n[TRACK 1]\r\nMODE=2\r\nINDEX 1=0\r\n[TRACK 2]\r\nMODE=0\r\n"
            "INDEX 0=48\r\nINDEX 1=50\r\n");
  RunResult run = Disc({"tracks", "game.ccd"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            " 1 MODE2/2352        0       48 game.img\n"
            " 2 AUDIO            50       18 game.img\n");
  WriteFile(Path("plain.iso"), TestIso());
  EXPECT_EQ(Disc({"ls", "game.ccd"}).out, Listing());
  WriteFile(Path("hello.new"), "Hallo, CloneCD!\n");
  run = Disc({"replace", "game.ccd", "/HELLO.TXT", "hello.new"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Disc({"extract", "game.ccd", "/HELLO.TXT"}).out, "Hallo, CloneCD!\n");
  const std::string img = ReadFile(Path("game.img"));
  EXPECT_TRUE(img.substr(48 * kRaw) == audio);
  EXPECT_TRUE(ReadFile(Path("game.sub")) == sub);
  WriteFile(Path("grown.dat"), Pattern(10000, 3));
  run = Disc({"replace", "game.ccd", "/BIG.DAT", "grown.dat", "--move"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "zudrel-disc: /BIG.DAT cannot move: a CloneCD image does not grow: its control file's "
            "table of contents and its subchannels (.sub) would have to follow: nothing changed\n");
  EXPECT_TRUE(ReadFile(Path("game.img")) == img);
  // A control file whose tracks pass the .img's end is refused.
  WriteFile(Path("game.ccd"),
            "[CloneCD]\n[TRACK 1]\nMODE=2\nINDEX 1=0\n[TRACK 2]\nMODE=0\nINDEX 1=900\n");
  run = Disc({"tracks", "game.ccd"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "zudrel-disc: game.ccd: track 1 lies past the end of game.img (68 sectors)\n");
}

// A Nero image of `tracks` (each its mode byte, its sector size and its
// bytes), disc at once: the first track's 150-sector pregap, the tracks, the
// DAOX (version 2) or DAOI chunk, END!, the footer.
struct NeroPart {
  uint8_t mode;
  int sector_size;
  std::string bytes;
};

std::string NeroImage(const std::vector<NeroPart>& tracks, bool version2) {
  const auto be = [](uint64_t value, int count) {
    std::string out;
    for (int i = count - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i));
    return out;
  };
  const int wide = version2 ? 8 : 4;
  std::string image(static_cast<size_t>(150 * tracks.front().sector_size), '\0');
  std::string entries;
  int64_t index0 = 0;
  for (const NeroPart& track : tracks) {
    const int64_t index1 = static_cast<int64_t>(image.size());
    image += track.bytes;
    entries += std::string(12, '\0') + be(static_cast<uint64_t>(track.sector_size), 2) +
               static_cast<char>(track.mode) + std::string(3, '\0') +
               be(static_cast<uint64_t>(index0), wide) + be(static_cast<uint64_t>(index1), wide) +
               be(image.size(), wide);
    index0 = static_cast<int64_t>(image.size());
  }
  const std::string body = be(22 + entries.size(), 4) + std::string(16, '\0') + "\1" +
                           static_cast<char>(tracks.size()) + entries;
  const uint64_t chunks = image.size();
  image += (version2 ? "DAOX" : "DAOI") + be(body.size(), 4) + body + "END!" + be(0, 4);
  image += version2 ? "NER5" + be(chunks, 8) : "NERO" + be(chunks, 4);
  return image;
}

// A Nero image: its tracks from the chunks its footer points at, edited in
// place; it does not grow.
TEST_F(DiscSheetTest, ANeroImageIsEditedInPlace) {
  WriteFile(Path("plain.iso"), TestIso());
  const std::string audio = Pattern(kRaw * 12, 4);
  for (bool version2 : {true, false}) {
    const std::string image = NeroImage({{0x06, 2352, data_}, {0x07, 2352, audio}}, version2);
    WriteFile(Path("disc.nrg"), image);
    RunResult run = Disc({"tracks", "disc.nrg"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              " 1 MODE2/2352        0       48 disc.nrg\n"
              " 2 AUDIO            48       12 disc.nrg\n");
    EXPECT_EQ(Disc({"ls", "disc.nrg"}).out, Listing());
    WriteFile(Path("hello.new"), "Hallo, Nero!\n");
    run = Disc({"replace", "disc.nrg", "/HELLO.TXT", "hello.new"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Disc({"extract", "disc.nrg", "/HELLO.TXT"}).out, "Hallo, Nero!\n");
    const std::string after = ReadFile(Path("disc.nrg"));
    ASSERT_EQ(after.size(), image.size());
    const size_t start = 150 * kRaw;
    EXPECT_TRUE(after.substr(start + data_.size()) == image.substr(start + data_.size()));
    EXPECT_EQ(disc_test::ChangedSectors(image.substr(start, data_.size()),
                                        after.substr(start, data_.size())),
              (std::vector<int>{24}));
  }
  WriteFile(Path("grown.dat"), Pattern(10000, 3));
  RunResult run = Disc({"replace", "disc.nrg", "/BIG.DAT", "grown.dat", "--move"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "zudrel-disc: /BIG.DAT cannot move: a Nero image does not grow: the chunks after its "
            "tracks would have to move: nothing changed\n");
  // A chunk that points past the file is named.
  std::string bad = NeroImage({{0x06, 2352, data_}}, true);
  bad[bad.size() - 12 - 8 - 8 + 7] = '\x7F';  // the end of track 1, far past the file
  WriteFile(Path("bad.nrg"), bad);
  run = Disc({"tracks", "bad.nrg"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "zudrel-disc: bad.nrg: the chunk at byte 0 of the chunk area: a track outside the "
            "file\n");
}

// convert: a single BIN split one BIN a track and merged back, byte for
// byte; a CloneCD and a Nero image to BIN/CUE; an ISO of the data track.
TEST_F(DiscSheetTest, ConvertSplitsAndMergesByteForByte) {
  LayGame();
  WriteFile(Path("game.cue"),
            "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
            "  TRACK 02 AUDIO\n    INDEX 00 00:00:48\n    INDEX 01 00:00:50\n");
  const std::string bin = data_ + audio_;
  RunResult run = Disc({"convert", "game.cue", "set/Game.cue", "--split"});
  EXPECT_EQ(run.status, 3);  // no folder "set": nothing of it is left
  MakeDirectory(Path("set"));
  run = Disc({"convert", "game.cue", "set/Game.cue", "--split"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFile(Path("set/Game (Track 1).bin")) == data_);
  EXPECT_TRUE(ReadFile(Path("set/Game (Track 2).bin")) == audio_);
  EXPECT_EQ(
      ReadFile(Path("set/Game.cue")),
      "FILE \"Game (Track 1).bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
      "FILE \"Game (Track 2).bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n"
      "    INDEX 01 00:00:02\r\n");
  EXPECT_EQ(Disc({"tracks", "set/Game.cue"}).out,
            " 1 MODE2/2352        0       48 set/Game (Track 1).bin\n"
            " 2 AUDIO            50       18 set/Game (Track 2).bin\n");
  run = Disc({"convert", "set/Game.cue", "merged.cue"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFile(Path("merged.bin")) == bin);
  EXPECT_EQ(
      Disc({"tracks", "merged.cue"}).out,
      " 1 MODE2/2352        0       48 merged.bin\n 2 AUDIO            50       18 merged.bin\n");
  // An ISO of the data track; never over a file of the image.
  run = Disc({"convert", "game.cue", "game.iso"});
  EXPECT_EQ(run.status, 0) << run.err;
  // (MOVIE.STR's Form 2 sectors, 30 and 31, give the first 2048 bytes of
  // their payloads.)
  const std::string iso = ReadFile(Path("game.iso"));
  ASSERT_EQ(iso.size(), TestIso().size());
  EXPECT_TRUE(iso.substr(0, 30 * 2048) == TestIso().substr(0, 30 * 2048));
  EXPECT_TRUE(iso.substr(32 * 2048) == TestIso().substr(32 * 2048));
  run = Disc({"convert", "merged.cue", "game.bin"});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(ReadFile(Path("game.bin")) == bin);
  run = Disc({"convert", "game.cue", "game.img"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "zudrel-disc: convert writes a .cue (with its BIN files), an .ecm (of the BIN, with a "
            ".cue for a disc of more than one track), a .chd, a .gdi (of a GD-ROM) or an .iso: "
            "game.img is none of them\n");
  // CloneCD and Nero to BIN/CUE.
  WriteFile(Path("clone.img"), bin);
  WriteFile(Path("clone.ccd"),
            "[CloneCD]\n[TRACK 1]\nMODE=2\nINDEX 1=0\n[TRACK 2]\nMODE=0\nINDEX 0=48\nINDEX 1=50\n");
  run = Disc({"convert", "clone.ccd", "fromclone.cue"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFile(Path("fromclone.bin")) == bin);
  EXPECT_EQ(ReadFile(Path("fromclone.cue")),
            ReadFile(Path("merged.cue")).replace(6, 6, "fromclone"));
  WriteFile(Path("disc.nrg"), NeroImage({{0x06, 2352, data_}}, true));
  run = Disc({"convert", "disc.nrg", "fromnero.cue"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFile(Path("fromnero.bin")) == data_);
}

// A convert writes OUT and its BINs at new names, claimed as it makes them,
// and renames them last: killed or failing at any call, it leaves every
// file that was there old or new, and after recover OUT all old or all new,
// with nothing beside them.
struct ConvertCrashCase {
  const char* name;
  const char* effect;
  std::vector<std::string> args;   // after "convert game.cue"
  std::vector<std::string> files;  // what it writes, OUT first
};

class DiscConvertCrashTest : public DiscToolTest,
                             public ::testing::WithParamInterface<ConvertCrashCase> {};

TEST_P(DiscConvertCrashTest, LeavesTheOldOutOrTheNewOne) {
  const ConvertCrashCase& row = GetParam();
  const std::string effect = row.effect;
  LayGame();
  std::vector<std::string> convert = {"convert", "game.cue"};
  convert.insert(convert.end(), row.args.begin(), row.args.end());
  const std::vector<std::string>& names = row.files;
  const auto lay_old = [&] {
    for (const std::string& name : names) WriteFile(Path(name), "old " + name);
  };
  const auto now = [&] {
    std::vector<std::string> files;
    for (const std::string& name : names) files.push_back(ReadFile(Path(name)));
    return files;
  };
  lay_old();
  const std::vector<std::string> old = now();
  const std::map<std::string, int64_t> calls = disc_test::CountCalls(dir_, convert);
  const std::vector<std::string> made = now();
  ASSERT_NE(made[0], old[0]);
  const auto strays = [&] {
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      if (entry.path().filename().string().find(".zudrel") != std::string::npos)
        left.push_back(entry.path().string());
    return left;
  };
  int cases = 0;
  for (const auto& [kind, count] : calls) {
    for (int64_t nth = 1; nth <= count; ++nth) {
      lay_old();
      const std::string fault = kind + ":" + std::to_string(nth) + ":" + effect;
      const RunResult run = Disc(convert, {"ZUDREL_FAULT=" + fault});
      ++cases;
      const std::vector<std::string> after = now();
      for (size_t f = 0; f < names.size(); ++f) {
        if (run.status == 0) {
          EXPECT_TRUE(after[f] == made[f]) << fault << " " << names[f];
        } else {
          EXPECT_TRUE(after[f] == made[f] || after[f] == old[f]) << fault << " " << names[f];
        }
      }
      const RunResult recover = Disc({"recover", names.front()});
      EXPECT_EQ(recover.status, 0) << fault << recover.err;
      const std::vector<std::string> recovered = now();
      EXPECT_TRUE(recovered == made || recovered == old) << fault << " " << run.err;
      EXPECT_TRUE(strays().empty()) << fault << " " << run.err << " " << strays().front();
      for (const std::string& left : strays()) std::filesystem::remove(left);
    }
  }
  EXPECT_GT(cases, 10);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DiscConvertCrashTest,
    ::testing::Values(
        ConvertCrashCase{"SplitKilled",
                         "kill",
                         {"out.cue", "--split"},
                         {"out.cue", "out (Track 1).bin", "out (Track 2).bin"}},
        ConvertCrashCase{"SplitFailing",
                         "fail",
                         {"out.cue", "--split"},
                         {"out.cue", "out (Track 1).bin", "out (Track 2).bin"}},
        ConvertCrashCase{"ChdKilled", "kill", {"out.chd"}, {"out.chd"}},
        ConvertCrashCase{"ChdFailing", "fail", {"out.chd"}, {"out.chd"}},
        ConvertCrashCase{"EcmKilled", "kill", {"out.bin.ecm"}, {"out.bin.ecm", "out.cue"}},
        ConvertCrashCase{"EcmFailing", "fail", {"out.bin.ecm"}, {"out.bin.ecm", "out.cue"}}),
    [](const auto& row) { return std::string(row.param.name); });

#ifndef _WIN32
// Past a file-size limit (POSIX's) a convert fails, and an OUT that was
// there stays.
TEST_F(DiscToolTest, AConvertPastTheFileSizeLimitKeepsTheOldOut) {
  LayGame();
  WriteFile(Path("out.chd"), "old");
  RunOptions options;
  options.file_size_limit = 40 * 1024;  // less than the BIN it is encoded from
  const RunResult run = RunIn(ZUDREL_DISC_EXE, dir_, {"convert", "game.cue", "out.chd"}, options);
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_EQ(ReadFile(Path("out.chd")), "old");
  EXPECT_FALSE(PathExists(Path("out.chd.zudrel-new")));
  EXPECT_FALSE(PathExists(Path("out.chd.zudrel-bin")));
}
#endif

}  // namespace

namespace {

// A volume that declares the whole disc, its audio tracks after it included
// (as PlayStation discs are mastered), is read and edited; one that declares
// more than the disc is refused, and so is a record that lies in the audio.
TEST_F(DiscSheetTest, AVolumeMayDeclareTheAudioTracksAfterIt) {
  const std::string data_only =
      "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  const std::string sheet = data_only +
                            "  TRACK 02 AUDIO\n    INDEX 00 00:00:48\n    INDEX 01 00:00:50\n"
                            "    POSTGAP 00:00:05\n";
  const std::string audio = Pattern(kRaw * 20, 9);
  const struct {
    bool audio;
    uint32_t declared;
    uint32_t big_lba;  // where BIG.DAT's record says it is
    int status;
    const char* error;  // with status 2
  } cases[] = {
      {true, 73, 25, 0, ""},  // 48 data sectors, 20 of audio, a postgap of 5
      {true, 74, 25, 2,
       "zudrel-disc: game.bin: the disc ends at block 73, but its file system declares 74\n"},
      {false, 49, 25, 2,
       "zudrel-disc: game.bin: the data track has 48 sectors, but its file system declares 49\n"},
      {true, 73, 60, 2,
       "zudrel-disc: game.cue: /BIG.DAT;1: its extent at LBA 60, 5000 bytes, lies "
       "outside the image (48 sectors)\n"},
  };
  for (const auto& row : cases) {
    std::string iso = TestIso();
    iso::PutBoth32(iso, 16 * 2048 + 80, row.declared);
    iso::PutBoth32(iso, 20 * 2048 + 68 + 2, row.big_lba);  // BIG.DAT, the root's first file
    WriteFile(Path("game.bin"), RawImage(iso, false) + (row.audio ? audio : ""));
    WriteFile(Path("game.cue"), row.audio ? sheet : data_only);
    RunResult run = Disc({"extract", "game.cue", "/BIG.DAT"});
    EXPECT_EQ(run.status, row.status) << row.declared << " " << run.err;
    if (row.status == 0) {
      EXPECT_TRUE(run.out == Pattern(5000, 3));
      WriteFile(Path("new.dat"), Pattern(5000, 8));
      run = Disc({"replace", "game.cue", "/BIG.DAT", "new.dat"});
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(Disc({"extract", "game.cue", "/BIG.DAT"}).out == Pattern(5000, 8));
      EXPECT_TRUE(ReadFile(Path("game.bin")).substr(48 * kRaw) == audio);
      WriteFile(Path("grown.dat"), Pattern(9000, 4));
      run = Disc({"replace", "game.cue", "/BIG.DAT", "grown.dat", "--move"});
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(Disc({"extract", "game.cue", "/BIG.DAT"}).out == Pattern(9000, 4));
      const std::string bin = ReadFile(Path("game.bin"));
      EXPECT_TRUE(bin.substr(bin.size() - audio.size()) == audio);
      EXPECT_EQ(Disc({"ls", "game.cue"}).status, 0);
    } else {
      EXPECT_EQ(run.err, row.error);
    }
  }
}

}  // namespace

namespace {

// A FILE in a folder under the sheet's is read there (as chdman reads it),
// and edited there.
TEST_F(DiscSheetTest, AFileInAFolderUnderTheSheetsIsFollowed) {
  WriteFile(Path("plain.iso"), TestIso());
  MakeDirectory(Path("tracks"));
  WriteFile(Path("tracks/Data.bin"), data_);
  WriteFile(Path("disc.cue"), "FILE \"tracks\\Data.bin\" BINARY\n" + std::string(kTrackOne));
  RunResult run = Disc({"tracks", "disc.cue"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, " 1 MODE2/2352        0       48 tracks/Data.bin\n");
  EXPECT_EQ(Disc({"ls", "disc.cue"}).out, Listing());
  WriteFile(Path("hello.new"), "Hallo, Ordner!\n");
  run = Disc({"replace", "disc.cue", "/HELLO.TXT", "hello.new"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Disc({"extract", "disc.cue", "/HELLO.TXT"}).out, "Hallo, Ordner!\n");
  EXPECT_FALSE(PathExists(Path("disc.cue.zudrel-journal")));
}

// hash sums each track of a CloneCD or Nero image as the track files
// convert --split writes hold them: the same size and SHA-1 as those files,
// named by the image's stem.
TEST_F(DiscSheetTest, HashSumsEachTrackAsItsTrackFileHoldsIt) {
  const std::string audio = Pattern(kRaw * 20, 8);
  WriteFile(Path("game.img"), data_ + audio);
  WriteFile(Path("game.ccd"),
            "[CloneCD]\r\nVersion=3\r\n[Disc]\r\nTocEntries=5\r\n[Entry 0]\r\nPoint=0xa0\r\n"
            "PLBA=4350\r\n[TRACK 1]\r\nMODE=2\r\nINDEX 1=0\r\n[TRACK 2]\r\nMODE=0\r\n"
            "INDEX 0=48\r\nINDEX 1=50\r\n");
  WriteFile(Path("disc.nrg"), NeroImage({{0x06, 2352, data_}, {0x07, 2352, audio}}, true));
  const auto sha1_of = [](const std::string& bytes) {
    sha1_ctx sha1;
    sha1_init(&sha1);
    sha1_update(&sha1, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    uint8_t digest[SHA1_DIGEST_SIZE];
    sha1_digest(&sha1, sizeof digest, digest);
    std::string hex;
    for (uint8_t b : digest) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", b);
      hex += two;
    }
    return hex;
  };
  for (const std::string& stem : std::vector<std::string>{"game", "disc"}) {
    const std::string image = stem + (stem == "game" ? ".ccd" : ".nrg");
    ASSERT_EQ(Disc({"convert", image, "split.cue", "--split", "--quiet"}).status, 0) << image;
    const RunResult run = Disc({"hash", image});
    ASSERT_EQ(run.status, 0) << image << run.err;
    std::string expected, whole;
    for (int t = 1; t <= 2; ++t) {
      const std::string track = ReadFile(Path("split (Track " + std::to_string(t) + ").bin"));
      expected += std::to_string(track.size()) + " " + sha1_of(track) + " " + stem + " (Track " +
                  std::to_string(t) + ").bin\n";
      whole += track;
    }
    // An image of one file: its tracks as one BIN too.
    expected += std::to_string(whole.size()) + " " + sha1_of(whole) + " " + stem +
                ".bin (the tracks as one file)\n";
    // verify finds it in a DAT that lists the track files' sizes and SHA-1s.
    std::string dat = "<datafile><game name=\"G\">";
    for (int t = 1; t <= 2; ++t) {
      const std::string track = ReadFile(Path("split (Track " + std::to_string(t) + ").bin"));
      dat += "<rom name=\"G (Track " + std::to_string(t) + ").bin\" size=\"" +
             std::to_string(track.size()) + "\" sha1=\"" + sha1_of(track) + "\"/>";
    }
    WriteFile(Path("g.dat"), dat + "</game></datafile>");
    const RunResult verified = Disc({"verify", image, "--dat", "g.dat"});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_EQ(verified.out.substr(0, verified.out.find('\n')),
              image + ": G (g.dat): it is the disc");
    // Size, SHA-1 and name of each line (its CRC-32 and MD5 between).
    std::string got;
    for (size_t at = 0; at < run.out.size();) {
      const size_t end = run.out.find('\n', at);
      std::vector<std::string> words;
      for (size_t w = at; w < end;) {
        const size_t space = std::min(run.out.find(' ', w), end);
        words.push_back(run.out.substr(w, space - w));
        w = space + 1;
        if (words.size() == 4) {
          words.push_back(run.out.substr(w, end - w));
          break;
        }
      }
      ASSERT_EQ(words.size(), 5u) << run.out;
      got += words[0] + " " + words[3] + " " + words[4] + "\n";
      at = end + 1;
    }
    EXPECT_EQ(got, expected) << image;
  }
  // A sheet of four files: data, WAVE (its samples, the last sector filled
  // with zeros), MOTOROLA (each sample's bytes swapped) and BINARY audio.
  WriteFile(Path("data.bin"), data_);
  const std::string samples = Pattern(kRaw * 10 + 100, 3), motorola = Pattern(kRaw * 4, 5),
                    plain = Pattern(kRaw * 2, 6);
  std::string wave = "RIFF" + std::string(4, '\0') + "WAVEfmt " + std::string("\x10\0\0\0", 4) +
                     std::string("\x01\0\x02\0\x44\xAC\0\0\x10\xB1\x02\0\x04\0\x10\0", 16) + "data";
  for (int i = 0; i < 4; ++i) wave += static_cast<char>(samples.size() >> (8 * i));
  WriteFile(Path("t2.wav"), wave + samples);
  WriteFile(Path("t3.bin"), motorola);
  WriteFile(Path("t4.bin"), plain);
  WriteFile(Path("many.cue"), std::string("FILE data.bin BINARY\n") + kTrackOne +
                                  "FILE t2.wav WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"
                                  "FILE t3.bin MOTOROLA\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n"
                                  "FILE t4.bin BINARY\nTRACK 04 AUDIO\nINDEX 01 00:00:00\n");
  std::string swapped = motorola;
  for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
  const std::string tracks[] = {data_, samples + std::string(kRaw - 100, '\0'), swapped, plain};
  const RunResult many = Disc({"hash", "many.cue", "--json"});
  ASSERT_EQ(many.status, 0) << many.err;
  std::string expected_json;
  for (int t = 0; t < 4; ++t)
    expected_json += "\"name\":\"many (Track " + std::to_string(t + 1) +
                     ").bin\",\"size\":" + std::to_string(tracks[t].size()) + "|" +
                     sha1_of(tracks[t]) + "\n";
  // Tracks of several files have no whole; the sheet's own bytes follow.
  const std::string sheet = ReadFile(Path("many.cue"));
  expected_json += "\"name\":\"many.cue\",\"size\":" + std::to_string(sheet.size()) + "|" +
                   sha1_of(sheet) + "\n";
  std::string got_json;
  // The compact document: {"name":"...","size":N,"crc":...,"sha1":"..."}.
  for (size_t at = 0; (at = many.out.find("\"name\":", at)) != std::string::npos;) {
    const size_t size_end = many.out.find(",\"crc\"", at), sha1 = many.out.find("\"sha1\":\"", at);
    ASSERT_NE(size_end, std::string::npos) << many.out;
    ASSERT_NE(sha1, std::string::npos) << many.out;
    got_json += many.out.substr(at, size_end - at) + "|" + many.out.substr(sha1 + 8, 40) + "\n";
    at = sha1 + 8;
  }
  EXPECT_EQ(got_json, expected_json) << many.out;
}

}  // namespace
