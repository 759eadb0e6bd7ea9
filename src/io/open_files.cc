#include "io/open_files.h"

#include "io/file_stream.h"

#include <algorithm>
#include <vector>

namespace {

std::vector<FileId>& OpenFiles() {
  static std::vector<FileId> files;
  return files;
}

std::vector<FileId>& ScratchFiles() {
  static std::vector<FileId> files;
  return files;
}

}  // namespace

void MarkScratchFile(const TFileStreamMy& stream) { ScratchFiles().push_back(stream.id()); }

void ForgetScratchFile(const FileId& id) {
  std::vector<FileId>& files = ScratchFiles();
  files.erase(std::remove(files.begin(), files.end(), id), files.end());
}

void ForgetScratchFiles() { ScratchFiles().clear(); }

bool IsScratchFile(const FileId& id) {
  const std::vector<FileId>& files = ScratchFiles();
  return std::find(files.begin(), files.end(), id) != files.end();
}

bool IsOpenInProcess(const FileId& id) {
  const std::vector<FileId>& files = OpenFiles();
  return std::find(files.begin(), files.end(), id) != files.end();
}

void NoteOpen(const FileId& id) { OpenFiles().push_back(id); }

void NoteClosed(const FileId& id) {
  std::vector<FileId>& files = OpenFiles();
  auto it = std::find(files.begin(), files.end(), id);
  if (it != files.end()) files.erase(it);
}
