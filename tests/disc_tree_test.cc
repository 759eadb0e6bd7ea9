// add, mkdir, rm and rename: the names a new entry gets in each tree, the
// records and directories each verb writes, what they refuse, and that a
// killed or failing edit leaves the old image or the new one.
#include <filesystem>

#include "disc/fs/tree_names.h"
#include "disc_test_support.h"

namespace {

using disc_test::ChangedSectors;
using disc_test::DiscToolTest;
using disc_test::kRaw;
using disc_test::RawImage;
using disc_test::TestIso;

struct NameCase {
  const char* label;
  const char* given;
  bool directory;
  IsoLevel level;
  const char* iso;     // "" when refused
  const char* joliet;  // as ASCII
};

// The ISO 9660 names of a level, made unique; Joliet as given.
const NameCase kNameCases[] = {
    {"EightThree", "Font.bin", false, IsoLevel::One, "FONT.BIN;1", "Font.bin"},
    {"CutToEightThree", "a long name.text", false, IsoLevel::One, "A_LONG_N.TEX;1",
     "a long name.text"},
    {"Unique", "hello.txt", false, IsoLevel::One, "HELLO_1.TXT;1", "hello.txt"},
    {"LevelTwo", "a long name.text", false, IsoLevel::Two, "A_LONG_NAME.TEXT;1",
     "a long name.text"},
    {"NoExtension", "README", false, IsoLevel::One, "README.;1", "README"},
    {"DotFile", ".config", false, IsoLevel::One, "_CONFIG.;1", ".config"},
    {"Directory", "My.Dir", true, IsoLevel::One, "MY_DIR", "My.Dir"},
    {"LongDirectory", "directory_with_a_long_name_indeed", true, IsoLevel::Two,
     "DIRECTORY_WITH_A_LONG_NAME_INDE", "directory_with_a_long_name_indeed"},
    {"Slash", "a/b", false, IsoLevel::One, "", ""},
    {"Control", "a\tb", false, IsoLevel::One, "", ""},
    {"Dots", "..", true, IsoLevel::One, "", ""},
    {"JolietForbids", "what?.txt", false, IsoLevel::One, "", ""},
    {"TooLongForJoliet", "a_name_of_sixty_five_characters_which_is_one_more_than_joliet_ha.x",
     false, IsoLevel::Two, "", ""},
    {"NotUtf8", "caf\xE9.txt", false, IsoLevel::One, "", ""},
};

class TreeNamesTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(TreeNamesTest, EveryTreeGetsAValidNameOrTheNameIsRefused) {
  const NameCase& row = GetParam();
  NameRules rules;
  rules.level = row.level;
  rules.joliet = true;
  rules.rock_ridge = true;
  TreeNames names;
  std::string refusal;
  const bool made = NamesFor(
      row.given, row.directory, rules, [](const std::string& iso) { return iso == "HELLO.TXT;1"; },
      &names, &refusal);
  ASSERT_EQ(made, std::string(row.iso) != "") << refusal;
  if (!made) {
    EXPECT_EQ(refusal.rfind("the name cannot be ", 0), 0u) << refusal;
    return;
  }
  EXPECT_EQ(names.iso, row.iso);
  EXPECT_TRUE(ValidIsoName(names.iso, row.directory, row.level)) << names.iso;
  std::string joliet;
  for (size_t at = 0; at + 1 < names.joliet.size(); at += 2) joliet += names.joliet[at + 1];
  EXPECT_EQ(joliet, row.joliet);
  EXPECT_EQ(names.rock_ridge, row.given);
}

INSTANTIATE_TEST_SUITE_P(Table, TreeNamesTest, ::testing::ValuesIn(kNameCases),
                         [](const auto& row) { return std::string(row.param.label); });

// ECMA-119 9.3: by name, then extension, each padded with blanks, so that
// "A" sorts before "A.B" and "AB"; a higher version first.
TEST(TreeNamesTest, RecordsSortAsTheStandardOrdersThem) {
  std::vector<std::string> names = {"AB.;1", "A.B;1", "A.;1", "A.;2", "B.A;1", "A_.;1"};
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return SortKey(a, false) < SortKey(b, false);
  });
  EXPECT_EQ(names, (std::vector<std::string>{"A.;2", "A.;1", "A.B;1", "AB.;1", "A_.;1", "B.A;1"}));
}

class DiscTreeTest : public DiscToolTest {
 protected:
  void SetUp() override {
    DiscToolTest::SetUp();
    image_ = RawImage(TestIso(), false);
    WriteFile(Path("disc.bin"), image_);
  }
  std::string image_;
};

// A new file: Form 1 sectors after the volume, a record in both trees, both
// directories and the descriptors' volume size; no other sector changes and
// no other file moves.
TEST_F(DiscTreeTest, AddPutsTheFileInEveryTree) {
  const std::string font = Pattern(5000, 21);
  WriteFile(Path("font.bin"), font);
  const std::string listing = Disc({"ls", "disc.bin"}).out;
  RunResult run = Disc({"add", "disc.bin", "/Font.bin", "font.bin", "--dry-run"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "add /FONT.BIN (ISO 9660 FONT.BIN;1, Joliet font.bin): 3 sectors at LBA 48\n"
            "rewrite the directory / (primary) at LBA 20\n"
            "rewrite the directory / (Joliet) at LBA 21\n"
            "grow the data track by 3 sectors (disc.bin)\n"
            "set the volume space size: 48 -> 51\n"
            "no other file or directory moves\n");
  EXPECT_TRUE(ReadFile(Path("disc.bin")) == image_);
  run = Disc({"add", "disc.bin", "/Font.bin", "font.bin"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "zudrel-disc: /FONT.BIN added at LBA 48: 7 sectors changed, their EDC/ECC "
            "regenerated\n");
  const std::string after = ReadFile(Path("disc.bin"));
  ASSERT_EQ(after.size(), image_.size() + 3 * kRaw);
  EXPECT_EQ(ChangedSectors(image_, after.substr(0, image_.size())),
            (std::vector<int>{16, 17, 20, 21}));
  EXPECT_TRUE(Disc({"extract", "disc.bin", "/FONT.BIN"}).out == font);
  EXPECT_TRUE(Disc({"extract", "disc.bin", "/font.bin", "--joliet"}).out == font);
  // The others where they were, the new one after them.
  EXPECT_EQ(Disc({"ls", "disc.bin"}).out, "      48       5000 data  /Font.bin\n" + listing);
  // New sectors: Form 1 data of file 0, the end bits on the last, EDC/ECC right.
  for (int lba = 48; lba < 51; ++lba) {
    const auto* sector = reinterpret_cast<const uint8_t*>(after.data() + lba * kRaw);
    EXPECT_EQ(ClassifySector(sector), SectorKind::Mode2Form1) << lba;
    EXPECT_EQ(sector[18], lba == 50 ? 0x89 : 0x08) << lba;
    uint8_t copy[kRaw];
    std::memcpy(copy, sector, kRaw);
    RepairSector(copy, SectorKind::Mode2Form1);
    EXPECT_EQ(std::memcmp(copy, sector, kRaw), 0) << lba;
  }
}

// mkdir, add into it, rename, rm: each reads back in both trees, and after
// the last the listing is the first one again.
TEST_F(DiscTreeTest, MkdirRenameAndRmKeepBothTreesInStep) {
  const std::string listing = Disc({"ls", "disc.bin", "--dirs"}).out;
  WriteFile(Path("a.txt"), "a file\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"mkdir", "disc.bin", "/Sub"},
        {"add", "disc.bin", "/Sub/a.txt", "a.txt"},
        {"rename", "disc.bin", "/Sub/a.txt", "b.txt"}}) {
    RunResult run = Disc(args);
    EXPECT_EQ(run.status, 0) << args[0] << ": " << run.err;
  }
  EXPECT_EQ(Disc({"extract", "disc.bin", "/SUB/B.TXT"}).out, "a file\n");
  RunResult directory = Disc({"extract", "disc.bin", "/sub"});
  EXPECT_EQ(directory.status, 2);
  EXPECT_EQ(directory.err, "zudrel-disc: /Sub is a directory: extract --all DIR gives its files\n");
  EXPECT_EQ(Disc({"extract", "disc.bin", "/Sub/b.txt", "--joliet"}).out, "a file\n");
  EXPECT_EQ(Disc({"extract", "disc.bin", "/Sub/a.txt", "--joliet"}).status, 1);
  RunResult run = Disc({"rm", "disc.bin", "/SUB"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "zudrel-disc: /SUB is a directory that is not empty: it is not removed\n");
  for (const char* path : {"/SUB/B.TXT", "/SUB"}) {
    run = Disc({"rm", "disc.bin", path});
    EXPECT_EQ(run.status, 0) << path << ": " << run.err;
  }
  EXPECT_EQ(Disc({"ls", "disc.bin", "--dirs"}).out, listing);
  EXPECT_EQ(Disc({"ls", "disc.bin", "--joliet"}).out.find("sub"), std::string::npos);
}

struct Refusal {
  const char* label;
  std::vector<std::string> args;
  int status;
  std::string err;
};

std::vector<Refusal> Refusals() {
  return {
      {"NoFolder",
       {"add", "disc.bin", "/NONE/X.TXT", "new.txt"},
       1,
       "zudrel-disc: /NONE: no such directory\n"},
      {"Exists",
       {"add", "disc.bin", "/hello.txt", "new.txt"},
       2,
       "zudrel-disc: hello.txt exists already in /: nothing changed\n"},
      {"ExistsAsDirectory",
       {"mkdir", "disc.bin", "/Big.Dat"},
       2,
       "zudrel-disc: Big.Dat exists already in /: nothing changed\n"},
      {"RenameOnto",
       {"rename", "disc.bin", "/HELLO.TXT", "big.dat"},
       2,
       "zudrel-disc: big.dat exists already in /: nothing changed\n"},
      {"BadName",
       {"add", "disc.bin", "/a\x01.txt", "new.txt"},
       2,
       "zudrel-disc: a\x01.txt: the name cannot be written with a NUL or another control "
       "character in it: nothing changed\n"},
      {"RenameWithSlash",
       {"rename", "disc.bin", "/HELLO.TXT", "a/b"},
       2,
       "zudrel-disc: the new name cannot be written with a slash in it: rename keeps the "
       "directory\n"},
      {"RemoveRoot",
       {"rm", "disc.bin", "/"},
       2,
       "zudrel-disc: the root directory cannot be removed\n"},
      {"RemoveMissing",
       {"rm", "disc.bin", "/NONE.TXT"},
       1,
       "zudrel-disc: /NONE.TXT: no such file or directory\n"},
      {"NewFileIsTheImage",
       {"add", "disc.bin", "/X.BIN", "disc.bin"},
       2,
       "zudrel-disc: disc.bin is the image itself\n"},
  };
}

class DiscTreeRefusalTest : public DiscTreeTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(DiscTreeRefusalTest, OneLineAndNothingChanged) {
  WriteFile(Path("new.txt"), "new\n");
  const Refusal& row = GetParam();
  RunResult run = Disc(row.args);
  EXPECT_EQ(run.status, row.status);
  EXPECT_EQ(run.err, row.err);
  EXPECT_TRUE(ReadFile(Path("disc.bin")) == image_);
  EXPECT_FALSE(PathExists(Path("disc.bin.zudrel-journal")));
}

INSTANTIATE_TEST_SUITE_P(Table, DiscTreeRefusalTest, ::testing::ValuesIn(Refusals()),
                         [](const auto& row) { return std::string(row.param.label); });

// Killed at any call, or with any call failing, every verb leaves the old
// image or the new one, after recover at most.
struct CrashCase {
  const char* label;
  std::vector<std::string> args;
  const char* effect;
};

std::vector<CrashCase> CrashCases() {
  std::vector<CrashCase> cases;
  const std::vector<std::pair<const char*, std::vector<std::string>>> verbs = {
      {"Add", {"add", "disc.bin", "/NEW.TXT", "new.txt"}},
      {"Mkdir", {"mkdir", "disc.bin", "/DIR"}},
      {"Rm", {"rm", "disc.bin", "/BIG.DAT"}},
      {"Rename", {"rename", "disc.bin", "/HELLO.TXT", "greeting.txt"}}};
  for (const auto& [name, args] : verbs)
    for (const char* effect : {"kill", "fail"}) cases.push_back({nullptr, args, effect});
  static std::vector<std::string> labels;
  labels.clear();
  for (size_t i = 0; i < cases.size(); ++i)
    labels.push_back(std::string(verbs[i / 2].first) + (i % 2 == 0 ? "Killed" : "Failing"));
  for (size_t i = 0; i < cases.size(); ++i) cases[i].label = labels[i].c_str();
  return cases;
}

class DiscTreeCrashTest : public DiscTreeTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(DiscTreeCrashTest, LeavesTheOldImageOrTheNewOne) {
  const CrashCase& row = GetParam();
  const std::string effect = row.effect;
  WriteFile(Path("new.txt"), Pattern(3000, 5));
  const std::string epoch = "SOURCE_DATE_EPOCH=1700000000";
  const std::map<std::string, int64_t> calls = disc_test::CountCalls(dir_, row.args, {epoch});
  const std::string edited = ReadFile(Path("disc.bin"));
  ASSERT_FALSE(edited == image_);
  int cases = 0;
  for (const auto& [kind, count] : calls) {
    for (int64_t nth = 1; nth <= count; ++nth) {
      WriteFile(Path("disc.bin"), image_);
      RemoveFile(Path("disc.bin.zudrel-journal"));
      const std::string fault = kind + ":" + std::to_string(nth) + ":" + effect;
      RunResult run = Disc(row.args, {"ZUDREL_FAULT=" + fault, epoch});
      ++cases;
      if (effect == "kill") {
        EXPECT_EQ(run.status, 128 + 9) << fault;
      }
      if (PathExists(Path("disc.bin.zudrel-journal"))) {
        RunResult recover = Disc({"recover", "disc.bin"});
        EXPECT_EQ(recover.status, 0) << fault << recover.err;
      }
      const std::string after = ReadFile(Path("disc.bin"));
      EXPECT_TRUE(after == image_ || after == edited) << fault << " " << run.err;
      if (run.status == 0) {
        EXPECT_TRUE(after == edited) << fault;
      }
    }
  }
  EXPECT_GT(cases, 20);
}

INSTANTIATE_TEST_SUITE_P(Table, DiscTreeCrashTest, ::testing::ValuesIn(CrashCases()),
                         [](const auto& row) { return std::string(row.param.label); });

}  // namespace

namespace {

// On a volume of ISO 9660 names alone (a Video CD's), a name cut to fit is
// said, with the name that finds it.
TEST_F(DiscTreeTest, ANameCutToFitAVolumeOfIsoNamesIsSaid) {
  iso::Image plain(30);
  plain.Descriptor(16, 1, 20);
  plain.Descriptor(17, 255);
  plain.Directory(20, 20, {iso::Record(24, 13, 0, "HELLO.TXT;1")});
  plain.Put(24 * 2048, "Hello, disc!\n");
  plain.bytes().resize(30 * 2048);
  WriteFile(Path("plain.bin"), RawImage(plain.bytes(), false, {}));
  RunResult run = Disc({"mkdir", "plain.bin", "/Nested_Folder"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1),
            "zudrel-disc: Nested_Folder is recorded as NESTED_F: the volume has ISO 9660 names "
            "only (8.3 for a file, 8 characters for a directory); that name finds it\n");
  WriteFile(Path("new.txt"), "one\n");
  run = Disc({"add", "plain.bin", "/NESTED_F/file_number_1.txt", "new.txt"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("file_number_1.txt is recorded as FILE_NUM.TXT"), std::string::npos)
      << run.err;
  // A name that fits is said nothing of.
  run = Disc({"add", "plain.bin", "/NESTED_F/Short.txt", "new.txt"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("is recorded as"), std::string::npos) << run.err;
  EXPECT_EQ(Disc({"extract", "plain.bin", "/NESTED_F/FILE_NUM.TXT"}).out, "one\n");
  // The folder is found by the name it was given too, and said so.
  run = Disc({"add", "plain.bin", "/Nested_Folder/Other.txt", "new.txt"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1),
            "zudrel-disc: /Nested_Folder is read as /NESTED_F\n");
  EXPECT_EQ(Disc({"extract", "plain.bin", "/NESTED_F/OTHER.TXT"}).out, "one\n");
  // A file too, by extract and by replace.
  run = Disc({"extract", "plain.bin", "/Nested_Folder/file_number_1.txt"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "one\n");
  EXPECT_EQ(run.err,
            "zudrel-disc: /Nested_Folder/file_number_1.txt is read as /NESTED_F/FILE_NUM.TXT\n");
  WriteFile(Path("two.txt"), "two\n");
  run = Disc({"replace", "plain.bin", "/Nested_Folder/file_number_1.txt", "two.txt"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Disc({"extract", "plain.bin", "/NESTED_F/FILE_NUM.TXT"}).out, "two\n");
  EXPECT_EQ(Disc({"extract", "plain.bin", "/Nested_Folder/none.txt"}).status, 1);
}

}  // namespace
