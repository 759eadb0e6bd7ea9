// A JSON document as zudrel-disc writes one for scripts and files: two
// spaces an indent, bytes that are not UTF-8 replaced, a line end after it.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

inline std::string JsonText(const nlohmann::ordered_json& value) {
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// The same on one line, without spaces or a line end: a document among
// others on standard output.
inline std::string JsonLine(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
