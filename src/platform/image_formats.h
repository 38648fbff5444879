#pragma once
// The per-format decoders behind decode_image (image_codec.h). Each checks its header's pixel
// count against `max_pixels` before allocating and reports failures in its own words.

#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"
#include "platform/image_codec.h"

namespace orvelle::platform::detail {

[[nodiscard]] Result<RgbaImage> decode_png(std::span<const uint8_t> bytes, uint64_t max_pixels);
[[nodiscard]] Result<RgbaImage> decode_jpeg(std::span<const uint8_t> bytes, uint64_t max_pixels);
[[nodiscard]] Result<RgbaImage> decode_gif(std::span<const uint8_t> bytes, uint64_t max_pixels);
[[nodiscard]] Result<RgbaImage> decode_webp(std::span<const uint8_t> bytes, uint64_t max_pixels);
[[nodiscard]] Result<RgbaImage> decode_bmp(std::span<const uint8_t> bytes, uint64_t max_pixels);

[[nodiscard]] Result<ImageSize> read_jpeg_size(std::span<const uint8_t> bytes);

// Refuses a size without pixels or above `max_pixels`, before anything is allocated.
[[nodiscard]] Status check_image_size(uint64_t width, uint64_t height, uint64_t max_pixels);

// An RGBA image of that size, every pixel transparent black; fails instead of throwing when
// the memory is not there.
[[nodiscard]] Result<RgbaImage> allocate_image(uint32_t width, uint32_t height);

}  // namespace orvelle::platform::detail
