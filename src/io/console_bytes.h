// The console as bytes: standard output and error, written as they are.
#pragma once

#include <string_view>

// The descriptors of the standard streams.
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

// Writes all of `bytes` to descriptor `fd`, across partial writes and
// interrupts.  False when the descriptor takes no more; errno then tells why
// (ENOSPC when a write stored nothing without an error).
bool WriteAllBytes(int fd, std::string_view bytes);

// True when descriptor `fd` is a terminal (a console on Windows), where a
// line may be redrawn in place.
bool IsTerminal(int fd);

// Makes the standard streams safe to use before anything else is opened.  A
// closed standard descriptor would be handed to the next file opened, and
// the program's messages would land in an image: it is parked on the null
// device, read-only, so that writing to it still fails.  A reader that went
// away, or a file that reached the size limit, is a write that fails, not a
// silent death by signal.
void PrepareStandardStreams();
