// extract: one file's bytes, or every file with the tree recreated under a
// new folder.
#pragma once

#include <string>

#include "disc/fs/file_data.h"
#include "io/tool_output.h"
#include "ls/iso_tree.h"

struct ExtractRequest {
  std::string image;
  std::string path;    // the file; empty with `all`
  std::string out;     // "" or "-": standard output
  std::string folder;  // --all DIR
  DataMode mode = DataMode::UserData;
  NameSet names = NameSet::Automatic;
};

// The file PATH names, to OUT.  Returns the exit status.
int ExtractFile(const ExtractRequest& request, const ToolOutput& output);

// Every file under DIR (which it creates, or which must be empty): nothing
// is created outside it and nothing existing is written; a name the
// platform cannot hold is reported and skipped (exit status 1 at the end).
// The bytes written are bounded by kMaxExtractFactor times the data track's.
int ExtractAll(const ExtractRequest& request, const ToolOutput& output);

constexpr int64_t kMaxExtractFactor = 4;
