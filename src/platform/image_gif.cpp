// GIF through giflib, record by record: DGifSlurp would allocate every frame at the size its
// descriptor claims before anything is checked. Only the first frame is decoded, composed onto
// the logical screen.

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/image_formats.h"

namespace orvelle::platform::detail {

namespace {

// Cursor over the input that giflib carries in `UserData`. `offset` stays at or below
// `bytes.size()`, because read_memory advances it by no more than what is left; the subtraction
// there relies on this.
struct MemoryReader {
  std::span<const uint8_t> bytes;
  size_t offset = 0;
};

// giflib's read callback. It hands over what is left when less than `length` remains, and giflib
// takes the short count as a read error, so a truncated file fails in the DGif call that needed
// the bytes. A negative length counts as 0.
int read_memory(GifFileType* gif, GifByteType* buffer, int length) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  const size_t available = reader->bytes.size() - reader->offset;
  const size_t n = std::min(available, static_cast<size_t>(std::max(length, 0)));
  std::memcpy(buffer, reader->bytes.data() + reader->offset, n);
  reader->offset += n;
  return static_cast<int>(n);
}

// Closes the decoder on each early return of decode_gif; the error code of the close itself is
// dropped.
struct GifCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};

// GifErrorString answers null for codes it does not know, hence the fallback text.
Error gif_error(int code) {
  const char* text = GifErrorString(code);
  return make_error(text != nullptr ? text : "GIF decoding failed");
}

}  // namespace

Result<RgbaImage> decode_gif(std::span<const uint8_t> bytes, uint64_t max_pixels) {
  MemoryReader reader{bytes};
  int code = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, read_memory, &code));
  if (!gif) return gif_error(code);

  // Pixel indices are 0 to 255, so -1 matches none of them and means no transparent colour.
  int transparent = -1;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return gif_error(gif->Error);
    if (record == TERMINATE_RECORD_TYPE) return make_error("GIF file has no image");
    if (record == EXTENSION_RECORD_TYPE) {
      int function = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &function, &block) == GIF_ERROR) {
        return gif_error(gif->Error);
      }
      // giflib puts the block's length in block[0], so the payload starts at block[1]: flags with
      // the transparency bit lowest, two bytes of delay, then the transparent index in block[4].
      // The length test keeps block[4] inside the block.
      if (function == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4 &&
          (block[1] & 0x01) != 0) {
        transparent = block[4];
      }
      // The remaining sub-blocks have to be read before the next record can be asked for; giflib
      // sets `block` to null at the terminator.
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return gif_error(gif->Error);
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return gif_error(gif->Error);
    const GifImageDesc& frame = gif->Image;
    if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0) {
      return make_error("GIF frame has an invalid size");
    }
    // The frame is checked apart from the screen because it may be larger, and its width sizes the
    // line buffer.
    ORV_TRY(check_image_size(static_cast<uint64_t>(frame.Width),
                             static_cast<uint64_t>(frame.Height), max_pixels));
    // Some writers leave the screen size at zero; the frame then sets it.
    const int screen_width = gif->SWidth > 0 ? gif->SWidth : frame.Left + frame.Width;
    const int screen_height = gif->SHeight > 0 ? gif->SHeight : frame.Top + frame.Height;
    ORV_TRY(check_image_size(static_cast<uint64_t>(screen_width),
                             static_cast<uint64_t>(screen_height), max_pixels));
    // A frame's own colour table wins over the global one.
    const ColorMapObject* colors = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (colors == nullptr || colors->Colors == nullptr)
      return make_error("GIF has no colour table");

    ORV_ASSIGN(RgbaImage image, allocate_image(static_cast<uint32_t>(screen_width),
                                               static_cast<uint32_t>(screen_height)));
    std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
    // Interlaced frames arrive in four passes of rows.
    static constexpr int kStart[] = {0, 4, 2, 1};
    // With 10 rows the passes bring rows 0 8, then 4, then 2 6, then 1 3 5 7 9.
    static constexpr int kStep[] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const int start = frame.Interlace ? kStart[pass] : 0;
      const int step = frame.Interlace ? kStep[pass] : 1;
      for (int row = start; row < frame.Height; row += step) {
        // Rows that fall below the screen are read too, since giflib hands lines out strictly in
        // file order.
        if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) {
          return gif_error(gif->Error);
        }
        const int y = frame.Top + row;
        // Skips instead of leaving the loop: a later interlace pass starts again near the top.
        if (y >= screen_height) continue;
        uint8_t* out = image.pixels.data() + static_cast<size_t>(y) * screen_width * 4;
        for (int column = 0; column < frame.Width; ++column) {
          const int x = frame.Left + column;
          const int index = line[column];
          // Skipped pixels keep the transparent black that allocate_image gave them. The index
          // test matters because a pixel may name a colour beyond the end of a short table.
          if (x >= screen_width || index == transparent || index >= colors->ColorCount) continue;
          const GifColorType& c = colors->Colors[index];
          uint8_t* px = out + static_cast<size_t>(x) * 4;
          px[0] = c.Red;
          px[1] = c.Green;
          px[2] = c.Blue;
          px[3] = 255;
        }
      }
    }
    return image;
  }
}

}  // namespace orvelle::platform::detail
