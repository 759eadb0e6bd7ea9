// The file trio: a RIP named R travels with R + ".sectorhead" (the heads of
// all sectors) and R + ".sectordata" (their tails).  The suffix is appended
// to the whole name as typed.  A cut file travels the same way.
#pragma once

#include <string>

std::string HeadFileName(const std::string& rip);
std::string TailFileName(const std::string& rip);
