/*
 * Sends blocking WebDAV requests over libcurl and turns the answers into entries, tags, hashes or
 * error texts. Requests go through perform, which feeds an Exchange from two callbacks; listings
 * are then parsed by expat handlers that share a ParseState. Changes to remote files carry a
 * precondition header, and where that alone is not trusted the code looks at the file first or
 * reads it back afterwards. A version mismatch becomes an error asking for another sync, so
 * nothing is retried here. A target must come from validate_webdav_url, since URLs are built from
 * its trimmed base.
 */
#include "sync/webdav_client.h"

#include <curl/curl.h>
#include <expat.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "base/fs.h"
#include "base/hash.h"
#include "base/random.h"
#include "base/utf8.h"
#include "platform/web_url.h"
#include "sync/sync_paths.h"

namespace orvelle::sync {

namespace {

// substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
// of reading past its end.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The result is a view into the same characters, so the caller must keep the original text alive.
std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                           text.front() == '\n')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// A value that would end or split a request header never goes into one.
bool safe_header_value(std::string_view value) {
  for (const char ch : value) {
    // Without the cast, bytes from 0x80 up could be negative where char is signed and would be
    // rejected as control characters. They are let through; tab is the one control character
    // allowed.
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// Incremental SHA-256, so a download can be hashed chunk by chunk without holding the whole body
// in memory. It owns the OpenSSL context, which is why copying is disabled: two owners would free
// it twice.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, size_t size) { EVP_DigestUpdate(ctx_, data, size); }
  // Finalises the context, so call it once, after the last update.
  std::string hex() {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_, digest, &length);
    return base::hex_encode(std::span<const uint8_t>(digest, length));
  }

 private:
  EVP_MD_CTX* ctx_;
};

// One easy handle per thread, so connections are reused between the requests of a run.
struct ThreadHandle {
  CURL* curl = nullptr;
  ThreadHandle() {
    // A function-local static is initialised once even when several threads arrive together, so
    // the global setup is done before the first handle is made and is not repeated per thread.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
    curl = curl_easy_init();
  }
  ~ThreadHandle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

// The handle belongs to the calling thread and is cleaned up when that thread ends; callers must
// not pass it to another thread or free it. It is null when libcurl could not create one.
CURL* thread_curl() {
  thread_local ThreadHandle handle;
  return handle.curl;
}

struct Answer {
  long status = 0;
  std::string body;
  std::string etag_header;
  bool etag_header_seen = false;
};

enum class BodySink { Memory, File };

// What one request collects, shared between perform and the two callbacks. Use a fresh one per
// request, because the body and the failure flags are not reset. With the Memory sink set
// max_memory first, since its default of 0 refuses any non-empty body; with the File sink set both
// fd and hash.
struct Exchange {
  BodySink sink = BodySink::Memory;
  size_t max_memory = 0;
  bool too_large = false;
  std::string body;
  int fd = -1;
  Sha256* hash = nullptr;
  uint64_t written = 0;
  bool write_failed = false;
  std::string etag;
  std::string weak_etag;
  bool etag_seen = false;
  // The status line of the answer being read; a 1xx answer's headers are not the final ones.
  long header_status = 0;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  // Returning anything other than n makes libcurl abort the transfer with a write error; the flags
  // set before each return 0 let perform report the real cause.
  const size_t n = size * count;
  if (ex->sink == BodySink::Memory) {
    // The check comes before the append, so the body never grows past the limit, even by one
    // chunk.
    if (ex->body.size() + n > ex->max_memory) {
      ex->too_large = true;
      return 0;
    }
    ex->body.append(data, n);
    return n;
  }
  size_t done = 0;
  // write may take only part of a chunk, so the loop goes on from where it stopped. An interrupted
  // call is simply repeated.
  while (done < n) {
    const ssize_t w = ::write(ex->fd, data + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      ex->write_failed = true;
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  // Reached only once the whole chunk is on file, so the hash and the byte count describe exactly
  // what was stored. The body of an error answer passes through here too, which is why the caller
  // checks the status before using the file.
  ex->hash->update(data, n);
  ex->written += n;
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  // Each answer head starts with a status line, and one request can bring several, such as a 100
  // before the final 200. Clearing the tags here leaves only those of the last head.
  if (starts_with(line, "HTTP/")) {
    ex->etag.clear();
    ex->weak_etag.clear();
    ex->etag_seen = false;
    return n;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string name(line.substr(0, colon));
  // Header names are case-insensitive, so "ETag" and "etag" must both match.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name == "etag") {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
    // A tag holding control or non-ASCII bytes is treated as if the header had not been sent:
    // etag_seen is left as it was.
    bool visible = true;
    for (const char ch : value) {
      const auto c = static_cast<unsigned char>(ch);
      if (!(c == '\t' || (c >= 0x20 && c < 0x7F))) visible = false;
    }
    if (visible) {
      // At most one of the two tags is filled. "a1" in quotes goes to etag; W/"a1" leaves etag
      // empty and goes whole to weak_etag; an unquoted a1 fills neither, though etag_seen still
      // becomes true.
      ex->etag = strong_etag(value);
      const std::string_view tag = trim_ascii(value);
      if (ex->etag.empty() && starts_with(tag, "W/") && !strong_etag(tag.substr(2)).empty()) {
        ex->weak_etag = std::string(tag);
      }
      ex->etag_seen = true;
    }
  }
  return n;
}

// The body is borrowed, not copied, so its bytes must outlive the call to perform. No body and an
// empty body are different cases here.
struct RequestSpec {
  std::string_view method;
  std::string url;
  std::vector<std::string> headers;
  std::optional<std::string_view> body;
};

// Sends one request; the status and the answer, or the client library's error text.
Result<long> perform(const WebDavTarget& target, const RequestSpec& spec, Exchange& ex) {
  CURL* curl = thread_curl();
  if (!curl) return make_error("Could not create an HTTP client");
  // Drops every option of the previous request, including pointers to its URL, body and Exchange,
  // while keeping the open connections for reuse.
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, spec.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Credentials must never travel to wherever a redirect points.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  curl_easy_setopt(curl, CURLOPT_USERNAME, target.username.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, target.password.c_str());
  // Servers on the same machine are reached directly, even when the environment names a proxy.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, target.limits.connect_timeout_s);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, target.limits.low_speed_time_s);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
  const std::string method(spec.method);
  if (method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    // Replaces only the verb. Setting POSTFIELDS below makes libcurl prepare a POST, and this text
    // then goes out in place of "POST", which is how PROPFIND and PUT carry their bodies.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (spec.body) {
    // libcurl keeps this pointer without copying the bytes. The size is given separately because
    // the view need not end in a zero and a file may contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, spec.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(spec.body->size()));
  } else if (method == "DELETE" || method == "MKCOL") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
  }
  curl_slist* headers = nullptr;
  for (const std::string& h : spec.headers) headers = curl_slist_append(headers, h.c_str());
  if (spec.body) {
    // A name with nothing after the colon removes libcurl's own header. Without "Expect:" a larger
    // upload could wait for a 100 answer first, and without "Content-Type:" a PUT would be
    // labelled as form data.
    headers = curl_slist_append(headers, "Expect:");
    if (method == "PUT") headers = curl_slist_append(headers, "Content-Type:");
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The handle outlives this call, so it must let go of the list before the list is freed.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  // Both flags are checked before the libcurl code: a callback that stops the transfer also yields
  // a generic write error, which would hide the real reason.
  if (ex.too_large) {
    return make_error(
        fmt::format("WebDAV answer is larger than {} MiB", target.limits.max_listing_bytes >> 20));
  }
  if (ex.write_failed)
    return make_error("Cannot store downloaded file: " + base::system_error_text(errno));
  if (code != CURLE_OK) return make_error(curl_easy_strerror(code));
  // Any HTTP status counts as success at this level, 404 and 412 included; each caller decides
  // what it means.
  return status;
}

bool is_2xx(long status) {
  return status >= 200 && status <= 299;
}

// The shared text for a remote version that is not the one the sync planned with, whether a 412
// revealed it or a comparison of tags or dates did.
std::string changed_during_sync(std::string_view path) {
  return fmt::format("Remote file {} changed during sync; retry sync", path);
}

std::string transport_error(std::string_view verb, std::string_view path, std::string_view cause) {
  return fmt::format("WebDAV error: cannot {} \"{}\": {}", verb, path, cause);
}

// ---- multistatus parsing ----

std::string_view local_name(const XML_Char* name) {
  // The parser is created without namespace handling, so names arrive with the server's own
  // prefix. "D:href", "d:href" and "href" all come out as "href". The view points into expat's
  // memory and is good only during the callback.
  std::string_view n(name);
  const size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// State shared by the expat handlers for one document. The optional fields belong to the response
// element being read and tell a missing property from an empty one; base_path is borrowed from the
// caller.
struct ParseState {
  XML_Parser parser = nullptr;
  std::string_view base_path;
  std::vector<RemoteEntry> entries;
  std::optional<std::string> href, etag, modified;
  bool is_collection = false;
  bool capturing = false;
  std::string buffer;
  std::optional<std::string> failure;
  std::string_view document;
};

void fail(ParseState& st, std::string message) {
  // Keeps the first message, because expat may still call a few handlers after being told to stop.
  if (!st.failure) st.failure = std::move(message);
  XML_StopParser(st.parser, XML_FALSE);
}

void on_start(void* user, const XML_Char* name, const XML_Char** /*attrs*/) {
  auto& st = *static_cast<ParseState*>(user);
  const std::string_view local = local_name(name);
  if (local == "response") {
    // Each response starts clean, so a file without a tag or date cannot inherit those of the
    // entry before it.
    st.href.reset();
    st.etag.reset();
    st.modified.reset();
    st.is_collection = false;
  } else if (local == "href" || local == "getetag" || local == "getlastmodified") {
    st.buffer.clear();
    st.capturing = true;
  } else if (local == "collection") {
    st.is_collection = true;
  }
}

void on_end(void* user, const XML_Char* name) {
  auto& st = *static_cast<ParseState*>(user);
  const std::string_view local = local_name(name);
  if (local == "href") {
    st.href = st.buffer;
    st.capturing = false;
  } else if (local == "getetag") {
    st.etag = st.buffer;
    st.capturing = false;
  } else if (local == "getlastmodified") {
    st.modified = st.buffer;
    st.capturing = false;
  } else if (local == "response") {
    // A response without an href names nothing and is skipped, while an href that cannot be turned
    // into a path fails the whole listing. When the variant holds no string, no entry is added.
    if (st.href) {
      Result<HrefPath> path = remote_path_from_href(*st.href, st.base_path);
      if (!path.ok()) {
        fail(st, path.error());
        return;
      }
      if (const std::string* relative = std::get_if<std::string>(&*path)) {
        RemoteEntry entry;
        entry.path = *relative;
        entry.etag = st.etag ? strong_etag(*st.etag) : std::string();
        if (st.etag && entry.etag.empty()) {
          const std::string_view tag = trim_ascii(*st.etag);
          // The same rule as for the header: W/"a1" is kept as the weak tag because "a1" in quotes
          // would be a valid strong one. Anything else leaves both tags empty.
          if (starts_with(tag, "W/") && strong_etag(tag.substr(2)).size() > 0) {
            entry.weak_etag = std::string(tag);
          }
        }
        // The date may later be sent back as If-Unmodified-Since, so one that cannot go into a
        // header is treated as absent.
        if (st.modified && safe_header_value(*st.modified)) entry.last_modified = *st.modified;
        entry.is_collection = st.is_collection;
        st.entries.push_back(std::move(entry));
      }
    }
    st.etag.reset();
    st.modified.reset();
  }
}

void on_text(void* user, const XML_Char* text, int length) {
  auto& st = *static_cast<ParseState*>(user);
  // expat may deliver one text in several pieces, so they are joined here and read only at the
  // closing tag.
  if (st.capturing) st.buffer.append(text, static_cast<size_t>(length));
}

// Refusing the declaration at its start means no document can define its own entities; only the
// predefined ones and character references are left to expand.
void on_doctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  fail(*static_cast<ParseState*>(user),
       "XML parse error: a document type declaration is not allowed");
}

void on_entity_decl(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                    const XML_Char*, const XML_Char*, const XML_Char*) {
  fail(*static_cast<ParseState*>(user), "XML parse error: entity declarations are not allowed");
}

}  // namespace

Result<std::string> DownloadedFile::read_all() const {
  std::string out;
  out.resize(size);
  size_t done = 0;
  while (done < size) {
    // pread takes its own offset, so it does not matter that the download left the file position
    // at the end, and the body can be read more than once.
    const ssize_t r = ::pread(fd->get(), out.data() + done, size - done, static_cast<off_t>(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return make_error(base::system_error_text(errno));
    }
    // An early end of file is not an error; the result is cut to the bytes actually read.
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  out.resize(done);
  return out;
}

uint32_t folder_request_limit(uint32_t setting) {
  if (setting == 0) return 6;
  return setting > 16 ? 16 : setting;
}

std::string strong_etag(std::string_view tag) {
  const std::string_view t = trim_ascii(tag);
  // The minimum length of 2 rejects a lone quote, which would otherwise count as both the opening
  // and the closing one.
  if (t.size() >= 2 && !starts_with(t, "W/") && t.front() == '"' && t.back() == '"' &&
      safe_header_value(t)) {
    return std::string(t);
  }
  return {};
}

// Works on the error text, so it depends on the exact wording in propfind_status; change the two
// together.
bool is_permanent_webdav_error(std::string_view error) {
  if (starts_with(error, "Authentication failed") || starts_with(error, "WebDAV path not found")) {
    return true;
  }
  constexpr std::string_view kPrefix = "WebDAV PROPFIND failed: HTTP ";
  if (!starts_with(error, kPrefix)) return false;
  std::string_view rest = trim_ascii(error.substr(kPrefix.size()));
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return false;
  for (const char c : rest) {
    if (c < '0' || c > '9') return false;
  }
  uint16_t status = 0;
  // A number too large for 16 bits, such as 70000, fails to parse and counts as not permanent. Of
  // the rest, 405 is permanent, while 408, 429 and 503 are worth another attempt.
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), status);
  if (ec != std::errc() || end != rest.data() + rest.size()) return false;
  return status >= 400 && status <= 499 && status != 408 && status != 429;
}

Result<WebDavTarget> validate_webdav_url(const SyncSettings& settings) {
  const std::string_view trimmed = base::trim_whitespace(settings.url);
  Result<platform::WebUrl> parsed = platform::parse_web_url(trimmed);
  if (!parsed.ok()) return make_error("Invalid WebDAV URL: " + parsed.error());
  platform::WebUrl url = std::move(*parsed);
  if (url.scheme != "http" && url.scheme != "https") {
    return make_error("WebDAV URL must start with http:// or https://");
  }
  if (!url.username.empty() || !url.password.empty() || url.query || url.fragment) {
    return make_error("WebDAV URL must not contain credentials, query, or fragment");
  }
  while (!url.path.empty() && url.path.back() == '/') url.path.pop_back();
  WebDavTarget target;
  // Taken before the root path gets its "/" back. A path of "/dav/" gives "/dav" here, and "/"
  // gives an empty string, the form that hrefs are later matched against.
  target.base_path = url.path;
  if (url.path.empty()) url.path = "/";
  target.base_url = url.href();
  while (!target.base_url.empty() && target.base_url.back() == '/') target.base_url.pop_back();
  target.username = settings.username;
  target.password = settings.password;
  target.folder_requests = folder_request_limit(settings.folder_requests);
  return target;
}

Result<std::vector<RemoteEntry>> parse_multistatus(std::string_view body,
                                                   std::string_view base_path) {
  ParseState st;
  st.base_path = base_path;
  st.document = body;
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                      &XML_ParserFree);
  if (!parser) return make_error("XML parse error: out of memory");
  st.parser = parser.get();
  XML_SetUserData(parser.get(), &st);
  // The handlers write into st through the user data pointer, so st has to outlive the parse. The
  // encoding given above overrides whatever the document declares.
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);
  XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
  XML_SetEntityDeclHandler(parser.get(), on_entity_decl);
  const XML_Status status =
      XML_Parse(parser.get(), body.data(), static_cast<int>(body.size()), XML_TRUE);
  // Checked first, because a handler that stopped the parser also makes XML_Parse fail, with a
  // less useful message.
  if (st.failure) return make_error(*st.failure);
  if (status != XML_STATUS_OK) {
    const XML_Error code = XML_GetErrorCode(parser.get());
    const std::string description = XML_ErrorString(code);
    if (code == XML_ERROR_UNDEFINED_ENTITY) {
      // For an undefined entity the byte index points at its "&". With "&nbsp;" the semicolon is
      // at index 5, so the first five characters plus ";" name it in full. The limit of 256 keeps
      // a stray "&" from pulling a long stretch of the document into the message.
      const XML_Index at = XML_GetCurrentByteIndex(parser.get());
      if (at >= 0 && static_cast<size_t>(at) < body.size()) {
        std::string_view rest = body.substr(static_cast<size_t>(at));
        const size_t semi = rest.find(';');
        if (!rest.empty() && rest.front() == '&' && semi != std::string_view::npos && semi < 256) {
          return make_error(fmt::format("Unknown XML entity: {};", rest.substr(0, semi)));
        }
      }
      return make_error("Unknown XML entity: " + description);
    }
    if (code == XML_ERROR_BAD_CHAR_REF) return make_error("XML reference error: " + description);
    return make_error(fmt::format("XML parse error: {} at line {} column {}", description,
                                  XML_GetCurrentLineNumber(parser.get()),
                                  XML_GetCurrentColumnNumber(parser.get()) + 1));
  }
  return std::move(st.entries);
}

namespace {

struct RawPropfind {
  long status = 0;
  std::string body;
};

Result<RawPropfind> send_propfind(const WebDavTarget& target, std::string_view path,
                                  std::string_view depth, bool folder) {
  RequestSpec spec;
  spec.method = "PROPFIND";
  spec.url =
      folder ? webdav_folder_url(target.base_url, path) : webdav_remote_url(target.base_url, path);
  spec.headers = {fmt::format("Depth: {}", depth), "Content-Type: application/xml; charset=utf-8"};
  spec.body = kPropfindBody;
  Exchange ex;
  ex.max_memory = target.limits.max_listing_bytes;
  // The status is returned unjudged, because webdav_stat reads a 404 as "no such file" where
  // webdav_propfind reports an error.
  ORV_ASSIGN(long status, perform(target, spec, ex));
  return RawPropfind{status, std::move(ex.body)};
}

Status propfind_status(long status) {
  if (is_2xx(status)) return {};
  if (status == 401) return make_error("Authentication failed (check username / app password)");
  if (status == 404) return make_error("WebDAV path not found (check the URL)");
  return make_error(fmt::format("WebDAV PROPFIND failed: HTTP {}", status));
}

}  // namespace

Result<std::vector<RemoteEntry>> webdav_propfind(const WebDavTarget& target, std::string_view path,
                                                 std::string_view depth, bool folder) {
  ORV_ASSIGN(RawPropfind raw, send_propfind(target, path, depth, folder));
  ORV_TRY(propfind_status(raw.status));
  return parse_multistatus(raw.body, target.base_path);
}

Result<std::optional<RemoteEntry>> webdav_stat(const WebDavTarget& target, std::string_view path) {
  ORV_ASSIGN(RawPropfind raw, send_propfind(target, path, "0", false));
  if (raw.status == 404) return std::optional<RemoteEntry>{};
  ORV_TRY(propfind_status(raw.status));
  ORV_ASSIGN(std::vector<RemoteEntry> entries, parse_multistatus(raw.body, target.base_path));
  // Only an entry with exactly the requested path counts; an answer that describes something else
  // is treated as no file. A folder of that name is returned as well, so callers check
  // is_collection.
  for (RemoteEntry& entry : entries) {
    if (entry.path == path) return std::optional<RemoteEntry>(std::move(entry));
  }
  return std::optional<RemoteEntry>{};
}

namespace {

// For callers that expect the file to exist: a folder in its place, or an answer without the path,
// is an error. A 404 comes back with the text from propfind_status.
Result<RemoteEntry> remote_file_entry(const WebDavTarget& target, std::string_view path) {
  ORV_ASSIGN(std::vector<RemoteEntry> entries, webdav_propfind(target, path, "0", false));
  for (RemoteEntry& entry : entries) {
    if (entry.path == path && !entry.is_collection) return std::move(entry);
  }
  return make_error(fmt::format("Remote file {} disappeared during sync; retry sync", path));
}

}  // namespace

bool etag_proves_unchanged(std::string_view listed, std::string_view recorded) {
  // Without this, two empty tags would compare equal and pass as proof.
  if (listed.empty()) return false;
  if (listed == recorded) return true;
  // Recorded W/"a1" has 6 characters and listed "a1" with its quotes has 4, so the lengths differ
  // by the 2 of "W/" and the remainder matches. The reverse, a weak listed tag, proves nothing.
  return recorded.size() == listed.size() + 2 && starts_with(recorded, "W/") &&
         recorded.substr(2) == listed;
}

Result<std::string> webdav_remote_etag(const WebDavTarget& target, std::string_view path) {
  ORV_ASSIGN(RemoteEntry entry, remote_file_entry(target, path));
  return std::move(entry.etag);
}

Result<DownloadedFile> webdav_download(const WebDavTarget& target, std::string_view path,
                                       std::string_view expected_etag) {
  // The file has no name, so its space is released once the descriptor is closed, with nothing to
  // delete. On a file system without O_TMPFILE support the open fails and so does the download.
  const int raw_fd = ::open(P_tmpdir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (raw_fd < 0) {
    return make_error(transport_error(
        "download", path, "cannot create a temporary file: " + base::system_error_text(errno)));
  }
  DownloadedFile file;
  file.fd = std::make_unique<base::UniqueFd>(raw_fd);
  Sha256 hash;
  RequestSpec spec;
  spec.method = "GET";
  spec.url = webdav_remote_url(target.base_url, path);
  // With an expected tag there are three outcomes. An answer carrying that tag is accepted at
  // once, one with another strong tag is a change, and one with a weak tag or none leads to a
  // fresh PROPFIND. With an empty expected tag none of these checks run.
  if (!expected_etag.empty() && safe_header_value(expected_etag)) {
    spec.headers.push_back(fmt::format("If-Match: {}", expected_etag));
  }
  Exchange ex;
  ex.sink = BodySink::File;
  ex.fd = raw_fd;
  ex.hash = &hash;
  Result<long> status = perform(target, spec, ex);
  if (!status.ok()) return make_error(transport_error("download", path, status.error()));
  if (*status == 412) return make_error(changed_during_sync(path));
  if (!is_2xx(*status)) return make_error(fmt::format("GET {} failed: HTTP {}", path, *status));
  if (ex.etag_seen && !ex.etag.empty() && !expected_etag.empty() && ex.etag != expected_etag) {
    return make_error(changed_during_sync(path));
  }
  file.size = ex.written;
  file.hash = hash.hex();
  if (ex.etag_seen) {
    file.etag = ex.etag;
    file.weak_etag = ex.weak_etag;
  }
  // An answer that names the expected version itself needs no second look.
  if (!expected_etag.empty() && !(ex.etag_seen && ex.etag == expected_etag)) {
    // Asked after the whole body has arrived: if the listed tag is still the expected one then,
    // the file kept its version while it was being read.
    ORV_ASSIGN(std::string now, webdav_remote_etag(target, path));
    if (now != expected_etag) return make_error(changed_during_sync(path));
  }
  return file;
}

namespace {

struct PutAnswer {
  long status = 0;
  std::string etag;  // strong, or empty
};

// Returns any HTTP status to the caller, because the probe needs to see a 412 that an upload would
// report as a change. A weak tag on the answer is dropped, which sends webdav_upload on to
// verify_upload.
Result<PutAnswer> send_put(const WebDavTarget& target, std::string_view path,
                           std::string_view bytes, const std::string& precondition) {
  RequestSpec spec;
  spec.method = "PUT";
  spec.url = webdav_remote_url(target.base_url, path);
  spec.headers = {precondition};
  spec.body = bytes;
  Exchange ex;
  ex.max_memory = 1 << 20;
  Result<long> status = perform(target, spec, ex);
  if (!status.ok()) return make_error(transport_error("upload", path, status.error()));
  return PutAnswer{*status, ex.etag};
}

}  // namespace

Status webdav_create_folder(const WebDavTarget& target, std::string_view folder) {
  RequestSpec spec;
  spec.method = "MKCOL";
  spec.url = webdav_folder_url(target.base_url, folder);
  Exchange ex;
  ex.max_memory = 1 << 20;
  Result<long> status = perform(target, spec, ex);
  if (!status.ok()) return make_error(transport_error("create folder", folder, status.error()));
  const long s = *status;
  // 405 is the usual answer for a folder that already exists. 301 and 403 are let through as well,
  // so success here does not prove the folder was made; in an upload, the PUT that follows shows
  // whether it can be used.
  if (is_2xx(s) || s == 301 || s == 403 || s == 405) return {};
  return make_error(fmt::format("MKCOL {} failed: HTTP {}", folder, s));
}

Status webdav_create_folders(const WebDavTarget& target, std::string_view path,
                             std::set<std::string>& created_folders) {
  // Walks the slashes from left to right, so parents come before children: "a/b/c.md" asks for
  // "a", then "a/b". A file at the top level needs no request.
  for (size_t slash = path.find('/'); slash != std::string_view::npos;
       slash = path.find('/', slash + 1)) {
    std::string folder(path.substr(0, slash));
    if (created_folders.contains(folder)) continue;
    created_folders.insert(folder);
    ORV_TRY(webdav_create_folder(target, folder));
  }
  return {};
}

Result<std::string> webdav_upload(const WebDavTarget& target, std::string_view path,
                                  std::string_view bytes,
                                  const std::optional<std::string>& if_match,
                                  const std::optional<std::string>& if_unmodified,
                                  std::set<std::string>& created_folders) {
  ORV_TRY(webdav_create_folders(target, path, created_folders));
  std::string precondition;
  // An absent if_match and an empty one mean different things: absent is a new file, empty is an
  // existing file without a strong tag, which falls back to its date. With neither tag nor date
  // the write is refused before any PUT.
  if (!if_match) {
    precondition = "If-None-Match: *";
  } else if (!if_match->empty() && safe_header_value(*if_match)) {
    precondition = "If-Match: " + *if_match;
  } else if (if_unmodified && !if_unmodified->empty() && safe_header_value(*if_unmodified)) {
    precondition = "If-Unmodified-Since: " + *if_unmodified;
  } else {
    return make_error(fmt::format(
        "Cannot safely overwrite {}: server provides no strong ETag or Last-Modified", path));
  }
  // Some servers ignore write preconditions: unless this one was seen refusing a failed one,
  // look once more right before writing.
  const bool server_guards = target.enforces_write_guards && (!if_match || !if_match->empty());
  // The probe covers If-None-Match and If-Match, so a write that rests on a date still gets this
  // look, even on a server that passed.
  if (!server_guards) {
    ORV_ASSIGN(std::optional<RemoteEntry> now, webdav_stat(target, path));
    if (!if_match) {
      if (now) return make_error(changed_during_sync(path));
    } else {
      if (!now || now->is_collection) return make_error(changed_during_sync(path));
      // Compares by the tag when there is one, else by the date as exact text, not as a point in
      // time.
      if (!if_match->empty() ? now->etag != *if_match
                             : (if_unmodified && now->last_modified != *if_unmodified)) {
        return make_error(changed_during_sync(path));
      }
    }
  }
  ORV_ASSIGN(PutAnswer put, send_put(target, path, bytes, precondition));
  if (put.status == 412) return make_error(changed_during_sync(path));
  if (!is_2xx(put.status)) {
    return make_error(fmt::format("PUT {} failed: HTTP {}", path, put.status));
  }
  // A strong tag on the answer is the server's own name for the bytes it just stored.
  if (!put.etag.empty()) return put.etag;
  return verify_upload(target, path, bytes);
}

Result<bool> webdav_probe_write_guards(const WebDavTarget& target, std::string_view path,
                                       std::string_view bytes) {
  // Both writes carry the bytes the file already holds, so a server that ignores them changes
  // nothing but the file's tag.
  for (const std::string& precondition :
       {std::string("If-None-Match: *"),
        "If-Match: \"orvelle-probe-" + base::random_alphanumeric(12) + "\""}) {
    ORV_ASSIGN(PutAnswer put, send_put(target, path, bytes, precondition));
    if (is_2xx(put.status)) return false;
    if (put.status != 412) {
      return make_error(fmt::format("PUT {} failed: HTTP {}", path, put.status));
    }
  }
  return true;
}

Result<std::string> verify_upload(const WebDavTarget& target, std::string_view path,
                                  std::string_view bytes) {
  // Read back: the answer's tag arrives with the very bytes compared, so it names our version.
  const std::string sha = base::sha256_hex(bytes);
  // The empty expected tag makes this a plain GET; size and hash do the comparing.
  ORV_ASSIGN(DownloadedFile back, webdav_download(target, path, ""));
  if (back.size != bytes.size() || back.hash != sha) {
    return make_error(fmt::format("Remote file {} changed after upload; retry sync", path));
  }
  if (!back.etag.empty()) return back.etag;
  // A weak tag is good enough to record, since etag_proves_unchanged later accepts the strong tag
  // with the same value.
  if (!back.weak_etag.empty()) return back.weak_etag;
  // No tag on the answer: take the listed one and read back under it.
  ORV_ASSIGN(std::string etag, webdav_remote_etag(target, path));
  // The tag was listed after the first read, so it could already belong to a newer version;
  // reading again under it ties it to our bytes. If the listing has no strong tag either, this is
  // another plain read and the empty tag is returned.
  ORV_ASSIGN(DownloadedFile again, webdav_download(target, path, etag));
  if (again.size != bytes.size() || again.hash != sha) {
    return make_error(fmt::format("Remote file {} changed after upload; retry sync", path));
  }
  return etag;
}

Status webdav_delete(const WebDavTarget& target, std::string_view path, std::string_view etag,
                     std::string_view last_modified) {
  std::string precondition;
  if (!etag.empty() && safe_header_value(etag)) {
    precondition = fmt::format("If-Match: {}", etag);
  } else if (!last_modified.empty() && safe_header_value(last_modified)) {
    precondition = fmt::format("If-Unmodified-Since: {}", last_modified);
  } else {
    return make_error(fmt::format(
        "Cannot safely delete {}: server provides no strong ETag or Last-Modified", path));
  }
  // Several servers ignore If-Match or If-Unmodified-Since on DELETE.
  ORV_ASSIGN(std::optional<RemoteEntry> now, webdav_stat(target, path));
  // A file already gone, a folder in its place and a different version all end the same way,
  // before any DELETE is sent. The comparison uses the tag when given, else the exact date text.
  if (!now || now->is_collection ||
      (!etag.empty() ? now->etag != etag : now->last_modified != last_modified)) {
    return make_error(changed_during_sync(path));
  }
  RequestSpec spec;
  spec.method = "DELETE";
  spec.url = webdav_remote_url(target.base_url, path);
  spec.headers = {precondition};
  Exchange ex;
  ex.max_memory = 1 << 20;
  Result<long> status = perform(target, spec, ex);
  if (!status.ok()) return make_error(transport_error("delete", path, status.error()));
  // A 404 here means the file vanished after the look above; that is reported as a change, not as
  // a successful delete.
  if (*status == 404 || *status == 412) return make_error(changed_during_sync(path));
  if (!is_2xx(*status)) return make_error(fmt::format("DELETE {} failed: HTTP {}", path, *status));
  return {};
}

Result<std::string> test_webdav_connection(const SyncSettings& settings) {
  ORV_ASSIGN(WebDavTarget target, validate_webdav_url(settings));
  // The answer has to parse as XML as well, so a server that replies 200 with something else fails
  // the test. The entries are not examined: the configured folder itself is left out, so an empty
  // list is normal.
  ORV_ASSIGN(std::vector<RemoteEntry> entries, webdav_propfind(target, "", "0", true));
  (void)entries;
  return std::string("Connection successful");
}

}  // namespace orvelle::sync
