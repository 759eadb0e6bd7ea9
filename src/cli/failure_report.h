// The failure report: what a run prints on standard error when a failure
// escapes every handler, before it exits with status 1.
#pragma once

#include <exception>
#include <string>

// The report's three lines, each ended by CR LF: "Exception <kind> in module
// <module> at <8 hex digits>.", the message (with a full stop added unless it
// is empty or has one), and an empty line.
std::string FailureReport(const std::string& kind, const std::string& module, unsigned address,
                          const std::string& message);

// The report for the exception being handled (call inside a catch block).
std::string ReportCurrentException(const std::string& module);
