// CUE sheets as zudrel-disc reads them, and the form of a sector from its
// own header.
#include <gtest/gtest.h>

#include <cstring>

#include "disc/image/clone_cd.h"
#include "disc/image/cue_sheet.h"
#include "disc/image/nero.h"
#include "disc/image/sector_place.h"
#include "sector/edc_ecc.h"
#include "sector/image_look.h"

namespace {

TEST(CueSheetTest, ReadsTracksIndexesAndGaps) {
  CueSheet sheet;
  std::string error;
  ASSERT_TRUE(
      ParseCueSheet("\xEF\xBB\xBFREM a comment\r\n"
                    "CATALOG 0000000000000\r\n"
                    "FILE \"Game (Track 1).bin\" BINARY\r\n"
                    "  TRACK 01 MODE2/2352\r\n"
                    "    INDEX 01 00:00:00\r\n"
                    "  TRACK 02 AUDIO\r\n"
                    "    FLAGS DCP\r\n"
                    "    PREGAP 00:02:00\r\n"
                    "    INDEX 01 01:02:03\r\n"
                    "FILE track3.bin binary\n"
                    "  TRACK 03 audio\n"
                    "    INDEX 00 00:00:00\n"
                    "    INDEX 01 00:02:00\n"
                    "    POSTGAP 00:00:10\n",
                    &sheet, &error))
      << error;
  ASSERT_EQ(sheet.files.size(), 2u);
  EXPECT_EQ(sheet.files[0].name, "Game (Track 1).bin");
  EXPECT_EQ(sheet.files[1].name, "track3.bin");
  ASSERT_EQ(sheet.tracks.size(), 3u);
  EXPECT_EQ(sheet.tracks[0].mode, TrackMode::Mode2Raw);
  EXPECT_EQ(sheet.tracks[1].pregap, 150);
  EXPECT_EQ(sheet.tracks[1].indexes[0].frames, (1 * 60 + 2) * 75 + 3);
  EXPECT_EQ(sheet.tracks[2].file, 1u);
  EXPECT_EQ(sheet.tracks[2].indexes.size(), 2u);
  EXPECT_EQ(sheet.tracks[2].postgap, 10);
  EXPECT_EQ(sheet.tracks[2].line, 11);
}

// The times of the tracks after a grown one in its FILE move; every other
// byte stays: the mark, the line ends, the other lines, the gaps, the times
// of the tracks in other files.
TEST(CueSheetTest, ShiftsTheTimesOfTheTracksInTheSameFile) {
  const std::string text =
      "\xEF\xBB\xBFREM a comment\r\n"
      "FILE game.bin BINARY\r\n"
      "  TRACK 01 MODE1/2352\r\n"
      "    INDEX 01 00:00:00\r\n"
      "  TRACK 02 AUDIO\r\n"
      "    FLAGS DCP\r\n"
      "    PREGAP 00:02:00\r\n"
      "    INDEX 00 00:59:70 \r\n"
      "    INDEX 01 \"01:02:03\"\r\n"
      "  TRACK 03 AUDIO\r\n"
      "    INDEX 01\t99:00:00\r\n"
      "FILE track4.bin BINARY\r\n"
      "  TRACK 04 AUDIO\r\n"
      "    INDEX 01 00:00:00\r\n";
  CueSheet sheet;
  std::string error;
  ASSERT_TRUE(ParseCueSheet(text, &sheet, &error)) << error;
  EXPECT_EQ(ShiftCueTimes(text, sheet, 2, 10),
            "\xEF\xBB\xBFREM a comment\r\n"
            "FILE game.bin BINARY\r\n"
            "  TRACK 01 MODE1/2352\r\n"
            "    INDEX 01 00:00:00\r\n"
            "  TRACK 02 AUDIO\r\n"
            "    FLAGS DCP\r\n"
            "    PREGAP 00:02:00\r\n"
            "    INDEX 00 01:00:05 \r\n"
            "    INDEX 01 \"01:02:13\"\r\n"
            "  TRACK 03 AUDIO\r\n"
            "    INDEX 01\t99:00:10\r\n"
            "FILE track4.bin BINARY\r\n"
            "  TRACK 04 AUDIO\r\n"
            "    INDEX 01 00:00:00\r\n");
  EXPECT_EQ(ShiftCueTimes(text, sheet, 4, 1).substr(text.size() - 10), "00:00:01\r\n");
  EXPECT_EQ(CueTime(99 * 4500 + 59 * 75 + 74), "99:59:74");
}

// A FILE from a root or a drive names the file of its base name beside the
// sheet, one in a folder under the sheet's that file there; the types are
// kept as written.
TEST(CueSheetTest, FilesAreTheirBaseNamesBesideTheSheet) {
  CueSheet sheet;
  std::string error;
  ASSERT_TRUE(
      ParseCueSheet("FILE \"C:\\Games\\x.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                    "FILE \"sub\\./deeper/../up.wav\" WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"
                    "FILE \"/abs/t3.mp3\" MP3\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n"
                    "FILE \"C:t4.bin\" motorola\nTRACK 04 AUDIO\nINDEX 01 00:00:00\n",
                    &sheet, &error))
      << error;
  ASSERT_EQ(sheet.files.size(), 4u);
  const std::pair<const char*, CueFileType> expected[] = {{"x.bin", CueFileType::Binary},
                                                          {"sub/up.wav", CueFileType::Wave},
                                                          {"t3.mp3", CueFileType::Other},
                                                          {"t4.bin", CueFileType::Motorola}};
  for (size_t f = 0; f < 4; ++f) {
    EXPECT_EQ(sheet.files[f].name, expected[f].first);
    EXPECT_EQ(sheet.files[f].type, expected[f].second);
  }
  EXPECT_EQ(sheet.files[2].type_name, "MP3");
}

// CloneCD control files: the [TRACK n] sections, every other one skipped.
TEST(CloneCdTest, ReadsTheTracksAndRefusesWhatIsWrong) {
  CloneCdSheet sheet;
  std::string error;
  ASSERT_TRUE(
      ParseCloneCd("\xEF\xBB\xBF[CloneCD]\r\nVersion=3\r\n[Entry 0]\r\nPoint=0xa0\r\n"
                   "[TRACK 1]\r\nMODE=1\r\nINDEX 1=0\r\n[TRACK 2]\r\nMODE=0\r\n"
                   "INDEX 0=100\r\nINDEX 1=250\r\n",
                   &sheet, &error))
      << error;
  ASSERT_EQ(sheet.tracks.size(), 2u);
  EXPECT_EQ(sheet.tracks[0].mode, TrackMode::Mode1Raw);
  EXPECT_EQ(sheet.tracks[1].mode, TrackMode::Audio);
  EXPECT_EQ(sheet.tracks[1].index0, 100);
  EXPECT_EQ(sheet.tracks[1].index1, 250);
  const std::pair<const char*, const char*> bad[] = {
      {"[Disc]\n", "line 1: no [CloneCD] section"},
      {"[CloneCD]\n", "line 2: no [TRACK] section"},
      {"[CloneCD]\n[TRACK 0]\n", "line 2: a track section needs a number from 1 to 99"},
      {"[CloneCD]\n[TRACK 1]\nMODE=4\n", "line 3: MODE must be 0, 1 or 2"},
      {"[CloneCD]\n[TRACK 1]\nINDEX 1=99999999\n", "line 3: INDEX 1 needs an LBA of the disc"},
      {"[CloneCD]\n[TRACK 1]\nINDEX 1=0\n[TRACK 3]\n", "line 4: track 3 does not follow track 1"},
      {"[CloneCD]\n[TRACK 1]\nMODE=1\n", "line 4: track 1 has no INDEX 1"},
      {"[CloneCD]\n[TRACK 1]\nINDEX 1=50\n[TRACK 2]\nINDEX 1=10\n",
       "line 6: track 2 starts before the track before it"},
  };
  for (const auto& [text, message] : bad) {
    EXPECT_FALSE(ParseCloneCd(text, &sheet, &error)) << text;
    EXPECT_EQ(error, message) << text;
  }
}

// Nero's track-at-once chunk (version 1): offset, length, mode, start LBA;
// and what a chunk may not claim.
TEST(NeroTest, ReadsTrackAtOnceChunksAndRefusesWhatIsWrong) {
  const auto be = [](uint32_t value) {
    std::string out;
    for (int i = 3; i >= 0; --i) out += static_cast<char>(value >> (8 * i));
    return out;
  };
  const int64_t file_size = 100000;
  const std::string etnf = "ETNF" + be(40) + be(0) + be(2352 * 10) + be(6) + be(0) + be(0) +
                           be(2352 * 10) + be(2352 * 5) + be(7) + be(160) + be(0) + "END!" + be(0);
  std::vector<NeroTrack> tracks;
  std::string error;
  ASSERT_TRUE(ParseNeroChunks(etnf, file_size, &tracks, &error)) << error;
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].mode, TrackMode::Mode2Raw);
  EXPECT_EQ(tracks[0].sectors, 10);
  EXPECT_EQ(tracks[1].mode, TrackMode::Audio);
  EXPECT_EQ(tracks[1].offset, 2352 * 10);
  EXPECT_EQ(tracks[1].first_lba, 160);
  const std::pair<std::string, std::string> bad[] = {
      {"ETNF" + be(400), "the chunk at byte 0 of the chunk area: it runs past the chunk area"},
      {"ETNF" + be(20) + be(0) + be(2352 * 100) + be(6) + be(0) + be(0),
       "the chunk at byte 0 of the chunk area: a track outside the file"},
      {"ETNF" + be(20) + be(0) + be(2352) + be(9) + be(0) + be(0),
       "the chunk at byte 0 of the chunk area: a track of mode 9"},
      {"SINF" + be(4) + be(1) + "END!" + be(0), "no track in the chunks"},
  };
  for (const auto& [chunks, message] : bad) {
    EXPECT_FALSE(ParseNeroChunks(chunks, file_size, &tracks, &error));
    EXPECT_EQ(error, message);
  }
  int64_t at = 0, footer = 0;
  bool version2 = false;
  EXPECT_FALSE(NeroFooter("xxxxNER5" + std::string(4, '\0'), 12, &at, &footer, &version2));
  EXPECT_TRUE(NeroFooter(std::string("NERO") + be(1000), 2000, &at, &footer, &version2));
  EXPECT_EQ(at, 1000);
  EXPECT_FALSE(version2);
  EXPECT_FALSE(NeroFooter(std::string("NERO") + be(5000), 2000, &at, &footer, &version2));
}

// Nero's disc-at-once chunk (version 1): the file starts 150 sectors before
// LBA 0, so a first pregap of 300 sectors puts track 1 at LBA 150; a cue
// chunk, where there is one, gives the LBAs, and what it may not claim.
TEST(NeroTest, PlacesDiscAtOnceTracksByTheirPregapsOrTheirCuePoints) {
  const auto be = [](uint32_t value) {
    std::string out;
    for (int i = 3; i >= 0; --i) out += static_cast<char>(value >> (8 * i));
    return out;
  };
  const auto entry = [&](uint32_t index0, uint32_t index1, uint32_t end) {
    return std::string(12, '\0') + "\x09\x30\x07" + std::string(3, '\0') + be(index0 * 2352) +
           be(index1 * 2352) + be(end * 2352);
  };
  const std::string entries = entry(0, 300, 450) + entry(450, 460, 470);
  const std::string daoi = "DAOI" + be(22 + static_cast<uint32_t>(entries.size())) +
                           be(22 + static_cast<uint32_t>(entries.size())) + std::string(16, '\0') +
                           "\1\2" + entries;
  // A cue point: its kind (audio), track, index, a zero, then its LBA.
  const auto point = [&](char track, char index, int32_t lba) {
    return std::string{'\1', track, index, '\0'} + be(static_cast<uint32_t>(lba));
  };
  const auto cuex = [&](int32_t one, int32_t two) {
    return "CUEX" + be(32) + point(0, 0, -150) + point(1, 1, one) + point(2, 1, two) +
           point('\xAA', 1, two + 10);
  };
  const int64_t file_size = 470 * 2352;
  std::vector<NeroTrack> tracks;
  std::string error;
  const struct {
    std::string chunks;
    int64_t first, second;  // the tracks' LBAs; -1: refused with `error`
    const char* error;
  } cases[] = {
      {daoi + "END!" + be(0), 150, 310, ""},
      {cuex(150, 310) + daoi + "END!" + be(0), 150, 310, ""},
      {cuex(160, 400) + daoi, 160, 400, ""},
      {cuex(150, 290) + daoi, -1, -1,
       "the chunk at byte 0 of the chunk area: track 2 at LBA 290, before the end of the track "
       "before it"},
      {cuex(150, 500000) + daoi, -1, -1,
       "the chunk at byte 0 of the chunk area: track 2 at LBA 500000, past the 100 minutes a disc "
       "holds"},
      {"CUEX" + be(12) + std::string(12, '\0') + daoi, -1, -1,
       "the chunk at byte 0 of the chunk area: a cue chunk of 12 bytes"},
      {"CUEX" + be(8) + point(1, 1, 150) + daoi, -1, -1,
       "the chunk at byte 0 of the chunk area: a cue chunk of 1 tracks for 2"},
  };
  for (const auto& row : cases) {
    const bool read = ParseNeroChunks(row.chunks, file_size, &tracks, &error);
    ASSERT_EQ(read, row.first >= 0) << error;
    if (!read) {
      EXPECT_EQ(error, row.error);
      continue;
    }
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].first_lba, row.first);
    EXPECT_EQ(tracks[0].offset, 300 * 2352);
    EXPECT_EQ(tracks[0].sectors, 150);
    EXPECT_EQ(tracks[1].first_lba, row.second);
    EXPECT_EQ(tracks[1].sectors, 10);
  }
}

struct BadSheet {
  const char* name;
  std::string text;
  std::string error;
};

class CueSheetErrorTest : public ::testing::TestWithParam<BadSheet> {};

TEST_P(CueSheetErrorTest, NamesTheLine) {
  CueSheet sheet;
  std::string error;
  EXPECT_FALSE(ParseCueSheet(GetParam().text, &sheet, &error));
  EXPECT_EQ(error, GetParam().error);
}

const std::string kFile = "FILE \"a.bin\" BINARY\n";

INSTANTIATE_TEST_SUITE_P(
    Table, CueSheetErrorTest,
    ::testing::Values(
        BadSheet{"Empty", "", "line 1: no TRACK in the sheet"},
        BadSheet{"TrackFirst", "TRACK 01 MODE1/2352\n", "line 1: TRACK before any FILE"},
        BadSheet{"DataInWave", "FILE \"a.wav\" WAVE\nTRACK 01 MODE1/2352\n",
                 "line 2: a data track in a FILE of type WAVE (data is read from BINARY files "
                 "only)"},
        BadSheet{"UnknownType", "FILE \"a.bin\" SOMETHING\n",
                 "line 1: FILE of type SOMETHING, which is not known"},
        BadSheet{"OnlyAFolder", "FILE \"sub/\" BINARY\n", "line 1: FILE sub/ names no file"},
        BadSheet{"UpAFolder", "FILE \"../x.bin\" BINARY\n",
                 "line 1: FILE ../x.bin lies outside the sheet's folder, which zudrel-disc does "
                 "not leave"},
        BadSheet{"UpAndBack", "FILE \"sub/../../x.bin\" BINARY\n",
                 "line 1: FILE sub/../../x.bin lies outside the sheet's folder, which zudrel-disc "
                 "does not leave"},
        BadSheet{"DotDot", "FILE \"x/..\" BINARY\n", "line 1: FILE x/.. names no file"},
        BadSheet{"OpenQuote", "FILE \"a.bin BINARY\n", "line 1: a quote that is not closed"},
        BadSheet{"Mode", kFile + "TRACK 01 MODE3/2352\n",
                 "line 2: track mode MODE3/2352 is not supported"},
        BadSheet{"TrackZero", kFile + "TRACK 00 AUDIO\n",
                 "line 2: TRACK needs a number from 1 to 99 and a mode"},
        BadSheet{"TrackOrder", kFile + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 03 AUDIO\n",
                 "line 4: track 03 does not follow track 1"},
        BadSheet{"Seconds", kFile + "TRACK 01 AUDIO\nINDEX 01 00:60:00\n",
                 "line 3: INDEX needs a number from 0 to 99 and a time MM:SS:FF"},
        BadSheet{"Frames", kFile + "TRACK 01 AUDIO\nINDEX 01 00:00:75\n",
                 "line 3: INDEX needs a number from 0 to 99 and a time MM:SS:FF"},
        BadSheet{"IndexOrder", kFile + "TRACK 01 AUDIO\nINDEX 01 00:00:10\nINDEX 02 00:00:05\n",
                 "line 4: INDEX 02 out of order"},
        BadSheet{"NoStart", kFile + "TRACK 01 AUDIO\nINDEX 00 00:00:00\n",
                 "line 2: track 1 has no INDEX 01"},
        BadSheet{"Unknown", kFile + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nWHATEVER x\n",
                 "line 4: unknown keyword WHATEVER"},
        BadSheet{"Control", kFile + "TRACK 01 AUDIO\x1b[2J\n", "line 2: a control character"},
        BadSheet{"CatalogShort", "CATALOG 123456789012\n" + kFile,
                 "line 1: CATALOG needs a catalog number of 13 digits"},
        BadSheet{"CatalogLetters", "CATALOG 12345678901AB\n" + kFile,
                 "line 1: CATALOG needs a catalog number of 13 digits"},
        BadSheet{"CatalogTwoWords", "CATALOG 1234567890123 4\n" + kFile,
                 "line 1: CATALOG needs a catalog number of 13 digits"},
        BadSheet{"CatalogTwice", "CATALOG 1234567890123\nCATALOG 1234567890123\n" + kFile,
                 "line 2: a second CATALOG"},
        BadSheet{"CatalogInATrack",
                 kFile + "TRACK 01 AUDIO\nCATALOG 1234567890123\nINDEX 01 00:00:00\n",
                 "line 3: CATALOG after a TRACK (it is the disc's)"},
        BadSheet{"TooLarge", std::string(kMaxCueBytes + 1, ' '),
                 "a CUE sheet of more than 65536 bytes"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CueSheetTest, TellsASheetFromSectors) {
  EXPECT_TRUE(LooksLikeCueSheet("FILE \"a.bin\" BINARY\n"));
  EXPECT_TRUE(LooksLikeCueSheet("\xEF\xBB\xBF  rem made by hand\nFILE x BINARY\n"));
  EXPECT_FALSE(LooksLikeCueSheet(std::string("\0\xFF\xFF", 3)));
  EXPECT_FALSE(LooksLikeCueSheet("TRACKS of nothing"));
  EXPECT_FALSE(LooksLikeCueSheet(std::string("FILE\0", 5)));
}

TEST(SectorPlaceTest, TheFormComesFromTheSector) {
  uint8_t sector[kRawSectorSize] = {};
  EXPECT_EQ(PlaceOf(sector, 2352).form, SectorForm::Unreadable);  // no sync: audio
  const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  std::memcpy(sector, sync, sizeof sync);
  sector[15] = 1;
  SectorPlace place = PlaceOf(sector, 2352);
  EXPECT_EQ(place.form, SectorForm::Mode1);
  EXPECT_EQ(place.data_offset, 16u);
  sector[15] = 2;
  EXPECT_EQ(PlaceOf(sector, 2352).form, SectorForm::Form1);
  EXPECT_EQ(PlaceOf(sector, 2352).data_offset, 24u);
  sector[18] = 0x20;
  place = PlaceOf(sector, 2352);
  EXPECT_EQ(place.form, SectorForm::Form2);
  EXPECT_EQ(place.data_size, 2324u);
  sector[15] = 0;
  EXPECT_EQ(PlaceOf(sector, 2352).form, SectorForm::Unreadable);  // Mode 0
  uint8_t xa[2336] = {};
  EXPECT_EQ(PlaceOf(xa, 2336).form, SectorForm::Form1);
  xa[2] = 0x20;
  EXPECT_EQ(PlaceOf(xa, 2336).form, SectorForm::Form2);
  EXPECT_EQ(PlaceOf(xa, 2336).data_offset, 8u);
  EXPECT_EQ(PlaceOf(xa, 2048).form, SectorForm::Plain);
}

}  // namespace
