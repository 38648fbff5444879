#pragma once
// The bytes a later launch sends to the running instance: its working folder and its arguments,
// as raw bytes (a path on disk need not be UTF-8; the receiver decides what it can use).

#include <cstddef>
#include <string>
#include <string_view>

#include "app/second_instance.h"
#include "base/result.h"

namespace orvelle::app {

// Bounds on what the running instance reads from a peer.
inline constexpr size_t kMaxLaunchMessageBytes = 1024 * 1024;
inline constexpr size_t kMaxLaunchArguments = 4096;

// "ORVL", a version byte, then a count and each text (the working folder first), every number a
// 32-bit little-endian length.
std::string encode_launch(const LaunchRequest& launch);

// The exact inverse; refuses a wrong header, a count or length past the end or the limits, and
// trailing bytes.
[[nodiscard]] Result<LaunchRequest> decode_launch(std::string_view bytes);

}  // namespace orvelle::app
