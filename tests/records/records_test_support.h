#pragma once
// Shared helpers of the record tests: read a record from the JSON text of a parsed value (as a
// command argument arrives) or from file text, and look at the error.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

#include "records/json_read.h"

namespace orvelle::records::testing {

// The text parsed the way the command bridge parses a payload, then read as a T.
template <class T>
Result<T> value_of(std::string_view json_text) {
  return from_value<T>(nlohmann::json::parse(json_text));
}

// Empty when `result` succeeded.
template <class T>
std::string error_of(const Result<T>& result) {
  return result.ok() ? std::string() : result.error();
}

inline std::string read_fixture(std::string_view name) {
  // CTest sets the folder; a direct run of the binary finds it beside this header.
  const char* root = std::getenv("ORVELLE_TEST_DATA");
  std::filesystem::path folder =
      root ? std::filesystem::path(root) : std::filesystem::path(__FILE__).parent_path();
  std::ifstream in(folder / "fixtures" / std::string(name), std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace orvelle::records::testing
