// The kinds of track a disc image holds, by how their sectors are stored,
// with the names CUE sheets give them and the bytes a sector takes.
#pragma once

#include <string>

enum class TrackMode { Mode1Raw, Mode2Raw, Mode2Xa, Mode1Cooked, Audio };

// "MODE1/2352", "MODE2/2352", "MODE2/2336", "MODE1/2048" or "AUDIO".
const char* TrackModeName(TrackMode mode);
// The mode a sheet names `name` (in any letter case); false for none.
bool TrackModeOfName(const std::string& name, TrackMode* mode);
// The bytes each sector of the mode takes in its file.
int SectorSizeOf(TrackMode mode);
