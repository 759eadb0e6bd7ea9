// Finding a file by the name a user gave it on a volume of ISO 9660 names
// alone, where add and mkdir recorded it cut to fit (see NamesFor).
#pragma once

#include <string>

#include "disc/image/disc_image.h"
#include "io/tool_output.h"
#include "ls/file_search.h"

// FindIsoFile, and, when it finds nothing on a volume without Rock Ridge or
// Joliet names, the path with each name as such a volume records it first
// (at either level); a file found so is said ("PATH is read as FOUND").
FoundFile FindByGivenName(DataTrack& track, const ListOptions& options, const std::string& path,
                          const ToolOutput& output);
