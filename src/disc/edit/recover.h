// recover: an interrupted replace undone from its journal.
#pragma once

#include <string>

#include "io/tool_output.h"

// Plays back the journal of an interrupted replace, or says why not.
int RecoverImage(const std::string& image, const ToolOutput& output);
