// The images an AI action carries: which files of the vault may go, the size and count limits,
// the pixel cap read from the header, turning upright, shrinking and the PNG/JPEG choice.
#include "ai/image_context.h"

#include <gtest/gtest.h>
#include <png.h>

#include <fstream>
#include <random>

#include "ai/request_body.h"
#include "platform/image_codec.h"
#include "platform/image_files.h"

namespace orvelle::ai {
namespace {

namespace fs = std::filesystem;
using platform::RgbaImage;
using platform::testing::webp_of;
using Bytes = std::vector<uint8_t>;

// Each channel gets its own value (40, 120, 200), so a swapped channel or a shifted byte shows up
// in a pixel check. The width is widened to size_t before multiplying, so the byte count is not
// computed in 32 bits.
RgbaImage solid(uint32_t w, uint32_t h, uint8_t alpha = 255) {
  RgbaImage image{w, h, {}};
  image.pixels.resize(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = 40;
    image.pixels[i + 1] = 120;
    image.pixels[i + 2] = 200;
    image.pixels[i + 3] = alpha;
  }
  return image;
}

// A failed encode is recorded with EXPECT, because ASSERT cannot be used in a function that
// returns a value. The caller then gets empty bytes.
Bytes png(const RgbaImage& image) {
  Result<Bytes> bytes = platform::encode_png(image);
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? *bytes : Bytes{};
}

Bytes jpeg(const RgbaImage& image) {
  Result<Bytes> bytes = platform::encode_jpeg(image, 90);
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? *bytes : Bytes{};
}

// An APP1 Exif block with one Orientation entry, big-endian, right after the SOI marker.
Bytes with_orientation(Bytes jpeg_bytes, uint16_t orientation) {
  // The orientation goes in high byte first, to match the big-endian header: 6 becomes the bytes
  // 0, 6. The block is 26 bytes long, and the segment length below depends on that.
  Bytes tiff = {'M',
                'M',
                0,
                42,
                0,
                0,
                0,
                8,
                0,
                1,  // header, IFD0 at 8, one entry
                0x01,
                0x12,
                0,
                3,
                0,
                0,
                0,
                1,
                static_cast<uint8_t>(orientation >> 8),
                static_cast<uint8_t>(orientation),
                0,
                0,
                0,
                0,
                0,
                0};
  Bytes segment = {'E', 'x', 'i', 'f', 0, 0};
  segment.insert(segment.end(), tiff.begin(), tiff.end());
  // A JPEG segment length counts its own two bytes but not the marker: 6 bytes of Exif prefix + 26
  // + 2 = 34.
  const size_t length = segment.size() + 2;
  Bytes app1 = {0xff, 0xe1, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  app1.insert(app1.end(), segment.begin(), segment.end());
  // Offset 2 is just past the two-byte SOI marker, so the input must hold at least those two
  // bytes.
  jpeg_bytes.insert(jpeg_bytes.begin() + 2, app1.begin(), app1.end());
  return jpeg_bytes;
}

// Collects six bits per character and emits a byte whenever eight or more are waiting. For "TW",
// 19 and 22 give 19 × 64 + 22 = 1238 with 12 bits held; 1238 >> 4 is 77, and four bits stay for
// the next byte. Old high bits may shift out of the unsigned accumulator, since only the lowest
// ones are read.
Bytes from_base64(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    // Any character not matched above counts as 63, not just '/', so bad input is not detected
    // here.
    return c == '+' ? 62 : 63;
  };
  Bytes out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    // Padding ends the data; leftover bits that do not fill a byte are dropped.
    if (c == '=') break;
    bits = (bits << 6) | value(c);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<uint8_t>(bits >> count));
    }
  }
  return out;
}

// Turns a payload back into pixels, so the tests judge what would be sent and not the encoder's
// inner state. On failure it returns an image without pixels, so callers that index into the
// result first assert its size or rely on a known good payload.
RgbaImage decoded(const AiImagePayload& payload) {
  Result<RgbaImage> image = platform::decode_image(from_base64(payload.data));
  EXPECT_TRUE(image.ok()) << image.error();
  return image.ok() ? *image : RgbaImage{};
}

// Overwrites four bytes in place, most significant first: 40000 becomes 00 00 9c 40. The buffer
// must already reach at + 4.
void put32be(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The CRC-32 that PNG chunks carry, computed bit by bit. Subtracting the low bit from zero gives a
// mask of all ones or all zeros, so the polynomial is applied only when that bit is set.
uint32_t crc32_of(const uint8_t* data, size_t size) {
  uint32_t crc = 0xffffffffu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A few hundred bytes whose header claims `width` × `height` pixels.
Bytes png_claiming(uint32_t width, uint32_t height) {
  // The pixel data still belongs to a 3 × 2 image; only the header is changed. After the 8-byte
  // signature come the chunk length and type, then the width at 16 and the height at 20.
  Bytes bytes = png(solid(3, 2));
  put32be(bytes, 16, width);
  put32be(bytes, 20, height);
  // Must come after both sizes are written, since the checksum covers them: 4 bytes of chunk type
  // from offset 12 plus 13 bytes of header data make 17. With the old sum, a reader that checks it
  // would reject the header as damaged and not for its size.
  put32be(bytes, 29, crc32_of(bytes.data() + 12, 17));
  return bytes;
}

Bytes jpeg_claiming(uint16_t width, uint16_t height) {
  Bytes bytes = jpeg(solid(8, 8));
  // Looks for the baseline frame header, starting after the SOI marker. Behind the two marker
  // bytes come a two-byte length and one byte of precision, so the height is at i + 5 and the
  // width after it at i + 7. If the marker is not found, the bytes come back unchanged.
  for (size_t i = 2; i + 9 < bytes.size(); ++i) {
    if (bytes[i] == 0xff && bytes[i + 1] == 0xc0) {
      bytes[i + 5] = static_cast<uint8_t>(height >> 8);
      bytes[i + 6] = static_cast<uint8_t>(height);
      bytes[i + 7] = static_cast<uint8_t>(width >> 8);
      bytes[i + 8] = static_cast<uint8_t>(width);
      break;
    }
  }
  return bytes;
}

// The error text tells which stage refused the input: the format check, the header's dimensions or
// the decoder.
TEST(AiImageEncode, HeadersClaimingTooManyPixelsAreRefusedBeforeDecoding) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* error;
  };
  // 5001 × 4000 is 20,004,000 pixels, just past the limit. GIF and BMP expect a different message
  // from plain text and empty input, because they are recognised as images but not accepted.
  const Case cases[] = {
      {"png 40000 x 40000", png_claiming(40000, 40000), "AI image exceeds the 20 megapixel limit"},
      {"png 5001 x 4000", png_claiming(5001, 4000), "AI image exceeds the 20 megapixel limit"},
      {"jpeg 65000 x 65000", jpeg_claiming(65000, 65000),
       "AI image exceeds the 20 megapixel limit"},
      {"jpeg 0 wide", jpeg_claiming(0, 10),
       "Could not read AI image dimensions within the memory limit"},
      {"png cut in its header",
       [] {
         // Twenty bytes end right after the width, so the height is missing and no pixel count can
         // be formed.
         Bytes b = png(solid(3, 2));
         b.resize(20);
         return b;
       }(),
       "Could not read AI image dimensions within the memory limit"},
      {"png cut in its pixels",
       [] {
         // The header stays whole and passes the dimension check. The cut takes the 12-byte end
         // chunk and 8 bytes before it, so only decoding can notice.
         Bytes b = png(solid(64, 64));
         b.resize(b.size() - 20);
         return b;
       }(),
       "Could not decode AI image within the memory limit"},
      {"gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0},
       "AI images must be PNG, JPEG or WebP"},
      {"bmp", Bytes{'B', 'M', 0, 0, 0, 0}, "AI images must be PNG, JPEG or WebP"},
      {"text named png", Bytes{'h', 'e', 'l', 'l', 'o'}, "AI attachment is not a supported image"},
      {"empty", Bytes{}, "AI attachment is not a supported image"},
  };
  for (const Case& c : cases) {
    Result<AiImagePayload> payload = encode_ai_image(c.bytes);
    ASSERT_FALSE(payload.ok()) << c.name;
    EXPECT_EQ(payload.error(), c.error) << c.name;
  }
}

// 5000 × 4000 is exactly 20,000,000 pixels, so the limit is inclusive. The longer side becomes
// 1568 and the other 4000 × 1568 / 5000 = 1254.4, rounded to 1254. Averaging a single colour must
// leave it unchanged, hence the 120.
TEST(AiImageEncode, ExactlyTwentyMegapixelsIsAcceptedAndShrunk) {
  Result<AiImagePayload> payload = encode_ai_image(png(solid(5000, 4000)));
  ASSERT_TRUE(payload.ok()) << payload.error();
  EXPECT_EQ(payload->media_type, "image/png");
  RgbaImage image = decoded(*payload);
  EXPECT_EQ(image.width, 1568u);
  EXPECT_EQ(image.height, 1254u);
  EXPECT_EQ(image.pixels[1], 120);
}

TEST(AiImageEncode, SidesAboveTheLimitAreScaledToFit) {
  struct Case {
    uint32_t w, h, want_w, want_h;
  };
  // 1569 × 1000 gives 1000 × 1568 / 1569 = 999.4, so 999. For 4000 × 1 the short side would come
  // to 0.39 and is kept at one pixel. Images within the limit, such as 3 × 2, are not enlarged.
  const Case cases[] = {{1568, 1000, 1568, 1000}, {1569, 1000, 1568, 999}, {1000, 1569, 999, 1568},
                        {4000, 1, 1568, 1},       {1, 3000, 1, 1568},      {3, 2, 3, 2}};
  for (const Case& c : cases) {
    Result<AiImagePayload> payload = encode_ai_image(png(solid(c.w, c.h)));
    ASSERT_TRUE(payload.ok()) << c.w << "x" << c.h << payload.error();
    RgbaImage image = decoded(*payload);
    EXPECT_EQ(image.width, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(image.height, c.want_h) << c.w << "x" << c.h;
  }
}

TEST(AiImageEncode, JpegWithAQuarterTurnIsSentUpright) {
  // Landscape 3000 × 2000 with a red left third; orientation 6 asks for a clockwise turn, so
  // the red part ends at the top.
  RgbaImage image = solid(3000, 2000);
  for (uint32_t y = 0; y < 2000; ++y) {
    for (uint32_t x = 0; x < 1000; ++x) {
      uint8_t* p = image.pixels.data() + (static_cast<size_t>(y) * 3000 + x) * 4;
      p[0] = 255, p[1] = 0, p[2] = 0;
    }
  }
  Result<AiImagePayload> payload = encode_ai_image(with_orientation(jpeg(image), 6));
  ASSERT_TRUE(payload.ok()) << payload.error();
  RgbaImage upright = decoded(*payload);
  // Turned, the picture is 2000 × 3000, and 2000 × 1568 / 3000 = 1045.3. The size is asserted
  // because 1045 is the row stride in the lookups below.
  ASSERT_EQ(upright.width, 1045u);
  ASSERT_EQ(upright.height, 1568u);
  // The red third ends near row 1568 / 3 = 522, so rows 100 and 1400 lie well inside the two
  // areas. The colour bounds are loose because the source went through JPEG.
  const uint8_t* top = upright.pixels.data() + (100 * 1045 + 500) * 4;
  const uint8_t* bottom = upright.pixels.data() + (1400 * 1045 + 500) * 4;
  EXPECT_GT(top[0], 200);
  EXPECT_LT(top[2], 60);
  EXPECT_LT(bottom[0], 80);
  EXPECT_GT(bottom[2], 160);
}

// A PNG of `image` written in one of libpng's 8-bit layouts: gray, gray and alpha, RGB, RGBA.
Bytes png_in(const RgbaImage& image, png_uint_32 format) {
  png_image out{};
  out.version = PNG_IMAGE_VERSION;
  out.width = image.width;
  out.height = image.height;
  out.format = PNG_FORMAT_RGBA;
  // libpng converts between layouts while reading; here the RGBA pixels are read back in the
  // wanted layout, then written in it.
  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports the size needed; the second call does the writing. The
  // same pair of calls is used again below.
  EXPECT_NE(png_image_write_to_memory(&out, nullptr, &size, 0, image.pixels.data(), 0, nullptr), 0);
  Bytes rgba(size);
  EXPECT_NE(png_image_write_to_memory(&out, rgba.data(), &size, 0, image.pixels.data(), 0, nullptr),
            0);
  png_image in{};
  in.version = PNG_IMAGE_VERSION;
  EXPECT_NE(png_image_begin_read_from_memory(&in, rgba.data(), size), 0);
  // Must be set after the begin call, which fills in the file's own format, and before
  // PNG_IMAGE_SIZE and the finish call, which both use it. Dropping alpha may change the colour
  // values; the test that uses this helper compares only the header.
  in.format = format;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(in));
  EXPECT_NE(png_image_finish_read(&in, nullptr, pixels.data(), 0, nullptr), 0);
  png_image again{};
  again.version = PNG_IMAGE_VERSION;
  again.width = image.width;
  again.height = image.height;
  again.format = format;
  png_alloc_size_t written = 0;
  EXPECT_NE(png_image_write_to_memory(&again, nullptr, &written, 0, pixels.data(), 0, nullptr), 0);
  Bytes bytes(written);
  EXPECT_NE(png_image_write_to_memory(&again, bytes.data(), &written, 0, pixels.data(), 0, nullptr),
            0);
  bytes.resize(written);
  return bytes;
}

// The bit depth and colour type an encoded PNG's header declares.
std::pair<int, int> png_kind(const Bytes& bytes) {
  // Index 25 is the last one read, so 26 bytes are needed. The pair of -1 equals no real PNG kind,
  // so a short buffer fails the comparison instead of being read past its end.
  if (bytes.size() < 26) return {-1, -1};
  return {bytes[24], bytes[25]};
}

TEST(AiImageEncode, TheSentPngKeepsTheSourcesColourType) {
  struct Case {
    const char* name;
    Bytes source;
    std::pair<int, int> kind;  // bit depth, PNG colour type
  };
  // Half-transparent pixels make the alpha channel carry information, so an encoder has no ground
  // to drop it as fully opaque.
  const RgbaImage half = solid(40, 30, 128);
  const Case cases[] = {
      {"gray", png_in(half, PNG_FORMAT_GRAY), {8, 0}},
      {"gray and alpha", png_in(half, PNG_FORMAT_GA), {8, 4}},
      {"rgb", png_in(half, PNG_FORMAT_RGB), {8, 2}},
      {"rgba", png_in(half, PNG_FORMAT_RGBA), {8, 6}},
      {"jpeg", jpeg(solid(40, 30)), {8, 2}},
      {"webp with alpha", webp_of(half), {8, 6}},
  };
  for (const Case& c : cases) {
    // Catches a fixture that could not be built before it is mistaken for a fault in the encoder.
    ASSERT_EQ(c.source.empty(), false) << c.name;
    Result<AiImagePayload> payload = encode_ai_image(c.source);
    ASSERT_TRUE(payload.ok()) << c.name << ": " << payload.error();
    EXPECT_EQ(payload->media_type, "image/png") << c.name;
    EXPECT_EQ(png_kind(from_base64(payload->data)), c.kind) << c.name;
  }
}

// A PNG with 16-bit samples of the given colour type; `sample(x, y, channel)` gives each one.
struct Png16 {
  uint32_t width = 0;
  uint32_t height = 0;
  int channels = 0;
  // Holds width × height × channels values. It stays empty when samples16 reads a PNG of another
  // bit depth, so a comparison with the source then fails.
  std::vector<uint16_t> samples;  // row by row, channel by channel
};

int channels_of(int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY:
      return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    default:
      return 4;
  }
}

// Write callback for libpng: the I/O pointer is the output vector that png16 registers, which must
// outlive the write struct.
void append_to(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

Bytes png16(const Png16& image, int color_type) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Errors inside libpng jump back to this point, so it has to be set before the calls that write.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the fixture";
    return {};
  }
  png_set_write_fn(png, &out, append_to, nullptr);
  png_set_IHDR(png, info, image.width, image.height, 16, color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(static_cast<size_t>(image.width) * image.channels * 2);
  for (uint32_t y = 0; y < image.height; ++y) {
    for (size_t i = 0; i < row.size() / 2; ++i) {
      // Half the row's byte count is its number of samples. For 5 × 3 RGB a row has 30 bytes and
      // 15 samples, so row 2 starts at sample 30. The caller must supply samples for the whole
      // image.
      const uint16_t v = image.samples[y * row.size() / 2 + i];
      // PNG stores 16-bit samples high byte first, whatever the byte order of the machine.
      row[2 * i] = static_cast<uint8_t>(v >> 8);
      row[2 * i + 1] = static_cast<uint8_t>(v & 0xff);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A read position in bytes owned by someone else; they must stay alive while libpng reads.
struct Reader {
  const Bytes* bytes;
  size_t at = 0;
};

void read_from(png_structp png, png_bytep data, png_size_t length) {
  auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
  // png_error does not return: it jumps to the setjmp in samples16, so the copy below never runs
  // past the end of the input.
  if (reader->at + length > reader->bytes->size()) png_error(png, "short");
  std::copy_n(reader->bytes->data() + reader->at, length, data);
  reader->at += length;
}

// The samples a 16-bit PNG stores, as written, without any conversion.
Png16 samples16(const Bytes& bytes) {
  Png16 image;
  Reader reader{&bytes};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    ADD_FAILURE() << "not a readable PNG";
    return {};
  }
  png_set_read_fn(png, &reader, read_from);
  // The identity transform keeps libpng from reducing or reordering samples, which would hide the
  // very differences the tests look for.
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  image.width = png_get_image_width(png, info);
  image.height = png_get_image_height(png, info);
  image.channels = png_get_channels(png, info);
  if (png_get_bit_depth(png, info) == 16) {
    // The rows belong to the libpng structs, so the samples are copied out before those are
    // destroyed.
    png_bytepp rows = png_get_rows(png, info);
    for (uint32_t y = 0; y < image.height; ++y) {
      for (size_t i = 0; i < static_cast<size_t>(image.width) * image.channels; ++i) {
        image.samples.push_back(static_cast<uint16_t>((rows[y][2 * i] << 8) | rows[y][2 * i + 1]));
      }
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return image;
}

TEST(AiImageEncode, SixteenBitSamplesAreSentAsTheyAre) {
  for (int type : {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                   PNG_COLOR_TYPE_RGB_ALPHA}) {
    // Neighbouring values that one byte per sample cannot tell apart.
    Png16 source{5, 3, channels_of(type), {}};
    for (uint32_t i = 0; i < 5 * 3 * static_cast<uint32_t>(source.channels); ++i) {
      // Samples rise by 3, and each fourth one is lifted by 0x8000: 0x4000, 0x4003, 0x4006,
      // 0xc009. The largest, for i = 59, is 0xc0b1, so nothing wraps at 16 bits.
      source.samples.push_back(static_cast<uint16_t>(0x4000 + 3 * i + (i % 4 == 3 ? 0x8000 : 0)));
    }
    Result<AiImagePayload> payload = encode_ai_image(png16(source, type));
    ASSERT_TRUE(payload.ok()) << type << ": " << payload.error();
    EXPECT_EQ(payload->media_type, "image/png");
    const Bytes sent = from_base64(payload->data);
    EXPECT_EQ(png_kind(sent), std::make_pair(16, type));
    const Png16 back = samples16(sent);
    EXPECT_EQ(back.channels, source.channels) << type;
    EXPECT_EQ(back.samples, source.samples) << type;
  }
}

TEST(AiImageEncode, ASixteenBitImageIsShrunkInSixteenBits) {
  // 3136 × 2 gray: each pair of columns averages to a value between two 8-bit steps.
  Png16 wide{3136, 2, 1, {}};
  // Halving 3136 to 1568 averages 1000 and 1003 to 1001.5, rounded to 1002. Going through 8 bits
  // could give only multiples of 257, such as 771 or 1028.
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 3136; ++x) wide.samples.push_back(x % 2 == 0 ? 1000 : 1003);
  }
  Result<AiImagePayload> payload = encode_ai_image(png16(wide, PNG_COLOR_TYPE_GRAY));
  ASSERT_TRUE(payload.ok()) << payload.error();
  const Png16 back = samples16(from_base64(payload->data));
  ASSERT_EQ(back.width, 1568u);
  ASSERT_EQ(back.height, 1u);
  ASSERT_EQ(back.samples.size(), 1568u);
  EXPECT_EQ(back.samples.front(), 1002);
  EXPECT_EQ(back.samples.back(), 1002);
}

TEST(AiImageEncode, ASixteenBitPhotographTooBigForPngBecomesAJpegOfItsColours) {
  Png16 photo{1200, 1200, 3, {}};
  // The fixed seed makes the image the same on each run. Twelve random bits in each of 4,320,000
  // samples are about 6.5 million bytes that lossless compression cannot remove.
  std::mt19937 random(11);
  for (size_t i = 0; i < size_t{1200} * 1200; ++i) {
    // Red high, green low, blue in the middle, each with grain in every bit.
    photo.samples.push_back(static_cast<uint16_t>(0xd000 + random() % 0x1000));
    photo.samples.push_back(static_cast<uint16_t>(0x1000 + random() % 0x1000));
    photo.samples.push_back(static_cast<uint16_t>(0x7000 + random() % 0x1000));
  }
  Result<AiImagePayload> payload = encode_ai_image(png16(photo, PNG_COLOR_TYPE_RGB));
  ASSERT_TRUE(payload.ok()) << payload.error();
  EXPECT_EQ(payload->media_type, "image/jpeg");
  const RgbaImage sent = decoded(*payload);
  ASSERT_EQ(sent.width, 1200u);
  // Each channel's range is centred on the expected value: 0xd000 to 0xdfff gives 0xd8 in 8 bits.
  // The tolerance of 12 covers the grain, up to 8 either way, and some JPEG loss. With sides of
  // 1200 the image is not shrunk.
  const uint8_t* middle = sent.pixels.data() + (600 * 1200 + 600) * 4;
  EXPECT_NEAR(middle[0], 0xd8, 12);
  EXPECT_NEAR(middle[1], 0x18, 12);
  EXPECT_NEAR(middle[2], 0x78, 12);
}

TEST(AiImageEncode, TransparencySurvivesAndAPhotographTooBigForPngBecomesJpeg) {
  // Fully transparent pixels must still have alpha 0 after the round trip, which JPEG could not
  // carry.
  RgbaImage clear = solid(200, 100, 0);
  Result<AiImagePayload> transparent = encode_ai_image(png(clear));
  ASSERT_TRUE(transparent.ok());
  EXPECT_EQ(transparent->media_type, "image/png");
  EXPECT_EQ(decoded(*transparent).pixels[3], 0);

  // Grain on a gradient, as a photograph has: beyond 4 MiB as PNG, well below as JPEG.
  RgbaImage noise = solid(1568, 1568);
  std::mt19937 random(7);
  for (uint32_t y = 0; y < 1568; ++y) {
    for (uint32_t x = 0; x < 1568; ++x) {
      uint8_t* p = noise.pixels.data() + (static_cast<size_t>(y) * 1568 + x) * 4;
      // The gradient reaches 1567 / 8 = 195 and the grain adds at most 31, so the sum stays within
      // a byte.
      p[0] = static_cast<uint8_t>(x / 8 + random() % 32);
      p[1] = static_cast<uint8_t>(y / 8 + random() % 32);
      p[2] = static_cast<uint8_t>((x + y) / 16 + random() % 32);
    }
  }
  const Bytes photo_png = png(noise);
  // Checks the premise: if the PNG fitted the limit, the switch to JPEG would not be tested.
  ASSERT_GT(photo_png.size(), kMaxAiImageEncodedBytes);
  Result<AiImagePayload> photo = encode_ai_image(photo_png);
  ASSERT_TRUE(photo.ok()) << photo.error();
  EXPECT_EQ(photo->media_type, "image/jpeg");
  // Four base64 characters stand for three bytes. Padding is counted as data here, so the figure
  // is never below the real size.
  EXPECT_LE(photo->data.size() / 4 * 3, kMaxAiImageEncodedBytes);
  EXPECT_EQ(decoded(*photo).width, 1568u);
}

TEST(AiImageEncode, OrientationsMoveTheTopLeftPixel) {
  // 3 × 2 with a marked top-left pixel; where it lands for each Exif orientation.
  struct Case {
    int orientation;
    uint32_t w, h, x, y;
  };
  // Orientations 5 to 8 swap the sides. For 6, a clockwise turn, the top-left pixel of the 3 × 2
  // image lands at the top right of a 2 × 3 one, at (1, 0).
  const Case cases[] = {{1, 3, 2, 0, 0}, {2, 3, 2, 2, 0}, {3, 3, 2, 2, 1}, {4, 3, 2, 0, 1},
                        {5, 2, 3, 0, 0}, {6, 2, 3, 1, 0}, {7, 2, 3, 1, 2}, {8, 2, 3, 0, 2}};
  RgbaImage image = solid(3, 2);
  // Only the first channel of one pixel is marked; the others hold 40 there, so 7 can be found in
  // just one place.
  image.pixels[0] = 7;
  for (const Case& c : cases) {
    RgbaImage turned = apply_orientation(image, c.orientation);
    ASSERT_EQ(turned.width, c.w) << c.orientation;
    ASSERT_EQ(turned.height, c.h) << c.orientation;
    EXPECT_EQ(turned.pixels[(c.y * turned.width + c.x) * 4], 7) << c.orientation;
  }
  // A value outside 1 to 8 and a missing Exif block both read as 1, which leaves the picture as it
  // is.
  EXPECT_EQ(jpeg_exif_orientation(with_orientation(jpeg(image), 8)), 8);
  EXPECT_EQ(jpeg_exif_orientation(jpeg(image)), 1);
  EXPECT_EQ(jpeg_exif_orientation(with_orientation(jpeg(image), 9)), 1);
}

TEST(AiImageEncode, AreaAverageWeighsPartlyCoveredPixels) {
  // One row 0, 90, 180 shrunk to two pixels: each covers one and a half source pixels.
  RgbaImage row{3, 1, {0, 0, 0, 255, 90, 90, 90, 255, 180, 180, 180, 255}};
  RgbaImage out = scale_area_average(row, {2, 1});
  EXPECT_EQ(out.pixels[0], 30);   // (0 + 90 / 2) / 1.5
  EXPECT_EQ(out.pixels[4], 150);  // (90 / 2 + 180) / 1.5
  EXPECT_EQ(out.pixels[3], 255);
  // The plain mean is 350 / 4 = 87.5, rounded up to 88. Alpha is averaged like the colours and
  // does not weigh them; weighting would give 150.
  RgbaImage square{2, 2, {0, 0, 0, 0, 100, 100, 100, 100, 200, 200, 200, 200, 50, 50, 50, 50}};
  EXPECT_EQ(scale_area_average(square, {1, 1}).pixels, (Bytes{88, 88, 88, 88}));
}

// ---- which files may go ----

class AiImageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time out of each other's
    // folders.
    root_ = fs::temp_directory_path() /
            ("orvelle-ai-images-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same name may have left behind.
    fs::remove_all(root_);
    vault_ = root_ / "vault";
    fs::create_directories(vault_ / ".orvelle" / "attachments");
    fs::create_directories(vault_ / ".orvelle" / "history");
    fs::create_directories(vault_ / ".git");
    fs::create_directories(vault_ / "Projects" / ".hidden");
    fs::create_directories(root_ / "outside");
    write(vault_ / "note.md", "# Note\n");
    image_ = write(vault_ / "pic.png", png(solid(4, 3)));
  }
  void TearDown() override { fs::remove_all(root_); }

  // Returns the path so that a call can be used as a value. The temporary stream closes at the end
  // of its statement, so the file is complete before anyone reads it. The parent folder must
  // exist.
  fs::path write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  fs::path write(const fs::path& path, const Bytes& bytes) {
    return write(path, std::string(bytes.begin(), bytes.end()));
  }
  Result<std::vector<AiImagePayload>> prepare(const fs::path& note,
                                              std::vector<std::string> paths) {
    return prepare_ai_images(vault_.string(), note.string(), paths);
  }
  // Folds success and failure into one string, such as "ok: 1", so a table can hold both kinds of
  // outcome.
  std::string error_of(const fs::path& note, std::vector<std::string> paths) {
    auto result = prepare(note, std::move(paths));
    return result.ok() ? "ok: " + std::to_string(result->size()) : result.error();
  }

  fs::path root_, vault_, image_;
};

TEST_F(AiImageFiles, TheCountIncludesDuplicatesButADuplicateIsSentOnce) {
  const std::string p = image_.string();
  EXPECT_EQ(error_of(vault_ / "note.md", {p, p, p, p, p}), "Select at most four AI images");
  // The third path spells the same file with a "." in it, so duplicates are found by the file
  // meant and not by comparing the strings.
  auto four = prepare(vault_ / "note.md", {p, p, (vault_ / "." / "pic.png").string(), p});
  ASSERT_TRUE(four.ok()) << four.error();
  ASSERT_EQ(four->size(), 1u);
  EXPECT_EQ((*four)[0].media_type, "image/png");
  EXPECT_EQ(decoded((*four)[0]).width, 4u);
}

TEST_F(AiImageFiles, TheNoteMustBeASavedMarkdownNoteOfTheVault) {
  write(vault_ / "CAPS.MD", "x");
  write(vault_ / ".orvelle" / "inside.md", "x");
  write(root_ / "outside" / "away.md", "x");
  struct Case {
    fs::path note;
    std::string want;
  };
  const Case cases[] = {
      {vault_ / "note.md", "ok: 0"},
      {vault_ / "unsaved.md", "Save the note before including AI images"},
      {vault_ / "CAPS.MD", "AI image context must be a note in the configured vault"},
      {vault_ / ".orvelle" / "inside.md",
       "AI image context must be a note in the configured vault"},
      {vault_ / "Projects", "AI image context must be a note in the configured vault"},
      {root_ / "outside" / "away.md", "AI context paths must stay inside the configured vault"},
      {"note.md", "AI context paths must be absolute local paths"},
  };
  // No images are passed, which shows that the note is checked even when there is nothing to send.
  for (const Case& c : cases) EXPECT_EQ(error_of(c.note, {}), c.want) << c.note;
  EXPECT_EQ(
      prepare_ai_images((root_ / "missing").string(), (vault_ / "note.md").string(), {}).error(),
      "Invalid AI note vault");
}

TEST_F(AiImageFiles, ImagesStayInTheVaultAndOutOfItsPrivateFolders) {
  const Bytes picture = png(solid(2, 2));
  write(vault_ / ".orvelle" / "attachments" / "a.png", picture);
  write(vault_ / ".orvelle" / "history" / "h.png", picture);
  write(vault_ / ".git" / "g.png", picture);
  write(vault_ / "Projects" / ".hidden" / "d.png", picture);
  write(root_ / "outside" / "o.png", picture);
  // The link's own path lies in the vault and passes the lexical check; only resolving it reveals
  // the target outside. Its message therefore differs from the one for a path that is plainly
  // outside.
  fs::create_symlink(root_ / "outside" / "o.png", vault_ / "link.png");
  const fs::path note = vault_ / "note.md";
  struct Case {
    std::string path;
    std::string want;
  };
  // The attachments folder is the exception within .orvelle, while hidden folders are refused at
  // depth too. The path with ".." is refused even though it leads back into the vault.
  const Case cases[] = {
      {(vault_ / ".orvelle" / "attachments" / "a.png").string(), "ok: 1"},
      {(vault_ / ".orvelle" / "history" / "h.png").string(),
       "Private vault metadata cannot be sent to AI"},
      {(vault_ / ".git" / "g.png").string(), "Private vault metadata cannot be sent to AI"},
      {(vault_ / "Projects" / ".hidden" / "d.png").string(),
       "Private vault metadata cannot be sent to AI"},
      {"pic.png", "AI context paths must be absolute local paths"},
      {(vault_ / ".." / "vault" / "pic.png").string(),
       "AI context paths must not traverse outside their approved scope"},
      {(root_ / "outside" / "o.png").string(),
       "AI context paths must stay inside the configured vault"},
      {(vault_ / "link.png").string(), "AI images must stay inside the note's configured vault"},
      {(vault_ / "missing.png").string(), "AI image could not be resolved"},
      {(vault_ / "Projects").string(), "AI image must be a regular file"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(note, {c.path}), c.want) << c.path;
}

TEST_F(AiImageFiles, LinkedMetadataFoldersAreJudgedByWhereTheyLead) {
  // SetUp made a real folder here, and the link needs its name.
  fs::remove_all(vault_ / ".orvelle");
  fs::create_directories(root_ / "elsewhere" / "attachments");
  write(root_ / "elsewhere" / "attachments" / "a.png", png(solid(2, 2)));
  fs::create_directory_symlink(root_ / "elsewhere", vault_ / ".orvelle");
  // Through the link the file resolves outside the vault; the canonical vault check says so.
  EXPECT_EQ(
      error_of(vault_ / "note.md", {(vault_ / ".orvelle" / "attachments" / "a.png").string()}),
      "AI images must stay inside the note's configured vault");

  // Removes the link itself and leaves its target, freeing the name for a real folder.
  fs::remove(vault_ / ".orvelle");
  fs::create_directories(vault_ / ".orvelle");
  fs::create_directories(vault_ / "real-attachments");
  write(vault_ / "real-attachments" / "b.png", png(solid(2, 2)));
  fs::create_directory_symlink(vault_ / "real-attachments", vault_ / ".orvelle" / "attachments");
  // Resolves inside the vault, but not beneath the attachment store: an ordinary file.
  EXPECT_EQ(
      error_of(vault_ / "note.md", {(vault_ / ".orvelle" / "attachments" / "b.png").string()}),
      "ok: 1");
}

TEST_F(AiImageFiles, TheSourceSizeLimitIsInclusive) {
  // Ten MiB of non-image bytes are read (and then refused as no image); one more byte is not.
  write(vault_ / "exact.png", std::string(kMaxAiImageSourceBytes, 'x'));
  write(vault_ / "over.png", std::string(kMaxAiImageSourceBytes + 1, 'x'));
  // The two messages differ by stage: the exact size gets as far as the format check, the larger
  // one is stopped by the size limit.
  EXPECT_EQ(error_of(vault_ / "note.md", {(vault_ / "exact.png").string()}),
            "AI attachment is not a supported image");
  EXPECT_EQ(error_of(vault_ / "note.md", {(vault_ / "over.png").string()}),
            "AI image exceeds the 10 MiB source limit or is not a file");
}

TEST_F(AiImageFiles, EachFormatIsReencodedInTheOrderOfThePaths) {
  const fs::path wide = write(vault_ / "wide.jpg", jpeg(solid(16, 8)));
  const fs::path tall = write(vault_ / "tall.webp", webp_of(solid(5, 9)));
  // The three pictures differ in size, so each result can be matched to its path. JPEG and WebP
  // sources this small also come back as PNG.
  auto all = prepare(vault_ / "note.md", {wide.string(), image_.string(), tall.string()});
  ASSERT_TRUE(all.ok()) << all.error();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ(decoded((*all)[0]).width, 16u);
  EXPECT_EQ(decoded((*all)[1]).width, 4u);
  EXPECT_EQ(decoded((*all)[2]).height, 9u);
  for (const AiImagePayload& p : *all) EXPECT_EQ(p.media_type, "image/png");
}

TEST(AiContextPath, TheLexicalCheckIgnoresLetterCase) {
  // The paths are judged as text. The second call has two different roots, and a path below the
  // second one is accepted.
  EXPECT_TRUE(check_ai_context_path("/home/u/Vault", "/home/u/Vault", "/HOME/u/vault/a.png").ok());
  EXPECT_TRUE(check_ai_context_path("/real/Vault", "/link/Vault", "/link/vault/a.png").ok());
  EXPECT_EQ(check_ai_context_path("/v", "/v", "/v/a/../../x/a.png").error(),
            "AI context paths must not traverse outside their approved scope");
  // Sharing leading characters is not enough: "/vault" begins with "/v" but is not a folder
  // beneath it.
  EXPECT_EQ(check_ai_context_path("/v", "/v", "/vault/a.png").error(),
            "AI context paths must stay inside the configured vault");
}

}  // namespace
}  // namespace orvelle::ai
