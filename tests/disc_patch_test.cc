// zudrel-disc diff and patch: each format made and applied (the PPF and
// BPS patches also by readers written here from the formats'
// descriptions), patches made by hand applied, a patch for another image or
// a damaged one changing nothing, undo, two-file sheets, and a patch or a
// diff killed at any call.
#include <gtest/gtest.h>
#include <zlib.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>

#include "disc_test_support.h"

namespace {

using namespace disc_test;

uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

void PutLittle(std::string* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

// BPS's number: seven bits a byte, the last byte's top bit set, each byte
// after the first counting one more.
void PutBpsNumber(std::string* out, uint64_t value) {
  for (;;) {
    const char low = static_cast<char>(value & 0x7f);
    value >>= 7;
    if (value == 0) {
      out->push_back(static_cast<char>(low | 0x80));
      return;
    }
    out->push_back(low);
    --value;
  }
}

// A BPS reader written from the format's description; nullopt for a patch
// it refuses.
std::optional<std::string> ApplyBps(const std::string& source, const std::string& patch) {
  if (patch.size() < 16 || patch.compare(0, 4, "BPS1") != 0) return std::nullopt;
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(patch[at + i]);
    return v;
  };
  const size_t end = patch.size() - 12;
  if (Crc(patch.substr(0, patch.size() - 4)) != u32(patch.size() - 4)) return std::nullopt;
  if (Crc(source) != u32(end)) return std::nullopt;
  size_t at = 4;
  auto number = [&]() {
    uint64_t data = 0, shift = 1;
    for (;;) {
      const uint8_t x = static_cast<uint8_t>(patch.at(at++));
      data += (x & 0x7f) * shift;
      if (x & 0x80) return data;
      shift <<= 7;
      data += shift;
    }
  };
  if (number() != source.size()) return std::nullopt;
  const uint64_t target_size = number();
  at += number();
  std::string target;
  int64_t source_rel = 0, target_rel = 0;
  while (at < end) {
    const uint64_t data = number();
    const uint64_t length = (data >> 2) + 1;
    switch (data & 3) {
      case 0: target += source.substr(target.size(), length); break;
      case 1:
        target += patch.substr(at, length);
        at += length;
        break;
      case 2:
      case 3: {
        const uint64_t d = number();
        int64_t& rel = (data & 3) == 2 ? source_rel : target_rel;
        rel += (d & 1 ? -1 : 1) * static_cast<int64_t>(d >> 1);
        for (uint64_t i = 0; i < length; ++i)
          target.push_back((data & 3) == 2 ? source.at(static_cast<size_t>(rel++))
                                           : target.at(static_cast<size_t>(rel++)));
        break;
      }
    }
  }
  if (target.size() != target_size || Crc(target) != u32(end + 4)) return std::nullopt;
  return target;
}

// A PPF 3.0 reader written from the format's description (records of an
// 8-byte place, a length, the new bytes and, with undo data, the old ones;
// a file_id.diz at the end); `undo` writes the old bytes back.
std::optional<std::string> ApplyPpf(std::string image, const std::string& patch,
                                    bool undo = false) {
  if (patch.size() < 60 || patch.compare(0, 5, "PPF30") != 0 || patch[5] != 2) return std::nullopt;
  const bool block = patch[57] != 0, has_undo = patch[58] != 0;
  size_t at = 60;
  if (block) {
    // The check is of the image before the patch.
    if (!undo &&
        (image.size() < 0x9320 + 1024 || image.compare(0x9320, 1024, patch, 60, 1024) != 0))
      return std::nullopt;
    at += 1024;
  }
  size_t end = patch.size();
  if (end >= at + 36 && patch.compare(end - 18, 16, "@END_FILE_ID.DIZ") == 0) {
    const size_t length = static_cast<uint8_t>(patch[end - 2]) |
                          static_cast<size_t>(static_cast<uint8_t>(patch[end - 1])) << 8;
    end -= 2 + 16 + length + 18;
  }
  if (undo && !has_undo) return std::nullopt;
  while (at < end) {
    uint64_t offset = 0;
    for (int i = 7; i >= 0; --i) offset = offset << 8 | static_cast<uint8_t>(patch[at + i]);
    const size_t n = static_cast<uint8_t>(patch[at + 8]);
    const std::string bytes = patch.substr(at + 9 + (undo ? n : 0), n);
    if (image.size() < offset + n) image.resize(offset + n, '\0');
    image.replace(offset, n, bytes);
    at += 9 + n * (has_undo ? 2 : 1);
  }
  return image;
}

class DiscPatchTest : public DiscToolTest {
 protected:
  // orig.bin (the test disc, Mode 2, with audio after it) and edited.bin, its
  // BIG.DAT replaced by a file of the same sectors, or moved and grown.
  void LayPair(bool grown) {
    LayGame();
    WriteFile(Path("orig.bin"), data_ + audio_);
    WriteFile(Path("edited.bin"), data_ + audio_);
    WriteFile(Path("new.dat"), Pattern(grown ? 9000 : 5500, 4));
    std::vector<std::string> replace = {"replace", "edited.bin", "/BIG.DAT", "new.dat"};
    if (grown) replace.push_back("--move");
    const RunResult run = Disc(replace);
    ASSERT_EQ(run.status, 0) << run.err;
    original_ = ReadFile(Path("orig.bin"));
    edited_ = ReadFile(Path("edited.bin"));
    ASSERT_NE(original_, edited_);
  }
  std::string original_, edited_;
};

struct RoundTrip {
  const char* name;
  const char* patch;
  bool grown;
};

class DiscPatchRoundTrip : public DiscPatchTest, public ::testing::WithParamInterface<RoundTrip> {};

// Each format makes the edited image of the original: through the reader
// written here (PPF, BPS) and through patch, in place.
TEST_P(DiscPatchRoundTrip, MakesTheEditedImageOfTheOriginal) {
  const RoundTrip& row = GetParam();
  LayPair(row.grown);
  const RunResult diff = Disc({"diff", "orig.bin", "edited.bin", row.patch});
  ASSERT_EQ(diff.status, 0) << diff.err;
  EXPECT_NE(diff.out.find(std::string(row.patch) + ": "), std::string::npos) << diff.out;
  const std::string patch = ReadFile(Path(row.patch));
  if (std::string(row.patch).find(".bps") != std::string::npos) {
    EXPECT_TRUE(ApplyBps(original_, patch) == edited_);
  } else if (std::string(row.patch).find(".ppf") != std::string::npos) {
    EXPECT_TRUE(ApplyPpf(original_, patch) == edited_);
    EXPECT_TRUE(ApplyPpf(edited_, patch, true) ==
                original_ + std::string(edited_.size() - original_.size(), '\0'));
  }
  WriteFile(Path("copy.bin"), original_);
  const RunResult run = Disc({"patch", "copy.bin", row.patch});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFile(Path("copy.bin")) == edited_);
  EXPECT_NE(run.err.find("every changed sector passes its EDC/ECC check"), std::string::npos)
      << run.err;
  EXPECT_FALSE(PathExists(Path("copy.bin.zudrel-journal")));
  EXPECT_FALSE(PathExists(Path("copy.bin.zudrel-patch")));
  if (std::string(row.patch).find(".ppf") != std::string::npos) {
    ASSERT_EQ(Disc({"patch", "copy.bin", row.patch, "--undo"}).status, 0);
    EXPECT_TRUE(ReadFile(Path("copy.bin")) ==
                original_ + std::string(edited_.size() - original_.size(), '\0'));
  }
  // Written to OUT instead, the image unchanged.
  WriteFile(Path("copy.bin"), original_);
  ASSERT_EQ(Disc({"patch", "copy.bin", row.patch, "out.bin"}).status, 0);
  EXPECT_TRUE(ReadFile(Path("out.bin")) == edited_);
  EXPECT_TRUE(ReadFile(Path("copy.bin")) == original_);
}

INSTANTIATE_TEST_SUITE_P(Table, DiscPatchRoundTrip,
                         ::testing::Values(RoundTrip{"XdeltaInPlace", "p.xdelta", false},
                                           RoundTrip{"XdeltaGrown", "p.xdelta", true},
                                           RoundTrip{"BpsInPlace", "p.bps", false},
                                           RoundTrip{"BpsGrown", "p.bps", true},
                                           RoundTrip{"PpfInPlace", "p.ppf", false},
                                           RoundTrip{"PpfGrown", "p.ppf", true}),
                         [](const auto& row) { return std::string(row.param.name); });

// Patches made by hand from the formats' descriptions are applied as they
// say, byte for byte.
TEST_F(DiscPatchTest, HandMadePatchesAreApplied) {
  const std::string iso = TestIso();
  WriteFile(Path("disc.iso"), iso);
  // BPS: 16 bytes read from the source, 3 bytes from the patch, 4 copied
  // from source byte 100, 6 copied from the target's byte 0, the rest read.
  std::string target = iso.substr(0, 16) + "abc" + iso.substr(100, 4) + iso.substr(0, 6);
  target += iso.substr(target.size());
  std::string bps = "BPS1";
  PutBpsNumber(&bps, iso.size());
  PutBpsNumber(&bps, target.size());
  PutBpsNumber(&bps, 0);
  PutBpsNumber(&bps, (16 - 1) << 2 | 0);
  PutBpsNumber(&bps, (3 - 1) << 2 | 1);
  bps += "abc";
  PutBpsNumber(&bps, (4 - 1) << 2 | 2);
  PutBpsNumber(&bps, 100 << 1);
  PutBpsNumber(&bps, (6 - 1) << 2 | 3);
  PutBpsNumber(&bps, 0);
  PutBpsNumber(&bps, (iso.size() - 29 - 1) << 2 | 0);
  PutLittle(&bps, Crc(iso), 4);
  PutLittle(&bps, Crc(target), 4);
  PutLittle(&bps, Crc(bps), 4);
  WriteFile(Path("hand.bps"), bps);
  RunResult run = Disc({"patch", "disc.iso", "hand.bps"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFile(Path("disc.iso")) == target);

  // PPF 3.0 with block check and undo data: two records, one past the end.
  WriteFile(Path("disc.iso"), iso);
  std::string ppf = "PPF30";
  ppf.push_back(2);
  ppf += std::string("hand-made patch").append(35, ' ');
  ppf += std::string("\0\1\1\0", 4);
  ppf += iso.substr(0x9320, 1024);
  PutLittle(&ppf, 24 * 2048, 8);
  ppf.push_back(5);
  ppf += "HOLA!" + iso.substr(24 * 2048, 5);
  PutLittle(&ppf, iso.size(), 8);
  ppf.push_back(3);
  ppf += std::string("xyz") + std::string(3, '\0');
  ppf += "@BEGIN_FILE_ID.DIZ";
  ppf += "made by hand";
  ppf += "@END_FILE_ID.DIZ";
  PutLittle(&ppf, 12, 2);
  WriteFile(Path("hand.ppf"), ppf);
  std::string patched = iso;
  patched.replace(24 * 2048, 5, "HOLA!");
  run = Disc({"patch", "disc.iso", "hand.ppf", "out.iso"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFile(Path("out.iso")) == patched + "xyz");
  // In place, a growth of three bytes is not whole sectors: refused.
  run = Disc({"patch", "disc.iso", "hand.ppf"});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(ReadFile(Path("disc.iso")) == iso);
  // Undone: the old bytes back (the grown bytes zero, as PPF keeps them).
  WriteFile(Path("out.iso"), patched + "xyz");
  run = Disc({"patch", "out.iso", "hand.ppf", "--undo", "back.iso"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFile(Path("back.iso")) == iso + std::string(3, '\0'));
}

// A patch of a few bytes that says it makes a file larger than a disc, or
// a PPF record far past the file's end, is refused before a byte is made;
// a dry run writes nothing at all.
TEST_F(DiscPatchTest, AHostilePatchIsBoundedAndADryRunWritesNothing) {
  const std::string iso = TestIso();
  WriteFile(Path("disc.iso"), iso);
  // BPS: one byte read from the patch, then a copy of it for 2^40 bytes.
  std::string bomb = "BPS1";
  PutBpsNumber(&bomb, iso.size());
  PutBpsNumber(&bomb, uint64_t{1} << 40);
  PutBpsNumber(&bomb, 0);
  PutBpsNumber(&bomb, 0 << 2 | 1);
  bomb += "x";
  PutBpsNumber(&bomb, ((uint64_t{1} << 40) - 2) << 2 | 3);
  PutBpsNumber(&bomb, 0);
  PutLittle(&bomb, Crc(iso), 4);
  PutLittle(&bomb, 0, 4);
  PutLittle(&bomb, Crc(bomb), 4);
  WriteFile(Path("bomb.bps"), bomb);
  // PPF 3.0 without block check or undo data: one record.
  const auto ppf_at = [](uint64_t offset) {
    std::string ppf = "PPF30";
    ppf.push_back(2);
    ppf += std::string(50, ' ');
    ppf += std::string(4, '\0');
    PutLittle(&ppf, offset, 8);
    ppf.push_back(1);
    return ppf + "!";
  };
  WriteFile(Path("far.ppf"), ppf_at(uint64_t{1} << 40));
  WriteFile(Path("gap.ppf"), ppf_at(iso.size() + 4096));
  const std::string far =
      "it makes a file of 1099511627777 bytes, more than a disc holds (at most "
      "137438953472); nothing changed";
  const struct {
    const char* patch;
    std::string err;
  } cases[] = {
      {"bomb.bps",
       "it makes a file of 1099511627776 bytes, more than a disc holds (at most 137438953472); "
       "nothing changed"},
      {"far.ppf", far},
      {"gap.ppf", "makes the file " + std::to_string(iso.size() + 4097) +
                      " bytes long, 4096 bytes of them past its end in no record: it is not for "
                      "this file; nothing changed"},
  };
  for (const auto& one : cases)
    for (const char* dry : {"", "--dry-run"}) {
      std::vector<std::string> args = {"patch", "disc.iso", one.patch};
      if (*dry) args.push_back(dry);
      const RunResult run = Disc(args);
      EXPECT_EQ(run.status, 2) << one.patch;
      EXPECT_EQ(run.err, "zudrel-disc: " + std::string(one.patch) +
                             (one.patch[0] == 'g' ? " " : ": ") + one.err + "\n");
      EXPECT_TRUE(ReadFile(Path("disc.iso")) == iso);
      EXPECT_FALSE(PathExists(Path("disc.iso.zudrel-patch")));
    }
  ASSERT_EQ(Disc({"patch", "disc.iso", "gap.ppf", "grown.iso"}).status, 2);
  EXPECT_FALSE(PathExists(Path("grown.iso")));
  // A dry run of a patch that fits makes, writes, renames and removes no file.
  WriteFile(Path("edited.iso"), iso.substr(0, 20000) + "changed" + iso.substr(20007));
  ASSERT_EQ(Disc({"diff", "disc.iso", "edited.iso", "p.bps"}).status, 0);
  const std::map<std::string, int64_t> calls =
      disc_test::CountCalls(dir_, {"patch", "disc.iso", "p.bps", "--dry-run"});
  const auto count = [&](const char* kind) {
    const auto it = calls.find(kind);
    return it == calls.end() ? 0 : it->second;
  };
  for (const char* kind : {"rename", "remove", "mkdir", "truncate", "flush"})
    EXPECT_EQ(count(kind), 0) << kind;
  EXPECT_EQ(count("write"), 1);  // the report, on standard output
  EXPECT_GT(count("read"), 0);
  EXPECT_TRUE(ReadFile(Path("disc.iso")) == iso);
}

// A target smaller than its source: xdelta and BPS make it, written to OUT
// (in place it is refused, the image unchanged); PPF cannot.
TEST_F(DiscPatchTest, AShrunkImageIsWrittenToOut) {
  LayPair(false);
  const std::string shrunk = edited_.substr(0, data_.size());
  WriteFile(Path("shrunk.bin"), shrunk);
  for (const char* name : {"s.xdelta", "s.bps"}) {
    ASSERT_EQ(Disc({"diff", "orig.bin", "shrunk.bin", name}).status, 0) << name;
    WriteFile(Path("copy.bin"), original_);
    RunResult run = Disc({"patch", "copy.bin", name});
    EXPECT_EQ(run.status, 2) << name;
    EXPECT_NE(run.err.find("give OUT to write the result to a new file; nothing changed"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(ReadFile(Path("copy.bin")) == original_) << name;
    run = Disc({"patch", "copy.bin", name, "out.bin"});
    ASSERT_EQ(run.status, 0) << name << run.err;
    EXPECT_TRUE(ReadFile(Path("out.bin")) == shrunk) << name;
  }
  const RunResult ppf = Disc({"diff", "orig.bin", "shrunk.bin", "s.ppf"});
  EXPECT_EQ(ppf.status, 2);
  EXPECT_EQ(ppf.err,
            "zudrel-disc: shrunk.bin is smaller than orig.bin: a PPF patch cannot make a file "
            "smaller (use --format xdelta or bps)\n");
  EXPECT_FALSE(PathExists(Path("s.ppf")));
}

// --description and --file-id go where PPF keeps them; BPS keeps the
// description as its metadata.
TEST_F(DiscPatchTest, ThePatchCarriesItsDescriptionAndFileId) {
  LayPair(false);
  WriteFile(Path("file_id.diz"), "Translation 1.0\nby the team\n");
  ASSERT_EQ(Disc({"diff", "orig.bin", "edited.bin", "p.ppf", "--description", "Fan translation",
                  "--file-id", "file_id.diz"})
                .status,
            0);
  const std::string ppf = ReadFile(Path("p.ppf"));
  EXPECT_EQ(ppf.substr(6, 50), std::string("Fan translation").append(35, ' '));
  const std::string diz = "@BEGIN_FILE_ID.DIZTranslation 1.0\nby the team\n@END_FILE_ID.DIZ";
  ASSERT_GT(ppf.size(), diz.size() + 2);
  EXPECT_EQ(ppf.substr(ppf.size() - 2 - diz.size()), diz + std::string("\x1c\0", 2));
  EXPECT_TRUE(ApplyPpf(original_, ppf) == edited_);
  ASSERT_EQ(
      Disc({"diff", "orig.bin", "edited.bin", "p.bps", "--description", "Fan translation"}).status,
      0);
  const std::string bps = ReadFile(Path("p.bps"));
  EXPECT_NE(bps.find("Fan translation"), std::string::npos);
  EXPECT_TRUE(ApplyBps(original_, bps) == edited_);
  EXPECT_EQ(Disc({"diff", "orig.bin", "edited.bin", "p.bps", "--file-id", "file_id.diz"}).status,
            2);
}

// A patch for another image, and a damaged patch, change nothing: exit 2,
// one line, no journal or scratch file left.
TEST_F(DiscPatchTest, APatchForAnotherImageOrADamagedOneChangesNothing) {
  LayPair(false);
  for (const char* name : {"p.xdelta", "p.bps", "p.ppf"})
    ASSERT_EQ(Disc({"diff", "orig.bin", "edited.bin", name}).status, 0);
  std::string other = original_;
  other[0x9320 + 7] ^= 1;  // inside the block check, and a byte every checksum covers
  other[30 * kRaw + 100] ^= 1;
  struct Case {
    std::string patch, image;
  };
  std::vector<Case> cases = {{"p.bps", other}, {"p.ppf", other}, {"p.xdelta", other}};
  for (const char* name : {"p.xdelta", "p.bps", "p.ppf"}) {
    const std::string bytes = ReadFile(Path(name));
    for (size_t cut : {size_t{5}, size_t{40}, bytes.size() / 2, bytes.size() - 1}) {
      const std::string damaged = std::string("cut") + std::to_string(cut) + "." + (name + 2);
      WriteFile(Path(damaged), bytes.substr(0, cut));
      cases.push_back({damaged, original_});
    }
    if (std::string(name) != "p.ppf") {
      for (size_t at : {bytes.size() / 3, bytes.size() - 3}) {
        std::string flipped = bytes;
        flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
        const std::string damaged = std::string("flip") + std::to_string(at) + "." + (name + 2);
        WriteFile(Path(damaged), flipped);
        cases.push_back({damaged, original_});
      }
    }
  }
  for (const Case& c : cases) {
    WriteFile(Path("copy.bin"), c.image);
    const RunResult run = Disc({"patch", "copy.bin", c.patch});
    EXPECT_EQ(run.status, 2) << c.patch << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.patch << run.err;
    EXPECT_NE(run.err.find("nothing changed"), std::string::npos) << c.patch << run.err;
    EXPECT_TRUE(ReadFile(Path("copy.bin")) == c.image) << c.patch;
    EXPECT_FALSE(PathExists(Path("copy.bin.zudrel-journal"))) << c.patch;
    EXPECT_FALSE(PathExists(Path("copy.bin.zudrel-patch"))) << c.patch;
  }
}

TEST_F(DiscPatchTest, UndoRestoresTheOriginalAndNeedsUndoData) {
  LayPair(false);
  ASSERT_EQ(Disc({"diff", "orig.bin", "edited.bin", "p.ppf"}).status, 0);
  ASSERT_EQ(Disc({"diff", "orig.bin", "edited.bin", "p.bps"}).status, 0);
  WriteFile(Path("copy.bin"), original_);
  ASSERT_EQ(Disc({"patch", "copy.bin", "p.ppf"}).status, 0);
  // Applied twice: refused, as the image already holds it.
  RunResult run = Disc({"patch", "copy.bin", "p.ppf"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "zudrel-disc: the file already holds p.ppf's changes; nothing changed\n");
  run = Disc({"patch", "copy.bin", "p.ppf", "--undo"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFile(Path("copy.bin")) == original_);
  run = Disc({"patch", "copy.bin", "p.bps", "--undo"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "zudrel-disc: p.bps: only a PPF patch with undo data can be undone; nothing changed\n");
  // A PPF without undo data.
  std::string ppf = ReadFile(Path("p.ppf"));
  ppf[58] = 0;
  WriteFile(Path("plain.ppf"), ppf.substr(0, 60 + 1024));
  run = Disc({"patch", "copy.bin", "plain.ppf", "--undo"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "zudrel-disc: plain.ppf has no undo data: it cannot be undone; nothing changed\n");
  EXPECT_TRUE(ReadFile(Path("copy.bin")) == original_);
}

// --dry-run says what would change, as text or JSON, and changes nothing;
// diff's summary as JSON.
TEST_F(DiscPatchTest, DryRunAndJsonSayWhatChanges) {
  LayPair(false);
  RunResult run = Disc({"diff", "orig.bin", "edited.bin", "p.bps", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json diff = nlohmann::json::parse(run.out);
  ASSERT_EQ(diff["patches"].size(), 1u);
  EXPECT_EQ(diff["patches"][0]["format"], "bps");
  EXPECT_EQ(diff["patches"][0]["patch"], "p.bps");
  EXPECT_GT(diff["patches"][0]["differing_bytes"].get<int64_t>(), 0);
  WriteFile(Path("copy.bin"), original_);
  const std::vector<int> sectors = ChangedSectors(original_, edited_);
  run = Disc({"patch", "copy.bin", "p.bps", "--dry-run", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json plan = nlohmann::json::parse(run.out);
  EXPECT_EQ(plan["file"], "copy.bin");
  EXPECT_EQ(plan["changed_sectors"].get<size_t>(), sectors.size());
  EXPECT_EQ(plan["sectors"][0]["first"].get<int>(), sectors.front());
  EXPECT_EQ(plan["size_after"].get<size_t>(), edited_.size());
  run = Disc({"patch", "copy.bin", "p.bps", "--dry-run"});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
            "p.bps would change " + std::to_string(plan["changed_bytes"].get<int64_t>()) +
                " bytes in " + std::to_string(sectors.size()) + " sectors of copy.bin");
  EXPECT_TRUE(ReadFile(Path("copy.bin")) == original_);
  EXPECT_EQ(plan["dry_run"], true);
  EXPECT_TRUE(plan["bad_edc_sectors"].is_null());
  // Applied, the same summary, with the EDC/ECC check of the changed sectors.
  run = Disc({"patch", "copy.bin", "p.bps", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  nlohmann::json applied = nlohmann::json::parse(run.out);
  EXPECT_EQ(applied["dry_run"], false);
  EXPECT_EQ(applied["bad_edc_sectors"], 0);
  applied["dry_run"] = true;
  applied["bad_edc_sectors"] = nullptr;
  EXPECT_EQ(applied, plan);
  EXPECT_TRUE(ReadFile(Path("copy.bin")) == edited_);
}

// A sheet of two files: a patch for each file that differs, found again by
// its checks.
TEST_F(DiscPatchTest, ASheetOfTwoFilesHasAPatchForEachFileThatDiffers) {
  LayPair(false);
  const std::string sheet =
      "FILE \"%s-data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
      "FILE \"%s-audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
  auto lay = [&](const std::string& name, const std::string& data, const std::string& audio) {
    std::string text = sheet;
    for (size_t at; (at = text.find("%s")) != std::string::npos;) text.replace(at, 2, name);
    WriteFile(Path(name + ".cue"), text);
    WriteFile(Path(name + "-data.bin"), data);
    WriteFile(Path(name + "-audio.bin"), audio);
  };
  const std::string old_data = original_.substr(0, data_.size());
  const std::string new_data = edited_.substr(0, data_.size());
  std::string new_audio = audio_;
  new_audio[1000] ^= 0x55;
  lay("a", old_data, audio_);
  lay("b", new_data, audio_);
  RunResult run = Disc({"diff", "a.cue", "b.cue", "one.bps"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(PathExists(Path("one.bps")));
  lay("b", new_data, new_audio);
  run = Disc({"diff", "a.cue", "b.cue", "two.xdelta"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(PathExists(Path("two.xdelta.b-data.bin")));
  EXPECT_TRUE(PathExists(Path("two.xdelta.b-audio.bin")));
  for (const char* patch : {"one.bps", "two.xdelta.b-audio.bin", "two.xdelta.b-data.bin"}) {
    run = Disc({"patch", "a.cue", patch});
    ASSERT_EQ(run.status, 0) << patch << run.err;
  }
  EXPECT_TRUE(ReadFile(Path("a-data.bin")) == new_data);
  EXPECT_TRUE(ReadFile(Path("a-audio.bin")) == new_audio);
}

// CHDs are compared as the BINs they convert to, and a CHD is patched as
// the BIN it holds.
TEST_F(DiscPatchTest, ACHDIsComparedAndPatchedAsItsBin) {
  WriteFile(Path("old.chd"), Fixture("chd/game.chd"));
  WriteFile(Path("new.chd"), Fixture("chd/game.chd"));
  WriteFile(Path("new.txt"), "Salut, disque!\n");
  ASSERT_EQ(Disc({"replace", "new.chd", "/HELLO.TXT", "new.txt"}).status, 0);
  RunResult run = Disc({"diff", "old.chd", "new.chd", "p.bps"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(" bytes of new.chd differ from old.chd\n"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("old.chd is compared as the BIN it converts to"), std::string::npos)
      << run.err;
  EXPECT_FALSE(PathExists(Path("old.chd.zudrel-diff.bin")));
  ASSERT_EQ(Disc({"convert", "old.chd", "old.cue"}).status, 0);
  ASSERT_EQ(Disc({"convert", "new.chd", "new.cue"}).status, 0);
  EXPECT_TRUE(ApplyBps(ReadFile(Path("old.bin")), ReadFile(Path("p.bps"))) ==
              ReadFile(Path("new.bin")));
  run = Disc({"patch", "old.chd", "p.bps"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Disc({"extract", "old.chd", "/HELLO.TXT"}).out, "Salut, disque!\n");
  ASSERT_EQ(Disc({"convert", "old.chd", "again.cue"}).status, 0);
  EXPECT_TRUE(ReadFile(Path("again.bin")) == ReadFile(Path("new.bin")));
}

// The images a diff of CHDs decodes are its own: one that cannot be removed
// fails the run, and a file of the user's at their names is never removed.
TEST_F(DiscPatchTest, TheDecodedImagesOfADiffAreItsOwn) {
  WriteFile(Path("old.chd"), Fixture("chd/game.chd"));
  WriteFile(Path("new.chd"), Fixture("chd/game.chd"));
  WriteFile(Path("new.txt"), "Salut, disque!\n");
  ASSERT_EQ(Disc({"replace", "new.chd", "/HELLO.TXT", "new.txt"}).status, 0);
  const std::vector<std::string> diff = {"diff", "old.chd", "new.chd", "p.bps"};
  const auto calls = disc_test::CountCalls(dir_, diff);
  RemoveFile(Path("p.bps"));
  const std::string last_remove =
      "ZUDREL_FAULT=remove:" + std::to_string(calls.at("remove")) + ":fail";
  RunResult stuck = Disc(diff, {last_remove});
  EXPECT_EQ(stuck.status, 3) << stuck.err;
  EXPECT_NE(stuck.err.find("the patch is written, but the decoded image new.chd.zudrel-diff.cue "
                           "and new.chd.zudrel-diff.bin cannot be removed"),
            std::string::npos)
      << stuck.err;
  EXPECT_TRUE(PathExists(Path("p.bps")));
  // A file at their names is refused, and kept.
  WriteFile(Path("new.chd.zudrel-diff.bin"), "mine");
  RunResult refused = Disc({"diff", "old.chd", "new.chd", "q.bps"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("new.chd.zudrel-diff.bin is there already (a file of yours, or left "
                             "by a diff that was stopped): move it away; nothing written"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(ReadFile(Path("new.chd.zudrel-diff.bin")), "mine");
  EXPECT_FALSE(PathExists(Path("q.bps")));
  EXPECT_FALSE(PathExists(Path("old.chd.zudrel-diff.bin")));
}

// Killed or failing at any call, a diff of a CHD (decoded beside it, under
// a claim) and a patch written to OUT leave, after recover of each file
// something is left beside, the patch or OUT whole or not there, the inputs as they
// were, and nothing beside them.
class DiscDiffCrashTest : public DiscPatchTest,
                          public ::testing::WithParamInterface<const char*> {};

TEST_P(DiscDiffCrashTest, LeavesTheWholePatchOrNone) {
  const std::string effect = GetParam();
  WriteFile(Path("old.chd"), Fixture("chd/game.chd"));
  WriteFile(Path("new.chd"), Fixture("chd/game.chd"));
  WriteFile(Path("new.txt"), "Hallo!\n");
  ASSERT_EQ(Disc({"replace", "new.chd", "/HELLO.TXT", "new.txt"}).status, 0);
  ASSERT_EQ(Disc({"convert", "old.chd", "old.cue"}).status, 0);
  ASSERT_EQ(Disc({"convert", "new.chd", "new.cue"}).status, 0);
  const std::string old_chd = ReadFile(Path("old.chd")), new_chd = ReadFile(Path("new.chd"));
  const std::string old_bin = ReadFile(Path("old.bin"));
  const std::vector<std::vector<std::string>> runs = {{"diff", "old.chd", "new.cue", "p.xdelta"},
                                                      {"patch", "old.bin", "p.xdelta", "out.bin"}};
  for (const std::vector<std::string>& args : runs) {
    const std::string made = args.back();
    const std::map<std::string, int64_t> calls = disc_test::CountCalls(dir_, args);
    const std::string whole = ReadFile(Path(made));
    ASSERT_FALSE(whole.empty());
    for (const auto& [kind, count] : calls) {
      // Every call that changes a file; of those that only read, the first few.
      const bool reads = kind == "read" || kind == "seek" || kind == "size";
      for (int64_t nth = 1; nth <= (reads ? std::min<int64_t>(count, 8) : count); ++nth) {
        RemoveFile(Path(made));
        const std::string fault = kind + ":" + std::to_string(nth) + ":" + effect;
        const RunResult run = Disc(args, {"ZUDREL_FAULT=" + fault});
        for (size_t i = 1; i < args.size(); ++i) {
          // What recover ends: a claim, or a patch's marked scratch file.
          if (!PathExists(Path(args[i] + ".zudrel-work")) &&
              !PathExists(Path(args[i] + ".zudrel-patch")))
            continue;
          const RunResult recover = Disc({"recover", args[i]});
          EXPECT_EQ(recover.status, 0) << fault << " " << args[i] << recover.err;
        }
        if (PathExists(Path(made))) {
          EXPECT_TRUE(ReadFile(Path(made)) == whole) << fault << run.err;
        } else {
          EXPECT_NE(run.status, 0) << fault;
        }
        EXPECT_TRUE(ReadFile(Path("old.chd")) == old_chd) << fault;
        EXPECT_TRUE(ReadFile(Path("new.chd")) == new_chd) << fault;
        EXPECT_TRUE(ReadFile(Path("old.bin")) == old_bin) << fault;
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
          EXPECT_EQ(entry.path().filename().string().find(".zudrel"), std::string::npos)
              << fault << " " << entry.path();
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DiscDiffCrashTest, ::testing::Values("kill", "fail"),
                         [](const auto& row) { return std::string(row.param); });

// A BPS patch given the wrong file of its source's size, or the file it
// makes, refuses it by its CRC-32 (read while the patch is tried), in place
// and to OUT, and changes nothing.
TEST_F(DiscPatchTest, ABpsPatchRefusesAFileByItsCrc) {
  LayPair(false);
  ASSERT_EQ(Disc({"diff", "orig.bin", "edited.bin", "p.bps"}).status, 0);
  std::string other = original_;
  other[100000] ^= 0x55;
  const struct {
    const std::string* bytes;
    const char* said;
  } cases[] = {{&other, "p.bps is for a file whose CRC-32 is "},
               {&edited_,
                "p.bps is applied already: the file is the one it makes; nothing "
                "changed\n"}};
  for (const auto& row : cases)
    for (const bool to_out : {false, true}) {
      WriteFile(Path("copy.bin"), *row.bytes);
      std::vector<std::string> args = {"patch", "copy.bin", "p.bps"};
      if (to_out) args.push_back("out.bin");
      const RunResult run = Disc(args);
      EXPECT_EQ(run.status, 2) << run.err;
      EXPECT_NE(run.err.find(row.said), std::string::npos) << run.err;
      EXPECT_TRUE(ReadFile(Path("copy.bin")) == *row.bytes);
      EXPECT_FALSE(PathExists(Path("out.bin")));
      EXPECT_FALSE(PathExists(Path("out.bin.zudrel-new")));
    }
}

// A patch's scratch file is its own: one a killed patch left goes with
// recover or the next patch (it bears their mark); a file of the user's at
// that name, or at OUT's new name, is refused and kept; a dry run, which
// writes nothing, leaves it alone, and so does an xdelta written to OUT,
// which needs none.
TEST_F(DiscPatchTest, ScratchNamesHoldOnlyWhatAPatchMade) {
  LayPair(false);
  ASSERT_EQ(Disc({"diff", "orig.bin", "edited.bin", "p.xdelta"}).status, 0);
  ASSERT_EQ(Disc({"diff", "orig.bin", "edited.bin", "p.ppf"}).status, 0);
  WriteFile(Path("copy.bin"), original_);
  WriteFile(Path("copy.bin.zudrel-patch"), "mine");
  const RunResult streamed = Disc({"patch", "copy.bin", "p.xdelta", "out.bin"});
  EXPECT_EQ(streamed.status, 0) << streamed.err;
  EXPECT_TRUE(ReadFile(Path("out.bin")) == edited_);
  EXPECT_EQ(ReadFile(Path("copy.bin.zudrel-patch")), "mine");
  RemoveFile(Path("out.bin"));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"patch", "copy.bin", "p.xdelta"}, {"patch", "copy.bin", "p.ppf", "out.bin"}}) {
    const RunResult run = Disc(args);
    EXPECT_EQ(run.status, 2) << args.back() << run.err;
    EXPECT_EQ(run.err,
              "zudrel-disc: copy.bin.zudrel-patch is there and is not a scratch file of a patch "
              "(zudrel-disc never removes a file it did not make): move it away; nothing "
              "changed\n");
    EXPECT_EQ(ReadFile(Path("copy.bin.zudrel-patch")), "mine");
  }
  const RunResult dry = Disc({"patch", "copy.bin", "p.xdelta", "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(ReadFile(Path("copy.bin.zudrel-patch")), "mine");
  RemoveFile(Path("copy.bin.zudrel-patch"));
  WriteFile(Path("out.bin.zudrel-new"), "mine too");
  const RunResult out = Disc({"patch", "copy.bin", "p.xdelta", "out.bin"});
  EXPECT_EQ(out.status, 2) << out.err;
  EXPECT_EQ(ReadFile(Path("out.bin.zudrel-new")), "mine too");
  EXPECT_FALSE(PathExists(Path("out.bin")));
  // Killed while it decodes: its scratch file stays, and recover removes it.
  const RunResult killed = Disc({"patch", "copy.bin", "p.xdelta"}, {"ZUDREL_FAULT=write:2:kill"});
  ASSERT_EQ(killed.status, 128 + 9);
  ASSERT_TRUE(PathExists(Path("copy.bin.zudrel-patch")));
  const RunResult recover = Disc({"recover", "copy.bin"});
  EXPECT_EQ(recover.status, 0) << recover.err;
  EXPECT_NE(recover.err.find("removed copy.bin.zudrel-patch, left by a patch that was stopped"),
            std::string::npos)
      << recover.err;
  EXPECT_FALSE(PathExists(Path("copy.bin.zudrel-patch")));
  EXPECT_TRUE(ReadFile(Path("copy.bin")) == original_);
  // A scratch file that cannot be removed is a failure, said last.
  const std::vector<std::string> to_out = {"patch", "copy.bin", "p.ppf", "stuck.bin"};
  const auto calls = disc_test::CountCalls(dir_, to_out);
  RemoveFile(Path("stuck.bin"));
  const RunResult stuck =
      Disc(to_out, {"ZUDREL_FAULT=remove:" + std::to_string(calls.at("remove")) + ":fail"});
  EXPECT_EQ(stuck.status, 3);
  EXPECT_NE(stuck.err.find("the scratch file copy.bin.zudrel-patch cannot be removed"),
            std::string::npos)
      << stuck.err;
}

// A patch that leaves sectors with bad EDC/ECC is applied, and says so.
TEST_F(DiscPatchTest, BadEdcLeftByAPatchIsNamed) {
  LayPair(false);
  std::string bad = original_;
  bad[24 * kRaw + 30] ^= 1;  // user data of LBA 24, its EDC left as it was
  WriteFile(Path("bad.bin"), bad);
  ASSERT_EQ(Disc({"diff", "orig.bin", "bad.bin", "p.bps"}).status, 0);
  WriteFile(Path("copy.bin"), original_);
  const RunResult run = Disc({"patch", "copy.bin", "p.bps"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "zudrel-disc: copy.bin: p.bps applied: 1 bytes changed in 1 sector of copy.bin; 1 "
            "changed sector fail their EDC/ECC check (zudrel-edc fix copy.bin repairs them)\n");
  EXPECT_TRUE(ReadFile(Path("copy.bin")) == bad);
}

// A patch whose EDC/ECC check cannot read the image says that the image is
// patched: the check is all that is missing.
TEST_F(DiscPatchTest, ACheckThatCannotReadSaysTheImageIsPatched) {
  LayPair(false);
  ASSERT_EQ(Disc({"diff", "orig.bin", "edited.bin", "p.bps"}).status, 0);
  WriteFile(Path("copy.bin"), original_);
  const auto calls = disc_test::CountCalls(dir_, {"patch", "copy.bin", "p.bps"});
  ASSERT_EQ(ReadFile(Path("copy.bin")), edited_);
  WriteFile(Path("copy.bin"), original_);
  const std::string last_open = "ZUDREL_FAULT=open:" + std::to_string(calls.at("open")) + ":fail";
  const RunResult run = Disc({"patch", "copy.bin", "p.bps"}, {last_open});
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.err.find("zudrel-disc: copy.bin is patched, but the EDC/ECC check of its changed "
                         "sectors could not read them"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(ReadFile(Path("copy.bin")) == edited_);
  EXPECT_FALSE(PathExists(Path("copy.bin.zudrel-journal")));
}

// An xdelta window of no bytes whose instruction adds none is read without
// touching memory that is not there (a patch of 14 bytes; also a fuzz seed).
TEST_F(DiscPatchTest, AnEmptyWindowAddsNothing) {
  LayPair(false);
  const std::string empty_add("\xD6\xC3\xC4\x00\x00\x00\x07\x00\x00\x00\x02\x00\x01\x00", 14);
  WriteFile(Path("empty.xdelta"), empty_add);
  WriteFile(Path("copy.bin"), original_);
  const RunResult run = Disc({"patch", "copy.bin", "empty.xdelta", "out.bin"});
  EXPECT_EQ(run.status, 0) << run.err;
  // It carries no Adler-32: nothing of its source is checked, and that is said.
  EXPECT_EQ(run.err,
            "zudrel-disc: warning: empty.xdelta carries no check of the file it was made for: "
            "nothing proves copy.bin is that file\n"
            "zudrel-disc: out.bin: 0 bytes written, copy.bin as empty.xdelta makes it\n");
  EXPECT_EQ(ReadFile(Path("out.bin")), "");
  EXPECT_TRUE(ReadFile(Path("copy.bin")) == original_);
}

struct EditWithPatch {
  const char* name;
  std::vector<std::string> edit;  // on copy.bin, --patch and the patch's name after it
  const char* patch;
};

class DiscEditPatchTest : public DiscPatchTest,
                          public ::testing::WithParamInterface<EditWithPatch> {};

// --patch writes the edit as a patch: applied to the original, it makes the
// edited image.
TEST_P(DiscEditPatchTest, MakesTheEditedImageOfTheOriginal) {
  const EditWithPatch& row = GetParam();
  LayPair(false);
  WriteFile(Path("copy.bin"), original_);
  WriteFile(Path("big.dat"), Pattern(9000, 6));
  std::vector<std::string> edit = row.edit;
  edit.push_back("--patch");
  edit.push_back(row.patch);
  const RunResult run = Disc(edit);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find(std::string(row.patch) + ": the edit of copy.bin as a patch"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(PathExists(Path(std::string(row.patch) + ".zudrel-new")));
  const std::string edited = ReadFile(Path("copy.bin"));
  ASSERT_NE(edited, original_);
  WriteFile(Path("again.bin"), original_);
  const RunResult patch = Disc({"patch", "again.bin", row.patch});
  ASSERT_EQ(patch.status, 0) << patch.err;
  EXPECT_TRUE(ReadFile(Path("again.bin")) == edited);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DiscEditPatchTest,
    ::testing::Values(
        EditWithPatch{"Replace", {"replace", "copy.bin", "/BIG.DAT", "new.dat"}, "p.xdelta"},
        EditWithPatch{
            "ReplaceMoved", {"replace", "copy.bin", "/BIG.DAT", "big.dat", "--move"}, "p.bps"},
        EditWithPatch{"Add", {"add", "copy.bin", "/NEW.DAT", "big.dat"}, "p.ppf"},
        EditWithPatch{"Mkdir", {"mkdir", "copy.bin", "/NEWDIR"}, "p.xdelta"},
        EditWithPatch{"Rm", {"rm", "copy.bin", "/HELLO.TXT"}, "p.bps"},
        EditWithPatch{"Rename", {"rename", "copy.bin", "/HELLO.TXT", "HOLA.TXT"}, "p.xdelta"}),
    [](const auto& row) { return std::string(row.param.name); });

// An edit that is refused writes no patch, and --patch never names the
// image itself.
TEST_F(DiscPatchTest, ARefusedEditLeavesNoPatch) {
  LayPair(false);
  WriteFile(Path("copy.bin"), original_);
  WriteFile(Path("huge.dat"), Pattern(20000, 6));
  RunResult run = Disc({"replace", "copy.bin", "/BIG.DAT", "huge.dat", "--patch", "p.bps"});
  EXPECT_EQ(run.status, 2);
  EXPECT_FALSE(PathExists(Path("p.bps")));
  EXPECT_FALSE(PathExists(Path("p.bps.zudrel-new")));
  // --patch, diff and patch's OUT never put a new file over one they read.
  const std::string new_dat = ReadFile(Path("new.dat"));
  for (const char* name : {"copy.bin", "new.dat"}) {
    run = Disc({"replace", "copy.bin", "/BIG.DAT", "new.dat", "--patch", name});
    EXPECT_EQ(run.status, 2) << name;
    EXPECT_EQ(run.err, std::string("zudrel-disc: ") + name +
                           " is a file of the image or of the edit: name another patch; nothing "
                           "changed\n");
  }
  EXPECT_EQ(ReadFile(Path("new.dat")), new_dat);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"diff", "orig.bin", "edited.bin", "orig.bin", "--format", "bps"},
        {"diff", "orig.bin", "edited.bin", "edited.bin", "--format", "bps"},
        {"diff", "orig.bin", "orig.bin", "p.bps"}}) {
    run = Disc(args);
    EXPECT_EQ(run.status, 2) << args[3] << run.err;
  }
  ASSERT_EQ(Disc({"diff", "orig.bin", "edited.bin", "p.bps"}).status, 0);
  for (const char* out : {"copy.bin", "p.bps"}) {
    run = Disc({"patch", "copy.bin", "p.bps", out});
    EXPECT_EQ(run.status, 2) << out << run.err;
  }
  EXPECT_TRUE(ReadFile(Path("orig.bin")) == original_);
  EXPECT_TRUE(ReadFile(Path("edited.bin")) == edited_);
  std::filesystem::remove(Path("p.bps"));
  EXPECT_TRUE(ReadFile(Path("copy.bin")) == original_);
  run = Disc({"replace", "copy.bin", "/BIG.DAT", "new.dat", "--patch", "p.txt"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "zudrel-disc: p.txt: a patch's name ends .xdelta, .xd3, .vcdiff, .ppf or .bps; the "
            "image is unchanged\n");
  EXPECT_TRUE(ReadFile(Path("copy.bin")) == original_);
}

// Killed at any call, or with any call failing, a patch leaves the old image
// or the new one once recover has run where a journal is left.
class DiscPatchCrashTest : public DiscPatchTest,
                           public ::testing::WithParamInterface<const char*> {};

TEST_P(DiscPatchCrashTest, LeavesTheOldImageOrTheNewOne) {
  const std::string effect = GetParam();
  LayPair(true);
  ASSERT_EQ(Disc({"diff", "orig.bin", "edited.bin", "p.bps"}).status, 0);
  const std::vector<std::string> patch = {"patch", "copy.bin", "p.bps"};
  WriteFile(Path("copy.bin"), original_);
  const std::map<std::string, int64_t> calls = CountCalls(dir_, patch);
  int cases = 0;
  for (const auto& [kind, count] : calls) {
    const bool writes = kind == "write" || kind == "flush";
    for (int64_t nth = 1; nth <= (writes ? count : std::min<int64_t>(count, 8)); ++nth) {
      WriteFile(Path("copy.bin"), original_);
      std::filesystem::remove(Path("copy.bin.zudrel-journal"));
      const std::string fault = kind + ":" + std::to_string(nth) + ":" + effect;
      const RunResult run = Disc(patch, {"ZUDREL_FAULT=" + fault});
      ++cases;
      if (effect == std::string("kill")) {
        EXPECT_EQ(run.status, 128 + 9) << fault;
      } else if (run.status != 0) {
        EXPECT_TRUE(run.status == 2 || run.status == 3) << fault << run.err;
      }
      if (PathExists(Path("copy.bin.zudrel-journal"))) {
        const RunResult recover = Disc({"recover", "copy.bin"});
        EXPECT_EQ(recover.status, 0) << fault << recover.err;
      }
      const std::string after = ReadFile(Path("copy.bin"));
      EXPECT_TRUE(after == original_ || after == edited_) << fault;
      if (run.status == 0) {
        EXPECT_TRUE(after == edited_) << fault;
      }
      EXPECT_TRUE(ReadFile(Path("p.bps")).size() > 12) << fault;
    }
  }
  EXPECT_GT(cases, 10);
}

// To a new file, killed at any call or with any call failing: once recover
// has run where a claim is left, OUT is absent or whole, the image
// unchanged, nothing left beside them.
TEST_P(DiscPatchCrashTest, ANewFileIsWholeOrAbsent) {
  const std::string effect = GetParam();
  LayPair(false);
  int cases = 0;
  for (const char* patch_name : {"p.xdelta", "p.bps"}) {
    ASSERT_EQ(Disc({"diff", "orig.bin", "edited.bin", patch_name}).status, 0);
    const std::vector<std::string> patch = {"patch", "copy.bin", patch_name, "out.bin"};
    WriteFile(Path("copy.bin"), original_);
    const std::map<std::string, int64_t> calls = CountCalls(dir_, patch);
    ASSERT_TRUE(ReadFile(Path("out.bin")) == edited_);
    for (const auto& [kind, count] : calls) {
      const bool writes = kind == "write" || kind == "flush" || kind == "rename";
      for (int64_t nth = 1; nth <= (writes ? count : std::min<int64_t>(count, 8)); ++nth) {
        RemoveFile(Path("out.bin"));
        const std::string fault =
            std::string(patch_name) + " " + kind + ":" + std::to_string(nth) + ":" + effect;
        const RunResult run = Disc(patch, {"ZUDREL_FAULT=" + fault.substr(fault.find(' ') + 1)});
        ++cases;
        if (effect == std::string("kill")) {
          EXPECT_EQ(run.status, 128 + 9) << fault;
        } else if (run.status != 0) {
          EXPECT_EQ(run.status, 3) << fault << run.err;
          // A failure after it took its name says so.
          if (PathExists(Path("out.bin"))) {
            EXPECT_NE(run.err.find("out.bin is written, but"), std::string::npos)
                << fault << run.err;
          }
        }
        // What a run left behind it is ended by recover.
        if (PathExists(Path("out.bin.zudrel-work"))) {
          const RunResult recover = Disc({"recover", "out.bin"});
          EXPECT_EQ(recover.status, 0) << fault << recover.err;
        }
        if (PathExists(Path("out.bin"))) {
          EXPECT_TRUE(ReadFile(Path("out.bin")) == edited_) << fault;
        }
        EXPECT_TRUE(ReadFile(Path("copy.bin")) == original_) << fault;
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
          EXPECT_EQ(entry.path().filename().string().find(".zudrel"), std::string::npos)
              << fault << " " << entry.path();
      }
    }
  }
  EXPECT_GT(cases, 20);
}

INSTANTIATE_TEST_SUITE_P(Table, DiscPatchCrashTest, ::testing::Values("kill", "fail"),
                         [](const auto& row) { return std::string(row.param); });

}  // namespace

namespace {

// A patch of an audio track's file says nothing of EDC/ECC: its sectors
// have none.
TEST_F(DiscPatchTest, APatchOfAnAudioFileSaysNothingOfEdc) {
  LayGame();
  WriteFile(Path("data.bin"), data_);
  WriteFile(Path("audio.bin"), audio_);
  std::string louder = audio_;
  louder.replace(kRaw * 3 + 100, 8, "LOUDER!!");
  WriteFile(Path("louder.bin"), louder);
  ASSERT_EQ(Disc({"diff", "audio.bin", "louder.bin", "p.bps"}).status, 0);
  WriteFile(Path("disc.cue"),
            "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
            "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
  const RunResult run = Disc({"patch", "disc.cue", "p.bps"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "zudrel-disc: disc.cue: p.bps applied: 8 bytes changed in 1 sector of "
            "audio.bin\n");
  EXPECT_TRUE(ReadFile(Path("audio.bin")) == louder);
}

}  // namespace

namespace {

// A PPF applied twice to an image it grew (its block check, of the image
// before it, then differs) is named as applied, not as another image's.
TEST_F(DiscPatchTest, APpfAppliedTwiceToAGrownImageIsNamedApplied) {
  LayPair(true);
  ASSERT_NE(original_.size(), edited_.size());
  ASSERT_EQ(Disc({"diff", "orig.bin", "edited.bin", "p.ppf"}).status, 0);
  WriteFile(Path("copy.bin"), original_);
  ASSERT_EQ(Disc({"patch", "copy.bin", "p.ppf"}).status, 0);
  const std::string patched = ReadFile(Path("copy.bin"));
  const RunResult run = Disc({"patch", "copy.bin", "p.ppf"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "zudrel-disc: the file already holds p.ppf's changes; nothing changed\n");
  EXPECT_TRUE(ReadFile(Path("copy.bin")) == patched);
}

}  // namespace

namespace {

// A patch that grows a file by sectors of zeros (an ISO padded, an audio
// track ending in silence), in place: the file reaches its new size, byte
// for byte, in every format.
TEST_F(DiscPatchTest, AGrowthOfZeroSectorsIsWrittenInPlace) {
  const std::string iso = disc_test::TestIso();
  std::string padded = iso;
  padded[50000] = 'X';
  padded.append(8 * 2048, '\0');
  WriteFile(Path("disc.iso"), iso);
  WriteFile(Path("padded.iso"), padded);
  for (const char* patch : {"z.xdelta", "z.bps", "z.ppf"}) {
    ASSERT_EQ(Disc({"diff", "disc.iso", "padded.iso", patch}).status, 0) << patch;
    WriteFile(Path("copy.iso"), iso);
    const RunResult run = Disc({"patch", "copy.iso", patch});
    EXPECT_EQ(run.status, 0) << patch << run.err;
    EXPECT_EQ(run.err, "zudrel-disc: copy.iso: " + std::string(patch) +
                           " applied: 16385 bytes changed in 9 sectors of copy.iso, now " +
                           std::to_string(padded.size()) + " bytes\n")
        << patch;
    EXPECT_TRUE(ReadFile(Path("copy.iso")) == padded) << patch;
    EXPECT_FALSE(PathExists(Path("copy.iso.zudrel-journal"))) << patch;
  }
}

}  // namespace

namespace {

// A file that is no disc image (patch takes any file): killed at any call
// (a write cut short too), its patch leaves the old file or the new one
// once recover has run, and
// nothing beside it (the patch's scratch file included).
TEST_F(DiscPatchTest, AFilePatchedInPlaceIsRecoveredFromAnyKill) {
  const std::string old_file = Pattern(2048 * 20, 5);
  std::string new_file = old_file;
  new_file.replace(5000, 2, "XY");
  WriteFile(Path("plain.dat"), old_file);
  WriteFile(Path("edited.dat"), new_file);
  ASSERT_EQ(Disc({"diff", "plain.dat", "edited.dat", "p.bps"}).status, 0);
  const std::vector<std::string> patch = {"patch", "copy.dat", "p.bps"};
  WriteFile(Path("copy.dat"), old_file);
  const std::map<std::string, int64_t> calls = disc_test::CountCalls(dir_, patch);
  ASSERT_TRUE(ReadFile(Path("copy.dat")) == new_file);
  int cases = 0;
  for (const auto& [kind, count] : calls) {
    const bool reads = kind == "read" || kind == "seek" || kind == "size";
    for (int64_t nth = 1; nth <= (reads ? std::min<int64_t>(count, 8) : count); ++nth)
      for (const char* effect : {"kill", "cut"}) {
        // A write may also be cut short by the kill.
        if (kind != "write" && effect == std::string("cut")) continue;
        WriteFile(Path("copy.dat"), old_file);
        const std::string fault = kind + ":" + std::to_string(nth) + ":" + effect;
        EXPECT_EQ(Disc(patch, {"ZUDREL_FAULT=" + fault}).status, 128 + 9) << fault;
        const RunResult recover = Disc({"recover", "copy.dat"});
        EXPECT_EQ(recover.status, 0) << fault << recover.err;
        const std::string after = ReadFile(Path("copy.dat"));
        EXPECT_TRUE(after == old_file || after == new_file) << fault;
        for (const char* left : {"copy.dat.zudrel-journal", "copy.dat.zudrel-patch",
                                 "copy.dat.zudrel-journal.zudrel-new"})
          EXPECT_FALSE(PathExists(Path(left))) << fault << " " << left;
        ++cases;
      }
  }
  EXPECT_GT(cases, 10);
}

}  // namespace

namespace {

// An xdelta's form: no secondary compression by default, LZMA with --secondary lzma,
// nor checksums with --plain; the line says which; other asks refused.
TEST_F(DiscPatchTest, AnXdeltaIsWrittenInTheFormAskedFor) {
  LayPair(false);
  const struct {
    std::vector<std::string> options;
    int status;
    std::string said;  // what the line says after the patch's name, or the refusal
  } cases[] = {
      {{}, 0, "p.xdelta: xdelta patch of "},
      {{"--secondary", "none"}, 0, "p.xdelta: xdelta patch of "},
      {{"--secondary", "lzma"}, 0, "p.xdelta: xdelta (sections in LZMA) patch of "},
      {{"--plain"}, 0, "p.xdelta: xdelta (plain, no checksums) patch of "},
      {{"--secondary", "zip"}, 2, "zudrel-disc: --secondary is lzma or none, not zip\n"},
      {{"--plain", "--secondary", "lzma"},
       2,
       "zudrel-disc: --plain writes no secondary compression: give --plain or --secondary "
       "lzma\n"},
      {{"--plain", "--format", "bps"},
       2,
       "zudrel-disc: --secondary and --plain are for an xdelta patch\n"},
  };
  for (const auto& row : cases) {
    std::vector<std::string> diff = {"diff", "orig.bin", "edited.bin", "p.xdelta"};
    diff.insert(diff.end(), row.options.begin(), row.options.end());
    RemoveFile(Path("p.xdelta"));
    const RunResult run = Disc(diff);
    EXPECT_EQ(run.status, row.status) << row.said << run.err;
    if (row.status != 0) {
      EXPECT_EQ(run.err, row.said);
      EXPECT_FALSE(PathExists(Path("p.xdelta")));
      continue;
    }
    EXPECT_EQ(run.out.rfind(row.said, 0), 0u) << run.out;
    WriteFile(Path("copy.bin"), original_);
    ASSERT_EQ(Disc({"patch", "copy.bin", "p.xdelta"}).status, 0) << row.said;
    EXPECT_TRUE(ReadFile(Path("copy.bin")) == edited_) << row.said;
  }
}

}  // namespace

namespace {

// --plain is RFC 3284 alone, byte for byte: the header with no indicator
// bits, one window from the source (VCD_SOURCE; segment 5 bytes at 0), its
// delta (length 13: target 10 bytes, no compression, sections of 5, 2 and 1
// bytes), the added bytes, COPY 5 then ADD 5 (code 6), and the copy's
// address: 0, in the "same" cache's mode 6 (code 117), which starts as
// zeros; no Adler-32, no application header.
TEST_F(DiscPatchTest, APlainXdeltaIsTheLayoutOfTheStandard) {
  WriteFile(Path("a.dat"), "0123456789");
  WriteFile(Path("b.dat"), "01234XY789");
  ASSERT_EQ(Disc({"diff", "a.dat", "b.dat", "p.xdelta", "--plain"}).status, 0);
  const std::string expected(
      "\xD6\xC3\xC4\x00\x00"
      "\x01\x05\x00\x0D"
      "\x0A\x00\x05\x02\x01"
      "XY789"
      "\x75\x06"
      "\x00",
      22);
  EXPECT_EQ(ReadFile(Path("p.xdelta")), expected);
  WriteFile(Path("copy.dat"), "0123456789");
  ASSERT_EQ(Disc({"patch", "copy.dat", "p.xdelta", "out.dat"}).status, 0);
  EXPECT_EQ(ReadFile(Path("out.dat")), "01234XY789");
}

}  // namespace
