#pragma once
// The images an AI action may carry: up to four files of the request's vault, checked to stay
// out of its private folders, decoded under a pixel cap, turned upright, shrunk and re-encoded so
// that every provider gets a small PNG or JPEG.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/request_body.h"
#include "base/result.h"
#include "platform/image_codec.h"

namespace orvelle::ai {

inline constexpr size_t kMaxAiImages = 4;
inline constexpr uint64_t kMaxAiImageSourceBytes = 10 * 1024 * 1024;
inline constexpr uint64_t kMaxAiImagePixels = 20'000'000;
inline constexpr uint32_t kMaxAiImageSide = 1568;
inline constexpr size_t kMaxAiImageEncodedBytes = 4 * 1024 * 1024;
inline constexpr int kAiJpegQuality = 85;
// What the decoder may allocate for one image.
inline constexpr uint64_t kMaxAiDecoderBytes = 100'663'296;

// Reads nothing but the note's and the images' files; blocking.
Result<std::vector<AiImagePayload>> prepare_ai_images(std::string_view vault_path,
                                                      std::string_view note_path,
                                                      const std::vector<std::string>& paths);

// Lexical only: touches no file.
Status check_ai_context_path(const std::filesystem::path& canonical_vault,
                             const std::filesystem::path& received_vault,
                             const std::filesystem::path& candidate);

Result<std::filesystem::path> resolve_ai_image_path(const std::filesystem::path& canonical_vault,
                                                    const std::filesystem::path& received_vault,
                                                    const std::filesystem::path& image);

Result<AiImagePayload> encode_ai_image(std::span<const uint8_t> bytes);

// The orientation an Exif block of a JPEG records (1 to 8), 1 when there is none.
int jpeg_exif_orientation(std::span<const uint8_t> bytes);

// `image` turned by an Exif orientation value so that its pixels are upright.
platform::RgbaImage apply_orientation(const platform::RgbaImage& image, int orientation);

// The size that fits within `max_side` on both sides, keeping the aspect ratio.
platform::ImageSize fit_within(platform::ImageSize size, uint32_t max_side);

// Each output pixel the average of the source area it covers.
platform::RgbaImage scale_area_average(const platform::RgbaImage& image, platform::ImageSize to);
platform::Rgba16Image scale_area_average(const platform::Rgba16Image& image,
                                         platform::ImageSize to);

}  // namespace orvelle::ai
