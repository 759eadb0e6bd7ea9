#include "io/open_files.h"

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

void NoteScratch(const FileId& id) { ScratchFiles().push_back(id); }

void ForgetScratch(const FileId& id) {
  std::vector<FileId>& files = ScratchFiles();
  files.erase(std::remove(files.begin(), files.end(), id), files.end());
}

void ForgetAllScratch() { ScratchFiles().clear(); }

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
