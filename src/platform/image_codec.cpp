/*
 * Recognizes an encoded picture by its leading bytes, decodes it to RGBA, and writes pixels back
 * as PNG. decode_image picks a decoder by the sniffed format; the PNG one checks the declared size
 * against the caller's limit before it allocates. Eight-bit PNG goes through libpng's simplified
 * interface, while 16-bit samples use the classic one, with read and write callbacks and errors
 * that arrive by long jump. The encoders that take a byte budget return an empty optional when the
 * result does not fit, which keeps that case apart from a real failure.
 */
#include "platform/image_codec.h"

#include <fmt/format.h>
#include <png.h>
#include <webp/decode.h>

#include <csetjmp>
#include <bit>
#include <cstring>
#include <new>

#include "platform/image_formats.h"

namespace orvelle::platform {

namespace {

// A magic passed as a literal ends at its first zero byte, so a signature that contains one would
// need an explicit length.
bool starts_with(std::span<const uint8_t> bytes, std::string_view magic, size_t at = 0) {
  if (bytes.size() < at + magic.size()) return false;
  return std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

// The simplified libpng interface keeps setjmp inside libpng and reports through `message`.
struct PngImage {
  // libpng expects everything but the version to be zero; the null state pointer is also what lets
  // the destructor run when no read was begun.
  PngImage() {
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
  }
  // Releases the read state when a decode stops between begin and finish, for example when the
  // picture is over the pixel limit.
  ~PngImage() { png_image_free(&image); }
  // A copy would share libpng's state pointer and free it a second time.
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
  png_image image;
};

}  // namespace

namespace detail {

Status check_image_size(uint64_t width, uint64_t height, uint64_t max_pixels) {
  if (width == 0 || height == 0) return make_error("image has no pixels");
  // The sides are tested singly before the product, which could wrap in 64 bits: two sides of 2^32
  // would multiply to 0 and pass.
  if (width > max_pixels || height > max_pixels || width * height > max_pixels) {
    return make_error(fmt::format("image is too large ({} × {} pixels, at most {} allowed)", width,
                                  height, max_pixels));
  }
  return {};
}

// Pixels start as zeros, transparent black, and decode_bmp relies on that for indexes without a
// palette entry. The size comes from a file, so failing to get the memory is reported as an error
// instead of thrown.
Result<RgbaImage> allocate_image(uint32_t width, uint32_t height) {
  RgbaImage image;
  image.width = width;
  image.height = height;
  try {
    image.pixels.assign(static_cast<size_t>(width) * height * 4, 0);
  } catch (const std::bad_alloc&) {
    return make_error("out of memory for the image");
  }
  return image;
}

Result<RgbaImage> decode_png(std::span<const uint8_t> bytes, uint64_t max_pixels) {
  PngImage png;
  if (png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size()) == 0) {
    return make_error(png.image.message);
  }
  // The begin call has read the header but no pixels, so an oversized picture is turned away
  // before memory is taken for it.
  ORV_TRY(check_image_size(png.image.width, png.image.height, max_pixels));
  ORV_ASSIGN(RgbaImage image, allocate_image(png.image.width, png.image.height));
  // Set after the begin call, which fills this field with the file's own format; the finish call
  // converts to whatever it holds now. The row stride of 0 below means rows without gaps.
  png.image.format = PNG_FORMAT_RGBA;
  if (png_image_finish_read(&png.image, nullptr, image.pixels.data(), 0, nullptr) == 0) {
    return make_error(png.image.message);
  }
  return image;
}

}  // namespace detail

// Looks at the signature alone, so a match does not mean that the rest of the file can be decoded.
std::optional<ImageFormat> sniff_image_format(std::span<const uint8_t> bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
  if (starts_with(bytes, "\xff\xd8\xff")) return ImageFormat::Jpeg;
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return ImageFormat::Gif;
  // RIFF is a container shared with other kinds of file, such as WAV; the type follows the
  // four-byte size, at offset 8.
  if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return ImageFormat::WebP;
  if (starts_with(bytes, "BM")) return ImageFormat::Bmp;
  return std::nullopt;
}

Result<RgbaImage> decode_image(std::span<const uint8_t> bytes, uint64_t max_pixels) {
  std::optional<ImageFormat> format = sniff_image_format(bytes);
  if (!format) return make_error("The image format could not be determined");
  switch (*format) {
    case ImageFormat::Png:
      return detail::decode_png(bytes, max_pixels);
    case ImageFormat::Jpeg:
      return detail::decode_jpeg(bytes, max_pixels);
    case ImageFormat::Gif:
      return detail::decode_gif(bytes, max_pixels);
    case ImageFormat::WebP:
      return detail::decode_webp(bytes, max_pixels);
    case ImageFormat::Bmp:
      return detail::decode_bmp(bytes, max_pixels);
  }
  return make_error("The image format could not be determined");
}

// Reads headers without decoding pixels, and applies no pixel limit. GIF, BMP and unrecognized
// bytes all end at the last error, because an empty optional compares unequal to every format.
Result<ImageSize> read_image_size(std::span<const uint8_t> bytes) {
  std::optional<ImageFormat> format = sniff_image_format(bytes);
  if (format == ImageFormat::Png) {
    PngImage png;
    if (png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size()) == 0) {
      return make_error(png.image.message);
    }
    return ImageSize{png.image.width, png.image.height};
  }
  if (format == ImageFormat::Jpeg) return detail::read_jpeg_size(bytes);
  if (format == ImageFormat::WebP) {
    WebPBitstreamFeatures features;
    // The sizes are signed in libwebp, so negative ones are refused before the casts could turn
    // them into huge values.
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK ||
        features.width < 0 || features.height < 0) {
      return make_error("WebP header is invalid");
    }
    return ImageSize{static_cast<uint32_t>(features.width), static_cast<uint32_t>(features.height)};
  }
  return make_error("The image size cannot be read for this format");
}

namespace {

Status check_png_input(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0) {
    return make_error("PNG header failed: Invalid image size: width and height must be non-zero");
  }
  // A row takes width * 4 bytes, and that product has to stay within PNG's 31-bit limit.
  if (image.width > PNG_UINT_31_MAX / 4 || image.height > PNG_UINT_31_MAX) {
    return make_error("PNG header failed: Invalid image size: too large for PNG");
  }
  // libpng receives a bare pointer and works out the length from width and height; a shorter
  // vector would be read past its end.
  if (image.pixels.size() != static_cast<uint64_t>(image.width) * image.height * 4) {
    return make_error("PNG encode failed: pixel data does not match the image size");
  }
  return {};
}

}  // namespace

// Compresses the picture twice, trading time for an output buffer of the right size. The measured
// size becomes the budget of encode_png_within, so an empty result there means that the second
// pass needed more than the first.
Result<std::vector<uint8_t>> encode_png(const RgbaImage& image) {
  ORV_TRY(check_png_input(image));
  PngImage png;
  png.image.width = image.width;
  png.image.height = image.height;
  png.image.format = PNG_FORMAT_RGBA;
  // With a null buffer libpng stores nothing and returns the byte count here.
  png_alloc_size_t size = 0;
  // Measured first, then written into a buffer of exactly that size.
  if (png_image_write_to_memory(&png.image, nullptr, &size, 0, image.pixels.data(), 0, nullptr) ==
      0) {
    return make_error(std::string("PNG encode failed: ") + png.image.message);
  }
  ORV_ASSIGN(std::optional<std::vector<uint8_t>> out, encode_png_within(image, size));
  if (!out) return make_error("PNG encode failed: the second pass grew");
  return std::move(*out);
}

namespace {

// The channel count a JPEG's frame header declares; 0 when there is none.
int jpeg_components(std::span<const uint8_t> b) {
  int components = 0;
  walk_jpeg_segments(b, [&](uint8_t marker, size_t at, size_t) {
    // Markers 0xc0 to 0xcf open a frame, except 0xc4 (Huffman tables), 0xc8 (reserved) and 0xcc
    // (arithmetic coding conditions).
    const bool frame =
        marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (frame) {
      // Counted from the marker's 0xff byte: marker 2, length 2, precision 1, height 2 and width 2
      // bytes come before the component count.
      components = at + 9 < b.size() ? b[at + 9] : 0;
      return false;
    }
    // 0xda starts the scan data, and the frame header has to come before it, so there is no point
    // in looking further.
    return marker != 0xda;
  });
  return components;
}

// `image`'s pixels with only the given channels kept.
std::vector<uint8_t> packed(const RgbaImage& image, PngChannels channels) {
  if (channels == PngChannels::Rgba) return image.pixels;
  const size_t count = static_cast<size_t>(image.width) * image.height;
  const size_t step = channels == PngChannels::Gray ? 1 : channels == PngChannels::Rgb ? 3 : 2;
  std::vector<uint8_t> out(count * step);
  const uint8_t* in = image.pixels.data();
  for (size_t i = 0; i < count; ++i, in += 4) {
    uint8_t* to = out.data() + i * step;
    switch (channels) {
      case PngChannels::Gray:
        // Gray is the red channel as it stands, with no weighting of the three. It represents the
        // picture correctly where red, green and blue are equal, which the caller has to know.
        to[0] = in[0];
        break;
      case PngChannels::GrayAlpha:
        to[0] = in[0];
        to[1] = in[3];
        break;
      case PngChannels::Rgb:
        to[0] = in[0], to[1] = in[1], to[2] = in[2];
        break;
      case PngChannels::Rgba:
        break;
    }
  }
  return out;
}

png_uint_32 png_format_of(PngChannels channels) {
  switch (channels) {
    case PngChannels::Gray:
      return PNG_FORMAT_GRAY;
    case PngChannels::GrayAlpha:
      return PNG_FORMAT_GA;
    case PngChannels::Rgb:
      return PNG_FORMAT_RGB;
    case PngChannels::Rgba:
      return PNG_FORMAT_RGBA;
  }
  return PNG_FORMAT_RGBA;
}

}  // namespace

// Tells which channels the file itself carries, so that a re-encode can drop the ones decoding
// added. Rgba is the answer for unreadable headers and for the formats not examined here, since it
// loses nothing.
PngChannels stored_channels(std::span<const uint8_t> bytes) {
  std::optional<ImageFormat> format = sniff_image_format(bytes);
  if (format == ImageFormat::Png) {
    PngImage png;
    if (png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size()) == 0) {
      return PngChannels::Rgba;
    }
    // The begin call describes the file's own layout in `format`. A palette counts as colour, and
    // a transparency chunk counts as alpha even without an alpha channel.
    const bool color = (png.image.format & PNG_FORMAT_FLAG_COLOR) != 0;
    const bool alpha = (png.image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    if (color) return alpha ? PngChannels::Rgba : PngChannels::Rgb;
    return alpha ? PngChannels::GrayAlpha : PngChannels::Gray;
  }
  if (format == ImageFormat::Jpeg) {
    // One component means gray; other counts, including 0 for no frame header found, are treated
    // as RGB.
    return jpeg_components(bytes) == 1 ? PngChannels::Gray : PngChannels::Rgb;
  }
  if (format == ImageFormat::WebP) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) {
      return PngChannels::Rgba;
    }
    return features.has_alpha ? PngChannels::Rgba : PngChannels::Rgb;
  }
  return PngChannels::Rgba;
}

// Has three outcomes: the PNG bytes, an empty optional when they would exceed max_bytes, or an
// error. The whole budget is allocated up front, so a very large max_bytes can fail for lack of
// memory even if the picture is small.
Result<std::optional<std::vector<uint8_t>>> encode_png_within(const RgbaImage& image,
                                                              size_t max_bytes,
                                                              PngChannels channels) {
  ORV_TRY(check_png_input(image));
  PngImage png;
  png.image.width = image.width;
  png.image.height = image.height;
  png.image.format = png_format_of(channels);
  const std::vector<uint8_t> pixels = packed(image, channels);
  std::vector<uint8_t> out;
  try {
    out.resize(max_bytes);
  } catch (const std::bad_alloc&) {
    return make_error("PNG encode failed: out of memory");
  }
  // Goes in as the buffer's capacity and comes out as the bytes written or, if the buffer was too
  // small, the bytes needed.
  png_alloc_size_t size = max_bytes;
  if (png_image_write_to_memory(&png.image, out.data(), &size, 0, pixels.data(), 0, nullptr) == 0) {
    // A size above the budget tells a picture that does not fit from other libpng failures.
    if (size > max_bytes) return std::optional<std::vector<uint8_t>>();
    return make_error(std::string("PNG encode failed: ") + png.image.message);
  }
  // Cuts off the unused end of the budget, which would otherwise follow the PNG as zeros.
  out.resize(size);
  return std::optional<std::vector<uint8_t>>(std::move(out));
}

namespace {

struct PngSource {
  std::span<const uint8_t> bytes;
  size_t at = 0;
};

void read_source(png_structp png, png_bytep data, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  // `at` stays within the span, so the subtraction cannot wrap. png_error does not return, which
  // keeps the copy below from running on a short file.
  if (length > source->bytes.size() - source->at) png_error(png, "PNG file is truncated");
  std::memcpy(data, source->bytes.data() + source->at, length);
  source->at += length;
}

// Collects libpng's output under a budget. `out` is borrowed from the encoder and does not grow
// beyond max_bytes, which keeps the subtraction in write_sink from wrapping.
struct PngSink {
  std::vector<uint8_t>* out;
  size_t max_bytes;
  bool too_big = false;
};

void write_sink(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (length > sink->max_bytes - sink->out->size()) {
    // Must be set before png_error jumps away: it is how the encoder later knows that the budget,
    // not libpng, ended the work. With a budget of 100 and 90 bytes held, a block of 11 ends it.
    sink->too_big = true;
    png_error(png, "too big");
  }
  sink->out->insert(sink->out->end(), data, data + length);
}

// libpng reports through a long jump; the text is kept here for the caller.
struct PngErrors {
  std::string message;
};

// libpng requires that an error handler does not return. The text is copied before the jump
// because it may lie in a stack frame that the jump discards.
void png_failed(png_structp png, png_const_charp message) {
  static_cast<PngErrors*>(png_get_error_ptr(png))->message = message;
  png_longjmp(png, 1);
}

// Warnings are dropped on purpose of the empty body; without a handler libpng would print them to
// stderr.
void png_warned(png_structp, png_const_charp) {}

int png_color_type_of(PngChannels channels) {
  switch (channels) {
    case PngChannels::Gray:
      return PNG_COLOR_TYPE_GRAY;
    case PngChannels::GrayAlpha:
      return PNG_COLOR_TYPE_GRAY_ALPHA;
    case PngChannels::Rgb:
      return PNG_COLOR_TYPE_RGB;
    case PngChannels::Rgba:
      return PNG_COLOR_TYPE_RGB_ALPHA;
  }
  return PNG_COLOR_TYPE_RGB_ALPHA;
}

// The rows to write: the kept channels of each pixel, big-endian as PNG stores them.
std::vector<uint8_t> packed16(const Rgba16Image& image, PngChannels channels) {
  // Positions within an RGBA pixel, in the order PNG expects the channels.
  static constexpr int kGray[] = {0};
  static constexpr int kGrayAlpha[] = {0, 3};
  static constexpr int kRgb[] = {0, 1, 2};
  static constexpr int kRgba[] = {0, 1, 2, 3};
  std::span<const int> kept = channels == PngChannels::Gray        ? std::span<const int>(kGray)
                              : channels == PngChannels::GrayAlpha ? std::span<const int>(kGrayAlpha)
                              : channels == PngChannels::Rgb       ? std::span<const int>(kRgb)
                                                                   : std::span<const int>(kRgba);
  const size_t count = static_cast<size_t>(image.width) * image.height;
  std::vector<uint8_t> out;
  out.reserve(count * kept.size() * 2);
  for (size_t i = 0; i < count; ++i) {
    for (int c : kept) {
      const uint16_t v = image.pixels[i * 4 + c];
      // Splitting by shifts gives the same bytes on any host, 0x1234 becoming 0x12 0x34, so the
      // encoder needs no png_set_swap.
      out.push_back(static_cast<uint8_t>(v >> 8));
      out.push_back(static_cast<uint8_t>(v & 0xff));
    }
  }
  return out;
}

}  // namespace

bool is_16_bit_png(std::span<const uint8_t> bytes) {
  // The bit depth is the 25th byte: signature, IHDR length and type, width, height.
  return sniff_image_format(bytes) == ImageFormat::Png && bytes.size() > 24 &&
         starts_with(bytes, "IHDR", 12) && bytes[24] == 16;
}

// Turns whatever layout the file has into four native-endian 16-bit samples per pixel, read
// straight into the image's own buffer. After the read struct exists, each way out has to destroy
// it by hand, as no guard object owns it.
Result<Rgba16Image> decode_png16(std::span<const uint8_t> bytes, uint64_t max_pixels) {
  PngErrors errors;
  PngSource source{bytes};
  Rgba16Image image;
  // Everything the long jump leaves behind lives outside it.
  std::vector<png_bytep> rows;
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, png_failed, png_warned);
  if (png == nullptr) return make_error("PNG decoder is unavailable");
  png_infop info = png_create_info_struct(png);
  // setjmp returns 0 at first; a later libpng error comes back here with a nonzero value and takes
  // the cleanup path. `png` and `info` are assigned before it and left alone until they are
  // destroyed, so their values still hold after a jump.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return make_error(errors.message.empty() ? "PNG decode failed" : errors.message);
  }
  png_set_read_fn(png, &source, read_source);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (Status fits = detail::check_image_size(width, height, max_pixels); !fits.ok()) {
    png_destroy_read_struct(&png, &info, nullptr);
    return fits.take_error();
  }
  // Together these give RGBA: palettes, low-depth gray and transparency chunks are expanded,
  // samples widened to 16 bits, gray copied to three channels, and opaque alpha added where there
  // is none.
  png_set_expand(png);
  png_set_expand_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xffff, PNG_FILLER_AFTER);
  // PNG stores samples big-endian, while the rows are read directly as uint16_t.
  if (std::endian::native == std::endian::little) png_set_swap(png);
  png_set_interlace_handling(png);
  // Applies the transformations to `info`; before this call the row size would still be that of
  // the file's own layout.
  png_read_update_info(png, info);
  // Four channels of two bytes make 8 bytes per pixel. The rows are written into a buffer sized
  // for exactly that, so a wider layout would run over its end.
  if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 8) {
    png_destroy_read_struct(&png, &info, nullptr);
    return make_error("PNG decode failed: unexpected row layout");
  }
  image.width = width;
  image.height = height;
  try {
    image.pixels.resize(static_cast<size_t>(width) * height * 4);
  } catch (const std::bad_alloc&) {
    png_destroy_read_struct(&png, &info, nullptr);
    return make_error("out of memory for the image");
  }
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) {
    // The offset counts 16-bit samples, not bytes: at width 10, row 1 starts at sample 40. The
    // vector must not be resized while libpng holds these pointers.
    rows[y] = reinterpret_cast<png_bytep>(image.pixels.data() + static_cast<size_t>(y) * width * 4);
  }
  png_read_image(png, rows.data());
  // Reads the chunks after the pixels, so a file damaged there fails even though its rows have
  // arrived.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return image;
}

// The 16-bit counterpart of encode_png_within, with the same three outcomes. Here the output grows
// as libpng delivers it, and compression stops at the first block that would pass the budget.
Result<std::optional<std::vector<uint8_t>>> encode_png16_within(const Rgba16Image& image,
                                                                size_t max_bytes,
                                                                PngChannels channels) {
  if (image.width == 0 || image.height == 0) {
    return make_error("PNG header failed: Invalid image size: width and height must be non-zero");
  }
  // Divided by 8 because a full RGBA row takes four samples of two bytes per pixel.
  if (image.width > PNG_UINT_31_MAX / 8 || image.height > PNG_UINT_31_MAX) {
    return make_error("PNG header failed: Invalid image size: too large for PNG");
  }
  if (image.pixels.size() != static_cast<uint64_t>(image.width) * image.height * 4) {
    return make_error("PNG encode failed: pixel data does not match the image size");
  }
  const std::vector<uint8_t> pixels = packed16(image, channels);
  // The zero height was refused above, so this division is defined. A gray picture 10 pixels wide
  // has 20 bytes to a row.
  const size_t row_bytes = pixels.size() / image.height;
  std::vector<uint8_t> out;
  PngSink sink{&out, max_bytes};
  PngErrors errors;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, png_failed, png_warned);
  if (png == nullptr) return make_error("PNG encode failed: no encoder");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    // Asked first, because going over the budget also arrives as a libpng error and would
    // otherwise be reported as a failure.
    if (sink.too_big) return std::optional<std::vector<uint8_t>>();
    return make_error("PNG encode failed: " + errors.message);
  }
  png_set_write_fn(png, &sink, write_sink, nullptr);
  png_set_IHDR(png, info, image.width, image.height, 16, png_color_type_of(channels),
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < image.height; ++y) {
    png_write_row(png, pixels.data() + static_cast<size_t>(y) * row_bytes);
  }
  // Writes the closing chunk through the same sink, so the budget can still be exceeded here.
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::optional<std::vector<uint8_t>>(std::move(out));
}

RgbaImage to_8_bit(const Rgba16Image& image) {
  RgbaImage out{image.width, image.height, {}};
  out.pixels.resize(image.pixels.size());
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    // Rounds to the nearest value instead of cutting off the low byte: 128 gives 0, 129 gives 1
    // and 65535 gives 255. The largest intermediate, 65535 * 255 + 32767, fits in 32 bits.
    out.pixels[i] = static_cast<uint8_t>((image.pixels[i] * 255u + 32767u) / 65535u);
  }
  return out;
}

}  // namespace orvelle::platform
