#include "disc/dat/dat_match.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "sector/image_look.h"

namespace {

// True when the rom lists a sum and every sum it lists is the file's.
bool Same(const FileSums& rom, const FileSums& file) {
  return (!rom.sha1.empty() || !rom.md5.empty() || !rom.crc.empty()) &&
         SumsThatDiffer(rom, file).empty();
}

// The roms of a game that are its tracks (not its sheets), by index.
std::vector<size_t> DataRoms(const DatGame& game) {
  std::vector<size_t> roms;
  for (size_t r = 0; r < game.roms.size(); ++r)
    if (!IsSheetRom(game.roms[r])) roms.push_back(r);
  return roms;
}

// The checks of `sums` against one game.
DatMatch CheckGame(const DatFile& dat, const DatGame& game, const ImageSums& sums) {
  DatMatch match;
  match.dat = &dat;
  match.game = &game;
  const std::vector<size_t> data = DataRoms(game);
  std::vector<bool> used(game.roms.size(), false);
  // The whole image, where the game's one file is it.
  if (sums.whole && data.size() == 1 && sums.tracks.size() > 1 &&
      Same(game.roms[data[0]], *sums.whole)) {
    match.whole = true;
    match.matched = 1;
    used[data[0]] = true;
    match.checks.push_back(
        {RomVerdict::Matched, 0, false, sums.whole->name, game.roms[data[0]].name, {}});
  } else {
    // Each track's own rom first; the tracks left and the roms left paired
    // in order after.
    std::vector<RomCheck> tracks(sums.tracks.size());
    std::vector<bool> found(sums.tracks.size(), false);
    for (size_t t = 0; t < sums.tracks.size(); ++t) {
      tracks[t].track = static_cast<int>(t) + 1;
      tracks[t].file = sums.tracks[t].name;
      for (const size_t r : data)
        if (!used[r] && Same(game.roms[r], sums.tracks[t])) {
          used[r] = found[t] = true;
          tracks[t].rom = game.roms[r].name;
          ++match.matched;
          break;
        }
    }
    size_t next = 0;  // in `data`
    for (size_t t = 0; t < sums.tracks.size(); ++t) {
      if (found[t]) continue;
      while (next < data.size() && used[data[next]]) ++next;
      if (next == data.size()) {
        tracks[t].verdict = RomVerdict::Extra;
        continue;
      }
      const FileSums& rom = game.roms[data[next]];
      used[data[next]] = true;
      tracks[t].verdict = RomVerdict::Differs;
      tracks[t].rom = rom.name;
      tracks[t].differs = SumsThatDiffer(rom, sums.tracks[t]);
      if (tracks[t].differs.empty()) tracks[t].differs.push_back("sums");  // none listed
    }
    match.checks = std::move(tracks);
  }
  for (const size_t r : data)
    if (!used[r])
      match.checks.push_back({RomVerdict::Missing, 0, false, "", game.roms[r].name, {}});
  match.all = std::all_of(match.checks.begin(), match.checks.end(), [](const RomCheck& check) {
    return check.verdict == RomVerdict::Matched;
  });
  for (const FileSums& rom : game.roms) {
    if (!IsSheetRom(rom)) continue;
    if (!sums.sheet || ExtensionOf(sums.sheet->name) != ExtensionOf(rom.name)) {
      match.checks.push_back({RomVerdict::NotCompared, 0, true, "", rom.name, {}});
      continue;
    }
    RomCheck check{RomVerdict::Matched, 0,        true,
                   sums.sheet->name,    rom.name, SumsThatDiffer(rom, *sums.sheet)};
    if (!check.differs.empty()) check.verdict = RomVerdict::Differs;
    match.checks.push_back(check);
  }
  return match;
}

}  // namespace

std::vector<std::string> SumsThatDiffer(const FileSums& rom, const FileSums& file) {
  std::vector<std::string> differs;
  if (rom.size >= 0 && rom.size != file.size) differs.push_back("size");
  if (!rom.sha1.empty() && rom.sha1 != file.sha1) differs.push_back("SHA-1");
  if (!rom.md5.empty() && rom.md5 != file.md5) differs.push_back("MD5");
  if (!rom.crc.empty() && rom.crc != file.crc) differs.push_back("CRC-32");
  return differs;
}

bool IsSheetRom(const FileSums& rom) {
  const std::string kind = ExtensionOf(rom.name);
  return kind == ".cue" || kind == ".gdi";
}

DatMatch MatchImage(const std::vector<DatFile>& dats, const ImageSums& sums) {
  // The roms by size and CRC-32 (what every DAT lists, and quick to
  // compare), a rom without them by its SHA-1: the games that hold a file
  // of the image are found without reading every game.
  std::vector<const FileSums*> files;
  for (const FileSums& track : sums.tracks) files.push_back(&track);
  if (sums.whole) files.push_back(&*sums.whole);
  const auto key_of = [](const FileSums& sums_of) {
    return sums_of.size >= 0 && !sums_of.crc.empty()
               ? std::to_string(sums_of.size) + ":" + sums_of.crc
               : sums_of.sha1;
  };
  std::unordered_set<std::string> wanted;
  for (const FileSums* file : files) {
    wanted.insert(std::to_string(file->size) + ":" + file->crc);
    wanted.insert(file->sha1);
  }
  // (dat, game) of every game that lists one of them, in the DATs' order.
  std::set<std::pair<size_t, size_t>> candidates;
  for (size_t d = 0; d < dats.size(); ++d)
    for (size_t g = 0; g < dats[d].games.size(); ++g)
      for (const FileSums& rom : dats[d].games[g].roms) {
        const std::string key = key_of(rom);
        if (!key.empty() && !IsSheetRom(rom) && wanted.count(key)) {
          candidates.insert({d, g});
          break;
        }
      }
  DatMatch best;
  for (const auto& at : candidates) {
    DatMatch match = CheckGame(dats[at.first], dats[at.first].games[at.second], sums);
    if (match.matched == 0) continue;  // a size and CRC-32 alike, the rest not
    if (match.all) return match;
    if (!best.game || match.matched > best.matched) best = std::move(match);
  }
  return best;
}

std::string MismatchWords(const DatMatch& match) {
  if (!match.game) return "no game of it has a track of the image";
  for (const RomCheck& check : match.checks) {
    const std::string track = "track " + std::to_string(check.track);
    switch (check.verdict) {
      case RomVerdict::Differs:
        if (check.track == 0) continue;  // a sheet
        return track + "'s " + check.differs.front() + " differs";
      case RomVerdict::Missing: return "it has no track for " + check.rom;
      case RomVerdict::Extra: return track + " is not in it";
      case RomVerdict::Matched:
      case RomVerdict::NotCompared: break;
    }
  }
  return {};
}

std::string WordList(const std::vector<std::string>& words) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i)
    text += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + words[i];
  return text;
}

std::string NotTheDiscLine(const std::vector<std::string>& dats, const DatMatch& match) {
  return "not the disc " + WordList(dats) + " names: " + MismatchWords(match);
}
