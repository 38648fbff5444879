#include "vault/fault_injection.h"

#include <vector>

namespace orvelle::vault {
namespace {

struct ArmedFault {
  FaultSite site;
  int remaining;
  std::string message;
};

// Per thread, so tests running in parallel never see each other's faults; empty (one branch
// per step) outside tests.
thread_local std::vector<ArmedFault> armed;

}  // namespace

void arm_fault(FaultSite site, int nth, std::string message) {
  armed.push_back(ArmedFault{site, nth, std::move(message)});
}

void disarm_faults() {
  armed.clear();
}

std::optional<Error> injected_fault(FaultSite site) {
  if (armed.empty()) return std::nullopt;
  std::optional<Error> fired;
  for (auto it = armed.begin(); it != armed.end();) {
    if (it->site == site && --it->remaining <= 0 && !fired) {
      fired = Error{std::move(it->message)};
      it = armed.erase(it);
      continue;
    }
    ++it;
  }
  return fired;
}

}  // namespace orvelle::vault
