#pragma once
// The real WebDAV servers the scenario suites run against (started by scripts/webdav/servers
// through a CTest fixture), and what a test needs to play the other device: raw requests that
// bypass our client, and the server's own folder on disk.

#include <curl/curl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "base/random.h"

namespace orvelle::sync::testing {

struct DavServer {
  std::string name;
  std::string url;  // the server's WebDAV root as configured
  std::string user;
  std::string password;
  std::filesystem::path root;  // the folder on disk it serves
};

inline std::map<std::string, DavServer> load_servers() {
  std::map<std::string, DavServer> servers;
  const char* file = std::getenv("ORVELLE_WEBDAV_SERVERS");
  if (!file) return servers;
  std::ifstream in(file);
  DavServer s;
  while (in >> s.name >> s.url >> s.user >> s.password) {
    std::string root;
    in >> root;
    s.root = root;
    while (!s.url.empty() && s.url.back() == '/') s.url.pop_back();
    servers[s.name] = s;
  }
  return servers;
}

// One raw request, as another client would send it; returns the status (0 on transport failure).
inline long raw_request(const DavServer& server, const std::string& method, const std::string& url,
                        const std::string* body = nullptr) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_USERNAME, server.user.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, server.password.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION,
      +[](char*, size_t size, size_t n, void*) -> size_t { return size * n; });
  if (body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return status;
}

inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Every regular file below `folder` with its content, keyed by relative path; `keep` filters.
template <class Keep>
std::map<std::string, std::string> tree(const std::filesystem::path& folder, Keep keep) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string rel = std::filesystem::relative(it->path(), folder).string();
    if (keep(rel)) out[rel] = read_file(it->path());
  }
  return out;
}

}  // namespace orvelle::sync::testing
