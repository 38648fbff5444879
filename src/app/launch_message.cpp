/*
 * Flattens a launch into length-prefixed bytes and rebuilds it. Decoding consumes the bytes
 * strictly from the front through Reader, in the order encoding wrote them, so the two functions
 * must change together.
 */
#include "app/launch_message.h"

#include <cstdint>

namespace orvelle::app {

namespace {

// A changed layout needs a new last byte, so that an instance expecting the old one refuses the
// message instead of misreading it.
constexpr std::string_view kMagic = "ORVL\x01";

void put_u32(std::string& out, uint32_t value) {
  // Lowest byte first: 258 goes out as 02 01 00 00.
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<char>((value >> shift) & 0xff));
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  bool u32(uint32_t& value) {
    if (bytes_.size() < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i)
      value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes_[i])) << (8 * i);
    bytes_.remove_prefix(4);
    return true;
  }
  bool text(std::string& value) {
    uint32_t length = 0;
    // The length is held against the bytes left before anything is copied, so a false one cannot
    // cause a large allocation.
    if (!u32(length) || length > bytes_.size()) return false;
    value.assign(bytes_.substr(0, length));
    bytes_.remove_prefix(length);
    return true;
  }
  bool done() const { return bytes_.empty(); }

 private:
  std::string_view bytes_;
};

}  // namespace

std::string encode_launch(const LaunchRequest& launch) {
  std::string out(kMagic);
  // The working folder counts as a text: two arguments give 3. Hence decoding refuses 0 and starts
  // its argument loop at 1.
  put_u32(out, static_cast<uint32_t>(launch.arguments.size() + 1));
  put_u32(out, static_cast<uint32_t>(launch.working_dir.size()));
  out += launch.working_dir;
  for (const std::string& argument : launch.arguments) {
    put_u32(out, static_cast<uint32_t>(argument.size()));
    out += argument;
  }
  return out;
}

Result<LaunchRequest> decode_launch(std::string_view bytes) {
  if (bytes.size() > kMaxLaunchMessageBytes) return make_error("Launch message is too large.");
  if (!bytes.starts_with(kMagic)) return make_error("Launch message has an unknown header.");
  Reader reader(bytes.substr(kMagic.size()));
  uint32_t count = 0;
  if (!reader.u32(count) || count == 0 || count > kMaxLaunchArguments + 1) {
    return make_error("Launch message has a bad count.");
  }
  LaunchRequest launch;
  if (!reader.text(launch.working_dir)) return make_error("Launch message is truncated.");
  for (uint32_t i = 1; i < count; ++i) {
    std::string argument;
    if (!reader.text(argument)) return make_error("Launch message is truncated.");
    launch.arguments.push_back(std::move(argument));
  }
  if (!reader.done()) return make_error("Launch message has trailing bytes.");
  return launch;
}

}  // namespace orvelle::app
