// ECM files: decoded as the format describes them (a file the test writes
// by hand), every verb on a lone ECM file and on a sheet whose BIN is held
// as one, the BIN -> ECM -> BIN round trip, damage named, and an edit killed
// at any call leaving the old ECM file or the new one.
#include <filesystem>

#include "disc_test_support.h"

namespace {

using disc_test::DiscToolTest;
using disc_test::kRaw;
using disc_test::RawImage;
using disc_test::TestIso;

std::string Count(int type, uint64_t num) {
  std::string out;
  uint8_t c = static_cast<uint8_t>(static_cast<uint64_t>(type) | (num & 0x1F) << 2);
  num >>= 5;
  while (true) {
    if (num != 0) c |= 0x80;
    out += static_cast<char>(c);
    if (num == 0) return out;
    c = static_cast<uint8_t>(num & 0x7F);
    num >>= 7;
  }
}

std::string Le32(uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i));
  return out;
}

// The ECM file of `raw` (Mode 2 sectors, Form 2 at 30 and 31, then audio),
// written from the format's description: each data sector its sync and
// header as 16 plain bytes, then its subheader and data; the audio plain.
std::string HandMadeEcm(const std::string& raw, size_t data_sectors) {
  std::string ecm("ECM\0", 4);
  for (size_t k = 0; k < data_sectors; ++k) {
    const std::string sector = raw.substr(k * kRaw, kRaw);
    const bool form2 = (static_cast<uint8_t>(sector[18]) & 0x20) != 0;
    ecm.append(Count(0, 15)).append(sector, 0, 16);
    ecm.append(Count(form2 ? 3 : 2, 0))
        .append(sector, 16, 4)
        .append(sector, 24, form2 ? 2324 : 2048);
  }
  const std::string rest = raw.substr(data_sectors * kRaw);
  if (!rest.empty()) ecm += Count(0, rest.size() - 1) + rest;
  ecm += Count(0, 0xFFFFFFFF);
  return ecm + Le32(ComputeEdc(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
}

class DiscEcmTest : public DiscToolTest {
 protected:
  void SetUp() override {
    DiscToolTest::SetUp();
    LayGame();
    bin_ = ReadFile(Path("game.bin"));
    WriteFile(Path("plain.bin"), data_);
    WriteFile(Path("new.dat"), Pattern(6000, 7));
  }
  std::string bin_;
};

TEST_F(DiscEcmTest, AHandMadeFileIsReadByEveryVerb) {
  WriteFile(Path("lone.ecm"), HandMadeEcm(data_, disc_test::kSectors));
  RunResult run = Disc({"tracks", "lone.ecm"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, " 1 MODE2/2352        0       48 lone.ecm\n");
  EXPECT_EQ(Disc({"ls", "lone.ecm"}).out, Disc({"ls", "plain.bin"}).out);
  EXPECT_TRUE(Disc({"extract", "lone.ecm", "/BIG.DAT"}).out == Pattern(5000, 3));
  run = Disc({"convert", "lone.ecm", "back.cue"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFile(Path("back.bin")) == data_);
  // A sheet whose BIN is there only as ECM reads it.
  WriteFile(Path("game.bin.ecm"), HandMadeEcm(bin_, disc_test::kSectors));
  std::filesystem::remove(Path("game.bin"));
  run = Disc({"tracks", "game.cue"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            " 1 MODE2/2352        0       48 game.bin.ecm\n"
            " 2 AUDIO            50       18 game.bin.ecm\n");
  EXPECT_EQ(Disc({"extract", "game.cue", "/HELLO.TXT"}).out, "Hello, disc!\n");
}

// convert to ECM and back gives the BIN byte for byte; the ECM keeps the
// sectors it cannot give again (a damaged one) as they are.
TEST_F(DiscEcmTest, BinToEcmToBinIsExact) {
  std::string odd = bin_;
  odd[5 * kRaw + 100] ^= 1;  // sector 5's EDC no longer fits
  WriteFile(Path("game.bin"), odd);
  RunResult run = Disc({"convert", "game.cue", "out.bin.ecm"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "zudrel-disc: out.bin.ecm: ECM of the image's BIN, 2 tracks; out.cue names it as "
            "out.bin\n");
  EXPECT_LT(ReadFile(Path("out.bin.ecm")).size(), odd.size() - 40 * 300);
  EXPECT_FALSE(PathExists(Path("out.bin")));
  MakeDirectory(Path("back"));
  run = Disc({"convert", "out.cue", "back/again.cue"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFile(Path("back/again.bin")) == odd);
  // A lone BIN: no sheet.
  run = Disc({"convert", "plain.bin", "plain.ecm"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(PathExists(Path("plain.cue")));
  run = Disc({"convert", "plain.ecm", "back/plain.cue"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFile(Path("back/plain.bin")) == data_);
  EXPECT_EQ(Disc({"convert", "plain.bin", "x.ecm", "--split"}).err,
            "zudrel-disc: --split writes a .cue: an .ecm holds one BIN\n");
}

// An edit decodes the ECM file, edits the BIN and encodes it again; the
// result is what the same edit makes of the BIN, and nothing is left
// beside it.
TEST_F(DiscEcmTest, AnEditWritesTheEcmFileAnew) {
  ASSERT_EQ(Disc({"convert", "plain.bin", "lone.ecm"}).status, 0);
  ASSERT_EQ(Disc({"replace", "plain.bin", "/BIG.DAT", "new.dat"}).status, 0);
  RunResult run = Disc({"replace", "lone.ecm", "/BIG.DAT", "new.dat", "--dry-run"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, 42), "write sectors 25 to 27 (3 sectors) of /BIG");
  run = Disc({"replace", "lone.ecm", "/BIG.DAT", "new.dat"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("zudrel-disc: lone.ecm is held in ECM: the edit decodes 112896 bytes "
                         "and encodes them again\n"),
            std::string::npos)
      << run.err;
  ASSERT_EQ(Disc({"convert", "lone.ecm", "edited.cue"}).status, 0);
  EXPECT_TRUE(ReadFile(Path("edited.bin")) == ReadFile(Path("plain.bin")));
  EXPECT_FALSE(PathExists(Path("lone.ecm.zudrel-bin")));
  EXPECT_FALSE(PathExists(Path("lone.ecm.zudrel-new")));
  // The same beside a sheet: game.bin.ecm is written anew, no game.bin stays.
  ASSERT_EQ(Disc({"convert", "game.cue", "out.bin.ecm"}).status, 0);
  run = Disc({"replace", "out.cue", "/HELLO.TXT", "new.dat", "--move"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(PathExists(Path("out.bin")));
  EXPECT_TRUE(Disc({"extract", "out.cue", "/HELLO.TXT"}).out == Pattern(6000, 7));
  EXPECT_EQ(Disc({"tracks", "out.cue"}).out,
            " 1 MODE2/2352        0       51 out.bin.ecm\n"
            " 2 AUDIO            53       18 out.bin.ecm\n");
}

// The files an edit decodes to are its own only under its claim: a file of
// the user's at such a name, or at the claim's, refuses the edit and is kept,
// by recover too; a claim cut short as it was written is all a kill left.
TEST_F(DiscEcmTest, OnlyWhatAClaimNamesIsRemoved) {
  ASSERT_EQ(Disc({"convert", "plain.bin", "lone.ecm"}).status, 0);
  const std::string ecm = ReadFile(Path("lone.ecm"));
  const std::vector<std::string> replace = {"replace", "lone.ecm", "/BIG.DAT", "new.dat"};
  const std::string not_a_claim =
      "zudrel-disc: lone.ecm.zudrel-work is a file, not a claim of zudrel-disc: nothing changed; "
      "it must be removed by hand\n";
  const struct {
    const char* name;
    std::string edit_err;
    int recover_status;
    std::string recover_err;
  } cases[] = {
      {"lone.ecm.zudrel-bin",
       "zudrel-disc: lone.ecm.zudrel-bin is there, beside lone.ecm, where the edit decodes its "
       "ECM files: move it away; nothing changed\n",
       0,
       "zudrel-disc: no unfinished edit of lone.ecm (no lone.ecm.zudrel-journal): nothing to "
       "do\n"},
      {"lone.ecm.zudrel-work", not_a_claim, 2, not_a_claim},
  };
  for (const auto& one : cases) {
    WriteFile(Path(one.name), "mine");
    RunResult run = Disc(replace);
    EXPECT_EQ(run.status, 2) << one.name;
    EXPECT_EQ(run.err, one.edit_err);
    run = Disc({"recover", "lone.ecm"});
    EXPECT_EQ(run.status, one.recover_status) << run.err;
    EXPECT_EQ(run.err, one.recover_err);
    EXPECT_EQ(ReadFile(Path(one.name)), "mine");
    EXPECT_TRUE(ReadFile(Path("lone.ecm")) == ecm);
    RemoveFile(Path(one.name));
  }
  WriteFile(Path("lone.ecm.zudrel-work"), "ZUDRELWK0\necm\nfil");
  const RunResult recover = Disc({"recover", "lone.ecm"});
  EXPECT_EQ(recover.status, 0) << recover.err;
  EXPECT_EQ(recover.err.substr(0, 92),
            "zudrel-disc: removed lone.ecm.zudrel-work, left by an edit stopped before it decoded "
            "a byte\n");
  EXPECT_FALSE(PathExists(Path("lone.ecm.zudrel-work")));
  EXPECT_EQ(Disc(replace).status, 0);
}

TEST_F(DiscEcmTest, DamageIsNamedAndNothingChanges) {
  const std::string good = HandMadeEcm(data_, disc_test::kSectors);
  std::string bad_edc = good;
  bad_edc[bad_edc.size() - 1] ^= 1;
  const struct {
    std::string bytes;
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {good.substr(0, 3000),
       {"ls", "x.ecm"},
       2,
       "x.ecm: the record at byte 2091: a record of 1 sectors runs past the file's end"},
      // Without its end record, the last sector's record runs into what
      // the EDC would take.
      {good.substr(0, good.size() - 9),
       {"ls", "x.ecm"},
       2,
       "x.ecm: the record at byte " + std::to_string(good.size() - 9 - 2053) +
           ": a record of 1 sectors runs past the file's end"},
      {std::string("ECM\0\xFF\xFF", 6),
       {"ls", "x.ecm"},
       2,
       "x.ecm: the record at byte 4: a record's count is not whole"},
      {good + "zz",
       {"ls", "x.ecm"},
       2,
       "x.ecm: 6 bytes after the end record at byte " + std::to_string(good.size() - 9) +
           ", not the 4 of its EDC"},
      {bad_edc,
       {"convert", "x.ecm", "y.cue"},
       2,
       "x.ecm: its bytes do not give the EDC it ends with: the file is damaged; nothing written"},
      {bad_edc,
       {"replace", "x.ecm", "/HELLO.TXT", "new.dat"},
       2,
       "x.ecm: its bytes do not give the EDC it ends with: the file is damaged; nothing changed"},
  };
  for (const auto& one : cases) {
    WriteFile(Path("x.ecm"), one.bytes);
    const RunResult run = Disc(one.args);
    EXPECT_EQ(run.status, one.status) << one.err;
    EXPECT_EQ(run.err, "zudrel-disc: " + one.err + "\n");
    EXPECT_TRUE(ReadFile(Path("x.ecm")) == one.bytes) << one.err;
    EXPECT_FALSE(PathExists(Path("y.cue")));
    EXPECT_FALSE(PathExists(Path("x.ecm.zudrel-bin")));
  }
}

// Killed at any call, or with any call failing, an edit of an ECM file
// leaves the old file or the new one once recover has run, and nothing
// beside it; beside a sheet, a move that rewrites the sheet leaves the old
// sheet and ECM file or the new ones, which read as a disc.
struct EcmCrashCase {
  const char* name;
  const char* effect;
  bool sheet;
};

class DiscEcmCrashTest : public DiscEcmTest, public ::testing::WithParamInterface<EcmCrashCase> {
 protected:
  std::string Image() const {
    return GetParam().sheet ? ReadFile(Path("out.cue")) + "|" + ReadFile(Path("out.bin.ecm"))
                            : ReadFile(Path("lone.ecm"));
  }
  void LayOld(const std::string& sheet, const std::string& ecm) const {
    if (GetParam().sheet) WriteFile(Path("out.cue"), sheet);
    WriteFile(Path(GetParam().sheet ? "out.bin.ecm" : "lone.ecm"), ecm);
  }
};

TEST_P(DiscEcmCrashTest, LeavesTheOldFileOrTheNewOne) {
  const EcmCrashCase& row = GetParam();
  const std::string effect = row.effect;
  const RunResult made = row.sheet ? Disc({"convert", "game.cue", "out.bin.ecm"})
                                   : Disc({"convert", "plain.bin", "lone.ecm"});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string old_sheet = row.sheet ? ReadFile(Path("out.cue")) : "";
  const std::string old_ecm = ReadFile(Path(row.sheet ? "out.bin.ecm" : "lone.ecm"));
  const std::string old_image = Image();
  const std::vector<std::string> edit =
      row.sheet ? std::vector<std::string>{"replace", "out.cue", "/HELLO.TXT", "new.dat", "--move"}
                : std::vector<std::string>{"replace", "lone.ecm", "/BIG.DAT", "new.dat"};
  const std::map<std::string, int64_t> calls = disc_test::CountCalls(dir_, edit);
  const std::string new_image = Image();
  ASSERT_NE(new_image, old_image);
  if (row.sheet) {
    ASSERT_NE(ReadFile(Path("out.cue")), old_sheet);
  }
  const std::string image = edit[1];
  const std::string listing = Disc({"ls", image}).out;
  const std::vector<std::string> scratch =
      row.sheet ? std::vector<std::string>{"out.bin",
                                           "out.bin.ecm.zudrel-new",
                                           "out.cue.zudrel-journal",
                                           "out.cue.zudrel-work",
                                           "out.cue.zudrel-sheet",
                                           "out.cue.zudrel-journal.zudrel-new"}
                : std::vector<std::string>{"lone.ecm.zudrel-bin", "lone.ecm.zudrel-new",
                                           "lone.ecm.zudrel-bin.zudrel-journal",
                                           "lone.ecm.zudrel-journal", "lone.ecm.zudrel-work"};
  for (const auto& [kind, count] : calls) {
    // Every call that changes a file; of those that only read, the first
    // few (a kill there is a kill between the writes around it).
    const bool reads = kind == "read" || kind == "seek" || kind == "size";
    for (int64_t nth = 1; nth <= (reads ? std::min<int64_t>(count, 8) : count); ++nth) {
      LayOld(old_sheet, old_ecm);
      const std::string fault = kind + ":" + std::to_string(nth) + ":" + effect;
      const RunResult run = Disc(edit, {"ZUDREL_FAULT=" + fault});
      if (effect == std::string("kill")) {
        EXPECT_EQ(run.status, 128 + 9) << fault;
      } else if (run.status == 0) {
        EXPECT_TRUE(Image() == new_image) << fault;
      } else {
        EXPECT_TRUE(run.status == 2 || run.status == 3) << fault << run.err;
        // A line that says the image is unchanged is true before recover.
        if (run.err.find("nothing changed") != std::string::npos ||
            run.err.find(image + " is unchanged") != std::string::npos) {
          EXPECT_TRUE(Image() == old_image) << fault << run.err;
        }
      }
      const RunResult recover = Disc({"recover", image});
      EXPECT_EQ(recover.status, 0) << fault << recover.err;
      const std::string after = Image();
      EXPECT_TRUE(after == old_image || after == new_image) << fault;
      for (const std::string& left : scratch)
        EXPECT_FALSE(PathExists(Path(left))) << fault << " " << left;
      if (after == new_image) {
        const RunResult ls = Disc({"ls", image});
        EXPECT_EQ(ls.status, 0) << fault << ls.err;
        EXPECT_EQ(ls.out, listing) << fault;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DiscEcmCrashTest,
                         ::testing::Values(EcmCrashCase{"LoneKilled", "kill", false},
                                           EcmCrashCase{"LoneFailing", "fail", false},
                                           EcmCrashCase{"SheetKilled", "kill", true},
                                           EcmCrashCase{"SheetFailing", "fail", true}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
