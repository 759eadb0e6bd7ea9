/*
 * Rethrows the exception in flight to learn its type, then formats kind, module, address and
 * message as text. The handlers run from the specific types to std::exception; placed earlier,
 * that one would also take std::bad_alloc.
 */
#include "cli/failure_report.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <typeinfo>

#include "io/file_stream.h"
#include "io/in_out_error.h"

std::string FailureReport(const std::string& kind, const std::string& module, unsigned address,
                          const std::string& message) {
  char hex[16];
  // Pads to eight digits, so 0x1A2B prints as 00001A2B.
  std::snprintf(hex, sizeof hex, "%08X", address);
  std::string text = "Exception " + kind + " in module " + module + " at " + hex + ".\r\n";
  text += message;
  if (!message.empty() && message.back() != '.') text += '.';
  return text + "\r\n\r\n";
}

std::string ReportCurrentException(const std::string& module) {
  std::string kind = "Exception", message;
  const std::type_info* type = nullptr;
  try {
    // With no exception being handled, a bare throw calls std::terminate.
    throw;
  } catch (const EInOutError& error) {
    kind = "EInOutError";  // the report's own name for the kind, as users see it
    message = error.what();
    type = &typeid(error);
  } catch (const EStreamError& error) {
    kind = "EStreamError";
    message = error.what();
    type = &typeid(error);
  } catch (const std::bad_alloc& error) {
    kind = "EOutOfMemory";
    message = "Out of memory";
    type = &typeid(error);
  } catch (const std::exception& error) {
    message = error.what();
    type = &typeid(error);
  } catch (...) {
    // The type stays null here, so the address prints as 00000000.
    message = "Unknown failure";
  }
  // The address says where the kind of failure is described in this build.
  unsigned address = static_cast<unsigned>(reinterpret_cast<uintptr_t>(type) & 0xFFFFFFFFu);
  return FailureReport(kind, module, address, message);
}
