// Locks that last the run.  A stream locks its file while it is open; a run
// that releases a stream between phases would let another program in before
// the next phase.  While a RunLocks lives, every file a stream opens stays
// locked (shared for reading, exclusive once written) until it ends.
#pragma once

class RunLocks {
 public:
  RunLocks();
  ~RunLocks();  // gives every lock of the run back
  RunLocks(const RunLocks&) = delete;
  RunLocks& operator=(const RunLocks&) = delete;
};
