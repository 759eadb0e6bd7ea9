// dump and build on images made byte by byte: what mastering tools do not
// make (multi-extent files, XA Form 2 files, versions, a sector of a file
// that no rebuild gives), layouts that are refused, and a build killed on
// its way, which recover OUT ends with OUT as it was.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "disc_test_support.h"
#include "iso_image.h"
#include "sector/edc_ecc.h"
#include "test_support.h"

namespace disc_test {
namespace {

using iso::Record;
using Json = nlohmann::json;

// A disc with a multi-extent file (two extents and a gap), two versions of
// a name, an XA Form 2 stream, data past the volume's files in sectors no
// record names, and a Form 1 subheader that is not the others'.
std::string OddIso() {
  iso::Image image(64);
  image.Descriptor(16, 1, 20);
  image.Descriptor(17, 255);
  image.Directory(
      20, 20,
      {Record(40, 4096, iso::kMultiExtent, "BIG.BIN;1"), Record(44, 100, 0, "BIG.BIN;1"),
       Record(48, 10, 0, "OLD.TXT;1"), Record(49, 20, 0, "OLD.TXT;2"),
       Record(50, 30, 0, "NOTE.TXT;1"), Record(51, 12, 0, "CAF\xE9.TXT;1"),
       Record(30, 4096, 0, "MOVIE.STR;1", iso::kForm2)});
  image.Put(40 * 2048, Pattern(4096, 4));
  image.Put(44 * 2048, Pattern(100, 5));
  image.Put(48 * 2048, "old, first!");
  image.Put(49 * 2048, "old, second version");
  image.Put(50 * 2048, Pattern(30, 6));
  image.Put(51 * 2048, "not UTF-8 !");
  image.Put(55 * 2048, "hidden sectors no record names");
  return image.bytes();
}

class DiscDumpTest : public DiscToolTest {
 protected:
  void LayOdd() {
    std::string raw = RawImage(OddIso(), false);
    // The last sector of BIG.BIN's first extent ends its record.
    raw[41 * kRaw + 18] = raw[41 * kRaw + 22] = 0x09;
    RepairSector(reinterpret_cast<uint8_t*>(&raw[41 * kRaw]), SectorKind::Mode2Form1);
    WriteFile(Path("odd.bin"), raw);
  }
  Json Layout(const std::string& dir) { return Json::parse(ReadFile(Path(dir + "/layout.json"))); }
  void SetLayout(const std::string& dir, const Json& layout) {
    WriteFile(Path(dir + "/layout.json"), layout.dump(1));
  }
};

TEST_F(DiscDumpTest, OddFilesComeBackByteForByte) {
  LayOdd();
  ASSERT_EQ(Disc({"dump", "odd.bin", "d"}).status, 0);
  EXPECT_TRUE(ReadFile(Path("d/files/BIG.BIN")) == Pattern(4096, 4) + Pattern(100, 5));
  // Form 2 sectors as 2336 bytes each: subheader, payload and EDC.
  EXPECT_EQ(FileSize(Path("d/files/MOVIE.STR")), 2 * 2336);
  const std::string raw = ReadFile(Path("odd.bin"));
  EXPECT_TRUE(ReadFile(Path("d/files/MOVIE.STR")) ==
              raw.substr(30 * kRaw + 16, 2336) + raw.substr(31 * kRaw + 16, 2336));
  // One of the two versions of OLD.TXT is in files/; the other's sectors
  // are a blob, and so are those of the name that is not UTF-8; the
  // layout says why.
  EXPECT_EQ(ReadFile(Path("d/files/OLD.TXT")), "old, first");
  const Json layout = Layout("d");
  int away = 0;
  for (const Json& file : layout["files"]) away += file["file"].is_null();
  EXPECT_EQ(away, 2);
  // The Form 2 stream's record, with its XA attributes.
  const Json& movie = layout["file_system"]["trees"][0]["directories"][0]["records"][8];
  EXPECT_EQ(movie["name"], "MOVIE.STR;1");
  ASSERT_TRUE(movie.contains("xa"));
  EXPECT_EQ(std::stoi(movie["xa"]["attributes"].get<std::string>(), nullptr, 16) & 0x1000, 0x1000);
  bool other_subheader = false;
  for (const Json& run : layout["runs"]) other_subheader |= run.contains("subheaders");
  EXPECT_TRUE(other_subheader);
  for (const char* out : {"back.bin", "back.cue"}) {
    const RunResult built = Disc({"build", "d", out});
    ASSERT_EQ(built.status, 0) << built.err;
  }
  EXPECT_TRUE(ReadFile(Path("back.bin")) == raw);
}

TEST_F(DiscDumpTest, EditsOfFilesComeBackThroughTheEdits) {
  LayOdd();
  ASSERT_EQ(Disc({"dump", "odd.bin", "d"}).status, 0);
  // The same size in place; a larger one moved after the volume.
  WriteFile(Path("d/files/OLD.TXT"), "OLD, FIRST");
  WriteFile(Path("d/files/NOTE.TXT"), Pattern(5000, 8));
  const RunResult built = Disc({"build", "d", "back.bin", "--map", "map.json"});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(Disc({"extract", "back.bin", "/OLD.TXT;1"}).out, "OLD, FIRST");
  EXPECT_TRUE(Disc({"extract", "back.bin", "/NOTE.TXT"}).out == Pattern(5000, 8));
  const std::string before = ReadFile(Path("odd.bin")), after = ReadFile(Path("back.bin"));
  ASSERT_EQ(after.size(), before.size() + 3 * kRaw);
  // The rest of the disc as it was: OLD.TXT's sector, the root, the
  // volume's size and the sector NOTE.TXT left (zeros) aside.
  for (int sector : ChangedSectors(before, after.substr(0, before.size())))
    EXPECT_TRUE(sector == 16 || sector == 20 || sector == 48 || sector == 50)
        << "sector " << sector;
  EXPECT_TRUE(after.substr(50 * kRaw + 24, 2048) == std::string(2048, '\0'));
  const Json map = Json::parse(ReadFile(Path("map.json")));
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map[0]["path"], "/NOTE.TXT");
  EXPECT_TRUE(map[0]["moved"].get<bool>());
  EXPECT_EQ(map[0]["new"]["lba"], 64);
  const RunResult check = RunIn(ZUDREL_EDC_EXE, dir_, {"check", "back.bin"});
  EXPECT_EQ(check.status, 0) << check.out;
  // A file replace cannot take (of two extents) is refused as replace
  // refuses it, and nothing is written.
  WriteFile(Path("d/files/BIG.BIN"), Pattern(3000, 8));
  const RunResult refused = Disc({"build", "d", "other.cue"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("only a file of one extent is replaced"), std::string::npos)
      << refused.err;
  EXPECT_FALSE(PathExists(Path("other.cue")));
  EXPECT_FALSE(PathExists(Path("other.bin")));
}

// Layouts changed by hand: each is refused with the line naming what does
// not fit, and nothing is written.
TEST_F(DiscDumpTest, ALayoutThatDoesNotFitIsRefused) {
  LayOdd();
  ASSERT_EQ(Disc({"dump", "odd.bin", "d"}).status, 0);
  const Json good = Layout("d");
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    const char* says;
  };
  const auto file_run = [](Json& layout) -> Json& {
    for (Json& run : layout["runs"])
      if (run.contains("file")) return run;
    return layout["runs"][0];
  };
  const std::vector<Case> cases = {
      {"version", [](Json& l) { l["version"] = 2; }, "of version 2"},
      {"taken twice",
       [](Json& l) { l["runs"][1]["sector"] = l["runs"][1]["sector"].get<int>() - 1; },
       "is taken twice"},
      {"left out", [](Json& l) { l["runs"][1]["sector"] = l["runs"][1]["sector"].get<int>() + 1; },
       "are in no run"},
      {"outside the volume", [](Json& l) { l["files"][0]["extents"][0][0] = 63; },
       "lies outside the volume"},
      {"a record edited",
       [](Json& l) { l["file_system"]["trees"][0]["directories"][0]["records"][2]["lba"] = 41; },
       "in layout.json, 40 in the sectors"},
      {"a file up the tree", [&](Json& l) { file_run(l)["file"] = "../odd.bin"; },
       "no plain name inside DIR"},
      {"a blob from the root",
       [](Json& l) {
         l["runs"][0]["blob"] = "/etc/passwd";
         l["runs"][0].erase("zero");
       },
       "not in blobs/ or tracks/"},
      {"a blob up the tree",
       [](Json& l) {
         l["runs"][0]["blob"] = "blobs/../../odd.bin";
         l["runs"][0].erase("zero");
       },
       "no plain name inside DIR"},
      {"a build unknown", [](Json& l) { l["runs"][0]["build"] = "mode3"; }, "none of mode1"},
      {"a kept sector outside its run",
       [](Json& l) {
         l["runs"][0]["kept"] = Json::array({Json::array({100000, 0})});
       },
       "names sector 100000"},
      {"no JSON", [](Json& l) { l = Json("not a layout"); }, "is not an object"},
      {"a BIN larger than a disc",
       [](Json& l) {
         l["sectors"] = 600001;
         l["runs"] = Json::array(
             {{{"sector", 0}, {"sectors", 600001}, {"zero", true}, {"build", "mode1"}}});
       },
       "outside 1 to 600000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json layout = good;
    c.change(layout);
    SetLayout("d", layout);
    const RunResult built = Disc({"build", "d", "back.cue"});
    EXPECT_EQ(built.status, 2);
    EXPECT_NE(built.err.find(c.says), std::string::npos) << built.err;
    EXPECT_NE(built.err.find("nothing written"), std::string::npos) << built.err;
    EXPECT_FALSE(PathExists(Path("back.cue")));
    EXPECT_FALSE(PathExists(Path("back.bin")));
  }
}

TEST_F(DiscDumpTest, WhatIsNoDumpIsRefused) {
  LayOdd();
  MakeDirectory(Path("full"));
  WriteFile(Path("full/mine.txt"), "mine");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const std::vector<Case> cases = {
      {{"dump", "odd.bin", "full"}, 2, "must be a new or an empty folder"},
      {{"build", "full", "back.cue"}, 2, "has no layout.json"},
      {{"build", "full", "back.img"}, 2, "has no layout.json"},
  };
  for (const Case& c : cases) {
    const RunResult run = Disc(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[0];
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
  EXPECT_EQ(ReadFile(Path("full/mine.txt")), "mine");
  ASSERT_EQ(Disc({"dump", "odd.bin", "d"}).status, 0);
  const RunResult kind = Disc({"build", "d", "back.img"});
  EXPECT_EQ(kind.status, 2);
  EXPECT_NE(kind.err.find("is none of them"), std::string::npos) << kind.err;
  // A Form 2 file keeps its sectors' count.
  WriteFile(Path("d/files/MOVIE.STR"), Pattern(3 * 2336, 2));
  const RunResult form2 = Disc({"build", "d", "back.cue"});
  EXPECT_EQ(form2.status, 2);
  EXPECT_NE(form2.err.find("keeps the size of a Form 2 file"), std::string::npos) << form2.err;
  EXPECT_FALSE(PathExists(Path("back.cue")));
}

// Every name of `dir` that a run of zudrel-disc keeps while it works.
std::vector<std::string> ScratchLeft(const std::string& dir) {
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename().string().find(".zudrel-") != std::string::npos)
      left.push_back(entry.path().filename().string());
  return left;
}

// A build or a dump killed, or failing, at each call that changes a file
// (and the first reads): after recover OUT (recover DIR), OUT is the old
// one or the new one, with its map; DIR is a whole dump or none; and no
// scratch name is left.
struct CrashCase {
  const char* name;
  const char* image;  // odd.bin, or a fixture
  const char* out;    // build's OUT; "" for a dump
  const char* edit;   // the file of files/ given `size` bytes first ("": none)
  size_t size;
  bool map;
  const char* effect;
};

class DiscDumpCrashTest : public DiscDumpTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(DiscDumpCrashTest, LeavesTheOldOrTheNew) {
  const CrashCase& c = GetParam();
  const std::string image = c.image;
  if (image == "odd.bin")
    LayOdd();
  else
    WriteFile(Path(image), Fixture("chd/" + image));
  const bool dump = std::string(c.out).empty();
  std::vector<std::string> args, outputs;
  if (dump) {
    args = {"dump", image, "d"};
  } else {
    ASSERT_EQ(Disc({"dump", image, "d"}).status, 0);
    if (*c.edit) WriteFile(Path("d/files/") + c.edit, Pattern(c.size, 8));
    args = {"build", "d", c.out};
    outputs = {c.out};
    const std::string stem = std::string(c.out).substr(0, std::string(c.out).rfind('.'));
    if (std::string(c.out).find(".cue") != std::string::npos) outputs.push_back(stem + ".bin");
    if (std::string(c.out).find(".gdi") != std::string::npos)
      for (int t = 1; t <= 3; ++t)
        outputs.push_back(stem + " (Track " + std::to_string(t) + ").bin");
    if (c.map) {
      args.insert(args.end(), {"--map", "map.json"});
      outputs.push_back("map.json");
    }
  }
  // The old outputs, and what a whole run makes.
  const auto lay_old = [&] {
    std::filesystem::remove_all(Path(dump ? "d" : "none"));
    for (const std::string& out : outputs) WriteFile(Path(out), "old " + out);
  };
  const auto state = [&] {
    std::string all;
    if (dump) return PathExists(Path("d/layout.json")) ? ReadFile(Path("d/layout.json")) : "";
    for (const std::string& out : outputs) all += ReadFile(Path(out)) + "|";
    return all;
  };
  lay_old();
  const std::string old_state = state();
  const std::map<std::string, int64_t> calls = CountCalls(dir_, args);
  lay_old();
  const RunResult whole = Disc(args);
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string new_state = state();
  ASSERT_NE(new_state, old_state);
  const std::string target = dump ? "d" : c.out;
  int runs = 0;
  for (const auto& [kind, count] : calls) {
    const bool reads = kind == "read" || kind == "seek" || kind == "size";
    for (int64_t nth = 1; nth <= (reads ? std::min<int64_t>(count, 4) : count); ++nth) {
      lay_old();
      const std::string fault = kind + ":" + std::to_string(nth) + ":" + c.effect;
      const RunResult run = Disc(args, {"ZUDREL_FAULT=" + fault});
      ++runs;
      if (std::string(c.effect) == "kill") {
        EXPECT_EQ(run.status, 128 + 9) << fault;
      } else if (run.status != 0) {
        EXPECT_TRUE(run.status == 2 || run.status == 3) << fault << run.err;
      }
      const RunResult recover = Disc({"recover", target});
      EXPECT_EQ(recover.status, 0) << fault << recover.err;
      const std::string after = state();
      EXPECT_TRUE(after == old_state || after == new_state) << fault;
      if (run.status == 0) {
        EXPECT_TRUE(after == new_state) << fault;
      }
      EXPECT_TRUE(ScratchLeft(dir_).empty()) << fault << " " << ScratchLeft(dir_).front();
      if (dump && PathExists(Path("d"))) {
        EXPECT_TRUE(ScratchLeft(Path("d")).empty())
            << fault << " " << ScratchLeft(Path("d")).front();
      }
    }
  }
  EXPECT_GT(runs, 20);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DiscDumpCrashTest,
    ::testing::Values(
        CrashCase{"EditsToACueKilled", "odd.bin", "back.cue", "NOTE.TXT", 5000, true, "kill"},
        CrashCase{"EditsToACueFailing", "odd.bin", "back.cue", "NOTE.TXT", 5000, true, "fail"},
        CrashCase{"EditsToABinKilled", "odd.bin", "back.bin", "NOTE.TXT", 5000, false, "kill"},
        CrashCase{"EditsToABinFailing", "odd.bin", "back.bin", "NOTE.TXT", 5000, false, "fail"},
        CrashCase{"UnchangedCueKilled", "odd.bin", "back.cue", "", 0, false, "kill"},
        CrashCase{"UnchangedCueFailing", "odd.bin", "back.cue", "", 0, false, "fail"},
        CrashCase{"GdRomEditsKilled", "gd.chd", "back.gdi", "HELLO.TXT", 100, false, "kill"},
        CrashCase{"GdRomEditsFailing", "gd.chd", "back.gdi", "HELLO.TXT", 100, false, "fail"},
        CrashCase{"DumpKilled", "odd.bin", "", "", 0, false, "kill"},
        CrashCase{"DumpFailing", "odd.bin", "", "", 0, false, "fail"},
        CrashCase{"DumpOfAChdKilled", "gd.chd", "", "", 0, false, "kill"},
        CrashCase{"DumpOfAChdFailing", "gd.chd", "", "", 0, false, "fail"}),
    [](const auto& row) { return std::string(row.param.name); });

// A file of the user's at a scratch name is refused, and recover keeps it.
TEST_F(DiscDumpTest, AFileOfTheUsersAtAScratchNameIsKept) {
  LayOdd();
  ASSERT_EQ(Disc({"dump", "odd.bin", "d"}).status, 0);
  WriteFile(Path("d/files/NOTE.TXT"), Pattern(5000, 8));
  for (const char* name : {"back.cue.zudrel-build.cue", "back.cue.zudrel-build.bin",
                           "back.cue.zudrel-build.1.map", "map.json.zudrel-new"}) {
    SCOPED_TRACE(name);
    WriteFile(Path(name), "mine");
    const RunResult run = Disc({"build", "d", "back.cue", "--map", "map.json"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(std::string(name) + " is there already"), std::string::npos) << run.err;
    EXPECT_EQ(Disc({"recover", "back.cue"}).status, 0);
    EXPECT_EQ(ReadFile(Path(name)), "mine");
    EXPECT_FALSE(PathExists(Path("back.cue")));
    RemoveFile(Path(name));
  }
  // Without a claim, recover DIR removes nothing, whatever the names.
  MakeDirectory(Path("e"));
  WriteFile(Path("e/disc.zudrel-dump.cue"), "mine");
  const RunResult recover = Disc({"recover", "e"});
  EXPECT_EQ(recover.status, 0);
  EXPECT_NE(recover.err.find("no stopped dump in e"), std::string::npos) << recover.err;
  EXPECT_EQ(ReadFile(Path("e/disc.zudrel-dump.cue")), "mine");
}

}  // namespace
}  // namespace disc_test
