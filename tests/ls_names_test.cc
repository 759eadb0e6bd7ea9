// zudrel-ls on names: Rock Ridge names, links and relocated directories;
// names that would break a line or a path; the version rule; and the bounds
// that keep a hostile image's listing linear in its size.
#include "iso_image.h"
#include "ls/file_paths.h"
#include "ls/iso_tree.h"
#include "test_support.h"

#include <filesystem>

namespace {

using iso::Both32;
using iso::Record;
using iso::Susp;
using iso::WithSystemUse;

// An NM entry's payload is one flags byte and then the name. Flag 1 says that the name goes on in
// the next NM entry, so Nm("con", 1) followed later by Nm("tinued") reads as "continued".
std::string Nm(const std::string& name, uint8_t flags = 0) {
  return Susp("NM", std::string(1, static_cast<char>(flags)) + name);
}

// An image with Rock Ridge: a long name, a symbolic link, a name continued
// in a continuation area, a directory relocated from /deep into /RR_MOVED,
// and a name with a right-to-left override.
std::string RockRidgeImage() {
  iso::Image image(40);
  image.Descriptor(16, 1, 20);
  image.Descriptor(17, 255);
  // The length 3 is given because the payload ends in a zero byte, which a plain C string would
  // lose. SP switches the system use entries on, and belongs to the root directory, hence its
  // place as the last argument of the root's Directory call.
  const std::string sp = Susp("SP", std::string("\xBE\xEF\x00", 3));
  // After a zero flags byte come the components, each with flags, length and text. Flag 4 with
  // length 0 stands for the parent directory, and then come "a" and "b" of length 1. The literal
  // is split before "a" and "b" because \x01a would be read as one longer hex escape.
  const std::string sl = Susp("SL", std::string("\0\x04\0"
                                                "\0\x01"
                                                "a"
                                                "\0\x01"
                                                "b",
                                                9));  // ../a/b
  // CE points to sector 30, byte 100, for 12 bytes, and the Put below must use the same place. The
  // entry there has 4 header bytes, 1 flags byte and 6 letters, so 11 bytes and one zero byte fall
  // in the area.
  const std::string ce = Susp("CE", Both32(30) + Both32(100) + Both32(12));
  image.Put(30 * 2048 + 100, Nm("tinued"));
  // LINK has neither extent nor size: PX with mode 0120777 and the SL entry make it a link. The
  // records stand in the order in which the listings below expect them.
  image.Directory(
      20, 20,
      {WithSystemUse(Record(33, 5, 0, "FILE1.;1"), Nm("Long Name.txt")),
       WithSystemUse(
           Record(0, 0, 0, "LINK.;1"),
           Nm("lnk") + Susp("PX", Both32(0120777) + Both32(1) + Both32(0) + Both32(0)) + sl),
       WithSystemUse(Record(34, 3, 0, "CE.;1"), Nm("con", 1) + ce),
       WithSystemUse(Record(21, 2048, iso::kDirectory, "DEEP"), Nm("deep")),
       WithSystemUse(Record(23, 2048, iso::kDirectory, "RR_MOVED"), Nm("rr_moved")),
       WithSystemUse(Record(35, 1, 0, "EVIL.;1"), Nm("evil\xE2\x80\xAEtxt.exe"))},
      sp);
  // In /deep the directory is a plain file record whose CL entry points to sector 22, where the
  // relocated directory lies.
  image.Directory(21, 20,
                  {WithSystemUse(Record(0, 0, 0, "MOVED"), Nm("moved") + Susp("CL", Both32(22)))});
  // The parent sector is 23, since on the disc this directory hangs below RR_MOVED and not below
  // DEEP.
  image.Directory(22, 23, {WithSystemUse(Record(36, 2, 0, "IN.;1"), Nm("inside.txt"))});
  // RE marks the record as a relocated directory. A Rock Ridge listing leaves it out here, or
  // inside.txt would show up twice.
  image.Directory(
      23, 20,
      {WithSystemUse(Record(22, 2048, iso::kDirectory, "MOVED"), Nm("moved") + Susp("RE", ""))});
  image.bytes().resize(40 * 2048);
  return image.bytes();
}

class LsNamesTest : public ScratchTest {
 protected:
  // The tool runs in the scratch directory, so the tests pass the bare name disc.rip and the error
  // lines quote it in that form.
  RunResult Ls(const std::vector<std::string>& args) const {
    return RunIn(ZUDREL_LS_EXE, dir_, args);
  }
  void Lay(const std::string& image) const { WriteFile(Path("disc.rip"), image); }
};

TEST_F(LsNamesTest, RockRidgeNamesLinksAndRelocatedDirectories) {
  // The tree is walked depth first in record order: inside.txt comes out at /deep/moved, where CL
  // puts it, and before EVIL, the root's last record.
  Lay(RockRidgeImage());
  RunResult run = Ls({"disc.rip"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "      33          5 data  /Long Name.txt\n"
            "       0          0 link  /lnk -> ../a/b\n"
            "      34          3 data  /continued\n"
            "      36          2 data  /deep/moved/inside.txt\n"
            "      35          1 data  /evil\\u202Etxt.exe\n");
  // With --dirs, /deep/moved shows LBA 22 and 2048 bytes, those of the directory CL points to,
  // although the CL record itself says 0 and 0. /rr_moved is shown, but its relocated child is
  // not.
  RunResult dirs = Ls({"disc.rip", "--dirs"});
  EXPECT_EQ(dirs.out,
            "      33          5 data  /Long Name.txt\n"
            "       0          0 link  /lnk -> ../a/b\n"
            "      34          3 data  /continued\n"
            "      21       2048 dir   /deep\n"
            "      22       2048 dir   /deep/moved\n"
            "      36          2 data  /deep/moved/inside.txt\n"
            "      23       2048 dir   /rr_moved\n"
            "      35          1 data  /evil\\u202Etxt.exe\n");
  // With --iso the extra entries count for nothing: the link and the CL record become empty files,
  // and IN appears where the disc stores it, below /RR_MOVED/MOVED.
  RunResult plain = Ls({"disc.rip", "--iso"});
  EXPECT_EQ(plain.out,
            "      33          5 data  /FILE1.\n"
            "       0          0 data  /LINK.\n"
            "      34          3 data  /CE.\n"
            "       0          0 data  /DEEP/MOVED\n"
            "      36          2 data  /RR_MOVED/MOVED/IN.\n"
            "      35          1 data  /EVIL.\n");
  // --find takes the Rock Ridge or the ISO 9660 name.
  for (const char* query : {"/deep/moved/inside.txt", "/FILE1.;1", "/file1", "/long name.txt"}) {
    // "/file1" finds FILE1.;1 though it differs in letter case and lacks both the final dot and
    // the version.
    RunResult find = Ls({"disc.rip", "--find", query});
    EXPECT_EQ(find.status, 0) << query << find.err;
  }
  EXPECT_EQ(Ls({"disc.rip", "--find", "/deep/moved/inside.txt"}).out, "36 2\n");
  // A link has no extent to print, so the query ends with status 2 and the message names the
  // target, while a missing file would give status 1.
  RunResult link = Ls({"disc.rip", "--find", "/lnk"});
  EXPECT_EQ(link.status, 2);
  EXPECT_EQ(link.err, "zudrel-ls: /lnk is a symbolic link (to ../a/b): find its target\n");
  RunResult commands = Ls({"disc.rip", "--commands", "--shell=sh"});
  EXPECT_EQ(commands.out,
            "zudrel disc.rip 33 5 Long_Name.txt\n"
            "# /lnk: a symbolic link, nothing to cut\n"
            "zudrel disc.rip 34 3 continued\n"
            "zudrel disc.rip 36 2 deep_moved_inside.txt\n"
            "zudrel disc.rip 35 1 evil_u202Etxt.exe\n");
}

TEST_F(LsNamesTest, RockRidgeContinuationsAreBounded) {
  // The CE entry is 28 bytes long, 4 of header and three numbers of 8 bytes. The area at sector 30
  // holds one such entry that points back to byte 0 of the same area, so following it has no
  // natural end and the limit of 16 areas must stop it.
  iso::Image image(40);
  image.Descriptor(16, 1, 20);
  image.Descriptor(17, 255);
  // A continuation area that continues in itself.
  image.Put(30 * 2048, Susp("CE", Both32(30) + Both32(0) + Both32(28)));
  image.Directory(
      20, 20,
      {WithSystemUse(Record(33, 5, 0, "LOOP.;1"), Susp("CE", Both32(30) + Both32(0) + Both32(28)))},
      Susp("SP", std::string("\xBE\xEF\x00", 3)));
  image.bytes().resize(40 * 2048);
  Lay(image.bytes());
  RunResult run = Ls({"disc.rip"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "zudrel-ls: disc.rip: a record's Rock Ridge entries continue in more than 16 areas\n");
}

// Names that would make a listing read otherwise than the disc stores it.
TEST_F(LsNamesTest, OddNamesAreShownEscapedNeverDropped) {
  iso::Image image(40);
  image.Descriptor(16, 1, 20);
  image.Descriptor(17, 255);
  // The one-byte names 0 and 1 are the ones ISO 9660 keeps for a directory's own two first
  // records. Here they come later, as ordinary files, and must be listed. "V;12" loses its
  // version, but "semi;colon;x" keeps its ending, since x is not a number.
  image.Directory(
      20, 20,
      {Record(33, 1, 0, "."), Record(33, 1, 0, ".."), Record(33, 1, 0, std::string(1, '\0')),
       Record(33, 1, 0, std::string(1, '\1')), Record(33, 1, 0, "C1\x85;1"),
       Record(33, 1, 0, "semi;colon;x"), Record(33, 1, 0, "V;12")});
  image.bytes().resize(40 * 2048);
  Lay(image.bytes());
  RunResult run = Ls({"disc.rip"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "      33          1 data  /\\x2E\n"
            "      33          1 data  /\\x2E\\x2E\n"
            "      33          1 data  /\\x00\n"
            "      33          1 data  /\\x01\n"
            "      33          1 data  /C1\\x85\n"
            "      33          1 data  /semi;colon;x\n"
            "      33          1 data  /V\n");
}

TEST_F(LsNamesTest, ADirectoryWithoutItsDotRecordsIsBadInput) {
  iso::Image image(40);
  image.Descriptor(16, 1, 20);
  image.Descriptor(17, 255);
  image.Directory(20, 20, {Record(33, 1, 0, "A.;1")});
  // A record's name starts at its byte 33, so this overwrites the zero byte that marks the first
  // record as ".". It has to follow the Directory call, which lays that record down. The error
  // names byte 34, the offset just after this 34-byte record.
  image.Put(20 * 2048 + 33, "X");  // the "." record's name
  image.bytes().resize(40 * 2048);
  Lay(image.bytes());
  RunResult run = Ls({"disc.rip"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "zudrel-ls: disc.rip: directory / (LBA 20), byte 34: its first record is not its "
            "\".\" record\n");
}

TEST(VersionRuleTest, AVersionIsDigitsToTheEnd) {
  // One version is cut, from the end of the path and with at least one digit: "/F;;1" keeps its
  // first semicolon, "/E;" stays whole, and the ";1" inside "/G;1/H" belongs to a directory and
  // stays.
  const std::vector<std::pair<std::string, std::string>> rows = {{"/A;1", "/A"},
                                                                 {"/D/B.TXT;32767", "/D/B.TXT"},
                                                                 {"/semi;colon;x", "/semi;colon;x"},
                                                                 {"/C;1x", "/C;1x"},
                                                                 {"/E;", "/E;"},
                                                                 {"/F;;1", "/F;"},
                                                                 {"/G;1/H", "/G;1/H"}};
  for (const auto& [path, shown] : rows) EXPECT_EQ(ShownPath(path, false), shown) << path;
  // The query comes first and the stored path second. A query may leave the version out, but ";x"
  // is no version and cannot be left out, and a version that is given must be the stored one.
  EXPECT_TRUE(PathMatches("/semi;colon;x", "/SEMI;COLON;X"));
  EXPECT_FALSE(PathMatches("/semi;colon", "/semi;colon;x"));
  EXPECT_FALSE(PathMatches("/a;2", "/A;1"));
}

// A chain of directories whose names add up to a path longer than the bound.
TEST_F(LsNamesTest, APathLongerThanTheBoundIsBadInput) {
  // Each level adds a slash and 220 letters. 18 levels make 3978 bytes and 19 make 4199, so a
  // chain of 20 passes 4096 while it stays far below the limit on depth.
  const int depth = 20;
  iso::Image image(20 + depth + 1);
  image.Descriptor(16, 1, 20);
  image.Descriptor(17, 255);
  const std::string name(220, 'N');
  // Each directory holds one record, for the directory in the next sector. The root is its own
  // parent, and every later one has the sector before it as parent.
  for (int level = 0; level < depth; ++level) {
    const uint32_t lba = 20 + static_cast<uint32_t>(level);
    image.Directory(lba, level == 0 ? lba : lba - 1,
                    {Record(lba + 1, 2048, iso::kDirectory, name)});
  }
  image.Directory(20 + depth, 19 + depth, {});
  image.bytes().resize((20 + depth + 1) * 2048);
  Lay(image.bytes());
  RunResult run = Ls({"disc.rip"});
  EXPECT_EQ(run.status, 2);
  // This stops at the first path over the bound, though the message quotes just its first 200
  // bytes.
  std::string path;
  while (path.size() <= kMaxPathBytes) path += "/" + name;
  EXPECT_EQ(run.err, "zudrel-ls: disc.rip: " + path.substr(0, 200) +
                         "...: the path is longer than 4096 bytes\n");
}

TEST_F(LsNamesTest, ErrorLinesQuoteAtMost200BytesOfAName) {
  iso::Image image(40);
  image.Descriptor(16, 1, 20);
  image.Descriptor(17, 255);
  std::vector<std::string> same;
  // The name is 200 letters and ";1". With its slash the path is 201 bytes even without the
  // version, one more than an error line quotes.
  std::string name(202, 'S');
  name.replace(200, 2, ";1");
  for (int i = 0; i < 300; ++i) same.push_back(Record(33, 1, 0, name));
  // The records take more than one sector, so the descriptor is written again with the size that
  // Directory returns. At 236 bytes a record 8 fit in a sector, and 300 of them need 38 sectors,
  // from 20 to 57, inside the 60 set below.
  image.Descriptor(16, 1, 20, image.Directory(20, 20, same));
  image.bytes().resize(60 * 2048);
  Lay(image.bytes());
  const std::string long_query(5000, 'q');
  RunResult missing = Ls({"disc.rip", "--find", long_query});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "zudrel-ls: " + long_query.substr(0, 200) + "...: no such file in the image\n");
  // The query is a slash and 200 letters in lower case and without a version, so it matches all
  // 300 files. Both it and the names are quoted as a slash, 199 letters and "...", and the list
  // ends after four names.
  std::string query(201, 's'), one(200, 'S');
  query[0] = one[0] = '/';
  one += "...";
  RunResult many = Ls({"disc.rip", "--find", query});
  EXPECT_EQ(many.status, 2);
  std::string expected = "zudrel-ls: /";
  expected += std::string(199, 's');
  expected += "... names 300 files (" + one + ", " + one + ", " + one + ", " + one;
  expected += ", ...): give the exact name\n";
  EXPECT_EQ(many.err, expected);
}

#ifndef _WIN32  // a sparse file of 4 GiB, and a pipe closed by its reader
TEST_F(LsNamesTest, ADirectoryOverTheBoundIsRefusedBeforeItIsRead) {
  iso::Image image(40);
  // 0xFFFFF800 is the largest multiple of 2048 that 32 bits hold, 4294965248 bytes.
  image.Descriptor(16, 1, 20, 0xFFFFF800u);
  image.Descriptor(17, 255);
  image.Directory(20, 20, {});
  Lay(image.bytes());
  // The file is grown until the claimed directory fits in it. Otherwise the error would be about
  // an extent outside the image, and the bound on a directory's size would not be reached.
  std::filesystem::resize_file(Path("disc.rip"), uint64_t{20} * 2048 + 0x100000000ull);
  RunResult run = Ls({"disc.rip"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "zudrel-ls: disc.rip: the root directory: a directory of 4294965248 bytes, more than "
            "the 32 MiB a directory may have\n");
}

TEST_F(LsNamesTest, AReaderThatGoesAwayEndsTheListingQuietly) {
  iso::Image image(200);
  image.Descriptor(16, 1, 20);
  image.Descriptor(17, 255);
  std::vector<std::string> many;
  // 6000 lines of 34 bytes make 204000 bytes, more than a Linux pipe takes by default, so the tool
  // is still writing when head has gone.
  for (int i = 0; i < 6000; ++i) {
    std::string name = std::to_string(10000 + i);
    name += ".;1";
    many.push_back(Record(33, 1, 0, name));
  }
  image.Descriptor(16, 1, 20, image.Directory(20, 20, many));
  Lay(image.bytes());
  // Without pipefail the status would be that of head, and a failure of zudrel-ls would pass
  // unseen.
  RunResult run = RunIn("/bin/bash", dir_,
                        {"-c", "set -o pipefail; '" + std::string(ZUDREL_LS_EXE) +
                                   "' disc.rip | head -c 10 >/dev/null"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
}
#endif

}  // namespace
