#include "sector/file_trio.h"

std::string HeadFileName(const std::string& rip) { return rip + ".sectorhead"; }
std::string TailFileName(const std::string& rip) { return rip + ".sectordata"; }
