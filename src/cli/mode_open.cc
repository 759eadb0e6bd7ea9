/*
 * Wraps stream opening for the modes and formats their shared settings line.
 */
#include "cli/mode_open.h"

bool OpenOrSay(std::unique_ptr<TFileStreamMy>* stream, const std::string& name, OpenKind kind,
               const std::string& failure_line, const Console& console, const OpenRules& rules) {
  try {
    *stream = std::make_unique<TFileStreamMy>(name, kind, rules);
    return true;
  } catch (const EStreamError&) {
    // The constructor threw before the assignment, so *stream still holds what it held before.
    console.Line(failure_line);
    return false;
  }
}

std::string SettingsLine(const SectorLayout& layout) {
  return "Settings: " + Dec(layout.HeadSize) + "/" + Dec(layout.DataSize) + "/" +
         Dec(layout.TailSize);
}
