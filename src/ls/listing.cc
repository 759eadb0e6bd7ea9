#include "ls/listing.h"

#include <cstdio>

#include "ls/file_paths.h"

const char* FormName(FileForm form) {
  switch (form) {
    case FileForm::Data: return "data";
    case FileForm::Form1: return "form1";
    case FileForm::Form2: return "form2";
    case FileForm::Audio: return "audio";
    case FileForm::Link: return "link";
    case FileForm::Device: return "dev";
    case FileForm::Directory: return "dir";
  }
  return "";
}

// "     23       5000 data  /DATA/FONT.BIN"
std::string ListingLine(const IsoFile& file, bool versions) {
  std::string form = FormName(file.form);
  if (file.extents > 1) {
    form += ':';
    form += std::to_string(file.extent);
    form += '/';
    form += std::to_string(file.extents);
  }
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "%8lld %10lld %-5s ", static_cast<long long>(file.lba),
                static_cast<long long>(file.size), form.c_str());
  std::string line = numbers + ShownPath(file.path, versions);
  if (file.form == FileForm::Link) line += " -> " + file.link_target;
  return line + "\n";
}
