#include "cli/options.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "cli/number.h"
#include "image/file_trio.h"

namespace {

constexpr int EndOfFileByte = 26;

// The captions in Windows-1251, whatever the locale.
constexpr const char* OptionCaptions[3] = {
    "\xC4\xEB\xE8\xED\xE0\x20\xE7\xE0\xE3\xEE\xEB\xEE\xE2\xEA\xE0\x20\xED\xF3\xEC\xE5\xF0\xE0"
    "\xF6\xE8\xE8\x3A",
    "\xC4\xEB\xE8\xED\xE0\x20\xF1\xE5\xEA\xF2\xEE\xF0\xE0\x20\xE4\xE0\xED\xED\xFB\xF5\x3A",
    "\xC4\xEB\xE8\xED\xE0\x20\xEE\xE1\xEB\xE0\xF1\xF2\xE8\x20\xEA\xEE\xF0\xF0\xE5\xEA\xF6\xE8"
    "\xE8\x20\xEE\xF8\xE8\xE1\xEE\xEA\x3A",
};

[[noreturn]] void Fail(const std::string& what, int error) {
  throw EInOutError(what + ": " + std::strerror(error));
}

// The options file through stdio; a read fault is thrown.
class FileBytes : public OptionsBytes {
 public:
  explicit FileBytes(std::FILE* file) : file_(file) {}
  int Next() override {
    int c = std::getc(file_);
    if (c == EOF && std::ferror(file_)) throw EInOutError("Cannot read the options file");
    return c == EOF ? -1 : c;
  }

 private:
  std::FILE* file_;
};

void CloseOrFail(std::FILE* file, const std::string& name) {
  if (std::fclose(file) != 0) Fail("Cannot close " + name, errno);
}

}  // namespace

int OptionsReader::Peek() {
  if (!pending_) {
    pending_byte_ = ended_ ? -1 : bytes_.Next();
    // Byte 26 ends the file: nothing after it is ever read.
    if (pending_byte_ == EndOfFileByte) pending_byte_ = -1;
    if (pending_byte_ < 0) ended_ = true;
    pending_ = true;
  }
  return pending_byte_;
}

void OptionsReader::SkipLine() {
  for (int c = Peek(); c >= 0; c = Peek()) {
    Take();
    if (c == '\n') return;
  }
}

bool OptionsReader::ReadOptionValue(int32_t* value) {
  int c = Peek();
  while (c >= 0 && c <= 32) {
    Take();
    c = Peek();
  }
  if (c < 0) {
    *value = 0;
    return true;
  }
  std::string text;
  while (c > 32 && text.size() < 32) {
    text += static_cast<char>(c);
    Take();
    c = Peek();
  }
  return ParseInt32(text, value);
}

SectorLayout ReadLayout(OptionsBytes& bytes, bool* complete) {
  OptionsReader reader(bytes);
  SectorLayout layout;
  *complete = false;
  try {
    reader.SkipLine();
    if (!reader.ReadOptionValue(&layout.HeadSize)) return SectorLayout{};
    reader.SkipLine();
    reader.SkipLine();
    if (!reader.ReadOptionValue(&layout.DataSize)) return SectorLayout{};
    reader.SkipLine();
    reader.SkipLine();
    if (!reader.ReadOptionValue(&layout.TailSize)) return SectorLayout{};
    reader.SkipLine();
  } catch (const EInOutError&) {
    return SectorLayout{};
  }
  *complete = true;
  return layout;
}

std::string OptionsFileText(const SectorLayout& layout) {
  const int32_t values[3] = {layout.HeadSize, layout.DataSize, layout.TailSize};
  std::string text;
  for (int i = 0; i < 3; ++i) {
    text += OptionCaptions[i];
    text += "\r\n" + Dec(values[i]) + "\r\n";
  }
  return text;
}

void WriteOptions(const SectorLayout& layout, const Console& console,
                  const std::string& file_name) {
  int fd = ::open(file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) Fail("Cannot create " + file_name, errno);
  struct Closer {
    int fd;
    bool closed = false;
    ~Closer() {
      if (!closed) ::close(fd);
    }
  } closer{fd};

  if (!WriteAllBytes(fd, OptionsFileText(layout))) Fail("Cannot write " + file_name, errno);
  console.Line("Options file created.");
  closer.closed = true;
  if (::close(fd) != 0) Fail("Cannot close " + file_name, errno);
}

void LoadOptions(SectorLayout* layout, const Console& console, const std::string& file_name) {
  bool probed = false;
  if (std::FILE* probe = std::fopen(file_name.c_str(), "rb")) {
    probed = true;
    CloseOrFail(probe, file_name);
  }
  if (probed && FileExists(file_name)) {
    std::FILE* file = std::fopen(file_name.c_str(), "rb");
    if (!file) Fail("Cannot open " + file_name, errno);
    FileBytes bytes(file);
    bool complete;
    *layout = ReadLayout(bytes, &complete);
    CloseOrFail(file, file_name);
    if (complete) return;
  }
  WriteOptions(*layout, console, file_name);
}
