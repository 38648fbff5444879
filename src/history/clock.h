#pragma once
// The time source of the version store. Version names and the 300-second snapshot rule read the
// clock; tests pass their own to step across the boundaries without sleeping.

#include <functional>

#include "base/time.h"

namespace orvelle::history {

using Clock = std::function<base::Instant()>;

// The wall clock (UTC instants).
inline base::Instant system_now() {
  return base::now();
}

}  // namespace orvelle::history
