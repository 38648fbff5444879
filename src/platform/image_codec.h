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

// 16 bits a sample, in the machine's byte order, otherwise as RgbaImage: a PNG's deep samples
// kept as the file holds them.
struct Rgba16Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint16_t> pixels;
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

// Whether `bytes` is a PNG whose samples are 16 bits deep.
bool is_16_bit_png(std::span<const uint8_t> bytes);

// Decodes a PNG to 16-bit RGBA, every sample as stored (8-bit files are widened, v × 257); gray
// repeats in red, green and blue, and alpha is 65535 where the file has none. Refused above
// `max_pixels`, from the header. Errors are libpng's texts.
[[nodiscard]] Result<Rgba16Image> decode_png16(std::span<const uint8_t> bytes,
                                               uint64_t max_pixels = kMaxImagePixels);

// As encode_png_within, with 16-bit samples.
[[nodiscard]] Result<std::optional<std::vector<uint8_t>>> encode_png16_within(
    const Rgba16Image& image, size_t max_bytes, PngChannels channels = PngChannels::Rgba);

// Each sample rounded to 8 bits.
RgbaImage to_8_bit(const Rgba16Image& image);

// Encodes `image` as a baseline JPEG of the given quality (1 to 100); alpha is dropped.
[[nodiscard]] Result<std::vector<uint8_t>> encode_jpeg(const RgbaImage& image, int quality);

// Encodes `image` as a PNG file (RGBA, 8 bits per channel, default compression). Errors:
// "PNG header failed: {}" for a size PNG cannot carry (zero width or height, for one), "PNG
// encode failed: {}" for pixel data that cannot be written.
[[nodiscard]] Result<std::vector<uint8_t>> encode_png(const RgbaImage& image);

// Calls `visit(marker, at, length)` for each marker segment of the JPEG file `b` in order, `at`
// being the offset of its 0xFF and `length` the big-endian length that follows the marker (not
// yet checked against the file). Fill bytes and markers without a length are passed over. The
// walk ends at a byte that is not a marker, when `visit` returns false, or after a length below
// 2.
template <typename Visit>
void walk_jpeg_segments(std::span<const uint8_t> b, Visit&& visit) {
  size_t at = 2;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xff) return;
    const uint8_t marker = b[at + 1];
    if (marker == 0xff) {
      ++at;
      continue;
    }
    if (marker == 0xd8 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      at += 2;
      continue;
    }
    const size_t length = (static_cast<size_t>(b[at + 2]) << 8) | b[at + 3];
    if (!visit(marker, at, length) || length < 2) return;
    at += 2 + length;
  }
}

}  // namespace orvelle::platform
