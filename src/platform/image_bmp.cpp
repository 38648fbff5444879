// BMP by our own small reader: uncompressed 1, 4, 8, 16, 24 and 32 bits per pixel, with colour
// masks for 16 and 32 bits. Every offset is checked against the file before it is read, and the
// pixel rows must fit inside the file before the picture is allocated.

#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/image_formats.h"

namespace orvelle::platform::detail {

namespace {

constexpr uint32_t kRgb = 0;
constexpr uint32_t kBitFields = 3;
constexpr uint32_t kAlphaBitFields = 6;
constexpr size_t kFileHeader = 14;

// Neither reader checks bounds: the caller must have made sure that the two or four bytes at `at`
// exist. Values are little-endian.
uint16_t u16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
uint32_t u32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// One channel of a masked pixel, scaled to 8 bits.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;

  explicit Channel(uint32_t m) : mask(m) {
    // Leaves before the shift is worked out: countr_zero of 0 is 32, and shifting a 32-bit value
    // that far is undefined.
    if (mask == 0) return;
    shift = std::countr_zero(mask);
    max = mask >> shift;
  }
  uint8_t read(uint32_t pixel, uint8_t missing) const {
    if (mask == 0 || max == 0) return missing;
    // Widened because a wide mask times 255 would overflow 32 bits. With mask 0x7c00, shift is 10
    // and max 31, so a field of 16 gives 16 * 255 / 31 = 131.
    const uint64_t v = (pixel & mask) >> shift;
    return static_cast<uint8_t>(v * 255 / max);
  }
};

}  // namespace

Result<RgbaImage> decode_bmp(std::span<const uint8_t> b, uint64_t max_pixels) {
  auto truncated = [] { return make_error("BMP file is truncated"); };
  // These 26 bytes cover the whole 12-byte header, and also the header size that tells the two
  // layouts apart.
  if (b.size() < kFileHeader + 12) return truncated();
  const uint32_t data_offset = u32(b, 10);
  const uint32_t header_size = u32(b, 14);
  const bool core = header_size == 12;
  if (!core && header_size < 40) return make_error("BMP header is not supported");
  if (b.size() < kFileHeader + header_size) return truncated();

  int64_t width = 0, height = 0;
  uint32_t bpp = 0, compression = kRgb, colors_used = 0;
  if (core) {
    width = u16(b, 18);
    height = u16(b, 20);
    bpp = u16(b, 24);
  } else {
    // Read as signed, since a negative height marks rows stored from the top. The 64-bit variables
    // let even the lowest 32-bit value be negated without overflow.
    width = static_cast<int32_t>(u32(b, 18));
    height = static_cast<int32_t>(u32(b, 22));
    bpp = u16(b, 28);
    compression = u32(b, 30);
    colors_used = u32(b, 46);
  }
  const bool top_down = height < 0;
  if (top_down) height = -height;
  if (width <= 0 || height <= 0) return make_error("BMP has an invalid size");
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
    return make_error("BMP bit depth is not supported");
  }
  const bool masked = compression == kBitFields || compression == kAlphaBitFields;
  if (!(compression == kRgb || (masked && (bpp == 16 || bpp == 32)))) {
    return make_error("BMP compression is not supported");
  }
  ORV_TRY(
      check_image_size(static_cast<uint64_t>(width), static_cast<uint64_t>(height), max_pixels));

  // Colour masks: inside a longer header, or right after the 40-byte one.
  uint32_t masks[4] = {0, 0, 0, 0};
  if (masked) {
    // The masks start at byte 54 in both layouts. The fourth, for alpha, is read when the
    // compression or a header of 56 bytes or more provides it; otherwise it stays 0 and pixels
    // come out opaque.
    const size_t count = compression == kAlphaBitFields || header_size >= 56 ? 4 : 3;
    const size_t at = kFileHeader + 40;
    if (b.size() < at + 4 * count) return truncated();
    for (size_t i = 0; i < count; ++i) masks[i] = u32(b, at + 4 * i);
  } else if (bpp == 16) {
    masks[0] = 0x7c00, masks[1] = 0x03e0, masks[2] = 0x001f;
  } else if (bpp == 32) {
    // The fourth byte is taken as alpha here; the check after the pixel loop corrects pictures
    // that leave it unused.
    masks[0] = 0x00ff0000, masks[1] = 0x0000ff00, masks[2] = 0x000000ff, masks[3] = 0xff000000;
  }

  // Palette for 1, 4 and 8 bits.
  const size_t entry = core ? 3 : 4;
  size_t palette_size = 0;
  size_t palette_at = kFileHeader + header_size;
  if (!core && compression == kBitFields && header_size == 40) palette_at += 12;
  if (bpp <= 8) {
    // A count of 0 means the full palette for the depth, such as 16 entries at 4 bits. Larger
    // counts are cut to that, as no index can reach beyond it.
    palette_size = colors_used != 0 ? colors_used : (1u << bpp);
    if (palette_size > (1u << bpp)) palette_size = 1u << bpp;
    if (b.size() < palette_at + palette_size * entry) return truncated();
  }

  // Rows are padded to a multiple of four bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 *
  // 4 = 12 bytes.
  const uint64_t stride = (static_cast<uint64_t>(width) * bpp + 31) / 32 * 4;
  // The first test must come first, or the subtraction in the second could wrap.
  if (data_offset > b.size() || stride * static_cast<uint64_t>(height) > b.size() - data_offset) {
    return truncated();
  }
  ORV_ASSIGN(RgbaImage image,
             allocate_image(static_cast<uint32_t>(width), static_cast<uint32_t>(height)));

  const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
  bool any_alpha = false;
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* row = b.data() + data_offset + stride * static_cast<uint64_t>(y);
    const int64_t out_y = top_down ? y : height - 1 - y;
    uint8_t* out = image.pixels.data() + static_cast<size_t>(out_y) * image.width * 4;
    for (int64_t x = 0; x < width; ++x, out += 4) {
      if (bpp <= 8) {
        const uint64_t bit = static_cast<uint64_t>(x) * bpp;
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 shifts by 4 and x = 1 by
        // 0.
        const unsigned index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        // An index past a short palette keeps the zeros from allocate_image, which gives opaque
        // black.
        if (index < palette_size) {
          const uint8_t* c = b.data() + palette_at + index * entry;
          out[0] = c[2], out[1] = c[1], out[2] = c[0];
        }
        out[3] = 255;
      } else if (bpp == 24) {
        const uint8_t* c = row + x * 3;
        out[0] = c[2], out[1] = c[1], out[2] = c[0], out[3] = 255;
      } else {
        const uint32_t pixel =
            bpp == 16 ? u16(b, row - b.data() + x * 2) : u32(b, row - b.data() + x * 4);
        out[0] = red.read(pixel, 0);
        out[1] = green.read(pixel, 0);
        out[2] = blue.read(pixel, 0);
        out[3] = alpha.read(pixel, 255);
        if (out[3] != 0) any_alpha = true;
      }
    }
  }
  // Plain 32-bit files usually leave the fourth byte at zero: such a picture is opaque.
  if (bpp == 32 && !any_alpha && compression == kRgb) {
    // Limited to files without masks of their own: where a file declares an alpha mask, fully
    // transparent pixels are kept as they are.
    for (size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
  }
  return image;
}

}  // namespace orvelle::platform::detail
