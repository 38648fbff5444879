#pragma once
// Where core code sends interface events, so subsystems can emit without knowing the shell.

#include <string>
#include <string_view>

namespace orvelle::base {

class EventSink {
 public:
  virtual ~EventSink() = default;
  /* emits to every window; never blocks */
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace orvelle::base
