#include "disc/journal/work_claim.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "disc/image/cue_sheet.h"
#include "disc/image/disc_image.h"
#include "disc/image/sheet_words.h"
#include "io/file_stream.h"
#include "io/file_system.h"
#include "sector/image_look.h"

namespace {

constexpr char kMark[] = "ZUDRELWK";
constexpr size_t kMarkSize = sizeof kMark - 1;
// The state byte's place: just after the mark.
constexpr int64_t kStateAt = kMarkSize;
// Every ECM file of a disc of 99 tracks, each name at most 255 bytes, and a
// sheet: the largest claim there is.
constexpr int64_t kMaxClaimBytes = static_cast<int64_t>(kMaxCueBytes) + int64_t{99} * 260 + 256;

OpenRules RegularOnly() {
  OpenRules rules;
  rules.regular_only = true;
  return rules;
}

// Reads a claim's lines from its text after the mark and state byte.
class ClaimText {
 public:
  explicit ClaimText(const std::string& text) : text_(text) {}
  bool Line(std::string* line) {
    const size_t end = text_.find('\n', at_);
    if (end == std::string::npos) return false;
    *line = text_.substr(at_, end - at_);
    at_ = end + 1;
    return true;
  }
  bool Bytes(size_t count, std::string* bytes) {
    if (text_.size() - at_ < count) return false;
    *bytes = text_.substr(at_, count);
    at_ += count;
    return true;
  }
  // "WORD N": N, at most `high`.
  bool Count(const std::string& word, int64_t high, int64_t* n) {
    std::string line;
    return Line(&line) && line.compare(0, word.size() + 1, word + " ") == 0 &&
           ParseNumber(line.substr(word.size() + 1), 0, high, n);
  }
  bool AtEnd() const { return at_ == text_.size(); }

 private:
  const std::string& text_;
  size_t at_ = kMarkSize + 2;
};

// The names a run's scratch files have, which alone a claim may remove.
bool IsScratchName(const std::string& name) { return HasScratchEnd(name); }

// Writes a new claim at `name` and puts it on the disk; one that fails is
// removed again (the name was free: the file is this run's).
void MakeClaim(const std::string& name, const std::string& text) {
  auto file = std::make_unique<TFileStreamMy>(name, OpenKind::CreateNew);
  try {
    file->WriteExact(text.data(), static_cast<int64_t>(text.size()));
    file->Release();
    SyncDirectory(FolderOf(name));
  } catch (const EStreamError&) {
    file.reset();  // closed before it is removed
    try {
      RemoveFileAt(name);
    } catch (const EStreamError&) {
      // Cut short, it is a torn claim, which recover removes.
    }
    throw;
  }
}

}  // namespace

void WriteWorkClaim(const std::string& image, const WorkClaim& claim) {
  std::string text = std::string(kMark) + (claim.encoded ? "1" : "0") + "\n";
  text += claim.kind == WorkClaim::Kind::Chd ? "chd\n" : "ecm\n";
  text += "files " + std::to_string(claim.ecm_files.size()) + "\n";
  for (const std::string& name : claim.ecm_files) text += name + "\n";
  if (claim.sheet) text += "sheet " + std::to_string(claim.sheet->size()) + "\n" + *claim.sheet;
  text += "end\n";
  MakeClaim(WorkClaimName(image), text);
}

void MarkEncoded(const std::string& image) {
  TFileStreamMy file(WorkClaimName(image), OpenKind::ReadWrite, RegularOnly());
  file.SetPosition(kStateAt);
  file.WriteExact("1", 1);
  file.Release();
}

void RemoveWorkClaim(const std::string& image) {
  const std::string name = WorkClaimName(image);
  RemoveFileAt(name);
  SyncDirectory(FolderOf(name));
}

ClaimPlace LookAtWorkClaim(const std::string& image, WorkClaim* claim, std::string* what) {
  const std::string name = WorkClaimName(image);
  const PathKind kind = PathKindOf(name);
  if (kind == PathKind::Missing) return ClaimPlace::Missing;
  *what = PathKindWords(kind);
  if (kind != PathKind::File) return ClaimPlace::Other;
  std::string text;
  {
    TFileStreamMy file(name, OpenKind::Read, RegularOnly());
    const int64_t size = file.Size();
    text.resize(static_cast<size_t>(std::min(size, kMaxClaimBytes + 1)));
    file.ReadExact(text.data(), static_cast<int64_t>(text.size()));
    file.Release();
  }
  // A claim is written front to back: a file that holds the start of one
  // is one cut short.
  const size_t marked = std::min(text.size(), kMarkSize);
  if (text.compare(0, marked, kMark, marked) != 0) return ClaimPlace::Other;
  ClaimText read(text);
  WorkClaim found;
  std::string line;
  int64_t files = 0, sheet_bytes = 0;
  if (text.size() < kMarkSize + 2 || (text[kStateAt] != '0' && text[kStateAt] != '1') ||
      text[kStateAt + 1] != '\n' || !read.Line(&line) ||
      (line != "chd" && line != "ecm" && line != "files"))
    return ClaimPlace::Torn;
  if (line != "files" && !read.Count("files", 99, &files)) return ClaimPlace::Torn;
  found.encoded = text[kStateAt] == '1';
  if (line == "files") {
    found.kind = WorkClaim::Kind::Files;
    // Each whole line names a file; one cut short was added as a kill came.
    while (read.Line(&line)) {
      const bool made = line.compare(0, 5, "made ") == 0, renamed = line.compare(0, 4, "new ") == 0;
      const std::string file = made || renamed ? line.substr(made ? 5 : 4) : std::string();
      if ((!made && !renamed) || file.empty() || BaseFileName(file) != file ||
          (made && !IsScratchName(file))) {
        *what = "a file that names " + line;
        return ClaimPlace::Other;
      }
      (made ? found.made : found.renamed).push_back(file);
    }
    *claim = found;
    return ClaimPlace::Claim;
  }
  found.kind = line == "chd" ? WorkClaim::Kind::Chd : WorkClaim::Kind::Ecm;
  for (int64_t n = 0; n < files; ++n) {
    if (!read.Line(&line)) return ClaimPlace::Torn;
    // A name that leaves the folder, or names no ECM file, is not one a
    // claim holds.
    if (line.empty() || BaseFileName(line) != line || line.size() < 5 ||
        ExtensionOf(line) != ".ecm") {
      *what = "a file that names " + line;
      return ClaimPlace::Other;
    }
    found.ecm_files.push_back(line);
  }
  if (!read.Line(&line)) return ClaimPlace::Torn;
  if (line.compare(0, 6, "sheet ") == 0) {
    if (!ParseNumber(line.substr(6), 0, static_cast<int64_t>(kMaxCueBytes), &sheet_bytes))
      return ClaimPlace::Torn;
    std::string sheet;
    if (!read.Bytes(static_cast<size_t>(sheet_bytes), &sheet) || !read.Line(&line))
      return ClaimPlace::Torn;
    found.sheet = sheet;
  }
  if (line != "end" || !read.AtEnd()) return ClaimPlace::Torn;
  *claim = found;
  return ClaimPlace::Claim;
}

std::string NotAClaimLine(const std::string& image, const std::string& what) {
  return WorkClaimName(image) + " is " + what +
         ", not a claim of zudrel-disc: nothing changed; it must be removed by hand";
}

std::string TakenWorkLine(const std::string& image, const std::vector<std::string>& names,
                          const std::string& decoded) {
  WorkClaim claim;
  std::string what;
  switch (LookAtWorkClaim(image, &claim, &what)) {
    case ClaimPlace::Missing: break;
    case ClaimPlace::Claim:
    case ClaimPlace::Torn:
      return image + " has an unfinished edit (" + WorkClaimName(image) +
             "): run zudrel-disc recover " + image + " first";
    case ClaimPlace::Other: return NotAClaimLine(image, what);
  }
  for (const std::string& name : names)
    if (PathKindOf(name) != PathKind::Missing)
      return name + " is there, beside " + image + ", where the edit decodes " + decoded +
             ": move it away; nothing changed";
  return {};
}

FileClaim::FileClaim(std::string owner) : owner_(std::move(owner)) {
  const std::string taken = TakenWorkLine(owner_, {}, "");
  if (!taken.empty()) throw EStreamError(StreamFault::Open, taken);
  MakeClaim(WorkClaimName(owner_), std::string(kMark) + "0\nfiles\n");
}

void FileClaim::Add(const std::string& line) {
  TFileStreamMy file(WorkClaimName(owner_), OpenKind::ReadWrite, RegularOnly());
  file.SetPosition(file.Size());
  file.WriteExact(line.data(), static_cast<int64_t>(line.size()));
  file.Release();
}

void FileClaim::Made(const std::string& path) { Add("made " + BaseNameOf(path) + "\n"); }

void FileClaim::New(const std::string& name) { Add("new " + BaseNameOf(name) + "\n"); }

void FileClaim::Renaming() { MarkEncoded(owner_); }

void FileClaim::Remove() { RemoveWorkClaim(owner_); }

void EndFileClaim(const std::string& owner, const WorkClaim& claim) {
  const std::string folder = FolderOf(owner);
  for (const std::string& name : claim.renamed) {
    const std::string target = InFolder(folder, name), fresh = NewNameOf(target);
    if (PathKindOf(fresh) != PathKind::File) continue;
    if (claim.encoded)
      RenameFileOver(fresh, target);
    else
      RemoveFileAt(fresh);
  }
  for (const std::string& name : claim.made)
    if (PathKindOf(InFolder(folder, name)) == PathKind::File) RemoveFileAt(InFolder(folder, name));
  SyncDirectory(folder);
  RemoveWorkClaim(owner);
}
