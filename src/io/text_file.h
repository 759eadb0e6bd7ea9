// Small text files read byte by byte and replaced whole: the options file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Opens `name` for reading and closes it again: true when that worked,
// false when the file is missing or cannot be opened (no access, not a
// usable name).  Throws EInOutError on an I/O fault, when the close fails,
// or when `name` reaches anything but a regular file (a device, a FIFO, a
// socket, a directory), which is never waited on.
bool CanOpenForReading(const std::string& name);

// A file read from its start, one byte at a time.
class TextFileReader {
 public:
  // Opens `name` for reading; throws EInOutError when it cannot, or when it
  // is not a regular file.
  explicit TextFileReader(const std::string& name);
  ~TextFileReader();  // closes quietly if Close was not called
  TextFileReader(const TextFileReader&) = delete;
  TextFileReader& operator=(const TextFileReader&) = delete;

  // The next byte (0 to 255), or -1 at the end.  Throws EInOutError on a
  // read fault.
  int Next();
  // Throws EInOutError when closing fails.
  void Close();

 private:
  std::string name_;
  intptr_t handle_ = -1;
  char buffer_[4096];
  int64_t filled_ = 0, taken_ = 0;
};

// Replaces the file that `name` reaches by `bytes`.  A symbolic link is
// followed to the file it points to, which is replaced; the link stays.  The
// bytes go to a new file beside that file, which is then renamed over it, so
// that no reader ever sees it half written and a failure leaves the old file
// as it was (and no new file behind).  An existing file that cannot be
// written, and anything but a regular file, is not replaced.  Throws
// EInOutError.
void ReplaceWholeFile(const std::string& name, std::string_view bytes);

// Removes what ReplaceWholeFile left behind for `name` when its process was
// killed before the rename: files named exactly as its new files are
// ("TARGET.PID-N.new", beside the file the links lead to) whose process no
// longer exists.  Nothing else is touched.  Throws EInOutError when the
// folder cannot be listed or a leftover cannot be removed.
void RemoveLeftoverReplacements(const std::string& name);
