#pragma once
// Images that cross the clipboard: decoded from whatever bytes a file or another program hands
// us, and encoded as PNG for the interface. The bytes are untrusted, so the format is taken from
// the leading bytes (never a file name) and the pixel count a header declares is checked before
// any pixel buffer is allocated: a few hundred bytes may claim 40000 × 40000 pixels.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvelle::platform {

// 8-bit RGBA, rows top to bottom, each row exactly 4 × width bytes.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// The largest picture decoded: about 8K × 5K, 200 MB of RGBA.
inline constexpr uint64_t kMaxImagePixels = 50'000'000;

enum class ImageFormat { Png, Jpeg, Gif, WebP, Bmp };

// The format the leading bytes announce.
std::optional<ImageFormat> sniff_image_format(std::span<const uint8_t> bytes);

// Decodes PNG, JPEG, GIF (first frame), WebP (first frame) or BMP to RGBA. Errors are the
// decoder's own texts; a picture above `max_pixels` is refused from its header.
[[nodiscard]] Result<RgbaImage> decode_image(std::span<const uint8_t> bytes,
                                             uint64_t max_pixels = kMaxImagePixels);

struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The size a PNG, JPEG or WebP header declares, read without decoding a pixel; other formats
// and unreadable headers are errors.
[[nodiscard]] Result<ImageSize> read_image_size(std::span<const uint8_t> bytes);

// The channels a picture file holds, 8 bits each; RGBA pixels decoded from it repeat the gray
// value in red, green and blue and hold 255 as alpha where it had none.
enum class PngChannels { Gray, GrayAlpha, Rgb, Rgba };

// The channels the file `bytes` (PNG, JPEG or WebP) stores; Rgba when that cannot be read.
PngChannels stored_channels(std::span<const uint8_t> bytes);

// Encodes `image` as encode_png does, with the channels given, in one pass into a buffer of
// `max_bytes`: nullopt when the file would be larger.
[[nodiscard]] Result<std::optional<std::vector<uint8_t>>> encode_png_within(
    const RgbaImage& image, size_t max_bytes, PngChannels channels = PngChannels::Rgba);

// Encodes `image` as a baseline JPEG of the given quality (1 to 100); alpha is dropped.
[[nodiscard]] Result<std::vector<uint8_t>> encode_jpeg(const RgbaImage& image, int quality);

// Encodes `image` as a PNG file (RGBA, 8 bits per channel, default compression). Errors:
// "PNG header failed: {}" for a size PNG cannot carry (zero width or height, for one), "PNG
// encode failed: {}" for pixel data that cannot be written.
[[nodiscard]] Result<std::vector<uint8_t>> encode_png(const RgbaImage& image);

}  // namespace orvelle::platform
