// The fault-injection seam: every operating-system call of the I/O layer
// asks it first whether to fail.  Only test builds (ZUDREL_FAULT_SEAM) have
// a plan; in the programs the question compiles to nothing.
#pragma once

#include <cstdint>
#include <string>

namespace fault {

// The kinds of call that can be made to fail.
enum class Call {
  Open,
  Read,
  Write,
  Seek,
  Size,
  Truncate,
  Lock,
  Close,
  Rename,
  Flush,
  Remove,
  MakeDirectory,
  MakeLink,
  kCount
};

// What the seam does to one call: nothing, fail it with an I/O error,
// (reads and writes) move only part of the bytes and report that count,
// kill the process with SIGKILL before the call, as a power cut would, or
// (writes) move part of the bytes and then kill it, as a kill in the middle
// of a long write does.
enum class Effect { None, Fail, Partial, Kill, Cut };

#ifdef ZUDREL_FAULT_SEAM

// Counts a call of `call`'s kind and tells what to do to it.
Effect At(Call call);
// Ends the process at once after a call that `effect` cuts short.
void AfterCall(Effect effect);

// Makes the `nth` call (from 1) of `call`'s kind from now on have `effect`;
// forgets any earlier plan and restarts the counts.
void Arm(Call call, int64_t nth, Effect effect);
void Disarm();
// Calls of `call`'s kind since the last Arm or Disarm.
int64_t Count(Call call);

// "open", "read", ...; false for an unknown name.
const char* CallName(Call call);
bool CallByName(const std::string& name, Call* call);

#else

constexpr Effect At(Call) { return Effect::None; }
constexpr void AfterCall(Effect) {}

#endif

}  // namespace fault
