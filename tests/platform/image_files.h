#pragma once
// Picture files for the image tests, written by the same libraries users' files come from.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <webp/encode.h>

#include <cstdint>
#include <vector>

#include "platform/image_codec.h"

namespace orvelle::platform::testing {

// What gdk-pixbuf writes for `type` ("jpeg", "bmp"); a JPEG at `jpeg_quality` when one is
// given, else at the library's default.
inline std::vector<uint8_t> pixbuf_file_of(const RgbaImage& image, const char* type,
                                           const char* jpeg_quality = nullptr) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
      image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
      static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr);
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  gboolean saved = jpeg_quality != nullptr
                       ? gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, &error, "quality",
                                                   jpeg_quality, nullptr)
                       : gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, &error, nullptr);
  g_object_unref(pixbuf);
  EXPECT_TRUE(saved) << (error != nullptr ? error->message : "");
  if (error != nullptr) g_error_free(error);
  std::vector<uint8_t> out(buffer, buffer + size);
  g_free(buffer);
  return out;
}

// Lossless WebP.
inline std::vector<uint8_t> webp_of(const RgbaImage& image) {
  uint8_t* output = nullptr;
  size_t size = WebPEncodeLosslessRGBA(image.pixels.data(), static_cast<int>(image.width),
                                       static_cast<int>(image.height),
                                       static_cast<int>(image.width * 4), &output);
  std::vector<uint8_t> out(output, output + size);
  WebPFree(output);
  return out;
}

}  // namespace orvelle::platform::testing
