// zudrel-ls: the files of the ISO 9660 file system in a RIP, with the first
// sector (LBA) and size that zudrel's Get and Write take.
#pragma once

#include <string>
#include <vector>

// Runs the tool with `args` (the command line after the program name),
// printing to the descriptors `out` and `err`.  Returns the exit status:
// 0 done; 1 --find found no such file; 2 bad input (the command line, a RIP
// that cannot be opened or is not a readable ISO 9660 image, a file that
// one Get cannot cut); 3 a read failed or the output was lost.
int RunLsTool(const std::vector<std::string>& args, int out, int err);
