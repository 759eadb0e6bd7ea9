// CHD files as chdman makes them: every verb, the BIN they hold byte for
// byte (their audio little-endian again), BIN -> CHD -> BIN, edits that
// write a new CHD (killed at any call: the old one or the new one), and
// damage to the header, the map, the metadata or a hunk named in one line.
#include <filesystem>

#include <zstd.h>

#include "disc/image/chd_codecs.h"
#include "disc/image/chd_file.h"
#include "disc_test_support.h"

namespace {

using disc_test::DiscToolTest;

class DiscChdTest : public DiscToolTest {
 protected:
  void SetUp() override {
    DiscToolTest::SetUp();
    for (const char* name : {"game.chd", "game-none.chd", "game.bin", "game.cue"})
      WriteFile(Path(name), Fixture(std::string("chd/") + name));
  }
};

TEST_F(DiscChdTest, EveryVerbThatReadsGetsTheBinItHolds) {
  for (const char* chd : {"game.chd", "game-none.chd"}) {
    RunResult run = Disc({"tracks", chd});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, std::string(" 1 MODE2/2352        0      180 ") + chd +
                           "\n 2 AUDIO           182       10 " + chd + "\n");
    EXPECT_EQ(Disc({"ls", chd}).out, Disc({"ls", "game.cue"}).out) << chd;
    EXPECT_TRUE(Disc({"extract", chd, "/BIG.DAT"}).out == Fixture("chd/big.dat")) << chd;
    run = Disc({"convert", chd, "out.cue"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadFile(Path("out.bin")) == ReadFile(Path("game.bin"))) << chd;
    EXPECT_EQ(ReadFile(Path("out.cue")),
              "FILE \"out.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
              "  TRACK 02 AUDIO\r\n    INDEX 00 00:02:30\r\n    INDEX 01 00:02:32\r\n");
    std::filesystem::remove(Path("out.bin"));
    std::filesystem::remove(Path("out.cue"));
  }
}

// A GD-ROM's CHD: its tracks at the LBAs of the GDI it was made of, the
// file system of the high-density area read at them; converted to a GDI and
// back; an edit writes a GD-ROM's CHD that changes only what it edited.
TEST_F(DiscChdTest, AGdRomChdIsReadAtItsLbasAndEdited) {
  WriteFile(Path("gd.chd"), Fixture("chd/gd.chd"));
  RunResult run = Disc({"tracks", "gd.chd"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string tracks =
      " 1 MODE1/2352        0      300 gd.chd\n"
      " 2 AUDIO           600      300 gd.chd\n"
      " 3 MODE1/2352    45000      180 gd.chd\n";
  EXPECT_EQ(run.out, tracks);
  EXPECT_EQ(Disc({"ls", "gd.chd"}).out,
            "   45024       9000 data  /BIG.DAT\n   45029         19 data  /HELLO.TXT\n");
  EXPECT_EQ(Disc({"extract", "gd.chd", "/HELLO.TXT"}).out, "Hello, GD-ROM CHD!\n");
  EXPECT_TRUE(Disc({"extract", "gd.chd", "/BIG.DAT"}).out == Fixture("chd/big.dat"));

  // To a GDI (a file a track, at its LBA) and back to a CHD that reads alike.
  run = Disc({"convert", "gd.chd", "gd.gdi"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(Path("gd.gdi")),
            "3\r\n1 0 4 2352 \"gd (Track 1).bin\" 0\r\n2 600 0 2352 \"gd (Track 2).bin\" 0\r\n"
            "3 45000 4 2352 \"gd (Track 3).bin\" 0\r\n");
  EXPECT_EQ(ReadFile(Path("gd (Track 1).bin")), std::string(300 * 2352, '\0'));
  const std::string track3 = ReadFile(Path("gd (Track 3).bin"));
  run = Disc({"convert", "gd.gdi", "again.chd"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "zudrel-disc: again.chd: a GD-ROM's CHD of 3 tracks\n");
  ASSERT_EQ(Disc({"convert", "again.chd", "again.gdi"}).status, 0);
  for (int t = 1; t <= 3; ++t) {
    const std::string name = " (Track " + std::to_string(t) + ").bin";
    EXPECT_TRUE(ReadFile(Path("again" + name)) == ReadFile(Path("gd" + name))) << t;
  }
  EXPECT_EQ(
      Disc({"convert", "game.cue", "x.gdi"}).err,
      "zudrel-disc: a .gdi holds a GD-ROM's tracks: game.cue is no GD-ROM; nothing written\n");

  // An edit: the same as of the GDI, in a new GD-ROM CHD.
  WriteFile(Path("new.txt"), "Hallo!\n");
  ASSERT_EQ(Disc({"replace", "gd.gdi", "/HELLO.TXT", "new.txt"}).status, 0);
  run = Disc({"replace", "gd.chd", "/HELLO.TXT", "new.txt"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Disc({"tracks", "gd.chd"}).out, tracks);
  EXPECT_EQ(Disc({"extract", "gd.chd", "/HELLO.TXT"}).out, "Hallo!\n");
  ASSERT_EQ(Disc({"convert", "gd.chd", "edited.gdi"}).status, 0);
  EXPECT_TRUE(ReadFile(Path("edited (Track 3).bin")) == ReadFile(Path("gd (Track 3).bin")));
  EXPECT_FALSE(ReadFile(Path("edited (Track 3).bin")) == track3);
  EXPECT_TRUE(ReadFile(Path("edited (Track 2).bin")) == ReadFile(Path("again (Track 2).bin")));
  for (const char* left : {"gd.chd.zudrel.gdi", "gd.chd.zudrel (Track 3).bin",
                           "gd.chd.zudrel-new.chd", "gd.chd.zudrel.gdi.zudrel-journal"})
    EXPECT_FALSE(PathExists(Path(left))) << left;
}

// BIN/CUE -> CHD -> BIN/CUE gives the BIN back byte for byte.
TEST_F(DiscChdTest, ConvertToChdAndBackIsExact) {
  RunResult run = Disc({"convert", "game.cue", "made.chd"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "zudrel-disc: made.chd: a CHD of 2 tracks\n");
  EXPECT_FALSE(PathExists(Path("made.chd.zudrel-bin")));
  EXPECT_EQ(Disc({"tracks", "made.chd"}).out,
            " 1 MODE2/2352        0      180 made.chd\n 2 AUDIO           182       10 made.chd\n");
  run = Disc({"convert", "made.chd", "back.cue"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFile(Path("back.bin")) == ReadFile(Path("game.bin")));
  EXPECT_EQ(Disc({"convert", "game.cue", "x.chd", "--split"}).err,
            "zudrel-disc: --split writes a .cue: a .chd holds the whole disc\n");
}

// An edit decodes the CHD, edits the BIN and compresses it again: the CHD
// then holds what the same edit makes of the BIN, and nothing is left
// beside it.
// A child of game.chd (chdman's): read through its parent, found beside it
// or given; written as a child again (convert --parent, an edit --child),
// which reads back as the same disc.
TEST_F(DiscChdTest, AChildIsReadThroughItsParentAndWrittenAsOne) {
  WriteFile(Path("child.chd"), Fixture("chd/game-child.chd"));
  EXPECT_EQ(Disc({"extract", "child.chd", "/HELLO.TXT"}).out, "Hallo, disc!\n");
  ASSERT_EQ(Disc({"convert", "child.chd", "edited.cue", "--quiet"}).status, 0);
  const std::string edited = ReadFile(Path("edited.bin"));
  MakeDirectory(Path("away"));
  WriteFile(Path("away/child.chd"), Fixture("chd/game-child.chd"));
  const RunResult alone = Disc({"tracks", "away/child.chd"});
  EXPECT_EQ(alone.status, 2);
  EXPECT_EQ(alone.err,
            "zudrel-disc: away/child.chd: it is a child of a parent CHD of SHA-1 "
            "b5e92f1e4b42dd612b2372d4b820babc1a126087, which is not beside it: give it with "
            "--parent FILE\n");
  EXPECT_EQ(Disc({"extract", "away/child.chd", "/HELLO.TXT", "--parent", "game.chd"}).out,
            "Hallo, disc!\n");
  // Ours: of the edited BIN, and of an edit of the parent; the parent as it was.
  const std::string parent = ReadFile(Path("game.chd"));
  ASSERT_EQ(Disc({"convert", "edited.cue", "ours.chd", "--parent", "game.chd", "--quiet"}).status,
            0);
  WriteFile(Path("hallo.txt"), "Hallo, disc!\n");
  const RunResult edit =
      Disc({"replace", "game.chd", "/HELLO.TXT", "hallo.txt", "--child", "e.chd"});
  ASSERT_EQ(edit.status, 0) << edit.err;
  EXPECT_TRUE(ReadFile(Path("game.chd")) == parent);
  for (const char* child : {"ours.chd", "e.chd"}) {
    EXPECT_LT(ReadFile(Path(child)).size(), parent.size() / 4) << child;
    ASSERT_EQ(Disc({"convert", child, "back.cue", "--quiet"}).status, 0) << child;
    EXPECT_TRUE(ReadFile(Path("back.bin")) == edited) << child;
    RemoveFile(Path("back.bin"));
    RemoveFile(Path("back.cue"));
  }
  // A GD-ROM's child: its tracks at their LBAs, the parent as it was.
  WriteFile(Path("gd.chd"), Fixture("chd/gd.chd"));
  const std::string gd = ReadFile(Path("gd.chd"));
  ASSERT_EQ(Disc({"replace", "gd.chd", "/HELLO.TXT", "hallo.txt", "--child", "gdc.chd"}).status, 0);
  EXPECT_TRUE(ReadFile(Path("gd.chd")) == gd);
  EXPECT_LT(ReadFile(Path("gdc.chd")).size(), gd.size() / 4);
  EXPECT_EQ(Disc({"extract", "gdc.chd", "/HELLO.TXT"}).out, "Hallo, disc!\n");
  std::string tracks = Disc({"tracks", "gdc.chd"}).out;
  for (size_t at; (at = tracks.find("gdc.chd")) != std::string::npos;)
    tracks.replace(at, 7, "gd.chd");
  EXPECT_EQ(tracks, Disc({"tracks", "gd.chd"}).out);
  // --child is for an edit of a CHD, and never names the CHD itself.
  EXPECT_EQ(Disc({"rm", "game.cue", "/HELLO.TXT", "--child", "x.chd"}).status, 2);
  EXPECT_EQ(Disc({"rm", "game.chd", "/HELLO.TXT", "--child", "game.chd"}).status, 2);
  EXPECT_EQ(Disc({"ls", "game.chd", "--child", "x.chd"}).status, 2);
  EXPECT_TRUE(ReadFile(Path("game.chd")) == parent);
}

TEST_F(DiscChdTest, AnEditWritesANewChd) {
  WriteFile(Path("new.txt"), "Hallo!\n");
  ASSERT_EQ(Disc({"replace", "game.cue", "/HELLO.TXT", "new.txt"}).status, 0);
  RunResult run = Disc({"replace", "game.chd", "/HELLO.TXT", "new.txt", "--dry-run"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, 27), "write sectors 29 to 29 (1 s");
  run = Disc({"replace", "game.chd", "/HELLO.TXT", "new.txt"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.substr(0, 76),
            "zudrel-disc: game.chd is a CHD: the edit decodes 451584 bytes and compresses");
  EXPECT_EQ(Disc({"extract", "game.chd", "/HELLO.TXT"}).out, "Hallo!\n");
  ASSERT_EQ(Disc({"convert", "game.chd", "edited.cue"}).status, 0);
  EXPECT_TRUE(ReadFile(Path("edited.bin")) == ReadFile(Path("game.bin")));
  for (const char* left : {"game.chd.zudrel.cue", "game.chd.zudrel.bin", "game.chd.zudrel-new.chd",
                           "game.chd.zudrel.cue.zudrel-journal"})
    EXPECT_FALSE(PathExists(Path(left))) << left;
  // An edit that fails changes nothing and leaves nothing.
  const std::string before = ReadFile(Path("game.chd"));
  run = Disc({"replace", "game.chd", "/NONE.TXT", "new.txt"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(ReadFile(Path("game.chd")) == before);
  EXPECT_FALSE(PathExists(Path("game.chd.zudrel.bin")));
}

// A DVD's CHD (chdman's, with hunks in lzma, zlib, huff and flac and copies
// of earlier ones) reads as the ISO it holds, and is written as a DVD's
// again: converted, edited, or made of an ISO with --dvd.
TEST_F(DiscChdTest, ADvdChdIsTheIsoItHolds) {
  WriteFile(Path("dvd.chd"), Fixture("chd/dvd.chd"));
  WriteFile(Path("dvd.iso"), Fixture("chd/dvd.iso"));
  RunResult run = Disc({"tracks", "dvd.chd"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, " 1 MODE1/2048        0       92 dvd.chd\n");
  EXPECT_EQ(Disc({"ls", "dvd.chd"}).out, Disc({"ls", "dvd.iso"}).out);
  EXPECT_EQ(Disc({"extract", "dvd.chd", "/HELLO.TXT"}).out, "Hello, DVD CHD!\n");
  EXPECT_TRUE(Disc({"extract", "dvd.chd", "/SKEW.DAT"}).out ==
              Disc({"extract", "dvd.iso", "/SKEW.DAT"}).out);
  ASSERT_EQ(Disc({"convert", "dvd.chd", "out.iso"}).status, 0);
  EXPECT_TRUE(ReadFile(Path("out.iso")) == Fixture("chd/dvd.iso"));

  // A DVD's CHD converts to one (its track stays of 2048-byte sectors; its
  // hunks as chdman stored them).
  run = Disc({"convert", "dvd.chd", "again.chd"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "zudrel-disc: again.chd: a DVD's CHD of 92 sectors\n");
  const std::string again = ReadFile(Path("again.chd"));
  EXPECT_NE(again.find("DVD "), std::string::npos);
  EXPECT_EQ(again.find("CHT2"), std::string::npos);
  ASSERT_EQ(Disc({"convert", "again.chd", "back.iso"}).status, 0);
  EXPECT_TRUE(ReadFile(Path("back.iso")) == Fixture("chd/dvd.iso"));

  // --dvd: an ISO as a DVD's CHD; a disc of other tracks is refused.
  run = Disc({"convert", "dvd.iso", "made.chd", "--dvd"});
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(Disc({"convert", "made.chd", "made.iso"}).status, 0);
  EXPECT_TRUE(ReadFile(Path("made.iso")) == Fixture("chd/dvd.iso"));
  run = Disc({"convert", "game.cue", "x.chd", "--dvd"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "zudrel-disc: a DVD's CHD holds one track of 2048-byte sectors from LBA 0: game.cue "
            "has 2 tracks, the first MODE2/2352; nothing written\n");
  run = Disc({"convert", "dvd.iso", "x.cue", "--dvd"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "zudrel-disc: --dvd writes a .chd: x.cue is none\n");
  EXPECT_FALSE(PathExists(Path("x.chd")));
  EXPECT_FALSE(PathExists(Path("x.cue")));

  // An edit gives what the same edit makes of the ISO, in a DVD's CHD: here
  // one that grows it by the three sectors of the new file.
  WriteFile(Path("new.txt"), std::string(5000, 'n'));
  for (const char* image : {"dvd.iso", "dvd.chd"}) {
    run = Disc({"replace", image, "/HELLO.TXT", "new.txt", "--move"});
    EXPECT_EQ(run.status, 0) << image << run.err;
  }
  EXPECT_EQ(Disc({"tracks", "dvd.chd"}).out, " 1 MODE1/2048        0       95 dvd.chd\n");
  ASSERT_EQ(Disc({"convert", "dvd.chd", "edited.iso"}).status, 0);
  EXPECT_TRUE(ReadFile(Path("edited.iso")) == ReadFile(Path("dvd.iso")));
}

// The subcode a CHD's frames hold (chdman's, of a cdrdao TOC with RW_RAW
// subcode: 96 bytes of frame i are (7 i + j) & 0xFF) is not in the BIN an
// edit works on, and comes back in the new CHD byte for byte; an edit that
// would move frames is refused, the CHD unchanged.
std::string SubcodeOf(const std::string& chd) {
  ChdImage image(std::make_unique<TFileStreamMy>(chd, OpenKind::Read), chd);
  const int64_t frames = image.tracks().front().frames;
  std::string subcode(static_cast<size_t>(frames) * 96, '\0');
  image.ReadSubcode(0, frames, reinterpret_cast<uint8_t*>(subcode.data()));
  EXPECT_EQ(image.tracks().front().subtype, "RW_RAW");
  return subcode;
}

TEST_F(DiscChdTest, AnEditKeepsTheSubcode) {
  WriteFile(Path("sub.chd"), Fixture("chd/sub.chd"));
  std::string made(190 * 96, '\0');
  for (size_t i = 0; i < 190; ++i)
    for (size_t j = 0; j < 96; ++j) made[i * 96 + j] = static_cast<char>((i * 7 + j) & 0xFF);
  ASSERT_TRUE(SubcodeOf(Path("sub.chd")) == made);
  WriteFile(Path("new.txt"), "Hallo!\n");
  RunResult run = Disc({"replace", "sub.chd", "/HELLO.TXT", "new.txt"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Disc({"extract", "sub.chd", "/HELLO.TXT"}).out, "Hallo!\n");
  EXPECT_TRUE(SubcodeOf(Path("sub.chd")) == made);
  // A CHD converted to a CHD keeps it too; a BIN/CUE cannot, and says so.
  ASSERT_EQ(Disc({"convert", "sub.chd", "copy.chd"}).status, 0);
  EXPECT_TRUE(SubcodeOf(Path("copy.chd")) == made);
  run = Disc({"convert", "sub.chd", "out.cue"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "zudrel-disc: sub.chd: the subcode its frames hold is not in out.cue (a .chd keeps "
            "it)\nzudrel-disc: out.cue: 1 track, in one BIN\n");

  const std::string before = ReadFile(Path("sub.chd"));
  WriteFile(Path("big.txt"), std::string(5000, 'b'));
  run = Disc({"replace", "sub.chd", "/HELLO.TXT", "big.txt", "--move"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("zudrel-disc: sub.chd: its frames hold subcode, which cannot follow "
                         "sectors that move (the edit changes a track's length): the edit is not "
                         "written, sub.chd is unchanged\n"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(ReadFile(Path("sub.chd")) == before);
  for (const char* left : {"sub.chd.zudrel.cue", "sub.chd.zudrel.bin", "sub.chd.zudrel-new.chd"})
    EXPECT_FALSE(PathExists(Path(left))) << left;
}

// Killed at any call, or with any call failing, an edit of a CHD leaves
// the old CHD or the new one once recover has run, and nothing beside it.
// An edit of a child (in place, or of a parent --child) never changes the
// parent; a new child is there whole or not at all.
struct CrashCase {
  const char* chd;     // a fixture: a CD's CHD, a GD-ROM's
  const char* effect;  // kill or fail
  const char* child;   // "": the CHD edited; "in": a child of it edited; "new": --child c.chd
};

class DiscChdCrashTest : public DiscChdTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(DiscChdCrashTest, LeavesTheOldChdOrTheNewOne) {
  const std::string fixture = GetParam().chd, effect = GetParam().effect, child = GetParam().child;
  WriteFile(Path(fixture), Fixture("chd/" + fixture));
  // The CHD the edit changes (or makes), and the one it never may.
  std::string chd = fixture, kept;
  if (child == "in") {
    ASSERT_EQ(Disc({"convert", fixture, "c.chd", "--parent", fixture}).status, 0);
    chd = "c.chd";
    kept = fixture;
  } else if (child == "new") {
    chd = "c.chd";
    kept = fixture;
  }
  WriteFile(Path("new.txt"), "Hallo!\n");
  const std::string old_chd = PathExists(Path(chd)) ? ReadFile(Path(chd)) : "";
  const std::string parent = kept.empty() ? "" : ReadFile(Path(kept));
  std::vector<std::string> replace = {"replace", child == "new" ? fixture : chd, "/HELLO.TXT",
                                      "new.txt"};
  if (child == "new") replace.insert(replace.end(), {"--child", "c.chd"});
  const auto reset = [&] {
    if (old_chd.empty())
      RemoveFile(Path(chd));
    else
      WriteFile(Path(chd), old_chd);
  };
  const std::map<std::string, int64_t> calls = disc_test::CountCalls(dir_, replace);
  reset();
  ASSERT_EQ(Disc(replace).status, 0);
  const std::string new_chd = ReadFile(Path(chd));
  ASSERT_NE(new_chd, old_chd);
  for (const auto& [kind, count] : calls) {
    // Every call that changes a file; of those that only read, the first few.
    const bool reads = kind == "read" || kind == "seek" || kind == "size";
    for (int64_t nth = 1; nth <= (reads ? std::min<int64_t>(count, 8) : count); ++nth) {
      reset();
      const std::string fault = kind + ":" + std::to_string(nth) + ":" + effect;
      const RunResult run = Disc(replace, {"ZUDREL_FAULT=" + fault});
      if (effect == std::string("kill")) {
        EXPECT_EQ(run.status, 128 + 9) << fault;
      } else if (run.status == 0) {
        EXPECT_TRUE(ReadFile(Path(chd)) == new_chd) << fault;
      } else {
        EXPECT_TRUE(run.status == 2 || run.status == 3) << fault << run.err;
      }
      const std::string edited = child == "new" ? fixture : chd;
      const RunResult recover = Disc({"recover", edited});
      EXPECT_EQ(recover.status, 0) << fault << recover.err;
      const std::string after = PathExists(Path(chd)) ? ReadFile(Path(chd)) : "";
      EXPECT_TRUE(after == old_chd || after == new_chd) << fault;
      if (!kept.empty()) {
        EXPECT_TRUE(ReadFile(Path(kept)) == parent) << fault;
      }
      // Nothing of the edit is left beside it.
      for (const auto& entry : std::filesystem::directory_iterator(dir_))
        EXPECT_NE(entry.path().filename().string().rfind(edited + ".zudrel", 0), 0u)
            << fault << " " << entry.path();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DiscChdCrashTest,
    ::testing::Values(CrashCase{"game.chd", "kill", ""}, CrashCase{"game.chd", "fail", ""},
                      CrashCase{"gd.chd", "kill", ""}, CrashCase{"gd.chd", "fail", ""},
                      CrashCase{"game.chd", "kill", "in"}, CrashCase{"game.chd", "fail", "in"},
                      CrashCase{"game.chd", "kill", "new"}, CrashCase{"game.chd", "fail", "new"}),
    [](const auto& row) {
      return std::string(row.param.chd[0] == 'g' && row.param.chd[1] == 'd' ? "GdRom" : "Cd") +
             row.param.effect +
             (row.param.child[0] == 'i'   ? "InAChild"
              : row.param.child[0] == 'n' ? "ToANewChild"
                                          : "");
    });

// patch --child writes the child from the CHD and the patch alone: killed
// or failing at any call, the CHD is as it was and, after recover CHILD,
// the child is absent or whole.
TEST_F(DiscChdTest, APatchToAChildLeavesNoChildOrAWholeOne) {
  WriteFile(Path("child.chd"), Fixture("chd/game-child.chd"));
  ASSERT_EQ(Disc({"convert", "child.chd", "edited.cue", "--quiet"}).status, 0);
  ASSERT_EQ(Disc({"diff", "game.cue", "edited.cue", "p.xdelta", "--quiet"}).status, 0);
  const std::string parent = ReadFile(Path("game.chd"));
  const std::vector<std::string> patch = {"patch", "game.chd", "p.xdelta", "--child", "new.chd"};
  const std::map<std::string, int64_t> calls = disc_test::CountCalls(dir_, patch);
  ASSERT_TRUE(RemoveFile(Path("new.chd")));
  const RunResult done = Disc(patch);
  ASSERT_EQ(done.status, 0) << done.err;
  const std::string child = ReadFile(Path("new.chd"));
  ASSERT_EQ(Disc({"convert", "new.chd", "back.cue", "--quiet"}).status, 0);
  EXPECT_TRUE(ReadFile(Path("back.bin")) == ReadFile(Path("edited.bin")));
  // A file of the user's at the child's new name is refused and kept, by
  // the run and by recover.
  RemoveFile(Path("new.chd"));
  WriteFile(Path("new.chd.zudrel-new"), "mine");
  const RunResult refused = Disc(patch);
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("new.chd.zudrel-new is there already"), std::string::npos)
      << refused.err;
  EXPECT_EQ(Disc({"recover", "new.chd"}).status, 0);
  EXPECT_EQ(ReadFile(Path("new.chd.zudrel-new")), "mine");
  EXPECT_FALSE(PathExists(Path("new.chd")));
  EXPECT_TRUE(ReadFile(Path("game.chd")) == parent);
  RemoveFile(Path("new.chd.zudrel-new"));
  for (const auto& [kind, count] : calls) {
    if (kind == "read" || kind == "seek" || kind == "size") continue;
    for (const char* effect : {"kill", "fail"})
      for (int64_t nth = 1; nth <= count; ++nth) {
        RemoveFile(Path("new.chd"));
        const std::string fault = kind + ":" + std::to_string(nth) + ":" + effect;
        const RunResult run = Disc(patch, {"ZUDREL_FAULT=" + fault});
        // A run that ends well despite the fault (its last line lost, a
        // parent looked for elsewhere) has written the whole child.
        if (run.status == 0) {
          EXPECT_TRUE(ReadFile(Path("new.chd")) == child) << fault;
        }
        EXPECT_EQ(Disc({"recover", "new.chd"}).status, 0) << fault;
        EXPECT_TRUE(ReadFile(Path("game.chd")) == parent) << fault;
        EXPECT_TRUE(!PathExists(Path("new.chd")) || ReadFile(Path("new.chd")) == child) << fault;
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
          EXPECT_EQ(entry.path().filename().string().find(".zudrel"), std::string::npos)
              << fault << " " << entry.path();
      }
  }
}

// cdzs (CD frames in zstd), which Debian's chdman cannot write: a hunk made
// here from the format's description -- a bit a frame for the sectors whose
// sync and P/Q parity were cleared, the sectors' compressed length, the
// sectors in zstd, then the subcode in zstd -- decodes to the frames, their
// sync and parity rebuilt.
TEST(ChdCodecs, ACdzsHunkDecodesToItsFrames) {
  const std::string bin = Fixture("chd/game.bin");  // Mode 2 sectors, with EDC/ECC
  constexpr size_t kFrames = 8, kFrame = 2448, kSector = 2352;
  std::string frames(kFrames * kFrame, '\0'), sectors, subcode;
  for (size_t f = 0; f < kFrames; ++f) {
    const std::string sector = bin.substr((16 + f) * kSector, kSector);
    frames.replace(f * kFrame, kSector, sector);
    for (size_t j = 0; j < 96; ++j)
      frames[f * kFrame + kSector + j] = static_cast<char>(f * 31 + j);
    std::string cleared = sector;
    cleared.replace(0, 12, 12, '\0');
    cleared.replace(2076, 276, 276, '\0');
    sectors += cleared;
    subcode += frames.substr(f * kFrame + kSector, 96);
  }
  const auto zstd = [](const std::string& in) {
    std::string out(ZSTD_compressBound(in.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
    return out;
  };
  const std::string base = zstd(sectors);
  const std::string hunk = std::string("\xFF") + static_cast<char>(base.size() >> 8) +
                           static_cast<char>(base.size() & 0xFF) + base + zstd(subcode);
  std::string out(frames.size(), '\0'), error;
  ASSERT_TRUE(DecodeChdHunk(ChdCodec::CdZstd, reinterpret_cast<const uint8_t*>(hunk.data()),
                            hunk.size(), reinterpret_cast<uint8_t*>(out.data()), out.size(),
                            &error))
      << error;
  EXPECT_TRUE(out == frames);
  // Cut short, it says so.
  EXPECT_FALSE(DecodeChdHunk(ChdCodec::CdZstd, reinterpret_cast<const uint8_t*>(hunk.data()),
                             hunk.size() - 10, reinterpret_cast<uint8_t*>(out.data()), out.size(),
                             &error));
  EXPECT_FALSE(error.empty());
}

// `chd` with `bytes` at `at`.
std::string With(std::string chd, size_t at, const std::string& bytes) {
  return chd.replace(at, bytes.size(), bytes);
}

std::string Be(uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i));
  return out;
}

uint64_t BeAt(const std::string& bytes, size_t at, int count) {
  uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

TEST_F(DiscChdTest, DamageIsNamedInOneLine) {
  const std::string good = Fixture("chd/game.chd");
  const size_t map = BeAt(good, 40, 8), meta = BeAt(good, 48, 8);
  const size_t first_hunk = BeAt(good, map + 4, 6);
  const struct {
    std::string bytes;
    const char* verb;
    std::string err;
  } cases[] = {
      {With(good, 12, Be(4, 4)), "tracks", "a CHD of version 4: only version 5 is read"},
      {good.substr(0, 100), "tracks", "its header's length is not the 124 bytes of version 5"},
      {With(good, 16, "abcd"), "tracks",
       "its codec abcd is not read (cdlz, cdzl, cdzs, cdfl, lzma, zlib, zstd, huff and flac "
       "are)"},
      {With(good, 32, Be(uint64_t{1} << 40, 8)), "tracks",
       "a header that claims 1099511627776 bytes in 56143364 hunks (at most 2097152)"},
      {With(good, 56, Be(0, 4)), "tracks", "a hunk of 0 bytes in units of 2448 (at most 1048576)"},
      {With(good, 104, "\1"), "tracks",
       "it is a child of a parent CHD of SHA-1 0100000000000000000000000000000000000000, which "
       "is not beside it: give it with --parent FILE"},
      {With(good, 40, Be(good.size() + 5, 8)), "tracks", "its map passes the file's end"},
      {With(good, map + 10, std::string(2, '\0')), "tracks",
       "its map does not give the CRC its header holds"},
      {With(good, meta + 8, Be(meta, 8)), "tracks", "more than 512 metadata entries (a loop?)"},
      {With(good, meta + 5, "\xFF\xFF"), "tracks",
       "the metadata entry at byte " + std::to_string(meta) + " passes the file's end"},
      {With(good, meta + 16, "TRACK:x"), "tracks",
       "track metadata that cannot be read: \"TRACK:x TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:180 "
       "PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0\""},
      {With(good, first_hunk + 40, "\xFF\xFF\xFF\xFF"), "convert",
       "hunk 0 (cdlz): LZMA data that gives"},
  };
  for (const auto& one : cases) {
    WriteFile(Path("bad.chd"), one.bytes);
    const RunResult run = one.verb == std::string("convert")
                              ? Disc({one.verb, "bad.chd", "out.cue"})
                              : Disc({one.verb, "bad.chd"});
    EXPECT_EQ(run.status, 2) << one.err;
    EXPECT_EQ(run.err.substr(0, 22 + one.err.size()), "zudrel-disc: bad.chd: " + one.err)
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(PathExists(Path("out.bin")));
  }
}

// What an edit through the decoded CHD says names the CHD, never the
// files it is decoded to; a refused one leaves nothing and can be run again;
// a file of the user's at a decoded file's name refuses the edit and is
// kept, by recover too.
TEST_F(DiscChdTest, AnEditNamesTheChdAndKeepsWhatIsNotItsOwn) {
  WriteFile(Path("big.txt"), Pattern(9000, 5));
  RunResult run =
      Disc({"replace", "game.chd", "/HELLO.TXT", "big.txt", "--move", "--map", "moved.json"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("game.chd"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(".zudrel"), std::string::npos) << run.err;
  const std::string map = ReadFile(Path("moved.json"));
  EXPECT_NE(map.find("\"file\": \"game.chd\""), std::string::npos) << map;
  EXPECT_EQ(map.find(".zudrel"), std::string::npos) << map;
  EXPECT_TRUE(Disc({"extract", "game.chd", "/HELLO.TXT"}).out == Pattern(9000, 5));

  const std::string good = Fixture("chd/game.chd");
  const size_t map_at = BeAt(good, 40, 8);
  const std::string bad = With(good, BeAt(good, map_at + 4, 6) + 40, "\xFF\xFF\xFF\xFF");
  WriteFile(Path("bad.chd"), bad);
  for (int again = 0; again < 2; ++again) {
    run = Disc({"replace", "bad.chd", "/HELLO.TXT", "big.txt"});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.err.substr(0, 39), "zudrel-disc: bad.chd: hunk 0 (cdlz): LZ") << run.err;
    EXPECT_TRUE(ReadFile(Path("bad.chd")) == bad);
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      EXPECT_NE(entry.path().filename().string().rfind("bad.chd.", 0), 0u) << entry.path();
  }

  WriteFile(Path("game.chd"), good);
  WriteFile(Path("game.chd.zudrel.bin"), "mine");
  run = Disc({"replace", "game.chd", "/HELLO.TXT", "big.txt"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "zudrel-disc: game.chd.zudrel.bin is there, beside game.chd, where the edit decodes "
            "it: move it away; nothing changed\n");
  run = Disc({"recover", "game.chd"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(Path("game.chd.zudrel.bin")), "mine");
  EXPECT_TRUE(ReadFile(Path("game.chd")) == good);
}

}  // namespace
