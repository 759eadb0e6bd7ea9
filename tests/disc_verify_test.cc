// verify, convert --split --dat and --verify-dat: an image found in a DAT
// by its tracks' sums, what differs named, an edit of another disc refused,
// and DATs that are hostile refused with one line.
#include <nettle/md5.h>
#include <nettle/sha1.h>
#include <zlib.h>

#include <cstdio>

#include "disc_test_support.h"

namespace {

using disc_test::DiscToolTest;
using disc_test::kRaw;

// Lower-case digits, two for each byte with a leading zero, so 0x0A gives "0a" and the text is
// twice as long as count.
std::string Hex(const uint8_t* bytes, size_t count) {
  std::string hex;
  for (size_t i = 0; i < count; ++i) {
    // Two digits and the terminating NUL that snprintf writes.
    char two[3];
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    hex += two;
  }
  return hex;
}

// The <rom> of `bytes`, named `name`, with every sum (the CRC-32 in upper
// case, as DATs write it).
std::string RomOf(const std::string& name, const std::string& bytes) {
  // The name goes into the XML as it stands, without escaping. A caller may therefore pass an
  // entity, and q&quot;.bin is read back as a name with a quotation mark in it.
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  uint8_t md5[MD5_DIGEST_SIZE], sha1[SHA1_DIGEST_SIZE];
  md5_ctx md5_state;
  md5_init(&md5_state);
  md5_update(&md5_state, bytes.size(), data);
  md5_digest(&md5_state, sizeof md5, md5);
  sha1_ctx sha1_state;
  sha1_init(&sha1_state);
  sha1_update(&sha1_state, bytes.size(), data);
  sha1_digest(&sha1_state, sizeof sha1, sha1);
  // Eight digits and a NUL. The padding in %08lX keeps the leading zeros, which matter because a
  // DAT whose crc is not 8 digits is refused.
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08lX", crc32(0, data, static_cast<uInt>(bytes.size())));
  return "<rom name=\"" + name + "\" size=\"" + std::to_string(bytes.size()) + "\" crc=\"" + crc +
         "\" md5=\"" + Hex(md5, sizeof md5) + "\" sha1=\"" + Hex(sha1, sizeof sha1) + "\"/>\n";
}

// Lays out a two-track disc and a DAT that describes it, so each test starts from an image that
// verifies and then spoils the image or swaps the DAT.
class DiscVerifyTest : public DiscToolTest {
 protected:
  // game.bin and game.cue, and set.dat: a decoy, then the game of the
  // image's track files (cut at track 2's INDEX 00) and a sheet.
  void SetUp() override {
    DiscToolTest::SetUp();
    // Must come before the tracks are cut, as it provides data_ and audio_, whose bytes joined are
    // the whole BIN.
    LayGame();
    const std::string bin = data_ + audio_;
    // Track 1 is the first 48 raw sectors and track 2 is everything from sector 48 on. The tests
    // below damage sectors 50 and 60 to hit track 2 alone.
    track1_ = bin.substr(0, 48 * kRaw);
    track2_ = bin.substr(48 * kRaw);
    // The decoy stands first, so a search that simply took the first game would fail.
    WriteFile(Path("set.dat"),
              "<?xml version=\"1.0\"?>\n<datafile>\n<header><name>Set</name></header>\n"
              "<game name=\"Decoy\">" +
                  RomOf("Decoy (Track 1).bin", "other bytes") +
                  "</game>\n<game name=\"Game (Europe)\">\n" +
                  RomOf("Game (Europe).cue", "FILE ...") +
                  RomOf("Game (Europe) (Track 1).bin", track1_) +
                  RomOf("Game (Europe) (Track 2).bin", track2_) + "</game>\n</datafile>\n");
  }
  // The bytes of each track file, kept for building further DATs and for checking what a split
  // writes.
  std::string track1_, track2_;
};

TEST_F(DiscVerifyTest, AnImageIsTheGameWhoseTracksItHas) {
  // The status is 0 although the sheet differs: the tracks decide whether it is the disc, and the
  // sheet is only reported.
  const RunResult run = Disc({"verify", "game.cue", "--dat", "set.dat"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "game.cue: Game (Europe) (set.dat): it is the disc\n"
            "  track 1: matches Game (Europe) (Track 1).bin\n"
            "  track 2: matches Game (Europe) (Track 2).bin\n"
            "  sheet: differs from Game (Europe).cue: its size, SHA-1, MD5 and CRC-32 differ\n");
  // One wrong byte in track 2: the nearest game, and what differs.
  std::string bin = data_ + audio_;
  // Flips one bit in sector 50. Track 1 still matches, hence "matched":1, and since the length is
  // the same the size is missing from what differs for track 2.
  bin[50 * kRaw + 3] ^= 1;
  WriteFile(Path("game.bin"), bin);
  const RunResult wrong = Disc({"verify", "game.cue", "--dat", "set.dat", "--json"});
  EXPECT_EQ(wrong.status, 1) << wrong.err;
  EXPECT_EQ(wrong.out,
            "{\"image\":\"game.cue\",\"disc\":false,\"game\":\"Game (Europe)\",\"dat\":\"set.dat\","
            "\"matched\":1,\"why\":\"track 2's SHA-1 differs\",\"checks\":["
            "{\"of\":\"track 1\",\"track\":1,\"file\":\"game (Track 1).bin\","
            "\"rom\":\"Game (Europe) (Track 1).bin\",\"status\":\"matched\"},"
            "{\"of\":\"track 2\",\"track\":2,\"file\":\"game (Track 2).bin\","
            "\"rom\":\"Game (Europe) (Track 2).bin\",\"status\":\"differs\","
            "\"differs\":[\"SHA-1\",\"MD5\",\"CRC-32\"]},"
            "{\"of\":\"sheet\",\"file\":\"game.cue\",\"rom\":\"Game (Europe).cue\","
            "\"status\":\"differs\",\"differs\":[\"size\",\"SHA-1\",\"MD5\",\"CRC-32\"]}]}\n");
  // A track the game lacks; a game with none of the tracks.
  WriteFile(Path("one.dat"), "<datafile><game name=\"G\">" + RomOf("G (Track 1).bin", track1_) +
                                 "</game></datafile>");
  WriteFile(Path("none.dat"),
            "<datafile><game name=\"G\">" + RomOf("G.bin", "x") + "</game></datafile>");
  // Puts the good image back, so that the next cases fail because of their DATs and not because of
  // the flipped bit.
  WriteFile(Path("game.bin"), data_ + audio_);
  // one.dat shares a track with the image and so can be named as the nearest game; none.dat shares
  // nothing and gets no nearest game.
  const struct {
    const char* dat;
    int status;
    const char* first_line;
  } cases[] = {
      {"one.dat", 1,
       "game.cue: no game of the DATs is the disc; the nearest is G (one.dat): track 2 is not in "
       "it"},
      {"none.dat", 1, "game.cue: no game of the DATs has a track of it"},
  };
  for (const auto& c : cases) {
    const RunResult other = Disc({"verify", "game.cue", "--dat", c.dat});
    EXPECT_EQ(other.status, c.status) << c.dat << other.err;
    // Compares the first line without its newline; the lines on each track that may follow are
    // left open.
    EXPECT_EQ(other.out.substr(0, other.out.find('\n')), c.first_line) << other.out;
  }
  // Several images: the worst status; a bad image is said and the rest go on.
  const RunResult many = Disc({"verify", "missing.cue", "game.cue", "--dat", "set.dat"});
  EXPECT_EQ(many.status, 2);
  EXPECT_NE(many.err.find("missing.cue"), std::string::npos) << many.err;
  EXPECT_NE(many.out.find("game.cue: Game (Europe) (set.dat): it is the disc\n"), std::string::npos)
      << many.out;
  // In JSON, a bad image is a document of its own with the line it got.
  WriteFile(Path("mp3.cue"), "FILE \"x.mp3\" MP3\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
  // The file exists, so the refusal comes from the type the sheet gives it and not from a missing
  // file.
  WriteFile(Path("x.mp3"), "ID3");
  const RunResult json = Disc({"verify", "mp3.cue", "--dat", "set.dat", "--json"});
  EXPECT_EQ(json.status, 2);
  EXPECT_EQ(json.out,
            "{\"image\":\"mp3.cue\",\"status\":2,\"error\":\"track 1 is in x.mp3 (MP3), which is "
            "never opened: nothing written\"}\n");
}

TEST_F(DiscVerifyTest, AnEditWithVerifyDatRefusesAnotherDisc) {
  std::string bin = data_ + audio_;
  // Sector 60 lies in track 2, while the file to be removed is in the data track. The edit is
  // refused even though it would not touch the damaged sector.
  bin[60 * kRaw] ^= 1;
  WriteFile(Path("game.bin"), bin);
  const RunResult refused =
      Disc({"rm", "game.cue", "/HELLO.TXT", "--verify-dat", "set.dat", "--patch", "p.xdelta"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "zudrel-disc: not the disc set.dat names: track 2's SHA-1 differs\n");
  EXPECT_TRUE(ReadFile(Path("game.bin")) == bin);
  // Nothing may be left beside the image either: no patch file and no journal.
  EXPECT_FALSE(PathExists(Path("p.xdelta")));
  EXPECT_FALSE(PathExists(Path("game.cue.zudrel-journal")));
  // Every edit checks first: none of them writes a byte of another disc.
  WriteFile(Path("new.txt"), "new bytes\n");
  // A well-formed IPS patch: a three-byte offset of 16, a two-byte length of 1 and the byte X. The
  // length 6 is passed because the text has NULs in it and would otherwise end at the first. As
  // the patch is valid, only the DAT can be the reason for the refusal.
  WriteFile(Path("p.ips"), "PATCH" + std::string("\0\0\x10\0\x01X", 6) + "EOF");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"replace", "game.cue", "/HELLO.TXT", "new.txt"},
        {"add", "game.cue", "/NEW.TXT", "new.txt"},
        {"mkdir", "game.cue", "/NEW"},
        {"rename", "game.cue", "/BIG.DAT", "SMALL.DAT"},
        {"patch", "game.cue", "p.ips"},
        {"patch", "game.cue", "p.ips", "--file", "/BIG.DAT"}}) {
    // The list in the loop is const, so the option is added to a copy.
    std::vector<std::string> checked = args;
    checked.insert(checked.end(), {"--verify-dat", "set.dat"});
    const RunResult run = Disc(checked);
    EXPECT_EQ(run.status, 2) << args[0];
    EXPECT_EQ(run.err, "zudrel-disc: not the disc set.dat names: track 2's SHA-1 differs\n")
        << args[0];
    EXPECT_TRUE(ReadFile(Path("game.bin")) == bin) << args[0];
  }
  // The counterpart of the refusals: with the right bytes back, the same option lets the removal
  // through.
  WriteFile(Path("game.bin"), data_ + audio_);
  const RunResult done = Disc({"rm", "game.cue", "/HELLO.TXT", "--verify-dat", "set.dat"});
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(Disc({"ls", "game.cue"}).out.find("HELLO"), std::string::npos);
  // Only an edit takes --verify-dat; only verify and convert --split --dat.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"ls", "game.cue", "--verify-dat", "set.dat"},
        {"convert", "game.cue", "x.cue", "--dat", "set.dat"},
        {"verify", "game.cue"}})
    EXPECT_EQ(Disc(args).status, 2) << args[0];
}

// A CD's CHD is its BIN's tracks; a DVD's CHD is its ISO.
TEST_F(DiscVerifyTest, ACdOrDvdChdIsTheGameOfItsTracks) {
  // Both CHDs are checked against sums taken from plain images, so a match shows that the tracks
  // were unpacked to the same bytes. Track 1 of this disc is 180 raw sectors long.
  const std::string bin = Fixture("chd/game.bin");
  WriteFile(Path("game.chd"), Fixture("chd/game.chd"));
  WriteFile(Path("dvd.chd"), Fixture("chd/dvd.chd"));
  WriteFile(Path("chd.dat"),
            "<datafile><game name=\"CD\">" + RomOf("CD (Track 1).bin", bin.substr(0, 180 * kRaw)) +
                RomOf("CD (Track 2).bin", bin.substr(180 * kRaw)) + "</game><game name=\"DVD\">" +
                RomOf("DVD.iso", Fixture("chd/dvd.iso")) + "</game></datafile>");
  // Two images in one run against one DAT, each of which must find its own game among the two
  // listed.
  const RunResult run = Disc({"verify", "game.chd", "dvd.chd", "--dat", "chd.dat"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out,
            "game.chd: CD (chd.dat): it is the disc\n"
            "  track 1: matches CD (Track 1).bin\n"
            "  track 2: matches CD (Track 2).bin\n"
            "dvd.chd: DVD (chd.dat): it is the disc\n"
            "  track 1: matches DVD.iso\n");
  // A game of one file is the tracks as one BIN.
  WriteFile(Path("whole.dat"),
            "<datafile><game name=\"W\">" + RomOf("W.bin", bin) + "</game></datafile>");
  // The DAT has a single sum over both tracks together, so neither track matches alone. The report
  // then says "whole image" in place of a track number.
  const RunResult whole = Disc({"verify", "game.chd", "--dat", "whole.dat"});
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.out, "game.chd: W (whole.dat): it is the disc\n  whole image: matches W.bin\n");
}

TEST_F(DiscVerifyTest, ConvertSplitDatNamesTheTrackFilesAsTheGame) {
  // Made beforehand for the split that should succeed. The refused ones below aim at out2, which
  // does not exist, so that its absence afterwards can be checked.
  MakeDirectory(Path("out"));
  const RunResult run = Disc({"convert", "game.cue", "out/new.cue", "--split", "--dat", "set.dat"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFile(Path("out/Game (Europe) (Track 1).bin")) == track1_);
  EXPECT_TRUE(ReadFile(Path("out/Game (Europe) (Track 2).bin")) == track2_);
  // The first 40 characters end inside the word BINARY, which is enough to show that the sheet
  // points to the file named by the DAT.
  EXPECT_EQ(ReadFile(Path("out/new.cue")).substr(0, 40),
            "FILE \"Game (Europe) (Track 1).bin\" BINAR");
  // A name that leaves the folder, or that a sheet cannot quote.
  for (const char* name : {"../up.bin", "a\\\\b.bin", "q&quot;.bin", "C:x.bin"}) {
    WriteFile(Path("bad.dat"), "<datafile><game name=\"G\">" + RomOf("G (Track 1).bin", track1_) +
                                   RomOf(name, track2_) + "</game></datafile>");
    const RunResult refused =
        Disc({"convert", "game.cue", "out2/new.cue", "--split", "--dat", "bad.dat"});
    EXPECT_EQ(refused.status, 2) << name;
    EXPECT_NE(refused.err.find("which is no plain file name; nothing written"), std::string::npos)
        << refused.err;
    EXPECT_FALSE(PathExists(Path("up.bin")));
    EXPECT_FALSE(PathExists(Path("out2")));
  }
}

TEST_F(DiscVerifyTest, AHostileDatIsRefusedWithALineAndNothingWritten) {
  const std::string game = "<game name=\"G\">" + RomOf("G (Track 1).bin", track1_) + "</game>";
  // The text of a DAT and the message it must give, without the program and file name that the
  // check puts in front.
  const struct {
    std::string text, line;
  } cases[] = {
      {"no XML at all", "line 1: not XML: syntax error"},
      {"<!DOCTYPE datafile [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>\n"
       "<datafile><game name=\"&b;\"/></datafile>",
       "line 1: it declares the entity a: a DAT is read without entities"},
      {"<datafile>\n" + game + "<game name=\"H\"><rom name=\"x\" crc=\"123\"/></game></datafile>",
       "line 3: rom x: its crc is not 8 hex digits"},
      {"<datafile>\n" + game + "\n" + game + "</datafile>", "line 4: a second game named \"G\""},
      {"<datafile><game name=\"G\"><rom name=\"x\" a=\"" + std::string(3 << 20, 'a') +
           "\"/></game></datafile>",
       "line 1: a tag or a text of more than 1048576 bytes"},
      {"<datafile></datafile>", "line 1: it lists no game"},
      {"<datafile><game name=\"tab&#9;\"/></datafile>",
       "line 1: a game without a name, or one of control characters or of more than 1024 bytes"},
      {"<dat>" + game + "</dat>",
       "line 1: its root element is <dat>: no DAT (a DAT's is "
       "<datafile>)"},
  };
  const std::string bin = ReadFile(Path("game.bin"));
  // Each DAT goes through a verify, a split and an edit, since all three read one and must refuse
  // it with the same line.
  for (const auto& c : cases) {
    WriteFile(Path("bad.dat"), c.text);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"verify", "game.cue", "--dat", "bad.dat"},
          {"convert", "game.cue", "out/x.cue", "--split", "--dat", "bad.dat"},
          {"mkdir", "game.cue", "/NEW", "--verify-dat", "bad.dat"}}) {
      const RunResult run = Disc(args);
      EXPECT_EQ(run.status, 2) << args[0] << ": " << c.line;
      EXPECT_EQ(run.err, "zudrel-disc: bad.dat: " + c.line + "\n") << args[0];
      EXPECT_EQ(run.out, "");
      // The split was to write into a folder that does not exist, so its absence shows that the
      // DAT was read before any output was made.
      EXPECT_FALSE(PathExists(Path("out")));
      // The mkdir in the list would change the image, so this also shows that an unreadable DAT
      // stops an edit before it writes.
      EXPECT_TRUE(ReadFile(Path("game.bin")) == bin);
    }
  }
}

}  // namespace
