/*
 * Turns a failed open into the caller's own line and a false result; *stream then keeps its former
 * value, and exceptions of other types pass through.
 */
#include "image/mode_open.h"

bool OpenOrSay(std::unique_ptr<TFileStreamMy>* stream, const std::string& name, OpenKind kind,
               const std::string& failure_line, const Console& console,
               const std::vector<FileId>& refused) {
  try {
    *stream = std::make_unique<TFileStreamMy>(name, kind, refused);
    return true;
  } catch (const EStreamError&) {
    console.Line(failure_line);
    return false;
  }
}
