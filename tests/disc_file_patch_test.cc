// zudrel-disc patch --file: a patch made for one file of the disc (xdelta,
// BPS, PPF, IPS, UPS) applied to that file inside the image, written as
// replace writes it; IPS and UPS patches written here from the formats'
// descriptions.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "disc_test_support.h"

namespace {

using namespace disc_test;

uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

void PutLittle32(std::string* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

void PutBig(std::string* out, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<char>(value >> (8 * i)));
}

// An IPS record: bytes at a place, or (a string of one byte and `run`) a
// run of that byte.
struct IpsRecord {
  uint32_t at;
  std::string bytes;
  uint32_t run = 0;
};

std::string Ips(const std::vector<IpsRecord>& records, int64_t cut = -1) {
  std::string patch = "PATCH";
  for (const IpsRecord& record : records) {
    PutBig(&patch, record.at, 3);
    if (record.run > 0) {
      PutBig(&patch, 0, 2);
      PutBig(&patch, record.run, 2);
      patch += record.bytes.substr(0, 1);
    } else {
      PutBig(&patch, static_cast<uint32_t>(record.bytes.size()), 2);
      patch += record.bytes;
    }
  }
  patch += "EOF";
  if (cut >= 0) PutBig(&patch, static_cast<uint32_t>(cut), 3);
  return patch;
}

// A UPS number: seven bits a byte, lowest first, the last byte's top bit
// set, each further byte counting on from the shorter numbers' end.
void PutUpsNumber(std::string* out, uint64_t value) {
  for (;;) {
    const uint8_t low = value & 0x7f;
    value >>= 7;
    if (value == 0) {
      out->push_back(static_cast<char>(0x80 | low));
      return;
    }
    out->push_back(static_cast<char>(low));
    --value;
  }
}

// The UPS patch of `source` to `target`: each run of differing bytes as
// their XOR, ended by a zero, placed by its distance from the last run's end.
std::string Ups(const std::string& source, const std::string& target) {
  std::string patch = "UPS1";
  PutUpsNumber(&patch, source.size());
  PutUpsNumber(&patch, target.size());
  const auto at = [](const std::string& bytes, size_t i) {
    return i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : uint8_t{0};
  };
  size_t last = 0;
  for (size_t i = 0; i < target.size();) {
    if (at(source, i) == at(target, i)) {
      ++i;
      continue;
    }
    PutUpsNumber(&patch, i - last);
    while (i < target.size() && at(source, i) != at(target, i)) {
      patch.push_back(static_cast<char>(at(source, i) ^ at(target, i)));
      ++i;
    }
    patch.push_back(0);
    last = ++i;
  }
  PutLittle32(&patch, Crc(source));
  PutLittle32(&patch, Crc(target));
  PutLittle32(&patch, Crc(patch));
  return patch;
}

class DiscFilePatchTest : public DiscToolTest {
 protected:
  void SetUp() override {
    DiscToolTest::SetUp();
    LayGame();
    original_ = ReadFile(Path("game.bin"));
  }
  std::string Extracted(const std::string& path) {
    RemoveFile(Path("out.dat"));
    const RunResult run = Disc({"extract", "game.cue", path, "out.dat"});
    EXPECT_EQ(run.status, 0) << run.err;
    return ReadFile(Path("out.dat"));
  }
  std::string original_;
};

const std::string kHello = "Hello, disc!\n";

// Each format made for the file, applied to it inside the image: the file
// extract then gives is the one the patch makes, and a refused patch
// changes nothing.
TEST_F(DiscFilePatchTest, APatchForAFileIsAppliedToItInTheImage) {
  const std::string big = Pattern(5000, 3);
  std::string big_edited = big;
  big_edited.replace(100, 5, "HELLO");
  big_edited.replace(4000, 3, "xyz");
  const struct {
    const char* name;
    std::string patch;  // written as p.NAME's extension
    const char* extension;
    const char* path;
    std::vector<std::string> options;
    int status;
    std::string file;  // the file afterwards, or what the refusal says
  } cases[] = {
      {"IPS record", Ips({{7, "world"}}), "ips", "/HELLO.TXT", {}, 0, "Hello, world\n"},
      {"IPS run, a later record over it, and a cut",
       Ips({{0, "*", 6}, {2, "ab"}}, 9),
       "ips",
       "/HELLO.TXT",
       {},
       0,
       "**ab** di"},
      {"IPS growth past the file's sector",
       Ips({{2990, "0123456789"}}),
       "ips",
       "/HELLO.TXT",
       {},
       2,
       "/HELLO.TXT as p.ips makes it has 3000 bytes; /HELLO.TXT has 1 sector"},
      {"IPS growth with --move",
       Ips({{2990, "0123456789"}}),
       "ips",
       "/HELLO.TXT",
       {"--move"},
       0,
       kHello + std::string(2990 - kHello.size(), '\0') + "0123456789"},
      {"IPS without its EOF",
       std::string("PATCH\0\0\1\0\1x", 11),
       "ips",
       "/HELLO.TXT",
       {},
       2,
       "it ends before its EOF"},
      {"UPS", Ups(big, big_edited), "ups", "/BIG.DAT", {}, 0, big_edited},
      {"UPS for another file",
       Ups(kHello, "Hello, world\n"),
       "ups",
       "/BIG.DAT",
       {},
       2,
       "p.ups is a UPS patch for a file of 13 bytes (CRC-32 "},
      {"UPS applied already",
       Ups(big_edited, big),
       "ups",
       "/BIG.DAT",
       {},
       2,
       "p.ups is applied already: the file is the one it makes"},
      {"UPS damaged",
       Ups(big, big_edited).substr(0, 30),
       "ups",
       "/BIG.DAT",
       {},
       2,
       "its CRC-32 does not match its bytes"},
      {"no such file", Ips({{0, "x"}}), "ips", "/NONE.TXT", {}, 1, "/NONE.TXT: no such file"},
  };
  for (const auto& row : cases) {
    WriteFile(Path("game.bin"), original_);
    const std::string patch = std::string("p.") + row.extension;
    WriteFile(Path(patch), row.patch);
    std::vector<std::string> args = {"patch", "game.cue", patch, "--file", row.path};
    args.insert(args.end(), row.options.begin(), row.options.end());
    const RunResult run = Disc(args);
    EXPECT_EQ(run.status, row.status) << row.name << ": " << run.err;
    if (row.status == 0) {
      EXPECT_TRUE(Extracted(row.path) == row.file) << row.name;
      continue;
    }
    EXPECT_NE(run.err.find(row.file), std::string::npos) << row.name << ": " << run.err;
    if (row.status == 2) {
      EXPECT_NE(run.err.find("nothing changed"), std::string::npos) << row.name << ": " << run.err;
    }
    EXPECT_TRUE(ReadFile(Path("game.bin")) == original_) << row.name;
  }
}

// Patches made by diff of the file alone, in each format diff writes; a
// dry run writes nothing; applied again, none changes the file; --patch records
// the whole image's patch, which makes the same image of the original.
TEST_F(DiscFilePatchTest, OurOwnPatchesOfTheFileAndTheImagesPatch) {
  const std::string big = Pattern(5000, 3);
  std::string edited = big;
  edited.replace(2500, 4, "EDIT");
  WriteFile(Path("big.dat"), big);
  WriteFile(Path("edited.dat"), edited);
  for (const char* patch : {"f.xdelta", "f.bps", "f.ppf"}) {
    ASSERT_EQ(Disc({"diff", "big.dat", "edited.dat", patch}).status, 0) << patch;
    WriteFile(Path("game.bin"), original_);
    const RunResult dry = Disc({"patch", "game.cue", patch, "--file", "/BIG.DAT", "--dry-run"});
    EXPECT_EQ(dry.status, 0) << patch << dry.err;
    EXPECT_TRUE(ReadFile(Path("game.bin")) == original_) << patch;
    RemoveFile(Path("image.xdelta"));
    const RunResult run =
        Disc({"patch", "game.cue", patch, "--file", "/BIG.DAT", "--patch", "image.xdelta"});
    ASSERT_EQ(run.status, 0) << patch << run.err;
    EXPECT_TRUE(Extracted("/BIG.DAT") == edited) << patch;
    const std::string patched = ReadFile(Path("game.bin"));
    // Applied again, BPS and PPF find the file they make, not their source;
    // the xdelta, whose windows copy what is there and add the new bytes,
    // makes the same file again.
    const RunResult again = Disc({"patch", "game.cue", patch, "--file", "/BIG.DAT"});
    EXPECT_EQ(again.status, std::string(patch) == "f.xdelta" ? 0 : 2) << patch << again.err;
    if (std::string(patch) == "f.bps") {
      EXPECT_NE(again.err.find("f.bps is applied already: the file is the one it makes"),
                std::string::npos)
          << again.err;
    }
    EXPECT_TRUE(ReadFile(Path("game.bin")) == patched) << patch;
    WriteFile(Path("copy.bin"), original_);
    ASSERT_EQ(Disc({"patch", "copy.bin", "image.xdelta"}).status, 0) << patch;
    EXPECT_TRUE(ReadFile(Path("copy.bin")) == patched) << patch;
  }
}

// IPS and UPS patches given for the whole image are named as made for one
// file; --file takes no OUT, and --move, --map and --patch need --file.
TEST_F(DiscFilePatchTest, WholeImagesAndMisplacedOptionsAreNamed) {
  WriteFile(Path("game.ups"), Ups(kHello, "Hello, world\n"));
  RunResult run = Disc({"patch", "game.bin", "game.ups"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("(a UPS patch is made for one file: give --file PATH to patch that file "
                         "of the disc); nothing changed"),
            std::string::npos)
      << run.err;
  WriteFile(Path("game.ips"), Ips({{16 * 2352 + 500, "x"}}));
  run = Disc({"patch", "game.bin", "game.ips"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("warning: game.ips carries no check of the file it was made for: nothing "
                         "proves game.bin is that file (an IPS patch is made for one file"),
            std::string::npos)
      << run.err;
  WriteFile(Path("game.bin"), original_);
  const struct {
    std::vector<std::string> args;
    std::string said;
  } refused[] = {
      {{"patch", "game.cue", "game.ips", "out.bin", "--file", "/HELLO.TXT"},
       "zudrel-disc: patch --file PATH writes into IMAGE: it takes no OUT (extract the file, or "
       "copy the image first)\n"},
      {{"patch", "game.cue", "game.ips", "--move"},
       "zudrel-disc: --move, --map and --patch are for patch --file PATH\n"},
      {{"patch", "game.cue", "game.ips", "--file", "/HELLO.TXT", "--raw"},
       "zudrel-disc: patch --file patches a file's bytes as extract gives them: without "
       "--form2=payload or --raw\n"},
  };
  for (const auto& row : refused) {
    run = Disc(row.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, row.said);
    EXPECT_TRUE(ReadFile(Path("game.bin")) == original_);
  }
}

}  // namespace
