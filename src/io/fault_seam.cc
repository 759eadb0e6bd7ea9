// The plan of a test build.  A test process arms it directly; a test
// executable is armed from its environment:
//   ZUDREL_FAULT=KIND:N:fail|partial|kill|cut   the N-th call of KIND has that effect
//   ZUDREL_FAULT_COUNTS=FILE           the calls of each kind are written
//                                      there when the process ends
#include "io/fault_seam.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace fault {
namespace {

constexpr int kKinds = static_cast<int>(Call::kCount);
constexpr const char* kNames[kKinds] = {"open",     "read",  "write",  "seek",   "size",
                                        "truncate", "lock",  "close",  "rename", "flush",
                                        "remove",   "mkdir", "symlink"};

struct Plan {
  int64_t counts[kKinds] = {};
  Call call = Call::Open;
  int64_t nth = 0;  // 0: nothing armed
  Effect effect = Effect::None;
};

// Writes the counts where ZUDREL_FAULT_COUNTS says, at the end of the process.
struct CountsAtExit {
  ~CountsAtExit();
};

Plan& ThePlan();

void ArmFromEnvironment(Plan& plan) {
  const char* text = std::getenv("ZUDREL_FAULT");
  if (!text) return;
  char kind[16] = {}, effect[16] = {};
  long long nth = 0;
  Call call;
  if (std::sscanf(text, "%15[a-z]:%lld:%15[a-z]", kind, &nth, effect) != 3 ||
      !CallByName(kind, &call) || nth < 1) {
    std::fprintf(stderr, "bad ZUDREL_FAULT: %s\n", text);
    std::abort();
  }
  plan.call = call;
  plan.nth = nth;
  plan.effect = std::strcmp(effect, "partial") == 0 ? Effect::Partial
                : std::strcmp(effect, "kill") == 0  ? Effect::Kill
                : std::strcmp(effect, "cut") == 0   ? Effect::Cut
                                                    : Effect::Fail;
}

Plan& ThePlan() {
  static Plan plan;
  static bool loaded = false;
  static CountsAtExit counts_at_exit;
  if (!loaded) {
    loaded = true;
    ArmFromEnvironment(plan);
  }
  return plan;
}

CountsAtExit::~CountsAtExit() {
  const char* path = std::getenv("ZUDREL_FAULT_COUNTS");
  if (!path) return;
  if (std::FILE* file = std::fopen(path, "w")) {
    for (int i = 0; i < kKinds; ++i)
      std::fprintf(file, "%s %lld\n", kNames[i], static_cast<long long>(ThePlan().counts[i]));
    std::fclose(file);
  }
}

}  // namespace

Effect At(Call call) {
  // A CHD's reads ahead run on a thread of their own: each call is counted
  // once, whichever thread makes it.
  static std::mutex counting;
  const std::lock_guard<std::mutex> hold(counting);
  Plan& plan = ThePlan();
  const int64_t n = ++plan.counts[static_cast<int>(call)];
  if (plan.nth == 0 || call != plan.call || n != plan.nth) return Effect::None;
  if (plan.effect == Effect::Kill) AfterCall(Effect::Cut);
  return plan.effect;
}

void AfterCall(Effect effect) {
  if (effect != Effect::Cut) return;
    // Nothing of the process runs on: no destructor, no buffer flushed.
#ifdef _WIN32
  std::_Exit(137);
#else
  std::raise(SIGKILL);
#endif
}

void Arm(Call call, int64_t nth, Effect effect) {
  Plan& plan = ThePlan();
  plan = Plan{};
  plan.call = call;
  plan.nth = nth;
  plan.effect = effect;
}

void Disarm() { ThePlan() = Plan{}; }

int64_t Count(Call call) { return ThePlan().counts[static_cast<int>(call)]; }

const char* CallName(Call call) { return kNames[static_cast<int>(call)]; }

bool CallByName(const std::string& name, Call* call) {
  for (int i = 0; i < kKinds; ++i)
    if (name == kNames[i]) {
      *call = static_cast<Call>(i);
      return true;
    }
  return false;
}

}  // namespace fault
