#pragma once
// The system clipboard through GTK. GTK may only be used on its main thread, so every function
// here must be called there; the reads answer through a callback, also on the main thread, once
// the owner of the clipboard (possibly another program) has delivered, and never block the loop.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/image_codec.h"

namespace orvelle::platform {

// Puts `text` on the clipboard as plain text. Fails when there is no display.
[[nodiscard]] Status clipboard_set_text(std::string_view text);

// Puts `image` on the clipboard; GTK offers it to other programs in the image formats it can
// encode. Fails when there is no display or the pixels do not match the size.
[[nodiscard]] Status clipboard_set_image(const RgbaImage& image);

// Puts `html` with a plain-text fallback (used by tests and by copying rich content).
[[nodiscard]] Status clipboard_set_html(std::string_view html, std::string_view text);

// The clipboard's plain text and HTML, each empty when the clipboard holds none, cannot be read
// or holds an empty text. HTML in UTF-16 (as some browsers offer it) is converted to UTF-8.
using ClipboardContentsReply =
    std::function<void(std::optional<std::string> text, std::optional<std::string> html)>;
void clipboard_read_contents(ClipboardContentsReply reply);

// An image as the clipboard's owner encoded it, still undecoded.
struct ClipboardImageData {
  std::string mime_type;
  std::vector<uint8_t> bytes;
};

// The clipboard's image in the first format offered of PNG, JPEG, WebP, GIF and BMP; an error
// when it holds none. Decoding (with its size cap) is the caller's, off the main thread.
using ClipboardImageReply = std::function<void(Result<ClipboardImageData> data)>;
void clipboard_read_image_data(ClipboardImageReply reply);

}  // namespace orvelle::platform
