// The clipboard commands through the dispatcher on a real display (run under xvfb-run): the
// handlers run on executor threads and must reach GTK only through the main loop, which this
// test runs the way the application does.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "base/command_executor.h"
#include "commands/command_registry.h"
#include "commands/file_commands.h"
#include "commands/host.h"
#include "commands/register_all.h"
#include "platform/gtk_compat.h"
#include "platform/image_codec.h"
#include "platform/image_files.h"

namespace orvelle::commands {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using platform::testing::webp_of;

// Posts to the GTK main loop, as the shell does.
class MainLoopHost final : public Host {
 public:
  // Events are dropped, since these tests read answers only through the Responder.
  void emit(std::string_view, std::string) override {}
  // The posted work runs only while the main loop is turned, which call() does as it waits.
  void run_on_main(std::function<void()> work) override { platform::post_to_main(std::move(work)); }
  std::vector<WindowInfo> windows() override { return {}; }
};

struct Reply {
  bool ok = false;
  std::string text;
};

// Builds an opaque picture whose red value rises by 3 with each pixel, so that pixels in the wrong
// order fail a comparison. The cast wraps at 256: pixel 86 would give 258 and so 2. The largest
// picture here, 7 × 5, has 35 pixels and stays below that.
platform::RgbaImage picture(uint32_t width, uint32_t height) {
  platform::RgbaImage image{width, height, {}};
  for (uint32_t i = 0; i < width * height; ++i) {
    image.pixels.insert(image.pixels.end(), {static_cast<uint8_t>(i * 3), 90, 200, 255});
  }
  return image;
}

Bytes jpeg_of(const platform::RgbaImage& image) {
  return platform::testing::pixbuf_file_of(image, "jpeg");
}

void write_bytes(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Fixture with the real clipboard, a temporary active vault and a real dispatcher with its
// executor. Handlers hand their GTK work to the main loop, and the test's own thread is the one
// that runs it, so commands have to go through call().
class ClipboardCommandsTest : public ::testing::Test {
 protected:
  ClipboardCommandsTest() {
    std::string pattern = (fs::temp_directory_path() / "orvelle-clip-XXXXXX").string();
    // mkdtemp writes the final name over the X's, which is why it gets the string's own writable
    // buffer.
    root_ = ::mkdtemp(pattern.data());
    vault_ = root_ / "vault";
    fs::create_directories(vault_ / ".orvelle");
    auto config = state_.config.lock();
    (*config)->active_vault = vault_.string();
    register_clipboard_commands(registry_);
    // The clipboard belongs to the display and outlives a test, so the content of the previous one
    // is cleared. The test of the empty clipboard depends on this.
    gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  }
  ~ClipboardCommandsTest() override {
    // The dispatcher was built with a reference to the executor, so it goes first, and both go
    // before the folder that handlers read from is removed.
    dispatcher_.reset();
    executor_.reset();
    std::error_code ignored;
    // The overload with an error code does not throw on a failed removal, which matters inside a
    // destructor.
    fs::remove_all(root_, ignored);
  }

  // Dispatches and runs the main loop until the answer arrives.
  Reply call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    // Shared with the Responder, because an answer may still arrive after call() has given up at
    // the deadline and its locals are gone.
    auto promise = std::make_shared<std::promise<Reply>>();
    std::future<Reply> answer = promise->get_future();
    CommandCall command{name, std::move(args), "main",
                        Responder([promise](bool ok, std::string text) {
                          promise->set_value(Reply{ok, std::move(text)});
                        })};
    EXPECT_TRUE(dispatcher_->dispatch(std::move(command))) << name;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A wait of zero only polls. Blocking here would stall a handler that waits for the main loop,
    // since this thread is the one that runs it.
    while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << name << " did not answer";
        return {};
      }
      // FALSE keeps the iteration from blocking when nothing is pending, so the deadline is still
      // checked.
      g_main_context_iteration(nullptr, FALSE);
    }
    return answer.get();
  }

  // Bytes travel as a JSON array of numbers: 'h' and 'i' become [104,105].
  static nlohmann::json bytes_arg(const Bytes& bytes) {
    nlohmann::json array = nlohmann::json::array();
    for (uint8_t b : bytes) array.push_back(b);
    return array;
  }

  // The image on the clipboard, read back through read_clipboard_image.
  platform::RgbaImage clipboard_picture() {
    Reply read = call("read_clipboard_image");
    EXPECT_TRUE(read.ok) << read.text;
    // The EXPECT above does not end the function, so a failed read leaves here before its error
    // text is parsed as JSON.
    if (!read.ok) return {};
    Bytes png = nlohmann::json::parse(read.text).get<Bytes>();
    // The PNG signature is checked apart from the decoding, so that another picture format cannot
    // pass for PNG.
    EXPECT_EQ(Bytes(png.begin(), png.begin() + 8),
              (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
    Result<platform::RgbaImage> decoded = platform::decode_image(png);
    EXPECT_TRUE(decoded.ok()) << decoded.error();
    return decoded.ok() ? *decoded : platform::RgbaImage{};
  }

  fs::path root_;
  fs::path vault_;
  MainLoopHost host_;
  app::AppState state_{records::AppConfig{}};
  CommandRegistry registry_;
  std::unique_ptr<base::CommandExecutor> executor_ = std::make_unique<base::CommandExecutor>();
  // Must stay below executor_, which its initializer dereferences. Both are pointers so that the
  // destructor can end them ahead of the other members.
  std::unique_ptr<Dispatcher> dispatcher_ =
      std::make_unique<Dispatcher>(registry_, state_, host_, *executor_);
};

TEST_F(ClipboardCommandsTest, CopiedTextIsReadBackWithoutHtml) {
  Reply copied = call("copy_text_to_clipboard", {{"text", "a note line"}});
  ASSERT_TRUE(copied.ok) << copied.text;
  EXPECT_EQ(copied.text, "null");
  Reply read = call("read_clipboard_contents");
  ASSERT_TRUE(read.ok) << read.text;
  EXPECT_EQ(read.text, R"({"text":"a note line","html":null})");
}

TEST_F(ClipboardCommandsTest, AnEmptyClipboardGivesTwoNulls) {
  Reply read = call("read_clipboard_contents");
  ASSERT_TRUE(read.ok) << read.text;
  EXPECT_EQ(read.text, R"({"text":null,"html":null})");
}

TEST_F(ClipboardCommandsTest, TextIsNoImage) {
  ASSERT_TRUE(call("copy_text_to_clipboard", {{"text", "words"}}).ok);
  Reply read = call("read_clipboard_image");
  EXPECT_FALSE(read.ok);
  EXPECT_EQ(read.text, "No image on clipboard");
}

TEST_F(ClipboardCommandsTest, JpegBytesArePlacedAsAPictureAndReadBackAsPng) {
  // The command goes by the content and takes JPEG in spite of its name. JPEG is lossy, so only
  // the size is compared afterwards.
  Reply copied = call("copy_png_to_clipboard", {{"data", bytes_arg(jpeg_of(picture(7, 5)))}});
  ASSERT_TRUE(copied.ok) << copied.text;
  platform::RgbaImage back = clipboard_picture();
  EXPECT_EQ(back.width, 7u);
  EXPECT_EQ(back.height, 5u);
}

TEST_F(ClipboardCommandsTest, AWebpFileNamedPngInTheVaultIsPlacedExactly) {
  const fs::path file = vault_ / "Pictures" / "drawing.png";
  // WebP bytes under a .png name: decoding has to follow the content and not the extension. The
  // exact comparison of pixels needs every step on the way to be lossless.
  write_bytes(file, webp_of(picture(4, 3)));
  Reply copied = call("copy_image_to_clipboard", {{"path", file.string()}});
  ASSERT_TRUE(copied.ok) << copied.text;
  EXPECT_EQ(clipboard_picture().pixels, picture(4, 3).pixels);
}

TEST_F(ClipboardCommandsTest, FailuresLeaveThePreviousContent) {
  ASSERT_TRUE(call("copy_text_to_clipboard", {{"text", "kept"}}).ok);
  const fs::path text_file = vault_ / "fake.png";
  std::ofstream(text_file) << "not a picture";
  fs::create_directories(vault_ / "Folder.png");
  const fs::path outside = root_ / "elsewhere.png";
  // A real picture outside the vault, so its place is the only reason to refuse it.
  write_bytes(outside, webp_of(picture(2, 2)));
  // A PNG header that claims 40000 × 40000 pixels: refused before any pixel is allocated.
  Result<Bytes> small = platform::encode_png(picture(1, 1));
  ASSERT_TRUE(small.ok());
  Bytes huge = *small;
  // Bytes 16 to 23 of a PNG hold width and height as big-endian 32-bit numbers. 0x9c40 is 156 ×
  // 256 + 64 = 40000.
  huge[16] = 0, huge[17] = 0, huge[18] = 0x9c, huge[19] = 0x40;
  huge[20] = 0, huge[21] = 0, huge[22] = 0x9c, huge[23] = 0x40;

  struct Failure {
    std::string command;
    nlohmann::json args;
    std::string error_prefix;
  };
  const std::vector<Failure> failures = {
      {"copy_image_to_clipboard", {{"path", text_file.string()}}, "Failed to decode image: "},
      {"copy_image_to_clipboard",
       {{"path", (vault_ / "Folder.png").string()}},
       std::string(kFileNotAllowed)},
      {"copy_image_to_clipboard", {{"path", outside.string()}}, std::string(kFileNotAllowed)},
      {"copy_image_to_clipboard",
       {{"path", (vault_ / "missing.png").string()}},
       std::string(kFileNotAllowed)},
      {"copy_png_to_clipboard",
       {{"data", bytes_arg({'h', 'i'})}},
       "Failed to decode image: The image format could not be determined"},
      {"copy_png_to_clipboard", {{"data", bytes_arg(huge)}}, "Failed to decode image: "},
  };
  for (const Failure& f : failures) {
    Reply reply = call(f.command, f.args);
    EXPECT_FALSE(reply.ok) << f.command << " " << f.args.dump();
    // rfind with position 0 matches only at the start, so this is a prefix test and the decoder's
    // details may follow.
    EXPECT_EQ(reply.text.rfind(f.error_prefix, 0), 0u) << reply.text;
  }
  // Read once after all the failures: any of them that had touched the clipboard would have
  // replaced or cleared "kept".
  Reply read = call("read_clipboard_contents");
  EXPECT_EQ(read.text, R"({"text":"kept","html":null})");
}

}  // namespace
}  // namespace orvelle::commands

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // gtk_init_check returns FALSE without a display, where gtk_init would end the process, so the
  // run can say why it fails. GTK has to be ready before the fixture's constructor asks for the
  // clipboard.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "No display: run this test under xvfb-run -a\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
