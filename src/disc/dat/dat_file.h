// A DAT: the games of a preservation set, each with the files of its dump
// (its roms) and their sums, as the XML of a Logiqx datafile lists them:
// <datafile><header>...</header><game name="..."><rom name="..." size="..."
// crc="..." md5="..." sha1="..."/>...</game>...</datafile>.  A DAT is
// hostile input: its size, the length of a tag and the depth of its
// elements are bounded, it may declare no entity (nothing is expanded, no
// DTD is fetched), and a name holds no control character.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A file's size, CRC-32, MD5 and SHA-1 (lower-case hex), as a DAT lists
// them or as they were taken of bytes.  A DAT may leave a sum out: its
// text is empty then (a size not given is -1).
struct FileSums {
  std::string name;
  int64_t size = -1;
  std::string crc, md5, sha1;
};

struct DatGame {
  std::string name;
  std::vector<FileSums> roms;  // in the DAT's order
};

struct DatFile {
  std::string path;  // the file it was read from
  std::vector<DatGame> games;
};

// The bounds a DAT is read within: a preservation set's largest DATs are
// tens of megabytes, a tag a few hundred bytes.
constexpr int64_t kMaxDatBytes = int64_t{256} << 20;
constexpr size_t kMaxDatRun = size_t{1} << 20;  // bytes of a tag, or of text between tags
constexpr int kMaxDatDepth = 16;

// Parses the text of a DAT into *dat (its games).  False with *error
// ("line N: why") when it is no DAT, or breaks a bound.
bool ParseDat(std::string_view text, DatFile* dat, std::string* error);

// The DAT `path`, read and parsed.  Throws EDiscError: BadInput ("PATH:
// line N: why", or a file that is too large) or Io.
DatFile ReadDatFile(const std::string& path);

// The DATs `paths` name: a file each, or every .dat and .xml file of a
// folder (in the order of their names).  Throws EDiscError as ReadDatFile,
// BadInput for a folder that holds none.
std::vector<DatFile> ReadDatFiles(const std::vector<std::string>& paths);
