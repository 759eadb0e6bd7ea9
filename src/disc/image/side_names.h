// The names of the files zudrel-disc keeps beside an image or an output
// while it works: each spelled here alone, so that the runs that make them,
// recover that ends them and the checks that refuse a user's file at one
// agree.  A name is the file's own name with an end added.
#pragma once

#include <string>

// IMAGE + ".zudrel-journal": an edit's journal.
std::string JournalName(const std::string& image);
// NAME + ".zudrel-new": a new file before it takes NAME's place (a journal
// while it is written, an output, a re-encoded container).
std::string NewNameOf(const std::string& name);
// The journal while it is written; it takes the journal's name whole once
// it is on the disk, so that a journal at its name is always whole.
inline std::string NewJournalName(const std::string& journal) { return NewNameOf(journal); }
// SHEET + ".zudrel-sheet": a CUE sheet's new bytes before they replace it.
std::string NewSheetName(const std::string& sheet);
// IMAGE + ".zudrel-work": the claim of a run that makes new files.
std::string WorkClaimName(const std::string& image);
// FILE + ".zudrel-patch": the scratch file of FILE's changes by a patch.
std::string PatchScratchName(const std::string& file);
// NAME + ".zudrel-bin": the plain BIN an encoded container (CHD, ECM) is
// decoded to or encoded from.
std::string PlainBinName(const std::string& name);
// IMAGE + ".zudrel-new.chd": a CHD's new copy while an edit makes it.
std::string NewChdName(const std::string& image);
// IMAGE + ".zudrel-diff.cue" and ".zudrel-diff.bin": an encoded image
// decoded for diff.
std::string DiffSheetName(const std::string& image);
std::string DiffBinName(const std::string& image);
// OUT + ".zudrel-build.cue" and ".zudrel-build.bin" (a GD-ROM's:
// ".zudrel-build.gdi" and its track files, "OUT.zudrel-build (Track N).bin"):
// the image a build makes and edits before it is converted to OUT; OUT +
// ".zudrel-build.N.map": the map of its Nth replace.
std::string BuildSheetName(const std::string& out, bool gd_rom = false);
std::string BuildBinName(const std::string& out);
std::string BuildMapName(const std::string& out, int n);
// "layout.json": a dump's layout, in its folder DIR; DIR/layout.json is
// what the dump claims its scratch files at (DIR/layout.json.zudrel-work).
// "disc.zudrel-dump.cue" (".gdi") and its files: the image a dump converts
// to first, in DIR.
inline constexpr const char* kLayoutName = "layout.json";
std::string DumpClaimOwner(const std::string& dir);
// True for a name that ends as a run's scratch file does (new, plain BIN,
// diff's decoded image): what alone a claim may remove.
bool HasScratchEnd(const std::string& name);
