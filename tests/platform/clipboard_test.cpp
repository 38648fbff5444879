// The GTK clipboard layer on a real display: run under xvfb-run (see CMakeLists.txt).
#include "platform/clipboard.h"

#include <glib-unix.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/image_codec.h"

namespace orvelle::platform {
namespace {

// Runs the main loop until `done` is set, as the application's loop would; fails after 5 s.
void pump_until(const bool& done) {
  // The steady clock keeps a change of the system time from stretching or cutting the five
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    // FALSE makes the iteration return at once when no event is pending. A blocking iteration
    // could sleep past the deadline, and a lost answer would then hang the test.
    g_main_context_iteration(nullptr, FALSE);
  }
  // A fatal assertion leaves only this function, so after a timeout the caller goes on with
  // whatever its result held before the wait, in a test already marked as failed.
  ASSERT_TRUE(done) << "the clipboard did not answer";
}

// An absent value means that the clipboard gave no such form, which the tests keep apart from an
// empty string.
struct Contents {
  std::optional<std::string> text;
  std::optional<std::string> html;
};

// Turns the callback interface into a plain return value. The lambda writes into this frame, so
// the function has to stay in the pump until done is set.
Contents read_contents() {
  bool done = false;
  Contents out;
  clipboard_read_contents([&](std::optional<std::string> text, std::optional<std::string> html) {
    out = {std::move(text), std::move(html)};
    done = true;
  });
  pump_until(done);
  return out;
}

Result<ClipboardImageData> read_image() {
  bool done = false;
  // A result must hold something before the answer comes. Starting as an error means that a read
  // without an answer cannot pass for an image.
  Result<ClipboardImageData> out = make_error("not answered");
  clipboard_read_image_data([&](Result<ClipboardImageData> data) {
    out = std::move(data);
    done = true;
  });
  pump_until(done);
  return out;
}

class ClipboardTest : public ::testing::Test {
 protected:
  // The clipboard belongs to the display and outlives a single test, so each test starts by
  // dropping what the one before it left there.
  void SetUp() override { gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)); }
};

TEST_F(ClipboardTest, TextComesBackAsTextWithoutHtml) {
  ASSERT_TRUE(clipboard_set_text("Grüße, notes").ok());
  Contents contents = read_contents();
  EXPECT_EQ(contents.text, "Grüße, notes");
  EXPECT_EQ(contents.html, std::nullopt);
}

TEST_F(ClipboardTest, AnEmptyTextReadsAsNone) {
  // Setting an empty text succeeds, yet reading it back gives no text at all rather than an empty
  // string.
  ASSERT_TRUE(clipboard_set_text("").ok());
  EXPECT_EQ(read_contents().text, std::nullopt);
}

TEST_F(ClipboardTest, AnEmptyClipboardHasNeitherForm) {
  Contents contents = read_contents();
  EXPECT_EQ(contents.text, std::nullopt);
  EXPECT_EQ(contents.html, std::nullopt);
}

TEST_F(ClipboardTest, HtmlComesWithItsPlainText) {
  ASSERT_TRUE(clipboard_set_html("<b>bold</b>", "bold").ok());
  Contents contents = read_contents();
  EXPECT_EQ(contents.text, "bold");
  EXPECT_EQ(contents.html, "<b>bold</b>");
}

TEST_F(ClipboardTest, HtmlInUtf16WithAByteOrderMarkIsConverted) {
  // The explicit length of 10 is needed because the literal contains zero bytes, at which a plain
  // C string would end. The bytes are the mark FF FE, then four little-endian units: <, b, > and
  // E9 00, which is é.
  const std::string utf16("\xff\xfe<\0b\0>\0\xe9\0", 10);
  ASSERT_TRUE(clipboard_set_html(utf16, "x").ok());
  EXPECT_EQ(read_contents().html, "<b>é");
}

TEST_F(ClipboardTest, AnImageIsOfferedAsPngThatDecodesToThePicture) {
  RgbaImage image{2, 3, {}};
  // 2 × 3 pixels of 4 bytes make 24 values, running from 5 to 235 without a repeat, so swapped
  // channels or rows would show in the comparison.
  for (uint8_t i = 0; i < 24; ++i) image.pixels.push_back(static_cast<uint8_t>(i * 10 + 5));
  // Index 3 and each fourth byte after it is alpha. Opaque pixels keep their colours free of any
  // effect of transparency.
  for (size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
  ASSERT_TRUE(clipboard_set_image(image).ok());

  Result<ClipboardImageData> data = read_image();
  ASSERT_TRUE(data.ok()) << data.error();
  EXPECT_EQ(data->mime_type, "image/png");
  Result<RgbaImage> decoded = decode_image(data->bytes);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->width, 2u);
  EXPECT_EQ(decoded->height, 3u);
  EXPECT_EQ(decoded->pixels, image.pixels);
}

TEST_F(ClipboardTest, TextIsNoImage) {
  ASSERT_TRUE(clipboard_set_text("not a picture").ok());
  Result<ClipboardImageData> data = read_image();
  ASSERT_FALSE(data.ok());
  EXPECT_EQ(data.error(), "the clipboard holds no image");
}

TEST_F(ClipboardTest, AnImageWhosePixelsDoNotMatchItsSizeIsRefused) {
  // A 4 × 4 picture needs 64 bytes and gets 8. The 0 × 0 picture below matches its empty buffer,
  // but is refused as well.
  EXPECT_FALSE(clipboard_set_image(RgbaImage{4, 4, std::vector<uint8_t>(8, 0)}).ok());
  EXPECT_FALSE(clipboard_set_image(RgbaImage{0, 0, {}}).ok());
}

// ---- another program on the other end of the selection ----

std::string xclip() {
  // GLib returns null when the program is not on the path, and g_free accepts null, so both cases
  // share one way out. An empty string tells the caller to skip its test.
  gchar* found = g_find_program_in_path("xclip");
  std::string path = found != nullptr ? found : "";
  g_free(found);
  return path;
}

RgbaImage gradient() {
  RgbaImage image{64, 48, {}};
  // The low and high byte of the index go into red and green, so no two of the 3072 pixels are
  // equal. Pixel 300 becomes 44, 1, 52, 255, the blue being 2100 cut to eight bits.
  for (uint32_t i = 0; i < image.width * image.height; ++i) {
    image.pixels.insert(image.pixels.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                                             static_cast<uint8_t>(i * 7), 255});
  }
  return image;
}

TEST_F(ClipboardTest, ReadsAnImageThatAnotherProgramOffers) {
  const std::string tool = xclip();
  if (tool.empty()) GTEST_SKIP() << "xclip is not installed";
  Result<std::vector<uint8_t>> png = encode_png(gradient());
  ASSERT_TRUE(png.ok());
  gchar* file = nullptr;
  GError* error = nullptr;
  // GLib replaces the XXXXXX, creates the file and hands over both an open descriptor and an
  // allocated name. The descriptor is only closed later, since the contents are written through
  // the name.
  gint fd = g_file_open_tmp("clipboard-XXXXXX.png", &file, &error);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(g_file_set_contents(file, reinterpret_cast<const char*>(png->data()),
                                  static_cast<gssize>(png->size()), nullptr));
  close(fd);
  // xclip stays in the background serving the selection until another owner takes it.
  const gchar* argv[] = {tool.c_str(), "-selection", "clipboard", "-t",
                         "image/png",  "-i",         file,        nullptr};
  gint status = 0;
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr,
                           nullptr, nullptr, nullptr, &status, &error));
  // xclip takes the selection only after it forked into the background: wait for it.
  Result<ClipboardImageData> data = read_image();
  // Up to 200 further reads with 10 ms between them give the background process at least two
  // seconds to become the owner.
  for (int attempt = 0; attempt < 200 && !data.ok(); ++attempt) {
    g_usleep(10000);
    data = read_image();
  }
  // Taking the selection back ends the background xclip. This and the removal of the file come
  // before the check of the data, so that a failed read leaves neither behind.
  ASSERT_TRUE(clipboard_set_text("take the selection back").ok());
  g_unlink(file);
  g_free(file);
  ASSERT_TRUE(data.ok()) << data.error();
  Result<RgbaImage> decoded = decode_image(data->bytes);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->pixels, gradient().pixels);
}

TEST_F(ClipboardTest, AnotherProgramReadsOurImageAsPng) {
  const std::string tool = xclip();
  if (tool.empty()) GTEST_SKIP() << "xclip is not installed";
  ASSERT_TRUE(clipboard_set_image(gradient()).ok());
  const gchar* argv[] = {tool.c_str(), "-selection", "clipboard", "-t", "image/png", "-o", nullptr};
  GPid pid = 0;
  gint out_fd = -1;
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would collect the child itself, and the watch below
  // could not report its exit.
  ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                       G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr,
                                       &out_fd, nullptr, &error));
  // Our main loop must keep serving the selection while the other program reads it.
  bool exited = false;
  g_child_watch_add(
      pid, [](GPid, gint, gpointer done) { *static_cast<bool*>(done) = true; }, &exited);
  std::vector<uint8_t> received;
  // A blocking read would wait for xclip while xclip waits for this process to serve the
  // selection, and neither would move on.
  g_unix_set_fd_nonblocking(out_fd, TRUE, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // A negative count mostly means that no data has come yet, so the loop turns the main context
  // and tries again. It ends on end of file together with the exit notice: the first shows that
  // all output was read, the second that the watch has already written to the local flag.
  for (;;) {
    uint8_t buffer[4096];
    ssize_t n = read(out_fd, buffer, sizeof buffer);
    if (n > 0) received.insert(received.end(), buffer, buffer + n);
    if (n == 0 && exited) break;
    if (std::chrono::steady_clock::now() > deadline) break;
    g_main_context_iteration(nullptr, FALSE);
  }
  close(out_fd);
  g_spawn_close_pid(pid);
  // Stays false when the deadline broke the loop, so a stuck reader fails here and not as a
  // puzzling decode error.
  ASSERT_TRUE(exited);
  Result<RgbaImage> decoded = decode_image(received);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->pixels, gradient().pixels);
}

}  // namespace
}  // namespace orvelle::platform

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // GTK has to be initialised before a test touches the clipboard, which is why the file brings
  // its own main. The check variant returns false without a display, where gtk_init would end the
  // process.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "No display: run this test under xvfb-run -a\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
