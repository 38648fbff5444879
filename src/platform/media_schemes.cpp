/*
 * Answers two custom URI schemes for the web view: vault files and remote images. An asset request
 * is answered at once from an open file descriptor. An image request goes to a shared worker pool,
 * and its result returns to the main context, where the WebKit objects are used. Both paths end in
 * `finish`, which builds the response. Each image request carries an extra reference from
 * submission to its answer, and an image's bytes count against a shared budget until WebKit lets
 * go of them.
 */
#include "platform/media_schemes.h"

#include <gio/gunixinputstream.h>

#include <memory>
#include <string>

#include "base/log.h"
#include "platform/file_scope.h"
#include "platform/image_fetch.h"
#include "platform/vault_assets.h"

namespace orvelle::platform {

namespace {

// Workers shared by every window: a page full of remote images never starts more threads.
constexpr size_t kImageWorkers = 6;
constexpr size_t kMaxQueuedImages = 512;
// Bodies held until the web view has consumed them, across all requests.
constexpr uint64_t kImageByteBudget = 160ull * 1024 * 1024;

FetchPool& image_pool() {
  // Never destroyed: a worker may sit in a 30-second request when the process ends.
  static auto* pool = new FetchPool(kImageWorkers, kMaxQueuedImages);
  return *pool;
}

// Lives as long as the process, since a response body may be freed, and its share released, very
// late.
ByteBudget& image_budget() {
  static auto* budget = new ByteBudget(kImageByteBudget);
  return *budget;
}

// Borrows `stream`: the response takes its own reference and the caller still has to drop its own.
// A null or empty `content_type` leaves the type unset.
void finish(WebKitURISchemeRequest* request, int status, GInputStream* stream, gint64 size,
            const std::vector<std::pair<std::string, std::string>>& headers,
            const char* content_type) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  if (content_type != nullptr && *content_type != '\0') {
    webkit_uri_scheme_response_set_content_type(response, content_type);
  }
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void finish_empty(WebKitURISchemeRequest* request, int status,
                  const std::vector<std::pair<std::string, std::string>>& headers) {
  GInputStream* empty = g_memory_input_stream_new();
  finish(request, status, empty, 0, headers, nullptr);
  g_object_unref(empty);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  VaultAssetAnswer answer = serve_vault_asset(path != nullptr ? path : "", FileScope::assets());
  if (answer.status != 200) {
    finish_empty(request, answer.status, answer.headers);
    return;
  }
  // TRUE hands the descriptor to the stream, which closes it; nothing here may close it again.
  GInputStream* stream = g_unix_input_stream_new(answer.fd, TRUE);
  finish(request, 200, stream, static_cast<gint64>(answer.size), answer.headers,
         answer.content_type.c_str());
  g_object_unref(stream);
}

// Carries a result from the worker to the main context, together with the request reference that
// serve_image took.
struct ProxyReply {
  WebKitURISchemeRequest* request;
  ImageFetchResult result;
};

// Runs once for each reply, frees it, and drops the request reference on both the failure and the
// success path.
gboolean deliver_image(gpointer data) {
  std::unique_ptr<ProxyReply> reply(static_cast<ProxyReply*>(data));
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Security-Policy", std::string(kSandboxPolicy)}};
  if (!reply->result.image) {
    finish_empty(reply->request, reply->result.failure.status, headers);
    g_object_unref(reply->request);
    return G_SOURCE_REMOVE;
  }
  // Moved to the heap because the GBytes below points into `body` without copying, and WebKit may
  // read it long after this function returns.
  auto* image = new FetchedImage(std::move(*reply->result.image));
  GBytes* bytes = g_bytes_new_with_free_func(
      image->body.data(), image->body.size(),
      [](gpointer p) {
        auto* held = static_cast<FetchedImage*>(p);
        // The reserved amount is read from the image, so it is released before the delete.
        image_budget().release(held->reserved);
        delete held;
      },
      image);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  headers.emplace_back("Content-Type", image->content_type);
  headers.emplace_back("Access-Control-Allow-Origin", "*");
  headers.emplace_back("X-Content-Type-Options", "nosniff");
  finish(reply->request, 200, stream, static_cast<gint64>(g_bytes_get_size(bytes)), headers,
         image->content_type.c_str());
  // Only the local references go here; the response keeps the stream, and the stream keeps the
  // bytes. This comes after `finish`, which still reads `image->content_type`.
  g_object_unref(stream);
  g_bytes_unref(bytes);
  g_object_unref(reply->request);
  return G_SOURCE_REMOVE;
}

void serve_image(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string url = image_url_from_request_path(path != nullptr ? path : "");
  // Taken before submitting, so that the request outlives this callback while a worker fetches.
  g_object_ref(request);
  bool queued = image_pool().submit([request, url = std::move(url)] {
    ImageFetchResult result = fetch_remote_image(url, ImageNetwork::system(), &image_budget());
    if (!result.image) {
      base::logger("app_lib")->warn("Blocked external image request: {}", result.failure.message);
    }
    // A null context means the global default one. Calls that touch the request are left to
    // deliver_image there, not made on the worker thread.
    g_main_context_invoke(nullptr, &deliver_image, new ProxyReply{request, std::move(result)});
  });
  if (!queued) {
    base::logger("app_lib")->warn("Blocked external image request: {}",
                                  "Image request failed: too many pending image requests");
    // No deliver_image will run for a refused job, so the answer and the release of the extra
    // reference happen here.
    finish_empty(request, 503, {{"Content-Security-Policy", std::string(kSandboxPolicy)}});
    g_object_unref(request);
  }
}

}  // namespace

// Each scheme is marked secure, so secure pages may load it without it counting as mixed content,
// and CORS-enabled, so cross-origin requests to it are possible. The response must still allow
// them, as deliver_image does with its `*` header.
void register_media_schemes(WebKitWebContext* context) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  const std::string asset(kVaultAssetScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, asset.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset.c_str());
  webkit_web_context_register_uri_scheme(context, asset.c_str(), &serve_asset, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, kImageProxyScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kImageProxyScheme);
  webkit_web_context_register_uri_scheme(context, kImageProxyScheme, &serve_image, nullptr,
                                         nullptr);
}

}  // namespace orvelle::platform
