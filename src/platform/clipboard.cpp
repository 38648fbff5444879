/*
 * Writes hand GTK their content and return at once, while a read is a chain of GTK callbacks that
 * ends in the caller's reply. The contents read asks for the text and then for the HTML; the image
 * read asks which targets are offered and then requests the preferred one. One heap object per
 * read carries the reply and what is known so far along the chain, and the callback that replies
 * frees it. Without a display, writes return an error and reads reply before they return.
 */
#include "platform/clipboard.h"

#include <gtk/gtk.h>

#include <array>
#include <cstring>
#include <memory>

#include "base/utf8.h"

namespace orvelle::platform {

namespace {

constexpr std::string_view kNoDisplay = "no display is available";

// Image formats in order of preference: lossless first.
constexpr std::array<const char*, 7> kImageTargets = {"image/png",     "image/jpeg", "image/webp",
                                                      "image/gif",     "image/bmp",  "image/x-bmp",
                                                      "image/x-MS-bmp"};

// The clipboard belongs to GTK, so callers must not unref it. Null means there is no default
// display.
GtkClipboard* system_clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return nullptr;
  return gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
}

// UTF-16 with a byte-order mark, or UTF-8; anything else is no usable HTML.
std::optional<std::string> html_text(const guchar* data, gint length) {
  if (data == nullptr || length <= 0) return std::nullopt;
  std::string_view raw(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  std::string text;
  const bool le = raw.size() >= 2 && raw[0] == '\xff' && raw[1] == '\xfe';
  const bool be = raw.size() >= 2 && raw[0] == '\xfe' && raw[1] == '\xff';
  // The byte order is named in the conversion, so the two mark bytes are skipped; left in, they
  // would come out as a U+FEFF character before the markup. For example FF FE 3C 00 is
  // little-endian, and only 3C 00 is converted, giving "<".
  if (le || be) {
    gsize written = 0;
    gchar* converted = g_convert(raw.data() + 2, static_cast<gssize>(raw.size() - 2), "UTF-8",
                                 le ? "UTF-16LE" : "UTF-16BE", nullptr, &written, nullptr);
    if (converted == nullptr) return std::nullopt;
    text.assign(converted, written);
    g_free(converted);
  } else {
    text.assign(raw);
  }
  while (!text.empty() && text.back() == '\0') text.pop_back();
  // Trailing NULs were stripped first because some owners count a terminator in the length.
  // Content of nothing but NULs therefore counts as no HTML.
  if (text.empty() || !base::is_valid_utf8(text)) return std::nullopt;
  return text;
}

// Owned by the raw pointer that GTK passes from text_received to html_received. The text waits
// here until the HTML request is answered too.
struct ContentsRead {
  ClipboardContentsReply reply;
  std::optional<std::string> text;
};

void html_received(GtkClipboard*, GtkSelectionData* data, gpointer user) {
  std::unique_ptr<ContentsRead> read(static_cast<ContentsRead*>(user));
  std::optional<std::string> html;
  if (data != nullptr && gtk_selection_data_get_length(data) > 0) {
    html = html_text(gtk_selection_data_get_data(data), gtk_selection_data_get_length(data));
  }
  read->reply(std::move(read->text), std::move(html));
}

void text_received(GtkClipboard* clipboard, const gchar* text, gpointer user) {
  auto* read = static_cast<ContentsRead*>(user);
  // An empty text stays unset. The HTML is requested either way, since the clipboard may hold
  // markup without plain text.
  if (text != nullptr && text[0] != '\0') read->text = std::string(text);
  gtk_clipboard_request_contents(clipboard, gdk_atom_intern_static_string("text/html"),
                                 html_received, read);
}

struct ImageRead {
  ClipboardImageReply reply;
  std::string mime_type;
};

void image_received(GtkClipboard*, GtkSelectionData* data, gpointer user) {
  std::unique_ptr<ImageRead> read(static_cast<ImageRead*>(user));
  const gint length = data != nullptr ? gtk_selection_data_get_length(data) : -1;
  if (length <= 0) {
    read->reply(make_error("the clipboard did not deliver its image"));
    return;
  }
  const guchar* bytes = gtk_selection_data_get_data(data);
  // The selection data belongs to GTK and is valid only during this callback, so the bytes are
  // copied out.
  read->reply(ClipboardImageData{read->mime_type, std::vector<uint8_t>(bytes, bytes + length)});
}

void targets_received(GtkClipboard* clipboard, GdkAtom* atoms, gint count, gpointer user) {
  std::unique_ptr<ImageRead> read(static_cast<ImageRead*>(user));
  // Our preference is the outer loop, so it outranks the owner's order: an offer of image/jpeg
  // then image/png picks image/png. A failed request comes with no positive count, skips the inner
  // loop and ends in the error below.
  for (const char* wanted : kImageTargets) {
    for (gint i = 0; i < count; ++i) {
      gchar* name = gdk_atom_name(atoms[i]);
      const bool match = name != nullptr && std::strcmp(name, wanted) == 0;
      g_free(name);
      if (!match) continue;
      read->mime_type = wanted;
      // release() passes the object on to image_received; otherwise it would be freed on return
      // while the request is still pending.
      gtk_clipboard_request_contents(clipboard, atoms[i], image_received, read.release());
      return;
    }
  }
  read->reply(make_error("the clipboard holds no image"));
}

struct HtmlOffer {
  std::string html;
  std::string text;
};

// The numbers registered with each target. GTK gives them back to offer_html to tell which form a
// requester wants.
enum TargetInfo : guint { kHtmlInfo = 1, kTextInfo = 2 };

void offer_html(GtkClipboard*, GtkSelectionData* data, guint info, gpointer user) {
  const auto* offer = static_cast<const HtmlOffer*>(user);
  if (info == kHtmlInfo) {
    gtk_selection_data_set(data, gdk_atom_intern_static_string("text/html"), 8,
                           reinterpret_cast<const guchar*>(offer->html.data()),
                           static_cast<gint>(offer->html.size()));
  } else {
    // Several text targets share kTextInfo; this call encodes the UTF-8 text for whichever one was
    // requested.
    gtk_selection_data_set_text(data, offer->text.data(), static_cast<gint>(offer->text.size()));
  }
}

// GTK calls this when the offer is replaced or cleared; until then offer_html may be called any
// number of times.
void release_html(GtkClipboard*, gpointer user) {
  delete static_cast<HtmlOffer*>(user);
}

}  // namespace

Status clipboard_set_text(std::string_view text) {
  GtkClipboard* clipboard = system_clipboard();
  if (clipboard == nullptr) return make_error(std::string(kNoDisplay));
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  return {};
}

Status clipboard_set_image(const RgbaImage& image) {
  GtkClipboard* clipboard = system_clipboard();
  if (clipboard == nullptr) return make_error(std::string(kNoDisplay));
  // The pixel buffer must be exactly four bytes per pixel, so 2 by 3 needs 24. The width limit
  // keeps the row stride, width * 4, within the int that GdkPixbuf takes.
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4 ||
      image.width > static_cast<uint32_t>(G_MAXINT / 4) ||
      image.height > static_cast<uint32_t>(G_MAXINT)) {
    return make_error("the image size is not valid");
  }
  // g_bytes_new copies the pixels, so the caller's image need not outlive this call. The pixbuf
  // and then the clipboard take references of their own, which is why ours are dropped.
  GBytes* pixels = g_bytes_new(image.pixels.data(), image.pixels.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(pixels);
  if (pixbuf == nullptr) return make_error("the image cannot be handed to the toolkit");
  gtk_clipboard_set_image(clipboard, pixbuf);
  g_object_unref(pixbuf);
  return {};
}

Status clipboard_set_html(std::string_view html, std::string_view text) {
  GtkClipboard* clipboard = system_clipboard();
  if (clipboard == nullptr) return make_error(std::string(kNoDisplay));
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add(list, gdk_atom_intern_static_string("text/html"), 0, kHtmlInfo);
  gtk_target_list_add_text_targets(list, kTextInfo);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  auto* offer = new HtmlOffer{std::string(html), std::string(text)};
  const gboolean set = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count),
                                                   offer_html, release_html, offer);
  gtk_target_table_free(targets, count);
  if (!set) {
    // GTK ignores both callbacks when setting fails, so release_html will not run and the offer is
    // freed here.
    delete offer;
    return make_error("the clipboard refused the content");
  }
  return {};
}

void clipboard_read_contents(ClipboardContentsReply reply) {
  GtkClipboard* clipboard = system_clipboard();
  if (clipboard == nullptr) {
    reply(std::nullopt, std::nullopt);
    return;
  }
  gtk_clipboard_request_text(clipboard, text_received, new ContentsRead{std::move(reply), {}});
}

void clipboard_read_image_data(ClipboardImageReply reply) {
  GtkClipboard* clipboard = system_clipboard();
  if (clipboard == nullptr) {
    reply(make_error(std::string(kNoDisplay)));
    return;
  }
  gtk_clipboard_request_targets(clipboard, targets_received, new ImageRead{std::move(reply), {}});
}

}  // namespace orvelle::platform
