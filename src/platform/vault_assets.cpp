/*
 * Answers a page's request for a file with an open descriptor and the headers to send, or with an
 * error status. serve_vault_asset takes the path out of the URL, opens the file, and asks the
 * FileScope about the path the descriptor really leads to. The order matters: type, scope and
 * content type are all judged on the opened file.
 */
#include "platform/vault_assets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

#include "platform/asset_server.h"

namespace orvelle::platform {

namespace {

std::vector<std::pair<std::string, std::string>> common_headers(std::string_view policy = kSandboxPolicy) {
  return {{"X-Content-Type-Options", "nosniff"},
          {"Content-Security-Policy", std::string(policy)},
          {"Access-Control-Allow-Origin", "*"}};
}

VaultAssetAnswer refuse(int status) {
  VaultAssetAnswer answer;
  answer.status = status;
  answer.headers = common_headers();
  return answer;
}

}  // namespace

// The query is cut before decoding, so an encoded question mark stays in the name:
// "/%2Fhome%2Fa%3Fb.png?x=1" gives "/home/a?b.png". An empty result means the request is refused.
std::string vault_asset_request_file(std::string_view url_path) {
  size_t cut = url_path.find_first_of("?#");
  if (cut != std::string_view::npos) url_path = url_path.substr(0, cut);
  if (!url_path.empty() && url_path.front() == '/') url_path.remove_prefix(1);
  std::string file = percent_decode(url_path);
  // open would stop at a NUL byte and see a shorter name than the one decoded here.
  if (file.empty() || file.find('\0') != std::string::npos) return {};
  // A relative name would depend on the working directory. Just one slash was removed above, so
  // "/home/a" is refused and "//home/a" passes.
  if (file.front() != '/') return {};
  return file;
}

std::string vault_asset_content_type(std::string_view file_name) {
  size_t slash = file_name.rfind('/');
  size_t dot = file_name.rfind('.');
  // A dot before the last slash belongs to a directory: "/a.b/file" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(file_name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"png", "image/png"},       {"jpg", "image/jpeg"},     {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},       {"webp", "image/webp"},    {"avif", "image/avif"},
      {"bmp", "image/bmp"},       {"ico", "image/vnd.microsoft.icon"},
      {"svg", "image/svg+xml"},   {"tif", "image/tiff"},     {"tiff", "image/tiff"},
      {"heic", "image/heic"},     {"heif", "image/heif"},    {"pdf", "application/pdf"},
      {"mp3", "audio/mpeg"},      {"wav", "audio/wav"},      {"flac", "audio/flac"},
      {"ogg", "audio/ogg"},       {"oga", "audio/ogg"},      {"opus", "audio/ogg"},
      {"m4a", "audio/mp4"},       {"aac", "audio/aac"},      {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},       {"webm", "video/webm"},    {"mov", "video/quicktime"},
      {"mkv", "video/x-matroska"}, {"txt", "text/plain"},    {"md", "text/plain"},
      {"csv", "text/csv"},        {"json", "application/json"}, {"html", "text/html"},
      {"htm", "text/html"},       {"xml", "application/xml"},
  };
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

VaultAssetAnswer serve_vault_asset(std::string_view url_path, const FileScope& scope) {
  const std::string file = vault_asset_request_file(url_path);
  if (file.empty()) return refuse(400);
  // Non-blocking so a FIFO placed in a vault cannot stall the request.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return refuse(errno == EACCES ? 403 : 404);
  // Every failure after the open must go through this, or the descriptor would leak.
  auto close_and = [&](int status) {
    ::close(fd);
    return refuse(status);
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return close_and(404);
  // Judge the file that was opened, not the name asked for: links and `..` are resolved.
  std::array<char, PATH_MAX + 1> buffer{};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = ::readlink(link.c_str(), buffer.data(), PATH_MAX);
  if (n <= 0) return close_and(403);
  std::string real(buffer.data(), static_cast<size_t>(n));
  if (real.empty() || real.front() != '/' || !scope.is_allowed(real)) return close_and(403);
  // Non-blocking mode was needed only for the open; later reads get the usual blocking descriptor.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  VaultAssetAnswer answer;
  answer.status = 200;
  answer.path = real;
  // The descriptor stays open and passes to the caller with the answer.
  answer.fd = fd;
  answer.size = static_cast<uint64_t>(st.st_size);
  // The type follows the resolved path, so a link a.png to b.pdf is served as application/pdf,
  // with the PDF policy.
  answer.content_type = vault_asset_content_type(real);
  answer.headers = common_headers(answer.content_type == "application/pdf" ? kPdfSandboxPolicy
                                                                           : kSandboxPolicy);
  answer.headers.emplace_back("Content-Type", answer.content_type);
  return answer;
}

}  // namespace orvelle::platform
