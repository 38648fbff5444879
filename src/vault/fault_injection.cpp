/*
 * Holds two independent test switches. Armed faults form a per-thread list: each use of a site
 * counts them down, and one that runs out is removed and returned as the error. The rewrite seam
 * is a set of process-wide atomics whose shared counter gives every asking writer its ticket.
 */
#include "vault/fault_injection.h"

#include <atomic>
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

std::atomic<bool> seam_armed{false};
std::atomic<size_t> seam_stop_after{0};
std::atomic<int64_t> seam_pause_ms{0};
std::atomic<size_t> seam_written{0};
std::atomic<bool> seam_while_staging{false};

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
    // The countdown comes before the `fired` test, so every fault of the site counts this use. Two
    // faults armed with 1 fire on two uses in a row.
    if (it->site == site && --it->remaining <= 0 && !fired) {
      fired = Error{std::move(it->message)};
      it = armed.erase(it);
      continue;
    }
    ++it;
  }
  return fired;
}

void set_rewrite_seam(const RewriteSeam& seam) {
  seam_stop_after.store(seam.stop_after);
  seam_pause_ms.store(seam.pause_each.count());
  seam_written.store(0);
  seam_while_staging.store(seam.while_staging);
  seam_armed.store(true);
}

void clear_rewrite_seam() {
  seam_armed.store(false);
}

bool rewrite_seam_stops_while_staging() {
  return seam_armed.load(std::memory_order_relaxed) && seam_while_staging.load();
}

RewriteSeamStep rewrite_seam_step() {
  if (!seam_armed.load(std::memory_order_relaxed)) return {};
  RewriteSeamStep step;
  step.pause = std::chrono::milliseconds(seam_pause_ms.load());
  const size_t ticket = seam_written.fetch_add(1);
  const size_t stop_after = seam_stop_after.load();
  // With `stop_after` 2, tickets 0 and 1 go on, 2 stops and leaves its temporary, and later ones
  // only stop.
  step.stop = ticket >= stop_after;
  step.leave_temporary = ticket == stop_after;
  return step;
}

}  // namespace orvelle::vault
