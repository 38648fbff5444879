// The clipboard commands. GTK's clipboard lives on the main thread: each command posts its
// clipboard step there and answers from there, while reading files, decoding and encoding run
// on the command's own worker thread so the windows never wait for them.
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <memory>
#include <span>
#include <string>

#include "base/fs.h"
#include "base/log.h"
#include "commands/args/copy_image_to_clipboard.h"
#include "commands/args/copy_png_to_clipboard.h"
#include "commands/args/copy_text_to_clipboard.h"
#include "commands/args/read_clipboard_contents.h"
#include "commands/args/read_clipboard_image.h"
#include "commands/file_commands.h"
#include "commands/host.h"
#include "commands/register_all.h"
#include "platform/clipboard.h"
#include "platform/file_scope.h"
#include "platform/image_codec.h"
#include "records/json_write.h"
#include "records/results.h"

namespace orvelle::commands {

namespace {

constexpr std::string_view kNoImage = "No image on clipboard";
// Image files larger than this are not read whole into memory for the clipboard.
constexpr uintmax_t kMaxImageFileBytes = 256ull * 1024 * 1024;
// How long a worker waits for the main thread to hand over the clipboard's image.
constexpr std::chrono::seconds kClipboardWait{20};

using SharedResponder = std::shared_ptr<Responder>;

// The answer is often given in a callback that runs after the command has returned. Shared
// ownership lets each callback on the way hold the responder until the last one is done.
SharedResponder share(Responder responder) {
  return std::make_shared<Responder>(std::move(responder));
}

// Success answers the JSON text "null"; a failure puts the command's own prefix before the error.
void answer(const SharedResponder& responder, const Status& status, std::string_view prefix) {
  if (status.ok()) {
    responder->resolve("null");
  } else {
    responder->reject(std::string(prefix) + status.error());
  }
}

// Bytes as a JSON array of numbers, written straight into one string.
std::string bytes_json(std::span<const uint8_t> bytes) {
  std::string out;
  // A byte needs at most three digits and a comma, plus two brackets in all. For the bytes 7 and
  // 255 this reserves 10 characters, and "[7,255]" uses 7, so the string does not grow on the way.
  out.reserve(bytes.size() * 4 + 2);
  out.push_back('[');
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out.push_back(',');
    records::append_json_uint(out, bytes[i]);
  }
  out.push_back(']');
  return out;
}

// Places a decoded picture on the clipboard from the main thread and answers there.
void place_image(Host& host, platform::RgbaImage image, SharedResponder responder) {
  // The task holds the pixels through a pointer, so copying the task does not copy the picture,
  // and the picture lives until the main thread has used it.
  auto shared = std::make_shared<platform::RgbaImage>(std::move(image));
  host.run_on_main([shared, responder] {
    answer(responder, platform::clipboard_set_image(*shared), "Failed to set clipboard image: ");
  });
}

// The bytes are only borrowed. They are decoded before this returns, and what goes on to the main
// thread is the decoded picture, so the caller's buffer need not last longer than the call.
void decode_and_place(Host& host, std::span<const uint8_t> bytes, SharedResponder responder) {
  Result<platform::RgbaImage> image = platform::decode_image(bytes);
  if (!image.ok()) {
    responder->reject("Failed to decode image: " + image.error());
    return;
  }
  place_image(host, std::move(image).value(), std::move(responder));
}

Result<std::string> read_image_file(const std::string& path) {
  struct stat st {};
  // A failed stat is not reported here; the read below then gives the error. A file of exactly 256
  // MiB is still read.
  if (::stat(path.c_str(), &st) == 0 && static_cast<uintmax_t>(st.st_size) > kMaxImageFileBytes) {
    return make_error("Failed to read image: the file is larger than 256 MiB");
  }
  Result<std::string> bytes = base::read_file(path);
  if (!bytes.ok()) return make_error("Failed to read image: " + bytes.error());
  return bytes;
}

// The clipboard image as PNG bytes; any failure to get a picture is kNoImage.
Result<std::vector<uint8_t>> clipboard_png(Host& host) {
  // Shared with the main thread's callbacks, because they may deliver after this function has
  // stopped waiting and returned; the promise must still exist then.
  auto promise = std::make_shared<std::promise<Result<platform::ClipboardImageData>>>();
  std::future<Result<platform::ClipboardImageData>> delivered = promise->get_future();
  host.run_on_main([promise] {
    platform::clipboard_read_image_data([promise](Result<platform::ClipboardImageData> data) {
      // A promise takes one value, so this callback must run no more than once; a second call
      // would throw.
      promise->set_value(std::move(data));
    });
  });
  auto log = base::logger("app_lib::commands");
  // Must run on a worker thread. On the main thread it would block the very thread that has to
  // deliver the image, and the wait would run its full 20 seconds.
  if (delivered.wait_for(kClipboardWait) != std::future_status::ready) {
    log->warn("The clipboard did not answer within {} s", kClipboardWait.count());
    return make_error(std::string(kNoImage));
  }
  Result<platform::ClipboardImageData> data = delivered.get();
  if (!data.ok()) {
    // Having no image is ordinary and logged at debug level, while a silent clipboard or an
    // undecodable picture is a warning. The caller gets the same message for all three.
    log->debug("No clipboard image: {}", data.error());
    return make_error(std::string(kNoImage));
  }
  Result<platform::RgbaImage> image = platform::decode_image(data->bytes);
  if (!image.ok()) {
    log->warn("Clipboard image ({}) cannot be decoded: {}", data->mime_type, image.error());
    return make_error(std::string(kNoImage));
  }
  // An encoding error is passed on with its own text, not as kNoImage.
  return platform::encode_png(*image);
}

}  // namespace

void register_clipboard_commands(CommandRegistry& registry) {
  registry.on_deferred<args::CopyTextToClipboard>(
      [](const CommandEnv& env, args::CopyTextToClipboard a, Responder responder) {
        // There is nothing to read or decode, so the whole command is one step on the main thread.
        env.host.run_on_main([text = std::move(a.text), responder = share(std::move(responder))] {
          answer(responder, platform::clipboard_set_text(text), "Failed to copy text: ");
        });
      });

  registry.on_deferred<args::ReadClipboardContents>(
      [](const CommandEnv& env, args::ReadClipboardContents, Responder responder) {
        env.host.run_on_main([responder = share(std::move(responder))] {
          // The contents arrive in a second callback, possibly after this task has ended, so that
          // callback keeps its own hold on the responder. Text and HTML are each optional.
          platform::clipboard_read_contents(
              [responder](std::optional<std::string> text, std::optional<std::string> html) {
                records::ClipboardContents contents{std::move(text), std::move(html)};
                responder->resolve(records::dump_compact(records::to_json(contents)));
              });
        });
      });

  registry.on_deferred<args::ReadClipboardImage>(
      [](const CommandEnv& env, args::ReadClipboardImage, Responder responder) {
        // Waits here for the main thread and then answers from this worker, so the responder need
        // not be shared.
        Result<std::vector<uint8_t>> png = clipboard_png(env.host);
        if (png.ok()) {
          responder.resolve(bytes_json(*png));
        } else {
          responder.reject(png.error());
        }
      });

  registry.on_deferred<args::CopyImageToClipboard>(
      [](const CommandEnv& env, args::CopyImageToClipboard a, Responder responder) {
        // The path comes from the caller, so it is checked before the file is measured or read: it
        // must lie in a vault or have been selected.
        Status allowed =
            ensure_vault_or_selected_file(env.state, platform::FileScope::global(), a.path);
        if (!allowed.ok()) {
          responder.reject(allowed.error());
          return;
        }
        Result<std::string> bytes = read_image_file(a.path);
        if (!bytes.ok()) {
          responder.reject(bytes.error());
          return;
        }
        // The span points into the string read above, which stays alive until decoding is over.
        // The cast only views its characters as unsigned bytes.
        decode_and_place(env.host,
                         std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()),
                         share(std::move(responder)));
      });

  registry.on_deferred<args::CopyPngToClipboard>(
      [](const CommandEnv& env, args::CopyPngToClipboard a, Responder responder) {
        // The picture arrives in the arguments, so there is no path to check and no file to read.
        decode_and_place(env.host, a.data, share(std::move(responder)));
      });
}

}  // namespace orvelle::commands
