// The lines zudrel-edc prints: one per bad sector, and the summary.
#pragma once

#include <cstdint>
#include <string>

#include "edc/edc_command.h"
#include "io/tool_output.h"
#include "sector/edc_ecc.h"

struct Tally {
  int64_t kinds[6] = {};
  int64_t bad = 0, repaired = 0, left = 0;
  int64_t unchanged_bad = 0;  // failing, but as in ORIGINAL
};

// "Mode 1", "no sync", ...
const char* KindName(SectorKind kind);

// "LBA 2 (00:02:02) Mode 1" with the address as the header holds it.
std::string SectorName(int64_t lba, const uint8_t* sector, SectorKind kind);

// "EDC P Q": the fields that failed.
std::string FaultList(const SectorFaults& faults);

// Prints the summary lines; returns the exit status.
int Summarize(const EdcCommand& command, const SectorRange& range, const Tally& tally,
              const ToolOutput& output);
