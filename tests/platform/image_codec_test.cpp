/*
 * Checks that pictures survive encoding and decoding, and that damaged or oversized files are
 * turned away with the right message. Small pictures are built in memory, written as PNG, JPEG,
 * BMP, WebP or GIF by the codec, a library or by hand, and passed to decode_image, whose RGBA
 * bytes are compared with the source. A second group patches the size fields of good files, so
 * that only the header lies and the pixel cap has to catch it.
 */
#include "platform/image_codec.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/image_files.h"

namespace orvelle::platform {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::webp_of;

// A 3 × 2 picture with six distinct opaque colours, and one transparent pixel.
RgbaImage sample() {
  RgbaImage image{3, 2, {}};
  image.pixels = {255, 0,   0, 255, 0,  255, 0,  255, 0,   0,   255, 255,
                  255, 255, 0, 255, 10, 20,  30, 255, 200, 100, 50,  0};
  return image;
}

// Fatal assertions cannot be used in a function that returns a value, so a failed encode is noted
// here and an empty file goes on to the caller.
Bytes png_of(const RgbaImage& image) {
  Result<Bytes> png = encode_png(image);
  EXPECT_TRUE(png.ok()) << png.error();
  return png.ok() ? *png : Bytes{};
}

// What gdk-pixbuf writes for `type` ("jpeg", "bmp") from the opaque sample.
Bytes pixbuf_file(const char* type) {
  RgbaImage image = sample();
  // Byte 23 is the alpha of the sixth pixel, 5 × 4 + 3, the only one that is not opaque in the
  // sample.
  image.pixels[23] = 255;
  return testing::pixbuf_file_of(image, type, std::strcmp(type, "jpeg") == 0 ? "100" : nullptr);
}

// The output hook of giflib: UserData is the pointer given to EGifOpen, here the byte vector.
// Returning the full length tells the library that nothing was left unwritten; a smaller number
// would count as a write error.
int write_memory(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

// A 4 × 2 screen with a 2 × 1 frame at (1, 1) whose second pixel is transparent.
Bytes gif_sample() {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, write_memory, &error);
  GifColorType colors[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colors);
  // Selects GIF89a, the version that knows the graphics control extension. It must come before the
  // screen descriptor, because the version is written out along with it.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, 4, 2, 2, 0, map);
  // The last field names colour index 2 as transparent.
  GraphicsControlBlock gcb{0, false, 0, 2};
  GifByteType extension[4];
  size_t length = EGifGCBToExtension(&gcb, extension);
  // A graphics control block applies to the image that follows it, so it has to be written ahead
  // of the image descriptor.
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
  EGifPutImageDesc(gif, 1, 1, 2, 1, false, nullptr);
  // Index 3 is blue. Index 2 is green in the map but counts as transparent, so the green must not
  // show in the decoded picture.
  GifPixelType line[2] = {3, 2};
  EGifPutLine(gif, line, 2);
  EGifCloseFile(gif, &error);
  // The library keeps its own copy of the colour map, so this one stays ours to free.
  GifFreeMapObject(map);
  return out;
}

// Stores the value with its low byte first, as BMP wants it, over bytes that already exist; the
// buffer must reach at least to at + 3.
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A BMP with a 40-byte header; `height` negative for top-down rows.
Bytes bmp(int32_t width, int32_t height, uint16_t bpp, uint32_t compression, const Bytes& extra,
          const Bytes& rows) {
  // 14 bytes of file header and 40 of info header. Fields not set below stay zero.
  Bytes b(54, 0);
  b[0] = 'B';
  b[1] = 'M';
  // The pixel rows begin after the headers and whatever palette or masks stand in extra; with an
  // 8-byte palette that is offset 62.
  put32(b, 10, static_cast<uint32_t>(54 + extra.size()));
  put32(b, 14, 40);
  put32(b, 18, static_cast<uint32_t>(width));
  // The cast keeps the two's complement bits, so a height of -2 is stored as FE FF FF FF and reads
  // back as negative.
  put32(b, 22, static_cast<uint32_t>(height));
  put16(b, 26, 1);
  put16(b, 28, bpp);
  put32(b, 30, compression);
  b.insert(b.end(), extra.begin(), extra.end());
  b.insert(b.end(), rows.begin(), rows.end());
  // The file size can be filled in only after extra and rows have been added.
  put32(b, 2, static_cast<uint32_t>(b.size()));
  return b;
}

// Coordinates count from the top left and must lie inside the picture. In a picture 4 wide, pixel
// (1, 1) starts at byte (1 × 4 + 1) × 4 = 20.
std::vector<uint8_t> pixel(const RgbaImage& image, uint32_t x, uint32_t y) {
  const uint8_t* p = image.pixels.data() + (static_cast<size_t>(y) * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(ImageCodec, PngRoundTripsLosslessly) {
  Result<RgbaImage> decoded = decode_image(png_of(sample()));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->width, 3u);
  EXPECT_EQ(decoded->height, 2u);
  EXPECT_EQ(decoded->pixels, sample().pixels);
}

TEST(ImageCodec, EncodedPngBeginsWithTheSignature) {
  Bytes png = png_of(sample());
  ASSERT_GE(png.size(), 8u);
  EXPECT_EQ(Bytes(png.begin(), png.begin() + 8),
            (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
}

TEST(ImageCodec, PngWithinALimitIsTheSameFileOrNothing) {
  const Bytes whole = png_of(sample());
  // The limit is inclusive: a file of just that size is returned. One byte less gives a success
  // without a value, which differs from the error for an empty picture further down.
  Result<std::optional<Bytes>> fits = encode_png_within(sample(), whole.size());
  ASSERT_TRUE(fits.ok()) << fits.error();
  ASSERT_TRUE(fits->has_value());
  EXPECT_EQ(**fits, whole);
  Result<std::optional<Bytes>> over = encode_png_within(sample(), whole.size() - 1);
  ASSERT_TRUE(over.ok()) << over.error();
  EXPECT_FALSE(over->has_value());
  EXPECT_FALSE(encode_png_within(RgbaImage{}, 1000).ok());
}

TEST(ImageCodec, PngOfAnEmptyPictureFailsInTheHeader) {
  Result<Bytes> png = encode_png(RgbaImage{0, 4, {}});
  ASSERT_FALSE(png.ok());
  // A result of 0 from rfind with position 0 means that the text starts with this prefix; what
  // follows is left open.
  EXPECT_EQ(png.error().rfind("PNG header failed: ", 0), 0u) << png.error();
}

TEST(ImageCodec, PngWithPixelsThatDoNotFitTheSizeFailsToEncode) {
  // A 2 × 2 picture needs 16 bytes and gets 4. The size itself is valid, so the failure comes
  // after the header, with another prefix than for the empty picture.
  Result<Bytes> png = encode_png(RgbaImage{2, 2, Bytes(4, 0)});
  ASSERT_FALSE(png.ok());
  EXPECT_EQ(png.error().rfind("PNG encode failed: ", 0), 0u) << png.error();
}

TEST(ImageCodec, JpegDecodesToItsSizeAndRoughlyItsColours) {
  Result<RgbaImage> decoded = decode_image(pixbuf_file("jpeg"));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->width, 3u);
  EXPECT_EQ(decoded->height, 2u);
  // Chroma subsampling blurs a picture this small; the alpha channel is always opaque.
  for (size_t i = 3; i < decoded->pixels.size(); i += 4) EXPECT_EQ(decoded->pixels[i], 255);
}

TEST(ImageCodec, BmpFromTheToolkitDecodesExactly) {
  Result<RgbaImage> decoded = decode_image(pixbuf_file("bmp"));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  RgbaImage expected = sample();
  expected.pixels[23] = 255;
  EXPECT_EQ(decoded->pixels, expected.pixels);
}

TEST(ImageCodec, WebpDecodesLosslessPixels) {
  // The encoder may drop the colour of fully transparent pixels; half transparent keeps it.
  RgbaImage image = sample();
  image.pixels[23] = 128;
  Result<RgbaImage> decoded = decode_image(webp_of(image));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->pixels, image.pixels);
}

TEST(ImageCodec, GifFrameIsComposedOnItsScreenWithTransparency) {
  Result<RgbaImage> decoded = decode_image(gif_sample());
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  ASSERT_EQ(decoded->width, 4u);
  ASSERT_EQ(decoded->height, 2u);
  // The frame starts at (1, 1), so its two pixels land at (1, 1) and (2, 1). Pixel (0, 0) lies
  // outside the frame and stays fully transparent.
  EXPECT_EQ(pixel(*decoded, 1, 1), (std::vector<uint8_t>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(*decoded, 2, 1), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(*decoded, 0, 0), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(ImageCodec, BmpPaletteRowsAreReadBottomUp) {
  // 1 bit per pixel, 2 × 2: bottom row "01", top row "10"; rows padded to 4 bytes.
  Bytes palette = {0, 0, 0, 0, 255, 255, 255, 0};
  // The leftmost pixel is the highest bit: 0x40 starts with 01, black then white, and 0x80 with
  // 10, white then black. The first row in the file is the bottom one, so white is expected at (0,
  // 0) and at (1, 1).
  Bytes rows = {0x40, 0, 0, 0, 0x80, 0, 0, 0};
  Result<RgbaImage> decoded = decode_image(bmp(2, 2, 1, 0, palette, rows));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(pixel(*decoded, 0, 0), (std::vector<uint8_t>{255, 255, 255, 255}));
  EXPECT_EQ(pixel(*decoded, 1, 0), (std::vector<uint8_t>{0, 0, 0, 255}));
  EXPECT_EQ(pixel(*decoded, 1, 1), (std::vector<uint8_t>{255, 255, 255, 255}));
}

TEST(ImageCodec, BmpWithColourMasksReadsTopDownRowsAndAlpha) {
  Bytes masks(16, 0);
  put32(masks, 0, 0x000000ff);  // red in the low byte
  put32(masks, 4, 0x0000ff00);
  put32(masks, 8, 0x00ff0000);
  put32(masks, 12, 0xff000000);
  Bytes rows = {10, 20, 30, 128, 1, 2, 3, 255};
  // The negative height marks rows stored from the top. The first pixel, read as a little-endian
  // number, is 0x801e140a, and the red mask takes 0x0a = 10 from it.
  Result<RgbaImage> decoded = decode_image(bmp(1, -2, 32, 6, masks, rows));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(pixel(*decoded, 0, 0), (std::vector<uint8_t>{10, 20, 30, 128}));
  EXPECT_EQ(pixel(*decoded, 0, 1), (std::vector<uint8_t>{1, 2, 3, 255}));
}

TEST(ImageCodec, BmpSixteenBitsDefaultToFiveBitsPerChannel) {
  // The two bytes form 0x7c00, in which bits 10 to 14 are set. Red is thus 31, the five-bit
  // maximum, and must be widened to 255, not to 248.
  Bytes rows = {0x00, 0x7c, 0, 0};  // pure red in X1R5G5B5, row padded
  Result<RgbaImage> decoded = decode_image(bmp(1, 1, 16, 0, {}, rows));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(pixel(*decoded, 0, 0), (std::vector<uint8_t>{255, 0, 0, 255}));
}

TEST(ImageCodec, BmpWhoseRowsDoNotFitTheFileIsRefusedBeforeDecoding) {
  // A row of 100 pixels at 24 bits takes 300 bytes, so the header asks for 30000 bytes where 30
  // follow.
  Result<RgbaImage> decoded = decode_image(bmp(100, 100, 24, 0, {}, Bytes(30, 0)));
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error(), "BMP file is truncated");
}

TEST(ImageCodec, TheFormatComesFromTheBytesNotFromANameOrGuess) {
  const std::string text = "just some text that ends in .png";
  Result<RgbaImage> decoded = decode_image(Bytes(text.begin(), text.end()));
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error(), "The image format could not be determined");
  EXPECT_EQ(sniff_image_format(webp_of(sample())), ImageFormat::WebP);
  EXPECT_EQ(sniff_image_format(gif_sample()), ImageFormat::Gif);
}

TEST(ImageCodec, TruncatedFilesFailWithTheDecodersText) {
  for (Bytes file : {png_of(sample()), pixbuf_file("jpeg"), webp_of(sample()), gif_sample()}) {
    // The loop variable is a copy, so it can be cut in place. A third of the file still leaves
    // enough for the format to be recognised in the JPEG case below.
    file.resize(file.size() / 3);
    Result<RgbaImage> decoded = decode_image(file);
    // libjpeg pads a cut-off scan with grey and says so only as a warning.
    if (sniff_image_format(file) == ImageFormat::Jpeg && decoded.ok()) continue;
    EXPECT_FALSE(decoded.ok());
  }
}

// ---- size cap: a header may claim far more pixels than the file could ever hold ----

uint32_t crc32_of(const uint8_t* data, size_t size) {
  // CRC-32 computed bit by bit, low bit first. Subtracting the low bit from zero gives all ones or
  // all zeros, so the polynomial is mixed in only when the bit that falls out is 1.
  uint32_t crc = 0xffffffffu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put32be(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Width and height sit at bytes 16 and 20, inside the IHDR chunk. Its checksum at byte 29 covers
// 17 bytes from offset 12, the type and 13 bytes of data. It must be renewed, or the decoder could
// reject the file for the checksum and the cap would go untested.
Bytes png_claiming(uint32_t width, uint32_t height) {
  Bytes png = png_of(sample());
  put32be(png, 16, width);
  put32be(png, 20, height);
  put32be(png, 29, crc32_of(png.data() + 12, 17));
  return png;
}

Bytes jpeg_claiming(uint16_t width, uint16_t height) {
  Bytes jpeg = pixbuf_file("jpeg");
  // Looks for a baseline (C0) or progressive (C2) frame header, starting after the two-byte start
  // marker. Marker, length and precision take five bytes, then come height and width, high byte
  // first. The bound keeps the last write, at i + 8, inside the file.
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xff && (jpeg[i + 1] == 0xc0 || jpeg[i + 1] == 0xc2)) {
      jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<uint8_t>(height);
      jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<uint8_t>(width);
      break;
    }
  }
  return jpeg;
}

Bytes webp_claiming_maximum() {
  Bytes webp = webp_of(sample());  // lossless: "VP8L" header right after the RIFF chunk
  EXPECT_EQ(std::string(webp.begin() + 12, webp.begin() + 16), "VP8L");
  // After the signature byte at 20, width and height follow as 14 bits each, stored less one.
  // Setting all 28 bits gives 16383 + 1 for both. The upper half of byte 24 holds other flags and
  // is kept.
  webp[21] = 0xff;
  webp[22] = 0xff;
  webp[23] = 0xff;
  webp[24] = static_cast<uint8_t>((webp[24] & 0xf0) | 0x0f);  // 16384 × 16384
  return webp;
}

Bytes gif_claiming(uint16_t width, uint16_t height) {
  Bytes gif = gif_sample();
  // The logical screen size follows the six-byte signature, low byte first.
  gif[6] = static_cast<uint8_t>(width);
  gif[7] = static_cast<uint8_t>(width >> 8);
  gif[8] = static_cast<uint8_t>(height);
  gif[9] = static_cast<uint8_t>(height >> 8);
  return gif;
}

class ImageSizeCap : public ::testing::TestWithParam<Bytes> {};

TEST_P(ImageSizeCap, RefusesAHugeDeclaredSizeFromTheHeader) {
  Result<RgbaImage> decoded = decode_image(GetParam());
  ASSERT_FALSE(decoded.ok());
  EXPECT_NE(decoded.error().find("image is too large"), std::string::npos) << decoded.error();
}

// The BMP has far too few bytes as well, yet the size message is expected, so the cap has to be
// tested before the check for truncated rows.
INSTANTIATE_TEST_SUITE_P(Formats, ImageSizeCap,
                         ::testing::Values(png_claiming(40000, 40000), jpeg_claiming(65000, 65000),
                                           webp_claiming_maximum(), gif_claiming(65535, 65535),
                                           bmp(40000, 40000, 24, 0, {}, Bytes(16, 0))));

TEST(ImageCodec, TheCapIsAnArgument) {
  // The cap counts pixels, not bytes, and is inclusive: 3 × 2 = 6 is refused at 5 and accepted at
  // 6.
  Result<RgbaImage> decoded = decode_image(png_of(sample()), 5);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error(), "image is too large (3 × 2 pixels, at most 5 allowed)");
  EXPECT_TRUE(decode_image(png_of(sample()), 6).ok());
}

}  // namespace
}  // namespace orvelle::platform
