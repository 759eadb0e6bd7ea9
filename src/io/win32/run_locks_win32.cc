// On Windows every stream is opened without sharing, which keeps other
// programs out while it is open.  A handle kept for the whole run would
// also keep out the run's own later opens of the file, so the run holds
// nothing between its phases.
#include "io/run_locks.h"

RunLocks::RunLocks() = default;
RunLocks::~RunLocks() = default;
