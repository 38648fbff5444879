// WebP through libwebp; an animation gives its first frame, composed on its canvas.

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

#include "platform/image_formats.h"

namespace orvelle::platform::detail {

namespace {

struct AnimDecoderDeleter {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

// Takes the image already allocated at the header's size and fills it, so the size check in
// decode_webp has passed before libwebp allocates its own canvas.
Result<RgbaImage> first_frame(std::span<const uint8_t> bytes, RgbaImage image) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return make_error("WebP decoder is unavailable");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return make_error("WebP animation cannot be read");
  WebPAnimInfo info;
  // The copy below takes its length from `image`, so the decoder's canvas must have exactly that
  // size.
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info) || info.canvas_width != image.width ||
      info.canvas_height != image.height) {
    return make_error("WebP animation has an inconsistent canvas");
  }
  uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp) || frame == nullptr) {
    return make_error("WebP animation has no frame");
  }
  // `frame` points into the decoder's own canvas, which goes away with `decoder` on return.
  std::memcpy(image.pixels.data(), frame, image.pixels.size());
  return image;
}

}  // namespace

Result<RgbaImage> decode_webp(std::span<const uint8_t> bytes, uint64_t max_pixels) {
  WebPBitstreamFeatures features;
  VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status != VP8_STATUS_OK) return make_error("WebP header is invalid");
  if (features.width <= 0 || features.height <= 0) return make_error("image has no pixels");
  ORV_TRY(check_image_size(static_cast<uint64_t>(features.width),
                           static_cast<uint64_t>(features.height), max_pixels));
  ORV_ASSIGN(RgbaImage image, allocate_image(static_cast<uint32_t>(features.width),
                                             static_cast<uint32_t>(features.height)));
  // The plain decoding call does not handle animations, so they go through the demuxer's decoder.
  if (features.has_animation) return first_frame(bytes, std::move(image));
  // A WebP canvas is at most 2^24 pixels wide, so four bytes a pixel still fit an int.
  const int stride = features.width * 4;
  if (WebPDecodeRGBAInto(bytes.data(), bytes.size(), image.pixels.data(), image.pixels.size(),
                         stride) == nullptr) {
    return make_error("WebP image data is invalid");
  }
  return image;
}

}  // namespace orvelle::platform::detail
