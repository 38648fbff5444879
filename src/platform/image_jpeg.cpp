// JPEG through libjpeg(-turbo). Its errors unwind with longjmp, so everything with a destructor
// lives outside the function that calls setjmp.

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "platform/image_formats.h"

namespace orvelle::platform::detail {

namespace {

// A progressive file with thousands of tiny scans costs minutes of CPU for a few kilobytes.
constexpr int kMaxScans = 1000;
// Coefficient buffers of a progressive picture at the pixel cap stay well below this.
constexpr long kMaxDecoderMemory = 1L << 30;

// `manager` must stay the first member: libjpeg only knows `cinfo->err`, and the callbacks cast
// that pointer back to JpegError.
struct JpegError {
  jpeg_error_mgr manager;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return. The text is formatted before the jump, while
// `cinfo` is still intact, and the setjmp branch then destroys it.
void on_error(j_common_ptr cinfo) {
  auto* error = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, error->message);
  std::longjmp(error->jump, 1);
}

void on_message(j_common_ptr, int) {}  // warnings about damaged data are not worth a log line

// libjpeg calls this repeatedly while it works, so a file is stopped partway, on reaching scan
// 1001, and leaves by the same jump as a library error.
void on_progress(j_common_ptr cinfo) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (decompress->input_scan_number > kMaxScans) {
    auto* error = reinterpret_cast<JpegError*>(cinfo->err);
    std::snprintf(error->message, sizeof error->message, "too many scans in the JPEG file");
    std::longjmp(error->jump, 1);
  }
}

// Adobe writes CMYK inverted; this is the conversion common viewers apply.
void cmyk_to_rgba(const uint8_t* cmyk, uint8_t* rgba, uint32_t width, bool inverted) {
  // From here on 255 means no ink. Inverted input c=200, k=128 gives 200 * 128 / 255 = 100; plain
  // input c=55, k=127 is first turned into the same 200 and 128.
  for (uint32_t x = 0; x < width; ++x) {
    unsigned c = cmyk[4 * x], m = cmyk[4 * x + 1], y = cmyk[4 * x + 2], k = cmyk[4 * x + 3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    rgba[4 * x] = static_cast<uint8_t>(c * k / 255);
    rgba[4 * x + 1] = static_cast<uint8_t>(m * k / 255);
    rgba[4 * x + 2] = static_cast<uint8_t>(y * k / 255);
    rgba[4 * x + 3] = 255;
  }
}

struct JpegOutput {
  RgbaImage* image = nullptr;   // filled once the header passed the size check
  uint8_t* cmyk_row = nullptr;  // one row of 4 × width bytes for CMYK pictures
  // run_jpeg still returns true when it sets this, although no pixel was written, so a caller that
  // wants pixels must test it.
  bool size_refused = false;
  uint32_t width = 0;
  uint32_t height = 0;
  bool cmyk = false;
};

// Reads the header into `out` (stage 1) or decodes the pixels (stage 2). Returns false with
// `error->message` set on failure. No object with a destructor lives in this frame.
bool run_jpeg(const uint8_t* data, size_t size, int stage, uint64_t max_pixels, JpegOutput* out,
              JpegError* error) {
  jpeg_decompress_struct cinfo;
  // Zeroed so that jpeg_destroy_decompress finds a null memory manager and does nothing if
  // creation itself fails.
  std::memset(&cinfo, 0, sizeof cinfo);
  jpeg_progress_mgr progress;
  std::memset(&progress, 0, sizeof progress);
  // The error manager goes in before the create call, which can already report an error.
  cinfo.err = jpeg_std_error(&error->manager);
  error->manager.error_exit = on_error;
  error->manager.emit_message = on_message;
  // Errors in any libjpeg call below come back here with a nonzero value, so this has to run
  // before the first of them.
  if (setjmp(error->jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Creation clears the struct except for `err` and sets up `mem`, so the memory limit and the
  // progress monitor can only be set after it.
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
  progress.progress_monitor = on_progress;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  out->width = cinfo.image_width;
  out->height = cinfo.image_height;
  out->cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  const uint64_t pixels = static_cast<uint64_t>(cinfo.image_width) * cinfo.image_height;
  // Stage 1 ends here whatever the size. read_jpeg_size passes a cap of 0, which marks each
  // picture as refused, and ignores the flag.
  if (stage == 1 || pixels == 0 || pixels > max_pixels) {
    out->size_refused = pixels == 0 || pixels > max_pixels;
    jpeg_destroy_decompress(&cinfo);
    return true;
  }
  // libjpeg turns YCCK into CMYK but not CMYK into RGB, so those rows go through cmyk_to_rgba. The
  // others are written straight as RGBA with an opaque alpha.
  cinfo.out_color_space = out->cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  // The caller's buffers were sized from the header, so a different output size would write
  // outside them.
  if (cinfo.output_width != out->width || cinfo.output_height != out->height) {
    std::snprintf(error->message, sizeof error->message, "unexpected JPEG output size");
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  const bool inverted = cinfo.saw_Adobe_marker != 0;
  // jpeg_read_scanlines advances `output_scanline`, so the row address is worked out before each
  // call.
  while (cinfo.output_scanline < cinfo.output_height) {
    uint8_t* row =
        out->image->pixels.data() + static_cast<size_t>(cinfo.output_scanline) * out->width * 4;
    JSAMPROW target = out->cmyk ? out->cmyk_row : row;
    jpeg_read_scanlines(&cinfo, &target, 1);
    if (out->cmyk) cmyk_to_rgba(out->cmyk_row, row, out->width, inverted);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

struct JpegSink {
  std::vector<uint8_t>* out = nullptr;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
};

// Same setjmp rule as run_jpeg: the caller owns every object with a destructor.
bool run_jpeg_encode(const RgbaImage* image, int quality, JpegSink* sink, const uint8_t* rgb_row,
                     JpegError* error) {
  jpeg_compress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&error->manager);
  error->manager.error_exit = on_error;
  error->manager.emit_message = on_message;
  if (setjmp(error->jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &sink->buffer, &sink->size);
  cinfo.image_width = image->width;
  cinfo.image_height = image->height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on `in_color_space`, which must be set first, and they reset the quality,
  // which must be set after.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // `rgb_row` is scratch space for one row of 3 * width bytes; encode_jpeg passes a non-const
  // vector, so writing through the cast is allowed.
  auto* row = const_cast<uint8_t*>(rgb_row);
  while (cinfo.next_scanline < cinfo.image_height) {
    const uint8_t* rgba =
        image->pixels.data() + static_cast<size_t>(cinfo.next_scanline) * image->width * 4;
    // Alpha is dropped, not blended: a transparent black pixel comes out black.
    for (uint32_t x = 0; x < image->width; ++x) {
      row[3 * x] = rgba[4 * x];
      row[3 * x + 1] = rgba[4 * x + 1];
      row[3 * x + 2] = rgba[4 * x + 2];
    }
    JSAMPROW target = row;
    jpeg_write_scanlines(&cinfo, &target, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

// Reads the header alone and applies no size limit.
Result<ImageSize> read_jpeg_size(std::span<const uint8_t> bytes) {
  JpegError error{};
  JpegOutput header;
  if (!run_jpeg(bytes.data(), bytes.size(), 1, 0, &header, &error)) {
    return make_error(error.message);
  }
  return ImageSize{header.width, header.height};
}

// Runs run_jpeg twice, since the image has to be allocated between header and pixels, and outside
// the frame that longjmp unwinds. The second run parses the header again from the start.
Result<RgbaImage> decode_jpeg(std::span<const uint8_t> bytes, uint64_t max_pixels) {
  JpegError error{};
  JpegOutput header;
  if (!run_jpeg(bytes.data(), bytes.size(), 1, max_pixels, &header, &error)) {
    return make_error(error.message);
  }
  ORV_TRY(check_image_size(header.width, header.height, max_pixels));
  ORV_ASSIGN(RgbaImage image, allocate_image(header.width, header.height));
  std::string cmyk_row;
  // Stays empty for other colour spaces, where run_jpeg does not touch the row.
  if (header.cmyk) cmyk_row.assign(static_cast<size_t>(header.width) * 4, '\0');
  JpegOutput out;
  out.image = &image;
  out.cmyk_row = reinterpret_cast<uint8_t*>(cmyk_row.data());
  if (!run_jpeg(bytes.data(), bytes.size(), 2, max_pixels, &out, &error)) {
    return make_error(error.message);
  }
  // Pixels count only if the second run saw the same size and did not stop at its size check.
  if (out.size_refused || out.width != header.width || out.height != header.height) {
    return make_error("unexpected JPEG output size");
  }
  return image;
}

}  // namespace orvelle::platform::detail

namespace orvelle::platform {

Result<std::vector<uint8_t>> encode_jpeg(const RgbaImage& image, int quality) {
  // The exact buffer size is required because run_jpeg_encode computes row addresses from width
  // and height alone. The product is taken in 64 bits so it cannot wrap before the comparison.
  if (image.width == 0 || image.height == 0 || image.width > JPEG_MAX_DIMENSION ||
      image.height > JPEG_MAX_DIMENSION ||
      image.pixels.size() != static_cast<uint64_t>(image.width) * image.height * 4) {
    return make_error("JPEG encode failed: the image size does not fit");
  }
  std::vector<uint8_t> row(static_cast<size_t>(image.width) * 3);
  std::vector<uint8_t> out;
  detail::JpegError error{};
  detail::JpegSink sink;
  bool ok = detail::run_jpeg_encode(&image, quality, &sink, row.data(), &error);
  // libjpeg sets the final buffer and size when compression finishes, so they are read only on
  // success.
  if (ok) out.assign(sink.buffer, sink.buffer + sink.size);
  std::free(sink.buffer);
  if (!ok) return make_error(std::string("JPEG encode failed: ") + error.message);
  return out;
}

}  // namespace orvelle::platform
