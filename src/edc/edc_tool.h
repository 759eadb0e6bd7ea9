// zudrel-edc: check and regenerate the EDC/ECC of the data sectors of a raw
// image of 2352-byte sectors.
#pragma once

#include <string>
#include <vector>

// Runs the tool with `args` (the command line after the program name),
// printing to the descriptors `out` and `err`.  Returns the exit status:
// 0 nothing bad (check) or everything repaired (fix); 1 bad sectors found
// (check) or some left alone (fix); 2 bad input, with nothing changed; 3 the
// run stopped on a failed read, write or position, or its report was lost.
int RunEdcTool(const std::vector<std::string>& args, int out, int err);
