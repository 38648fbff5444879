/*
 * Turns the image files named in a note's AI request into base64 payloads. prepare_ai_images
 * settles the vault and the note first, then takes each path through resolve_ai_image_path,
 * read_image_file and encode_ai_image; the first failure ends the batch. Paths are checked twice:
 * as written, before the disk is asked about them, and again once links are resolved. Encoding
 * sniffs the format, checks the dimensions, decodes, applies a JPEG's orientation, scales down and
 * writes a PNG, or a JPEG when the PNG is too large. 16-bit PNGs within the memory bound take a
 * branch of their own that works on deep samples.
 */
#include "ai/image_context.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <set>

#include "ai/provider.h"
#include "base/base64.h"
#include "base/unique_fd.h"

namespace orvelle::ai {

namespace fs = std::filesystem;
using platform::ImageSize;
using platform::RgbaImage;

namespace {

// Drops the root and empty parts, so "/a/b/" and "/a/b" both give {a, b}. A ".." stays in the list
// for callers to find.
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const fs::path& part : path) {
    std::string text = part.string();
    if (!text.empty() && text != "/") parts.push_back(std::move(text));
  }
  return parts;
}

// Compares whole components, so "/notes2" is not taken to lie inside "/notes" as a plain string
// prefix would have it. Equal lists count as a match.
bool has_prefix(const std::vector<std::string>& parts, const std::vector<std::string>& prefix) {
  if (prefix.size() > parts.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (parts[i] != prefix[i]) return false;
  }
  return true;
}

std::vector<std::string> lowercase_components(const fs::path& path) {
  return components(fs::path(unicode_lower(path.string())));
}

std::optional<fs::path> canonical_or_none(const fs::path& path) {
  std::error_code error;
  fs::path result = fs::canonical(path, error);
  if (error) return std::nullopt;
  return result;
}

// A real directory: a symbolic link to one does not count.
bool real_directory(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Bounded by the handle's own size check and a read of one byte past the limit, so a file
// that grows meanwhile is still caught.
Result<std::vector<uint8_t>> read_image_file(const fs::path& path) {
  // O_NOFOLLOW refuses a link put in place of the file since its path was resolved, and O_NONBLOCK
  // keeps the open from hanging on a FIFO.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return make_error("Could not open AI image");
  struct stat info {};
  // Asks the open descriptor, not the path, so the answer concerns the very file that is read
  // below.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uint64_t>(info.st_size) > kMaxAiImageSourceBytes) {
    return make_error("AI image exceeds the 10 MiB source limit or is not a file");
  }
  std::vector<uint8_t> bytes(kMaxAiImageSourceBytes + 1);
  size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error("Could not read AI image");
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  if (filled > kMaxAiImageSourceBytes)
    return make_error("AI image exceeds the 10 MiB source limit");
  bytes.resize(filled);
  return bytes;
}

// Does no bounds check: b must hold at least at + 2 bytes. The bytes 01 12 give 0x0112 in
// big-endian order and 0x1201 in little-endian order.
uint32_t read_u16(std::span<const uint8_t> b, size_t at, bool big) {
  return big ? (b[at] << 8) | b[at + 1] : b[at] | (b[at + 1] << 8);
}

uint32_t read_u32(std::span<const uint8_t> b, size_t at, bool big) {
  return big ? (read_u16(b, at, true) << 16) | read_u16(b, at + 2, true)
             : read_u16(b, at, false) | (read_u16(b, at + 2, false) << 16);
}

// The Orientation tag of IFD0 of a TIFF block, 1 when absent or unreadable.
int tiff_orientation(std::span<const uint8_t> tiff) {
  if (tiff.size() < 8) return 1;
  bool big;
  if (tiff[0] == 'M' && tiff[1] == 'M') {
    big = true;
  } else if (tiff[0] == 'I' && tiff[1] == 'I') {
    big = false;
  } else {
    return 1;
  }
  if (read_u16(tiff, 2, big) != 42) return 1;
  // Held in 64 bits so that an offset near the 32-bit maximum cannot wrap round and pass the
  // bounds check.
  uint64_t ifd = read_u32(tiff, 4, big);
  if (ifd + 2 > tiff.size()) return 1;
  uint32_t count = read_u16(tiff, ifd, big);
  for (uint32_t i = 0; i < count; ++i) {
    // Entries are 12 bytes long and follow the two-byte count. With ifd = 8, entry 2 starts at 8 +
    // 2 + 24 = 34.
    uint64_t entry = ifd + 2 + 12ull * i;
    if (entry + 12 > tiff.size()) return 1;
    // The tag counts only with type 3, a 16-bit value, which sits at the start of the value field,
    // 8 bytes into the entry.
    if (read_u16(tiff, entry, big) == 0x0112 && read_u16(tiff, entry + 2, big) == 3) {
      uint32_t value = read_u16(tiff, entry + 8, big);
      return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
  }
  return 1;
}

}  // namespace

// Accepts the vault in its canonical or its received spelling, which differ when the vault is
// reached through a link. Letter case is ignored here; the callers compare exact canonical
// components afterwards.
Status check_ai_context_path(const fs::path& canonical_vault, const fs::path& received_vault,
                             const fs::path& candidate) {
  if (!candidate.is_absolute()) return make_error("AI context paths must be absolute local paths");
  std::vector<std::string> parts = lowercase_components(candidate);
  std::vector<std::string> vault = lowercase_components(canonical_vault);
  if (!has_prefix(parts, vault)) {
    vault = lowercase_components(received_vault);
    if (!has_prefix(parts, vault))
      return make_error("AI context paths must stay inside the configured vault");
  }
  // Starts after whichever vault spelling matched. "/notes/a/../../x" has the prefix "/notes" but
  // is refused for its "..".
  for (size_t i = vault.size(); i < parts.size(); ++i) {
    if (parts[i] == "..")
      return make_error("AI context paths must not traverse outside their approved scope");
  }
  return {};
}

Result<fs::path> resolve_ai_image_path(const fs::path& canonical_vault,
                                       const fs::path& received_vault, const fs::path& image) {
  ORV_TRY(check_ai_context_path(canonical_vault, received_vault, image));
  std::optional<fs::path> resolved = canonical_or_none(image);
  if (!resolved) return make_error("AI image could not be resolved");
  std::vector<std::string> parts = components(*resolved);
  std::vector<std::string> vault = components(canonical_vault);
  // A link inside the vault that points outside it passes the first check, which sees only the
  // spelling, and fails here.
  if (!has_prefix(parts, vault))
    return make_error("AI images must stay inside the note's configured vault");
  std::vector<std::string> rest(parts.begin() + static_cast<ptrdiff_t>(vault.size()), parts.end());
  // Attachments are the one part of .orvelle that may be sent, and names below that folder may
  // begin with a dot. Elsewhere a leading dot on a folder or on the file itself refuses the image.
  if (rest.size() >= 2 && rest[0] == ".orvelle" && rest[1] == "attachments") {
    if (!real_directory(canonical_vault / ".orvelle") ||
        !real_directory(canonical_vault / ".orvelle" / "attachments")) {
      return make_error("AI attachments must not use linked metadata directories");
    }
  } else {
    for (const std::string& part : rest) {
      if (part.starts_with(".")) return make_error("Private vault metadata cannot be sent to AI");
    }
  }
  std::error_code error;
  if (!fs::is_regular_file(*resolved, error)) return make_error("AI image must be a regular file");
  return *resolved;
}

Result<std::vector<AiImagePayload>> prepare_ai_images(std::string_view vault_path,
                                                      std::string_view note_path,
                                                      const std::vector<std::string>& paths) {
  // Counts the paths as given, before duplicates are dropped: five mentions of one file are
  // refused.
  if (paths.size() > kMaxAiImages) return make_error("Select at most four AI images");
  const fs::path received_vault(vault_path);
  std::optional<fs::path> vault =
      vault_path.empty() ? std::nullopt : canonical_or_none(received_vault);
  if (!vault) return make_error("Invalid AI note vault");
  ORV_TRY(check_ai_context_path(*vault, received_vault, fs::path(note_path)));
  std::optional<fs::path> note = canonical_or_none(fs::path(note_path));
  if (!note) return make_error("Save the note before including AI images");
  std::vector<std::string> note_parts = components(*note);
  std::vector<std::string> vault_parts = components(*vault);
  std::vector<std::string> metadata = vault_parts;
  metadata.push_back(".orvelle");
  std::error_code error;
  // Equal lengths mean the note path is the vault itself. The extension is compared exactly, so
  // "a.MD" is refused.
  if (!has_prefix(note_parts, vault_parts) || note_parts.size() == vault_parts.size() ||
      has_prefix(note_parts, metadata) || !fs::is_regular_file(*note, error) ||
      note->extension() != ".md") {
    return make_error("AI image context must be a note in the configured vault");
  }

  std::vector<AiImagePayload> payloads;
  std::set<fs::path> taken;
  for (const std::string& path : paths) {
    ORV_ASSIGN(fs::path image, resolve_ai_image_path(*vault, received_vault, fs::path(path)));
    // Keyed by canonical path, so two spellings of one file, or a link to it, yield one payload.
    // Payloads keep the order of first mention.
    if (!taken.insert(image).second) continue;
    ORV_ASSIGN(std::vector<uint8_t> bytes, read_image_file(image));
    ORV_ASSIGN(AiImagePayload payload, encode_ai_image(bytes));
    payloads.push_back(std::move(payload));
  }
  return payloads;
}

namespace {

Result<AiImagePayload> encode_16_bit_png(std::span<const uint8_t> bytes, ImageSize size) {
  Result<platform::Rgba16Image> decoded = platform::decode_png16(bytes, kMaxAiImagePixels);
  if (!decoded.ok()) return make_error("Could not decode AI image within the memory limit");
  platform::Rgba16Image image = std::move(*decoded);
  if (size.width > kMaxAiImageSide || size.height > kMaxAiImageSide) {
    image = scale_area_average(image, fit_within({image.width, image.height}, kMaxAiImageSide));
  }
  Result<std::optional<std::vector<uint8_t>>> png = platform::encode_png16_within(
      image, kMaxAiImageEncodedBytes, platform::stored_channels(bytes));
  if (!png.ok()) return make_error("Could not encode AI image");
  // An empty optional is not a failure: it means no PNG within the limit, so an 8-bit JPEG is
  // tried.
  if (*png) return AiImagePayload{base::base64_encode(**png), "image/png"};
  Result<std::vector<uint8_t>> jpeg = platform::encode_jpeg(platform::to_8_bit(image), kAiJpegQuality);
  if (!jpeg.ok()) return make_error("Could not encode AI image");
  // The limit applies to the raw bytes; base64 then adds a third, so 4,194,304 bytes become
  // 5,592,408 characters.
  if (jpeg->size() > kMaxAiImageEncodedBytes)
    return make_error("AI image exceeds the encoded size limit");
  return AiImagePayload{base::base64_encode(*jpeg), "image/jpeg"};
}

}  // namespace

Result<AiImagePayload> encode_ai_image(std::span<const uint8_t> bytes) {
  std::optional<platform::ImageFormat> format = platform::sniff_image_format(bytes);
  if (!format) return make_error("AI attachment is not a supported image");
  if (*format != platform::ImageFormat::Png && *format != platform::ImageFormat::Jpeg &&
      *format != platform::ImageFormat::WebP) {
    return make_error("AI images must be PNG, JPEG or WebP");
  }
  Result<ImageSize> size = platform::read_image_size(bytes);
  if (!size.ok()) return make_error("Could not read AI image dimensions within the memory limit");
  // Widened before multiplying: 65,536 by 65,536 would wrap to 0 in 32 bits and pass. The test
  // comes before decoding, so an oversized image never reaches the decoder.
  if (size->width == 0 || size->height == 0 ||
      static_cast<uint64_t>(size->width) * size->height > kMaxAiImagePixels) {
    return make_error("AI image exceeds the 20 megapixel limit");
  }
  // Deep samples stay deep while they fit the decoder's memory (a PNG has no orientation).
  if (platform::is_16_bit_png(bytes) &&
      static_cast<uint64_t>(size->width) * size->height * 8 <= kMaxAiDecoderBytes) {
    return encode_16_bit_png(bytes, *size);
  }
  Result<RgbaImage> decoded = platform::decode_image(bytes, kMaxAiImagePixels);
  if (!decoded.ok()) return make_error("Could not decode AI image within the memory limit");
  int orientation = *format == platform::ImageFormat::Jpeg ? jpeg_exif_orientation(bytes) : 1;
  RgbaImage image = apply_orientation(*decoded, orientation);
  // The size before turning serves here because a quarter turn only swaps the sides, and either
  // one being too long triggers scaling. The target size is taken from the turned image.
  if (size->width > kMaxAiImageSide || size->height > kMaxAiImageSide) {
    image = scale_area_average(image, fit_within({image.width, image.height}, kMaxAiImageSide));
  }

  // The PNG keeps the channels the file had: a gray scan stays gray, an opaque photograph
  // carries no alpha channel.
  Result<std::optional<std::vector<uint8_t>>> png =
      platform::encode_png_within(image, kMaxAiImageEncodedBytes, platform::stored_channels(bytes));
  if (!png.ok()) return make_error("Could not encode AI image");
  if (*png) return AiImagePayload{base::base64_encode(**png), "image/png"};
  Result<std::vector<uint8_t>> jpeg = platform::encode_jpeg(image, kAiJpegQuality);
  if (!jpeg.ok()) return make_error("Could not encode AI image");
  if (jpeg->size() > kMaxAiImageEncodedBytes)
    return make_error("AI image exceeds the encoded size limit");
  return AiImagePayload{base::base64_encode(*jpeg), "image/jpeg"};
}

int jpeg_exif_orientation(std::span<const uint8_t> b) {
  int orientation = 1;
  platform::walk_jpeg_segments(b, [&](uint8_t marker, size_t at, size_t length) {
    if (marker == 0xda || marker == 0xd9) return false;  // no Exif before the image data
    // The length counts its own two bytes but not the marker's. With at = 2 and length = 10, the 8
    // bytes of content start at 6 and the segment ends at 14.
    if (length < 2 || at + 2 + length > b.size()) return false;
    std::span<const uint8_t> segment = b.subspan(at + 4, length - 2);
    static constexpr uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
    // Other data also uses marker 0xe1, so a segment without the Exif signature is passed over and
    // the search goes on.
    if (marker == 0xe1 && segment.size() >= 6 && std::equal(kExif, kExif + 6, segment.begin())) {
      orientation = tiff_orientation(segment.subspan(6));
      return false;
    }
    return true;
  });
  return orientation;
}

// Value 1 and values outside 1 to 8 leave the picture unchanged. Otherwise the loop walks the
// output and looks up the source pixel for each place; values 5 to 8 exchange width and height.
RgbaImage apply_orientation(const RgbaImage& image, int orientation) {
  if (orientation < 2 || orientation > 8) return image;
  const uint32_t w = image.width;
  const uint32_t h = image.height;
  const bool swap = orientation >= 5;
  RgbaImage out;
  out.width = swap ? h : w;
  out.height = swap ? w : h;
  out.pixels.resize(image.pixels.size());
  for (uint32_t y = 0; y < out.height; ++y) {
    for (uint32_t x = 0; x < out.width; ++x) {
      uint32_t sx = x;
      uint32_t sy = y;
      switch (orientation) {
        case 2:
          sx = w - 1 - x;
          break;
        case 3:
          sx = w - 1 - x;
          sy = h - 1 - y;
          break;
        case 4:
          sy = h - 1 - y;
          break;
        case 5:
          sx = y;
          sy = x;
          break;
        // A quarter turn clockwise. For a 3 x 2 source, output (0, 0) reads sx = 0, sy = 1: the
        // bottom-left pixel moves to the top left.
        case 6:
          sx = y;
          sy = h - 1 - x;
          break;
        case 7:
          sx = w - 1 - y;
          sy = h - 1 - x;
          break;
        case 8:
          sx = w - 1 - y;
          sy = x;
          break;
        default:
          break;
      }
      const uint8_t* from = image.pixels.data() + (static_cast<size_t>(sy) * w + sx) * 4;
      uint8_t* to = out.pixels.data() + (static_cast<size_t>(y) * out.width + x) * 4;
      std::copy(from, from + 4, to);
    }
  }
  return out;
}

// Never enlarges. For 4000 x 3000 and a limit of 1568 the factors are 0.392 and about 0.523; the
// smaller gives 1568 x 1176.
ImageSize fit_within(ImageSize size, uint32_t max_side) {
  if (size.width <= max_side && size.height <= max_side) return size;
  double factor = std::min(static_cast<double>(max_side) / size.width,
                           static_cast<double>(max_side) / size.height);
  auto side = [&](uint32_t v) {
    // A very thin picture could round to 0: 10000 x 2 gives 2 * 0.1568 = 0.31. A zero side would
    // make coverage divide by zero.
    return std::max<uint32_t>(1, static_cast<uint32_t>(std::round(v * factor)));
  };
  return {side(size.width), side(size.height)};
}

namespace {

struct Span {
  uint32_t first = 0;
  std::vector<double> weights;  // coverage of each source index from `first` on
};

// The source indices each output index covers, weighted by the covered length.
std::vector<Span> coverage(uint32_t from, uint32_t to) {
  // Reducing 5 to 2 gives a step of 2.5. Output 0 covers 0 to 2.5 with weights 0.4, 0.4, 0.2;
  // output 1 starts at index 2 with 0.2, 0.4, 0.4. Each set sums to 1, so brightness is kept.
  std::vector<Span> spans(to);
  const double step = static_cast<double>(from) / to;
  for (uint32_t o = 0; o < to; ++o) {
    double begin = o * step;
    double end = std::min<double>(from, (o + 1) * step);
    Span& span = spans[o];
    span.first = static_cast<uint32_t>(begin);
    for (uint32_t s = span.first; s < from && s < end; ++s) {
      double covered = std::min<double>(end, s + 1) - std::max<double>(begin, s);
      span.weights.push_back(covered / step);
    }
  }
  return spans;
}

}  // namespace

namespace {

// Serves 8-bit and 16-bit pictures with four interleaved samples a pixel. Summing rows first and
// columns second equals weighting the whole covered rectangle, since a pixel's weight is its row
// weight times its column weight.
template <typename Image>
Image scaled(const Image& image, ImageSize to) {
  using Sample = typename decltype(Image::pixels)::value_type;
  constexpr double kTop = std::numeric_limits<Sample>::max();
  std::vector<Span> columns = coverage(image.width, to.width);
  std::vector<Span> rows = coverage(image.height, to.height);
  Image out;
  out.width = to.width;
  out.height = to.height;
  out.pixels.resize(static_cast<size_t>(to.width) * to.height * 4);
  // One output row at a time: the source rows it covers are summed first, so the working
  // memory is one source row of sums rather than a whole intermediate picture.
  std::vector<double> sums(static_cast<size_t>(image.width) * 4);
  for (uint32_t oy = 0; oy < to.height; ++oy) {
    std::fill(sums.begin(), sums.end(), 0.0);
    const Span& row = rows[oy];
    for (size_t k = 0; k < row.weights.size(); ++k) {
      const Sample* src =
          image.pixels.data() + static_cast<size_t>(row.first + k) * image.width * 4;
      for (size_t i = 0; i < sums.size(); ++i) sums[i] += src[i] * row.weights[k];
    }
    Sample* dst = out.pixels.data() + static_cast<size_t>(oy) * to.width * 4;
    for (uint32_t ox = 0; ox < to.width; ++ox) {
      const Span& column = columns[ox];
      for (int c = 0; c < 4; ++c) {
        double v = 0;
        for (size_t k = 0; k < column.weights.size(); ++k) {
          v += sums[(column.first + k) * 4 + c] * column.weights[k];
        }
        // Rounding errors in the weights could push a sum slightly past the sample's range, and
        // converting such a double to Sample would be undefined.
        dst[ox * 4 + c] = static_cast<Sample>(std::clamp(std::round(v), 0.0, kTop));
      }
    }
  }
  return out;
}

}  // namespace

RgbaImage scale_area_average(const RgbaImage& image, ImageSize to) { return scaled(image, to); }

platform::Rgba16Image scale_area_average(const platform::Rgba16Image& image, ImageSize to) {
  return scaled(image, to);
}

}  // namespace orvelle::ai
