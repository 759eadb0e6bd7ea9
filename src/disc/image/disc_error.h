// The one error of zudrel-disc's own: what it cannot go on with.
#pragma once

#include <stdexcept>
#include <string>

// Why zudrel-disc cannot go on: the input is bad (nothing changed), or a
// read, write or position failed.
enum class DiscFault { BadInput, Io };

class EDiscError : public std::runtime_error {
 public:
  EDiscError(DiscFault fault, const std::string& message)
      : std::runtime_error(message), fault_(fault) {}
  DiscFault fault() const { return fault_; }

 private:
  DiscFault fault_;
};

// "cannot open NAME: why" from `why`, the I/O layer's line of the failed
// open, which may begin with that already ("Cannot open NAME: No such file
// or directory"): one cause a line, said once.
inline std::string CannotOpenLine(const std::string& name, const std::string& why) {
  const std::string said = "Cannot open " + name;
  if (why.rfind(said, 0) == 0) return "cannot open " + name + why.substr(said.size());
  return "cannot open " + name + ": " + why;
}
