// zudrel-disc: the tracks of a disc image, the files of its data track, a
// file's bytes out, and a file replaced in place, crash-safe.
#pragma once

#include <string>
#include <vector>

// Runs the command `args` (without the program name); writes to `out` and
// `err`; returns the exit status: 0 done, 1 no such file (or, for extract
// --all, files skipped), 2 bad input or a file that does not fit (nothing
// changed), 3 a read, write or position failure.
int RunDiscTool(const std::vector<std::string>& args, int out, int err);
