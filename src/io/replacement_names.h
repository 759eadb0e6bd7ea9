// The names of the new files that replace a file whole: "TARGET.PID-N.new"
// beside the file they replace, where PID is the writing process and N
// counts its attempts.  Internal to src/io.
#pragma once

#include <cstdint>
#include <string>

std::string ReplacementName(const std::string& target, uint64_t pid, int attempt);

// True when the entry name `entry` is such a name for a target whose last
// path component is `base`; *pid is then its process number.
bool IsReplacementOf(const std::string& entry, const std::string& base, uint64_t* pid);
