#include "cli/options.h"

#include "cli/options_reader.h"
#include "io/file_identity.h"
#include "io/text_file.h"

namespace {

// The captions in Windows-1251, whatever the locale.
constexpr const char* kOptionCaptions[3] = {
    "\xC4\xEB\xE8\xED\xE0\x20\xE7\xE0\xE3\xEE\xEB\xEE\xE2\xEA\xE0\x20\xED\xF3\xEC\xE5\xF0\xE0"
    "\xF6\xE8\xE8\x3A",
    "\xC4\xEB\xE8\xED\xE0\x20\xF1\xE5\xEA\xF2\xEE\xF0\xE0\x20\xE4\xE0\xED\xED\xFB\xF5\x3A",
    "\xC4\xEB\xE8\xED\xE0\x20\xEE\xE1\xEB\xE0\xF1\xF2\xE8\x20\xEA\xEE\xF0\xF0\xE5\xEA\xF6\xE8"
    "\xE8\x20\xEE\xF8\xE8\xE1\xEE\xEA\x3A",
};

class FileBytes : public OptionsBytes {
 public:
  explicit FileBytes(TextFileReader& file) : file_(file) {}
  int Next() override { return file_.Next(); }

 private:
  TextFileReader& file_;
};

}  // namespace

std::string OptionsFileText(const SectorLayout& layout) {
  const int32_t values[3] = {layout.HeadSize, layout.DataSize, layout.TailSize};
  std::string text;
  for (int i = 0; i < 3; ++i) {
    text += kOptionCaptions[i];
    text += "\r\n" + Dec(values[i]) + "\r\n";
  }
  return text;
}

void WriteOptions(const SectorLayout& layout, const Console& console,
                  const std::string& file_name) {
  ReplaceWholeFile(file_name, OptionsFileText(layout));
  console.Line("Options file created.");
}

void LoadOptions(SectorLayout* layout, const Console& console, const std::string& file_name) {
  // New files of runs that were killed before they renamed theirs.
  RemoveLeftoverReplacements(file_name);
  // A read fault is not "unreadable content": it escapes rather than
  // replacing the user's values with the defaults.
  if (CanOpenForReading(file_name) && FileExists(file_name)) {
    TextFileReader file(file_name);
    FileBytes bytes(file);
    bool complete;
    *layout = ReadLayout(bytes, &complete);
    file.Close();
    if (complete) return;
  }
  WriteOptions(*layout, console, file_name);
}
