/*
 * Companion names are appended to the full RIP name, so game.rip gives game.rip.sectorhead; a
 * dangling link counts as no file.
 */
#include "image/file_trio.h"

#include <sys/stat.h>

std::string HeadFileName(const std::string& rip) { return rip + ".sectorhead"; }
std::string TailFileName(const std::string& rip) { return rip + ".sectordata"; }

bool FileExists(const std::string& name) {
  struct stat info;
  return stat(name.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}
