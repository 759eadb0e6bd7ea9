/*
 * Hashes disc images and compares the sums with the games of DAT files, reporting as text or as
 * one JSON document per image. Two entry points match: one takes many files and folders and
 * carries on past an image that fails to hash, the other takes one image and gives a pass or fail
 * status. A third only prints the sums. In the matching paths the DATs are read first, then
 * HashImage fills an ImageSums, and MatchImage turns both into the DatMatch that the text and JSON
 * writers render. Nothing is kept between calls.
 */
#include "disc/verify_tool.h"

#include <algorithm>

#include "disc/convert/convert.h"
#include "disc/dat/dat_file.h"
#include "disc/dat/dat_match.h"
#include "disc/image/disc_error.h"
#include "disc/image/disc_layout.h"
#include "disc/journal/json_text.h"
#include "io/file_stream.h"
#include "io/file_system.h"
#include "ls/iso_tree.h"
#include "sector/image_look.h"

namespace {

// ordered_json keeps insertion order, so the members come out in the order written here.
nlohmann::ordered_json JsonOfSums(const FileSums& sums) {
  return {{"name", sums.name},
          {"size", sums.size},
          {"crc", sums.crc},
          {"md5", sums.md5},
          {"sha1", sums.sha1}};
}

// The name comes after the four sums, and `what` is joined straight onto it, so a caller's note
// must bring its own leading space, as " (the sheet)" does.
std::string LineOfSums(const FileSums& sums, const std::string& what = "") {
  return std::to_string(sums.size) + " " + sums.crc + " " + sums.md5 + " " + sums.sha1 + " " +
         sums.name + what + "\n";
}

const char* VerdictName(RomVerdict verdict) {
  switch (verdict) {
    case RomVerdict::Matched: return "matched";
    case RomVerdict::Differs: return "differs";
    case RomVerdict::Missing: return "missing";
    case RomVerdict::Extra: return "extra";
    case RomVerdict::NotCompared: return "not compared";
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // when a new verdict is left out.
  return "";
}

// What a check is of: "track 2", "whole image", "sheet", "missing".
std::string SubjectOf(const RomCheck& check) {
  // The order of the tests matters: a missing ROM that has a track number is still called "track
  // 2", and "missing" is left for one with neither a track nor the sheet flag.
  if (check.track > 0) return "track " + std::to_string(check.track);
  if (check.sheet) return "sheet";
  return check.verdict == RomVerdict::Missing ? "missing" : "whole image";
}

// The lines of one image's match.
std::string MatchText(const std::string& image, const DatMatch& match) {
  // Returns before match.game and match.dat are dereferenced below; match.dat must be set whenever
  // match.game is.
  if (!match.game) return image + ": no game of the DATs has a track of it\n";
  const std::string game = match.game->name + " (" + match.dat->path + ")";
  std::string text = match.all ? image + ": " + game + ": it is the disc\n"
                               : image + ": no game of the DATs is the disc; the nearest is " +
                                     game + ": " + MismatchWords(match) + "\n";
  for (const RomCheck& check : match.checks) {
    text += "  " + SubjectOf(check) + ": ";
    switch (check.verdict) {
      case RomVerdict::Matched: text += "matches " + check.rom; break;
      case RomVerdict::Differs:
        // The verb agrees with the count: one differing field gives "its ... differs", two or more
        // give "differ".
        text += "differs from " + check.rom + ": its " + WordList(check.differs) +
                (check.differs.size() == 1 ? " differs" : " differ");
        break;
      case RomVerdict::Missing: text += check.rom + ": the image has no track for it"; break;
      case RomVerdict::Extra: text += check.file + ": the game has no track for it"; break;
      case RomVerdict::NotCompared:
        text += check.rom + " not compared: the image is no " + ExtensionOf(check.rom) + " sheet";
        break;
    }
    text += "\n";
  }
  return text;
}

// The JSON twin of MatchText. Unlike the text, it lists the checks even when no game was found.
nlohmann::ordered_json MatchJson(const std::string& image, const DatMatch& match) {
  nlohmann::ordered_json checks = nlohmann::ordered_json::array();
  for (const RomCheck& check : match.checks) {
    // The double braces make an object with one member; single braces would make an array of two
    // strings.
    nlohmann::ordered_json one = {{"of", SubjectOf(check)}};
    if (check.track > 0) one["track"] = check.track;
    if (!check.file.empty()) one["file"] = check.file;
    if (!check.rom.empty()) one["rom"] = check.rom;
    one["status"] = VerdictName(check.verdict);
    if (!check.differs.empty()) one["differs"] = check.differs;
    checks.push_back(one);
  }
  // "disc" is always present, so a reader can test it first; "game", "dat" and "matched" need a
  // nearest game, and "why" also needs that game not to be the disc.
  nlohmann::ordered_json document = {{"image", image}, {"disc", match.all}};
  if (match.game) {
    document["game"] = match.game->name;
    document["dat"] = match.dat->path;
    document["matched"] = match.matched;
    if (!match.all) document["why"] = MismatchWords(match);
  }
  document["checks"] = checks;
  return document;
}

// The sums of one image, or the status of its failure, said on `output`
// and kept in *failure for the image's JSON document: the run goes on with
// the next image.
int HashOrFail(const std::string& image, const ToolOutput& output, ImageSums* sums,
               const std::string& what, std::string* failure) {
  int status = kExitDone;
  try {
    status = HashImage(image, output, sums, what);
    // A status returned without an exception has already had its message printed, so only a
    // pointer to that line is kept for the JSON.
    if (status != kExitDone) *failure = "see its line on standard error";
  } catch (const EDiscError& error) {
    status = error.fault() == DiscFault::BadInput ? kExitBadInput : kExitFailed;
    *failure = error.what();
  } catch (const EIsoError& error) {
    // This message and the stream error's get the image name put before them; the disc error's
    // text is used as it stands.
    status = kExitBadInput;
    *failure = image + ": " + error.what();
  } catch (const EStreamError& error) {
    status = kExitFailed;
    *failure = image + ": " + error.what();
  }
  // The "see " prefix marks a failure already reported, which keeps it from being printed twice.
  if (status != kExitDone && failure->rfind("see ", 0) != 0) output.Note(*failure);
  return status;
}

// The images `operands` name: a file each, or the images of a folder (in
// the order of their names): its sheets, CHDs, Nero images and ISOs, and
// an ECM file that no sheet beside it names.  Its BINs are its sheets'.
std::vector<std::string> ImagesOf(const std::vector<std::string>& operands) {
  std::vector<std::string> images;
  for (const std::string& operand : operands) {
    const PathKind kind = PathKindOf(operand);
    // An operand that is not a folder is kept whatever its extension, so a bad path shows up as
    // that image's own failure when it is hashed.
    if (kind != PathKind::Directory && kind != PathKind::EmptyDirectory) {
      images.push_back(operand);
      continue;
    }
    const auto of_kind = [](const std::string& name, std::initializer_list<const char*> kinds) {
      const std::string extension = ExtensionOf(name);
      for (const char* one : kinds)
        if (extension == one) return true;
      return false;
    };
    std::vector<std::string> names = NamesInFolder(
        operand,
        [&](const std::string& name) {
          return of_kind(name, {".cue", ".ccd", ".gdi", ".nrg", ".chd", ".iso", ".ecm"});
        },
        100000);
    // Sorts within one folder only; operands stay in the order given, and one named twice is
    // verified twice.
    std::sort(names.begin(), names.end());
    // For game.bin.ecm, taking the stem twice gives game, and the file is skipped if game.cue is
    // in the folder. Only a .cue counts: beside a .ccd alone the ECM stays in the list.
    for (const std::string& name : names) {
      // NAME.bin.ecm is the BIN of NAME.cue, where there is one.
      if (ExtensionOf(name) == ".ecm" &&
          PathKindOf(InFolder(operand, StemOf(StemOf(name)) + ".cue")) == PathKind::File)
        continue;
      images.push_back(InFolder(operand, name));
    }
  }
  return images;
}

}  // namespace

// Exceptions from HashImage are not caught here and reach the caller, as they do in RequireDisc.
int HashTracks(const std::string& image, bool json, const ToolOutput& output) {
  ImageSums sums;
  if (const int failed = HashImage(image, output, &sums)) return failed;
  std::string text;
  if (json) {
    nlohmann::ordered_json tracks = nlohmann::ordered_json::array();
    for (const FileSums& one : sums.tracks) tracks.push_back(JsonOfSums(one));
    nlohmann::ordered_json document = {{"image", image}, {"tracks", tracks}};
    if (sums.whole) document["whole"] = JsonOfSums(*sums.whole);
    if (sums.sheet) document["sheet"] = JsonOfSums(*sums.sheet);
    text = JsonLine(document) + "\n";
  } else {
    for (const FileSums& one : sums.tracks) text += LineOfSums(one);
    if (sums.whole) text += LineOfSums(*sums.whole, " (the tracks as one file)");
    if (sums.sheet) text += LineOfSums(*sums.sheet, " (the sheet)");
  }
  // The text is built whole and reported once, so a failed hash leaves no partial list on the
  // output.
  return output.Report(text) ? kExitDone : output.ReportLost(json);
}

int VerifyImages(const VerifyRequest& request, const ToolOutput& output) {
  // Every DAT is read before any image: a bad one ends the run at once.
  const std::vector<DatFile> dats = ReadDatFiles(request.dats);
  int worst = kExitDone;
  const std::vector<std::string> images = ImagesOf(request.images);
  // Only folders without images, or no operands, lead here, since each file operand adds an entry.
  if (images.empty()) return output.Fail(kExitBadInput, "no image to verify in the folders given");
  const size_t count = images.size();
  for (size_t i = 0; i < count; ++i) {
    const std::string& image = images[i];
    ImageSums sums;
    std::string failure;
    // With three images the second is labelled "verify 2 of 3"; a single image gets plain
    // "verify".
    const std::string what =
        count == 1 ? "verify" : "verify " + std::to_string(i + 1) + " of " + std::to_string(count);
    int status = HashOrFail(image, output, &sums, what, &failure);
    std::string text;
    if (status == kExitDone) {
      const DatMatch match = MatchImage(dats, sums);
      // From here the status tells of the match rather than the hashing: a readable image that is
      // not the disc gives kExitNotFound, and the run goes on.
      status = match.all ? kExitDone : kExitNotFound;
      text = request.json ? JsonLine(MatchJson(image, match)) + "\n" : MatchText(image, match);
    } else if (request.json) {
      // In text mode a failed image leaves `text` empty, because HashOrFail has already said why.
      text = JsonLine({{"image", image}, {"status", status}, {"error", failure}}) + "\n";
    }
    // A lost report ends the run at once, and its status replaces the worst one so far.
    if (!text.empty() && !output.Report(text)) return output.ReportLost(request.json);
    // The numerically largest status wins, so the order of the images does not change the result,
    // and the exit codes must rise with severity.
    worst = std::max(worst, status);
  }
  return worst;
}

// Prints no report on a match. A mismatch is kExitBadInput here, not the kExitNotFound of
// VerifyImages, because the disc is a precondition for the caller rather than the question asked.
int RequireDisc(const std::string& image, const std::vector<std::string>& dats,
                const ToolOutput& output) {
  const std::vector<DatFile> files = ReadDatFiles(dats);
  ImageSums sums;
  if (const int failed = HashImage(image, output, &sums, "verify")) return failed;
  const DatMatch match = MatchImage(files, sums);
  if (match.all) return kExitDone;
  return output.Fail(kExitBadInput, NotTheDiscLine(dats, match));
}
