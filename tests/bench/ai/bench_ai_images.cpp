// What preparing one image for an AI request costs: decode, turn, shrink to 1568 pixels a side
// and re-encode, for a phone photograph and for the largest picture accepted.
#include <benchmark/benchmark.h>

#include <random>

#include "ai/image_context.h"
#include "platform/image_codec.h"

namespace {

using orvelle::platform::RgbaImage;

// A gradient with grain: compresses like a photograph, not like a flat colour.
RgbaImage photo(uint32_t w, uint32_t h) {
  RgbaImage image{w, h, {}};
  image.pixels.resize(static_cast<size_t>(w) * h * 4);
  std::mt19937 random(3);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = image.pixels.data() + (static_cast<size_t>(y) * w + x) * 4;
      p[0] = static_cast<uint8_t>(x * 255 / w + random() % 16);
      p[1] = static_cast<uint8_t>(y * 255 / h + random() % 16);
      p[2] = static_cast<uint8_t>(128 + random() % 16);
      p[3] = 255;
    }
  }
  return image;
}

void prepare(benchmark::State& state, const std::vector<uint8_t>& bytes) {
  for (auto _ : state) {
    auto payload = orvelle::ai::encode_ai_image(bytes);
    if (!payload.ok()) state.SkipWithError(payload.error().c_str());
    benchmark::DoNotOptimize(payload);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_PhoneJpeg12Mp(benchmark::State& state) {
  static const auto bytes = *orvelle::platform::encode_jpeg(photo(4000, 3000), 90);
  prepare(state, bytes);
}
BENCHMARK(BM_PhoneJpeg12Mp)->Unit(benchmark::kMillisecond);

void BM_LargestPng20Mp(benchmark::State& state) {
  static const auto bytes = *orvelle::platform::encode_png(photo(5000, 4000));
  prepare(state, bytes);
}
BENCHMARK(BM_LargestPng20Mp)->Unit(benchmark::kMillisecond);

void BM_SmallPngKeptAsIs(benchmark::State& state) {
  static const auto bytes = *orvelle::platform::encode_png(photo(800, 600));
  prepare(state, bytes);
}
BENCHMARK(BM_SmallPngKeptAsIs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
