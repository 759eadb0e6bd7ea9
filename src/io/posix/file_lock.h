// The lock a stream takes on the file it opens.  Internal to src/io/posix.
#pragma once

#include <string>

#include "io/file_identity.h"

// Locks the file open on `fd` (identity `id`): shared, or exclusive when
// `exclusive`; while a RunLocks lives the lock is kept for the run, unless
// `while_open` (then it goes with `fd`).  Returns
// nullptr when the file is locked, or the file system has no locks; else
// why the file cannot be used ("is in use by another program", or the error).
const char* LockFile(int fd, const FileId& id, bool exclusive, bool while_open, std::string* error);
