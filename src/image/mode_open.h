// How the modes open their files: a stream, or the mode's own line.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/console.h"
#include "image/file_stream.h"

// Opens `name` in `kind` into *stream (Create refusing the files in
// `refused`).  When the open fails, prints `failure_line` and returns false.
bool OpenOrSay(std::unique_ptr<TFileStreamMy>* stream, const std::string& name, OpenKind kind,
               const std::string& failure_line, const Console& console,
               const std::vector<FileId>& refused = {});
