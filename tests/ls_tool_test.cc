// zudrel-ls as a user runs it on small images built byte by byte: the
// listing, --find, --commands, and one line with exit status 2 for every
// kind of damage.
#include <functional>

#include "iso_image.h"
#include "ls/file_paths.h"
#include "ls/iso_tree.h"
#include "test_support.h"

namespace {

using iso::Record;

// The sample disc: sectors 16 to 18 hold the primary volume (root at 20),
// a Joliet volume (root at 30) and the terminator.
//   /BIG.BIN;1     two extents that follow one another (40, 42)
//   /DATA/         FONT.BIN;1, OLD.TXT;1, OLD.TXT;2
//   /EMPTY.;1      no data
//   /GAP.BIN;1     two extents with a gap (44, 50)
//   /XA/           INDEX.DAT;1 (Form 1), MOVIE.STR;1 (Form 2), TRACK.DA;1 (CD-DA)
//   /Z<LF>Z;1      a name with a line feed
constexpr size_t kSectors = 60;

// The defaults give the intact disc, and the damage cases set one parameter each. The multi-extent
// flag stands on every extent of a file but its last, so a nonzero gap_last_flags can leave
// GAP.BIN without an end.
std::vector<std::string> RootRecords(uint8_t data_flags = iso::kDirectory, uint32_t xa_lba = 22,
                                     uint8_t gap_last_flags = 0) {
  // BIG.BIN's first extent has 4096 bytes, sectors 40 and 41, so the second at 42 follows
  // directly. GAP.BIN's first extent ends with sector 44, and its second starts at 50 instead of
  // 45.
  return {Record(40, 4096, iso::kMultiExtent, "BIG.BIN;1"),
          Record(42, 100, 0, "BIG.BIN;1"),
          Record(21, 2048, data_flags, "DATA"),
          Record(0, 0, 0, "EMPTY.;1"),
          Record(44, 2048, iso::kMultiExtent, "GAP.BIN;1"),
          Record(50, 10, gap_last_flags, "GAP.BIN;1"),
          Record(xa_lba, 2048, iso::kDirectory, "XA"),
          Record(59, 1, 0, "Z\nZ;1")};
}

// FONT.BIN's 5000 bytes take three sectors, so at 58 it would need sector 60, one past the last of
// the image.
std::vector<std::string> DataRecords(uint32_t font_lba = 45) {
  return {Record(font_lba, 5000, 0, "FONT.BIN;1"), Record(48, 10, 0, "OLD.TXT;1"),
          Record(49, 20, 0, "OLD.TXT;2")};
}

// Byte offsets of the root's records: "." and ".." take 34 bytes each.
size_t RootOffset(size_t index) {
  // For example index 1 gives 68 + 42 = 110. The lengths come from the default records, and the
  // offsets hold for the changed roots of the damage cases too, because other flags or sectors do
  // not alter a record's length.
  size_t at = 68;
  const std::vector<std::string> records = RootRecords();
  for (size_t i = 0; i < index; ++i) at += records[i].size();
  return at;
}

// The sample disc; `change` alters its parts before they are laid down.
struct Sample {
  std::vector<std::string> root = RootRecords();
  std::vector<std::string> data = DataRecords();
  // The size the primary descriptor claims for the root. The records are laid down in full
  // whatever it says, so a smaller value cuts the directory short for a reader.
  uint32_t root_size = 2048;
  // Written to the descriptor alone: the image is still laid out in sectors of 2048 bytes.
  uint16_t block_size = 2048;
  bool joliet = true;
};

std::string SampleImage(const std::function<void(Sample&)>& change = nullptr) {
  Sample sample;
  if (change) change(sample);
  iso::Image image(kSectors);
  image.Descriptor(16, 1, 20, sample.root_size, false, sample.block_size);
  if (sample.joliet) image.Descriptor(17, 2, 30, 2048, true);
  // The terminator moves up to sector 17 when there is no Joliet volume, so that the descriptors
  // stay in a row.
  image.Descriptor(sample.joliet ? 18 : 17, 255);
  image.Directory(20, 20, sample.root);
  image.Directory(21, 20, sample.data);
  // The last argument gives each file its XA form. MOVIE.STR records 6144 bytes, three sectors of
  // 2048, though a Form 2 sector carries 2324. The expected sizes in --find and --commands rest on
  // this.
  image.Directory(22, 20,
                  {Record(54, 100, 0, "INDEX.DAT;1", iso::kForm1),
                   Record(51, 6144, 0, "MOVIE.STR;1", iso::kForm2),
                   Record(55, 2352, 0, "TRACK.DA;1", iso::kAudio)});
  // The Joliet tree has directories of its own in sectors 30 and 31, but font.bin shares sector 45
  // with the primary tree. The other three files exist here alone, which lets a test tell which
  // tree was read.
  image.Directory(
      30, 30,
      {Record(31, 2048, iso::kDirectory, iso::Ucs2(u"data")),
       Record(57, 1, 0, iso::Ucs2(u"\U0001D11E.mid;1")), Record(58, 3, 0, iso::Ucs2(u"It's.txt;1")),
       Record(56, 7, 0, iso::Ucs2(u"Read Me \u00e9.txt;1"))});
  image.Directory(31, 30, {Record(45, 5000, 0, iso::Ucs2(u"font.bin;1"))});
  image.bytes().resize(kSectors * iso::kBlock);
  return image.bytes();
}

// Columns are LBA, size, kind and path. A file in several extents has one line for each, and the
// two versions of OLD.TXT look alike because versions are hidden by default. The damage cases cut
// their expected output from this text, so its lines must keep the order of the records.
const std::string kListing =
    "      40       4096 data:1/2 /BIG.BIN\n"
    "      42        100 data:2/2 /BIG.BIN\n"
    "      45       5000 data  /DATA/FONT.BIN\n"
    "      48         10 data  /DATA/OLD.TXT\n"
    "      49         20 data  /DATA/OLD.TXT\n"
    "       0          0 data  /EMPTY.\n"
    "      44       2048 data:1/2 /GAP.BIN\n"
    "      50         10 data:2/2 /GAP.BIN\n"
    "      54        100 form1 /XA/INDEX.DAT\n"
    "      51       6144 form2 /XA/MOVIE.STR\n"
    "      55       2352 audio /XA/TRACK.DA\n"
    "      59          1 data  /Z\\x0AZ\n";

class LsToolTest : public ScratchTest {
 protected:
  RunResult Ls(const std::vector<std::string>& args, const RunOptions& options = {}) const {
    return RunIn(ZUDREL_LS_EXE, dir_, args, options);
  }
  void Lay(const std::string& image) const { WriteFile(Path("disc.rip"), image); }
};

TEST_F(LsToolTest, ListsEveryFileWithItsExtentFormAndPath) {
  Lay(SampleImage());
  RunResult run = Ls({"disc.rip"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, kListing);

  // The option comes before the RIP here and after it elsewhere: both orders must work.
  RunResult versions = Ls({"--versions", "disc.rip"});
  EXPECT_EQ(versions.status, 0);
  EXPECT_NE(versions.out.find(" /DATA/OLD.TXT;1\n      49         20 data  /DATA/OLD.TXT;2\n"),
            std::string::npos)
      << versions.out;
  EXPECT_NE(versions.out.find(" /EMPTY.;1\n"), std::string::npos);
  // Building the image again gives the same bytes, so this shows that listing left the RIP as it
  // was.
  EXPECT_EQ(ReadFile(Path("disc.rip")), SampleImage());
}

TEST_F(LsToolTest, JolietNamesAreShownInUtf8) {
  Lay(SampleImage());
  RunResult run = Ls({"disc.rip", "--joliet"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "      45       5000 data  /data/font.bin\n"
            "      57          1 data  /\xF0\x9D\x84\x9E.mid\n"
            "      58          3 data  /It's.txt\n"
            "      56          7 data  /Read Me \xC3\xA9.txt\n");
  // The query changes the case of the ASCII letters but gives the accented letter in its stored
  // form. The clef in the listing above is a surrogate pair on the disc and one character of four
  // bytes in UTF-8.
  RunResult find = Ls({"disc.rip", "--joliet", "--find", "/READ ME \xC3\xA9.TXT"});
  EXPECT_EQ(find.status, 0) << find.err;
  EXPECT_EQ(find.out, "56 7\n");
}

// Status 0 means one file was found, 1 that none matches, and 2 that the query matches but gives
// no single extent. A success may still write a note to err, as the Form2 row does.
struct FindCase {
  const char* name;
  const char* query;
  int status;
  std::string out, err;
};

class LsFindTest : public LsToolTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(LsFindTest, PrintsLbaAndSizeForGet) {
  Lay(SampleImage());
  RunResult run = Ls({"disc.rip", "--find", GetParam().query});
  EXPECT_EQ(run.status, GetParam().status);
  EXPECT_EQ(run.out, GetParam().out);
  EXPECT_EQ(run.err, GetParam().err);
}

// BIG.BIN's extents touch, so their sizes add up: 4096 + 100 = 4196. MOVIE.STR's 6144 bytes are 3
// sectors, and 3 * 2324 = 6972 is printed, with a note on the layout this needs. JolietName is
// found without --joliet, so a name missing from the primary tree is looked up in the Joliet one.
// EscapedName shows that a path copied from the listing works as a query. The name of each row
// becomes part of the test's name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, LsFindTest,
    ::testing::Values(
        FindCase{"Exact", "/DATA/FONT.BIN", 0, "45 5000\n", ""},
        FindCase{"AnyCaseNoSlash", "data/Font.bin", 0, "45 5000\n", ""},
        FindCase{"WithVersion", "/data/font.bin;1", 0, "45 5000\n", ""},
        FindCase{"OtherVersion", "/data/font.bin;2", 1, "",
                 "zudrel-ls: /data/font.bin;2: no such file in the image\n"},
        FindCase{"TwoVersions", "/DATA/OLD.TXT", 2, "",
                 "zudrel-ls: /DATA/OLD.TXT names 2 files (/DATA/OLD.TXT;1, /DATA/OLD.TXT;2): "
                 "give the exact name\n"},
        FindCase{"ChosenVersion", "/data/old.txt;2", 0, "49 20\n", ""},
        FindCase{"TrailingDotOptional", "/empty", 0, "0 0\n", ""},
        FindCase{"ExtentsInARow", "/big.bin", 0, "40 4196\n", ""},
        FindCase{"ExtentsWithAGap", "/GAP.BIN", 2, "",
                 "zudrel-ls: /GAP.BIN: its 2 extents do not follow one another: cut each one "
                 "(see the listing)\n"},
        FindCase{"Form2", "/xa/movie.str", 0, "51 6972\n",
                 "zudrel-ls: /XA/MOVIE.STR has Mode 2 Form 2 sectors: the size is for a RIP made "
                 "with the 24/2324/4 layout\n"},
        FindCase{"Form1", "/xa/index.dat", 0, "54 100\n", ""},
        FindCase{"JolietName", "/Read Me \xC3\xA9.txt", 0, "56 7\n", ""},
        FindCase{"EscapedName", "/z\\x0az", 0, "59 1\n", ""},
        FindCase{"ADirectory", "/XA", 1, "", "zudrel-ls: /XA: no such file in the image\n"}),
    [](const auto& row) { return row.param.name; });

TEST_F(LsToolTest, CommandsCutEveryFileUnderASafeName) {
  Lay(SampleImage());
  // The same disc under a name with a space, to make the quoting of the RIP's name visible.
  WriteFile(Path("my disc.rip"), SampleImage());
  // A file that cannot be cut in one go, or that needs a certain layout, comes out behind "#", so
  // running the script skips it. The second OLD.TXT gets "_2", as both would otherwise be written
  // to one file.
  RunResult run = Ls({"my disc.rip", "--commands", "--shell=sh"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "zudrel 'my disc.rip' 40 4196 BIG.BIN\n"
            "zudrel 'my disc.rip' 45 5000 DATA_FONT.BIN\n"
            "zudrel 'my disc.rip' 48 10 DATA_OLD.TXT\n"
            "zudrel 'my disc.rip' 49 20 DATA_OLD.TXT_2\n"
            "zudrel 'my disc.rip' 0 0 EMPTY\n"
            "# /GAP.BIN: its 2 extents do not follow one another: cut each one (see the listing)\n"
            "zudrel 'my disc.rip' 54 100 XA_INDEX.DAT\n"
            "# form2, for a RIP made with the 24/2324/4 layout: "
            "zudrel 'my disc.rip' 51 6972 XA_MOVIE.STR\n"
            "zudrel 'my disc.rip' 55 2352 XA_TRACK.DA\n"
            "zudrel 'my disc.rip' 59 1 Z_x0AZ\n");
  // Each byte outside the accepted set becomes an underscore: the clef's four bytes give "____",
  // and the space and two-byte letter in "Read Me" give "___". With --versions the ";1" is kept
  // and turns into "_1".
  RunResult joliet = Ls({"disc.rip", "--commands", "--joliet", "--versions", "--shell=sh"});
  EXPECT_EQ(joliet.out,
            "zudrel disc.rip 45 5000 data_font.bin_1\n"
            "zudrel disc.rip 57 1 ____.mid_1\n"
            "zudrel disc.rip 58 3 It_s.txt_1\n"
            "zudrel disc.rip 56 7 Read_Me___.txt_1\n");
  // For cmd the script has double quotes, CR LF line ends and "rem" in place of "#".
  RunResult cmd = Ls({"my disc.rip", "--commands", "--shell=cmd"});
  EXPECT_EQ(cmd.status, 0) << cmd.err;
  EXPECT_EQ(cmd.out.rfind("zudrel \"my disc.rip\" 40 4196 BIG.BIN\r\n"
                          "zudrel \"my disc.rip\" 45 5000 DATA_FONT.BIN\r\n",
                          0),
            0u)
      << cmd.out;
  EXPECT_NE(cmd.out.find("\r\nrem /GAP.BIN: its 2 extents do not follow one another: cut each "
                         "one (see the listing)\r\n"),
            std::string::npos)
      << cmd.out;
  EXPECT_NE(cmd.out.find("\r\nrem form2, for a RIP made with the 24/2324/4 layout: zudrel \"my "
                         "disc.rip\" 51 6972 XA_MOVIE.STR\r\n"),
            std::string::npos);
}

// A cut name is a file of the current directory that no other cut, no cut's
// companion and not the options file has, on either platform.
TEST(CutNamesTest, SafeUniqueAndNeverAnotherFile) {
  // One object serves all rows, because Claim remembers what it has handed out. The order of the
  // rows matters: "/a.bin" gets "_2" just because "/A.BIN" came before it.
  CutNames names;
  // Some rows take two steps. "/..." loses its final dots, is then empty and becomes "file", which
  // "/" already has, so it ends as "file_2". In the PWNED row the backslashes turn into
  // underscores, the last dot goes and the first one is replaced. CON, NUL, COM1 and LPT9 are
  // Windows device names even with an extension, while CONSOLE is not. "/DIR_FILE_2" meets a name
  // made up for the row before it and needs a suffix of its own.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"/A.BIN", "A.BIN"},
      {"/a.bin", "a.bin_2"},                        // Windows compares names without case
      {"/A.BIN.SECTORHEAD", "A.BIN.SECTORHEAD_2"},  // A.BIN's companion
      {"/notes.sectordata", "notes.sectordata"},
      {"/notes", "notes_2"},  // its companion would be the cut above
      {"/;1", "_1"},
      {"/", "file"},
      {"/...", "file_2"},
      {"/.hidden", "_hidden"},
      {"/-rf", "_rf"},
      {"/..\\..\\..\\PWNED.", "_._.._.._PWNED"},
      {"/C:evil.txt", "C_evil.txt"},
      {"/$(touch x)", "__touch_x_"},
      {"/Zudrel.txt", "_Zudrel.txt"},
      {"/ZUDREL.TXT", "_ZUDREL.TXT_2"},  // the cut above, in other letter case
      {"/CON", "_CON"},
      {"/nul.txt", "_nul.txt"},
      {"/COM1.DAT", "_COM1.DAT"},
      {"/lpt9", "_lpt9"},
      {"/CONSOLE", "CONSOLE"},
      {"/DIR/FILE", "DIR_FILE"},
      {"/DIR_FILE", "DIR_FILE_2"},
      {"/DIR_FILE_2", "DIR_FILE_2_2"},
  };
  for (const auto& [path, name] : rows) EXPECT_EQ(names.Claim(path), name) << path;
}

TEST(CutNamesTest, ManyFilesOfOneNameTakeLinearTime) {
  CutNames names;
  // Trying suffixes from 2 again for each file would take about 24000 * 24000 / 2 = 288 million
  // tries.
  for (int i = 0; i < 24000; ++i) names.Claim("/SAME.DAT");
  // The first file has the plain name and the 24000th "_24000", so the next is "_24001". A name
  // that ends like a suffix is still checked against those given out, and "SAME.DAT_3" was the
  // third.
  EXPECT_EQ(names.Claim("/SAME.DAT"), "SAME.DAT_24001");
  EXPECT_EQ(names.Claim("/SAME.DAT_3"), "SAME.DAT_3_2");
}

TEST_F(LsToolTest, AShellTheCommandsCannotBeWrittenForIsBadInput) {
  WriteFile(Path("100%.rip"), SampleImage());
  // cmd expands % even inside double quotes, so the name cannot be quoted for it. The run is
  // refused before any command is printed, so no half script reaches a shell.
  RunResult percent = Ls({"100%.rip", "--commands", "--shell=cmd"});
  EXPECT_EQ(percent.status, 2);
  EXPECT_EQ(percent.out, "");
  EXPECT_EQ(percent.err,
            "zudrel-ls: the RIP's name 100%.rip cannot be written for cmd (it holds a quote, %, ! "
            "or a control character)\n");
  RunResult unknown = Ls({"100%.rip", "--commands", "--shell=fish"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "zudrel-ls: unknown shell fish (sh or cmd)\n");
}

#ifndef _WIN32
// The names on a disc are outside input: run by the shell, the commands
// cut files under those names and run nothing the names spell.
TEST_F(LsToolTest, CommandsRunNothingThatNamesSpell) {
  iso::Image image(24);
  image.Descriptor(16, 1, 20);
  image.Descriptor(17, 255);
  const std::vector<std::string> names = {"$(touch ran1)", "`touch ran2`", "a;touch ran3",
                                          "'; touch ran4; '", "x|touch ran5 && y"};
  std::vector<std::string> records;
  // All five files share the three bytes in sector 21, since just their names matter. The ";1" is
  // dropped from the cut names, as --versions is not given.
  for (size_t i = 0; i < names.size(); ++i) records.push_back(Record(21, 3, 0, names[i] + ";1"));
  image.Directory(20, 20, records);
  image.Put(21 * 2048, "abc");
  image.bytes().resize(24 * 2048);
  Lay(image.bytes());
  // Get needs the RIP's companions: one sector's worth per sector.
  WriteFile(Path("disc.rip.sectorhead"), std::string(24 * 24, 'h'));
  // A raw sector of 2352 bytes splits into 24 bytes of head, 2048 of data and 280 of tail, so the
  // companions hold 24 and 280 bytes for each of the 24 sectors.
  WriteFile(Path("disc.rip.sectordata"), std::string(24 * 280, 't'));
  UseLayout({});
  // The printed commands call plain "zudrel", so the directory of the built program has to come
  // first in PATH.
  const std::string programs =
      std::string(ZUDREL_EXE).substr(0, std::string(ZUDREL_EXE).rfind('/'));
  // The status is that of the last sh, the one that runs the commands.
  RunResult run = RunIn("/bin/sh", dir_,
                        {"-c", "PATH='" + programs + "':$PATH; '" + std::string(ZUDREL_LS_EXE) +
                                   "' disc.rip --commands --shell=sh | sh"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Had the shell acted on a name, its touch would have left one of the files ran1 to ran5.
  for (int i = 1; i <= 5; ++i) EXPECT_FALSE(PathExists(Path("ran" + std::to_string(i)))) << i;
  // Each special character and space becomes one underscore, so "x|touch ran5 && y" ends in
  // "____y". Reading "abc" back proves that the cut was really made and that the commands were not
  // merely skipped.
  for (const char* cut :
       {"__touch_ran1_", "_touch_ran2_", "a_touch_ran3", "___touch_ran4___", "x_touch_ran5____y"})
    EXPECT_EQ(ReadFile(Path(cut)), "abc") << cut;
}
#endif

// A chain of `depth` directories below the root, a file in the last one.
std::string DeepImage(int depth) {
  // Sectors 0 to 20 + depth: the root is in sector 20 and every level takes one more. A depth of
  // 255 makes 276 sectors.
  iso::Image image(20 + depth + 1);
  image.Descriptor(16, 1, 20);
  image.Descriptor(17, 255);
  for (int level = 0; level <= depth; ++level) {
    const uint32_t lba = 20 + level;
    const uint32_t parent = level == 0 ? 20 : lba - 1;
    // The file sits in the deepest directory alone, so its line appears just when the whole chain
    // was read.
    if (level < depth)
      image.Directory(lba, parent, {Record(lba + 1, 2048, iso::kDirectory, "D")});
    else
      image.Directory(lba, parent, {Record(0, 0, 0, "END;1")});
  }
  return image.bytes();
}

TEST_F(LsToolTest, DeepTreesAreReadToTheirLimit) {
  // Both sides of the limit are tried: 255 levels are listed, and 256 are refused. The path has
  // 510 bytes at the limit, so the bound on path length does not get in the way.
  Lay(DeepImage(kMaxDirectoryDepth));
  std::string path;
  for (int level = 0; level < kMaxDirectoryDepth; ++level) path += "/D";
  RunResult deep = Ls({"disc.rip"});
  EXPECT_EQ(deep.status, 0) << deep.err;
  EXPECT_EQ(deep.out, "       0          0 data  " + path + "/END\n");

  Lay(DeepImage(kMaxDirectoryDepth + 1));
  RunResult deeper = Ls({"disc.rip"});
  EXPECT_EQ(deeper.status, 2);
  EXPECT_EQ(deeper.out, "");
  // The error line quotes 200 bytes of the path.
  EXPECT_EQ(deeper.err, "zudrel-ls: disc.rip: " + path.substr(0, 200) +
                            "...: the directory tree is deeper than 255 levels\n");
}

// The image is a function, so it is built when its case runs. Lines are printed as the tree is
// read, which is why a case may expect part of the listing in out before the error. An empty out
// means that the damage is met before the first file.
struct DamageCase {
  const char* name;
  std::function<std::string()> image;
  std::string error;     // after "zudrel-ls: disc.rip: "
  std::string out = {};  // the listing up to the damage
  bool joliet = false;
};

class LsDamageTest : public LsToolTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(LsDamageTest, OneLineAndExitTwo) {
  const std::string image = GetParam().image();
  Lay(image);
  std::vector<std::string> args = {"disc.rip"};
  if (GetParam().joliet) args.push_back("--joliet");
  RunResult run = Ls(args);
  ExpectNormalEnd(run);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "zudrel-ls: disc.rip: " + GetParam().error + "\n");
  EXPECT_EQ(run.out, GetParam().out);
  // Even on a damaged image the tool must leave the RIP unchanged.
  EXPECT_EQ(ReadFile(Path("disc.rip")), image);
}

// The image is taken by value, so the caller's copy stays intact. The offset must lie inside the
// image.
std::string WithByte(std::string image, size_t at, uint8_t value) {
  image[at] = static_cast<char>(value);
  return image;
}

// A root directory of two sectors whose records fill the first up to byte
// 2000, where a record's length runs past the sector.
std::string FilledSectorName(int i) {
  // The names are "F10" to "F58" and then 35 letters L. With ";1" they have 5 and 37 bytes, which
  // makes records of 38 and 70 bytes.
  std::string name = i < 49 ? std::to_string(10 + i) : std::string(34, 'L');
  return name.insert(0, 1, i < 49 ? 'F' : 'L');
}

// The records end at 68 + 1862 + 70 = 2000, which leaves 48 bytes in the sector. The byte set
// there claims a record of 60. Had it stayed zero, it would mean that the rest of the sector is
// unused. The root's size of 4096 keeps the end of the directory out of the way, so the sector's
// end is what the record crosses.
std::string FilledSectorImage() {
  iso::Image image(24);
  image.Descriptor(16, 1, 20, 4096);
  image.Descriptor(17, 255);
  std::vector<std::string> records;  // 68 + 49 * 38 + 70 bytes
  for (int i = 0; i < 50; ++i) records.push_back(Record(0, 0, 0, FilledSectorName(i) + ";1"));
  image.Directory(20, 20, records);
  return WithByte(image.bytes(), 20 * 2048 + 2000, 60);
}

// All 50 records come before the damage, so the full listing is expected along with the error.
std::string FilledSectorListing() {
  std::string listing;
  for (int i = 0; i < 50; ++i)
    listing += "       0          0 data  /" + FilledSectorName(i) + "\n";
  return listing;
}

// The two lines of BIG.BIN, the part of the listing before DATA's files. It must be defined after
// kListing, as constants of one file are initialized in the order they stand.
const std::string kBigLines = kListing.substr(0, kListing.find("      45 "));

// The patched offsets follow ISO 9660. A descriptor's first byte is its type, and its root record
// starts at byte 156, so 158 is the low byte of the root's LBA and 181 its flags. In a directory
// record byte 0 is the length and byte 32 the length of the name. With a root of 100 bytes the
// first file's record runs from 68 to 110 and is cut off.
INSTANTIATE_TEST_SUITE_P(
    Table, LsDamageTest,
    ::testing::Values(
        DamageCase{
            "Empty", [] { return std::string(); },
            "not an ISO 9660 image: 0 sectors, too few for a volume descriptor at sector 16"},
        DamageCase{"NoDescriptor", [] { return std::string(40 * 2048, '\0'); },
                   "not an ISO 9660 image: no volume descriptor at sector 16"},
        DamageCase{"NoPrimary", [] { return WithByte(SampleImage(), 16 * 2048, 2); },
                   "not an ISO 9660 image: no primary volume descriptor"},
        DamageCase{"NoJoliet", [] { return SampleImage([](Sample& s) { s.joliet = false; }); },
                   "the image has no Joliet volume descriptor", "", true},
        DamageCase{"BlockSize", [] { return SampleImage([](Sample& s) { s.block_size = 512; }); },
                   "logical block size 512 is not supported (only 2048)"},
        DamageCase{"RootOutside", [] { return WithByte(SampleImage(), 16 * 2048 + 158, 200); },
                   "the root directory: its extent at LBA 200, 2048 bytes, lies outside the image "
                   "(60 sectors)"},
        DamageCase{"RootNotADirectory", [] { return WithByte(SampleImage(), 16 * 2048 + 181, 0); },
                   "bad root directory record: not a directory"},
        DamageCase{"ShortRecord", [] { return WithByte(SampleImage(), 20 * 2048 + 68, 20); },
                   "directory / (LBA 20), byte 68: a record of 20 bytes is too short"},
        DamageCase{"TruncatedDirectory",
                   [] { return SampleImage([](Sample& s) { s.root_size = 100; }); },
                   "directory / (LBA 20), byte 68: a record of 42 bytes runs past the end of the "
                   "directory (truncated)"},
        DamageCase{"RecordAcrossSectors", FilledSectorImage,
                   "directory / (LBA 20), byte 2000: a record of 60 bytes runs past the end of its "
                   "sector",
                   FilledSectorListing()},
        DamageCase{"NameLongerThanRecord",
                   [] { return WithByte(SampleImage(), 20 * 2048 + RootOffset(1) + 32, 200); },
                   "directory / (LBA 20), byte " + std::to_string(RootOffset(1)) +
                       ": a record's name of 200 bytes does not fit its record"},
        DamageCase{"FileOutside",
                   [] { return SampleImage([](Sample& s) { s.data = DataRecords(58); }); },
                   "/DATA/FONT.BIN;1: its extent at LBA 58, 5000 bytes, lies outside the image (60 "
                   "sectors)",
                   kBigLines},
        DamageCase{"Loop",
                   [] {
                     // XA points back to sector 20, the root itself. The files before XA are
                     // already printed by then.
                     return SampleImage(
                         [](Sample& s) { s.root = RootRecords(iso::kDirectory, 20); });
                   },
                   "/XA: a loop in the directory tree (the directory at LBA 20 is already listed)",
                   kListing.substr(0, kListing.find("      54 "))},
        DamageCase{"OverlappingDirectories",
                   [] {
                     // 4096 bytes from sector 21 take in sector 22 as well, where XA's directory
                     // lies. DATA's three files in the first sector are listed before the second
                     // is read.
                     return SampleImage(
                         [](Sample& s) { s.root[2] = Record(21, 4096, iso::kDirectory, "DATA"); });
                   },
                   // DATA's second sector is XA's: its "." record, read as a record of
                   // DATA, names a directory \x00 in DATA's own sectors.
                   "/DATA/\\x00: its extent overlaps the directory at LBA 21",
                   kListing.substr(0, kListing.find("       0 "))},
        DamageCase{"DirectoryInExtents",
                   [] {
                     // The byte in the message is 68 + 42 + 42 + 38 = 190, the offset just after
                     // DATA's record, hence index 3 and not 2.
                     return SampleImage([](Sample& s) {
                       s.root = RootRecords(iso::kDirectory | iso::kMultiExtent);
                     });
                   },
                   "directory / (LBA 20), byte " + std::to_string(RootOffset(3)) +
                       ": /DATA is a directory in several extents",
                   kBigLines},
        DamageCase{"NoFinalExtent",
                   [] {
                     // Both extents of GAP.BIN now promise another. The lack shows when XA's
                     // record is read, so the message names the offset after that one, index 7,
                     // and no line of GAP.BIN has been printed.
                     return SampleImage([](Sample& s) {
                       s.root = RootRecords(iso::kDirectory, 22, iso::kMultiExtent);
                     });
                   },
                   "directory / (LBA 20), byte " + std::to_string(RootOffset(7)) +
                       ": a multi-extent file has no final extent",
                   kListing.substr(0, kListing.find("      44 "))},
        DamageCase{"RawImage", [] { return Fixture("edc/mixed-bad.bin"); },
                   "not an ISO 9660 image: no volume descriptor at sector 16; it looks like a raw "
                   "image of 2352-byte sectors: split it with zudrel first"}),
    [](const auto& row) { return row.param.name; });

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  std::string error;
};

class LsUsageTest : public LsToolTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(LsUsageTest, OneLineAndExitTwo) {
  // A good RIP and a directory are in place, so each error comes from the arguments and not from
  // the disc.
  Lay(SampleImage());
  ASSERT_TRUE(MakeDirectory(Path("dir")));
  RunResult run = Ls(GetParam().args);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "zudrel-ls: " + GetParam().error + "\n");
}

// The text for a missing file comes from the system and differs between platforms, so a helper
// supplies it.
INSTANTIATE_TEST_SUITE_P(
    Table, LsUsageTest,
    ::testing::Values(
        UsageCase{"UnknownOption", {"disc.rip", "--bogus"}, "unknown option --bogus (see --help)"},
        UsageCase{"TwoRips", {"disc.rip", "other.rip"}, "one RIP only (see --help)"},
        UsageCase{"NoRip",
                  {"--commands"},
                  "usage: zudrel-ls RIP [--find PATH | --commands] (see --help)"},
        UsageCase{"FindWithoutPath", {"disc.rip", "--find"}, "--find needs the PATH of a file"},
        UsageCase{"FindAndCommands",
                  {"disc.rip", "--find", "/A", "--commands"},
                  "give --find or --commands once"},
        UsageCase{"Missing",
                  {"none.rip"},
                  "cannot open the RIP: Cannot open none.rip: " + NoSuchFileText()},
        UsageCase{"Directory", {"dir"}, "cannot open the RIP: dir is a directory"}),
    [](const auto& row) { return row.param.name; });

TEST_F(LsToolTest, UsageAndVersion) {
  // A run without arguments is an error and writes the usage to err with status 2. Asking for it
  // with --help writes the same text to out with status 0.
  RunResult none = Ls({});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err.rfind("Usage: zudrel-ls RIP [--versions] [--iso | --joliet] [--dirs]\n", 0),
            0u)
      << none.err;
  RunResult help = Ls({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, none.err);
  RunResult version = Ls({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "zudrel-ls 1.0.0\n");
}

TEST_F(LsToolTest, LostOutputIsAFailedRun) {
  Lay(SampleImage());
  RunOptions closed;
  closed.close_stdout = true;
  // Every kind of output is tried, as each must notice the failed write and end with status 3.
  // That is unlike a pipe whose reader has left, which counts as a normal end.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"disc.rip"},
                                               {"disc.rip", "--find", "/DATA/FONT.BIN"},
                                               {"disc.rip", "--commands"},
                                               {"--help"}}) {
    RunResult run = Ls(args, closed);
    EXPECT_EQ(run.status, 3) << args.back();
    // Just the start of the line is compared, because the rest is the reason for the failure and
    // may vary.
    EXPECT_EQ(run.err.rfind("zudrel-ls: cannot write the output: ", 0), 0u) << run.err;
  }
}

}  // namespace
