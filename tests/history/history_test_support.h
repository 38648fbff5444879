#pragma once
// A clock the tests move by hand, and a look at what a history folder holds.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/time.h"
#include "history/clock.h"

namespace orvelle::history::testing {

// Seconds since the epoch of a UTC date and time.
inline int64_t utc_seconds(int64_t year, unsigned month, unsigned day, int hour, int minute,
                           int second) {
  return base::days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

class FakeClock {
 public:
  explicit FakeClock(int64_t seconds, uint32_t millis = 0) { set(seconds, millis); }
  void set(int64_t seconds, uint32_t millis = 0) { now_ = {seconds, millis * 1000000u}; }
  void advance(int64_t seconds) { now_.seconds += seconds; }
  Clock clock() const {
    return [this] { return now_; };
  }

 private:
  base::Instant now_;
};

// The entry names of `folder`, sorted; empty when it does not exist.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace orvelle::history::testing
