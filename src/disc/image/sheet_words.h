// The pieces every text sheet of a disc is made of (CUE, CloneCD, GDI):
// words, bounded numbers and file names.  Sheets are outside input, so
// each piece is checked here once, for all of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// `text` without the blanks (and line-end bytes) at either end.
std::string Trimmed(std::string_view text);

// The words of a line: blanks separate them, double quotes group blanks
// into one.  False for a quote that is not closed.
bool SplitWords(std::string_view line, std::vector<std::string>* words);

// A decimal number (a leading '-' allowed) in [low, high], at most 12
// characters: anything longer is out of every bound a sheet has.
bool ParseNumber(const std::string& text, int64_t low, int64_t high, int64_t* value);

// The file a sheet names: its base name, beside the sheet (a folder or a
// drive of the machine that made the sheet means nothing here); never "."
// or "..", no control character, nothing a path could climb out with.
// Empty when there is none.
std::string BaseFileName(const std::string& name);

// The file a sheet's FILE names, relative to the sheet's folder: a path in
// a folder under it as it is ("sub/s.bin", "sub\\s.bin" as "sub/s.bin"); a
// path from the root or a drive ("/x/s.bin", "C:\\x\\s.bin") as its base
// name beside the sheet.  Empty for a name of no file ("x/..") or of one
// outside the folder ("../s.bin"; *leaves is then set).
std::string SheetFileName(const std::string& name, bool* leaves);
