// How the modes open their files: a stream, or the mode's own line.
#pragma once

#include <memory>
#include <string>

#include "cli/console.h"
#include "io/file_stream.h"
#include "sector/sector_layout.h"

// Opens `name` in `kind` under `rules` into *stream.  When the open fails,
// prints `failure_line` and returns false.
bool OpenOrSay(std::unique_ptr<TFileStreamMy>* stream, const std::string& name, OpenKind kind,
               const std::string& failure_line, const Console& console,
               const OpenRules& rules = {});

// "Settings: " head "/" data "/" tail: every mode's second line.
std::string SettingsLine(const SectorLayout& layout);
