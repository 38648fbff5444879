#pragma once
// The one way the core turns a JSON tree into text. Trees often carry paths read from disk or
// error texts quoting them, and a name need not be UTF-8: such bytes are written as U+FFFD
// instead of making the write throw (a throw on a worker thread ends the application).

#include <nlohmann/json.hpp>
#include <string>

namespace orvelle::base {

template <class Json>
std::string json_text(const Json& value, int indent = -1) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace orvelle::base
