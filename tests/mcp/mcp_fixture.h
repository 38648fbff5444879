/*
 * Gives tests a throwaway directory tree, an AppState whose config names a vault inside it, and a
 * blocking loopback client. The fixture builds the config from the tree's paths before it writes
 * the files, and ready() then starts MCP over that state. A request takes its id and secret from a
 * grant in signed_request, becomes HTTP text in SignedRequest::text, and goes through send_raw,
 * which opens one connection per request and parses the answer with read_reply.
 */
#pragma once
// A settings folder with one saved vault (its marker written) and the application state over it,
// plus a plain socket client that signs bridge requests the way the helper does.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "app/app_state.h"
#include "app/mcp_link.h"
#include "base/fs.h"
#include "mcp/bridge/signing.h"
#include "mcp/mcp_state.h"
#include "mcp/policy/credentials.h"
#include "search/search_index.h"

namespace orvelle::mcp::testing {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline unsigned mode_of(const fs::path& path) {
  // lstat does not follow a symlink, so the mode is the link's own. The mask drops the file type
  // and keeps the permission and special bits: 0100600 becomes 0600.
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class TempTree {
 public:
  TempTree() {
    std::string pattern = (fs::temp_directory_path() / "orvelle-mcp-XXXXXX").string();
    // mkdtemp fills in the X characters in place, so root_ can only be taken from the pattern
    // afterwards.
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  ~TempTree() {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root_, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // A directory left without permissions would stop the removal, so each entry is opened up
      // before the iterator steps into it. Symlinks are skipped because chmod follows them and
      // could change a target outside the tree.
      if (!it->is_symlink()) ::chmod(it->path().c_str(), 0755);
    }
    fs::remove_all(root_, ec);
  }
  // A copy would remove the same directory a second time.
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// One saved vault "Notes" at <tmp>/vault, settings in <tmp>/config.
class McpFixture : public ::testing::Test {
 protected:
  McpFixture() : state_(initial_config()) {
    fs::create_directories(settings_dir());
    write_text(vault_dir() / ".orvelle" / "config.json", R"({"version":"0.1.0"})");
    write_text(vault_dir() / "note.md", "# Note\n");
  }

  records::AppConfig initial_config() {
    records::AppConfig config;
    records::VaultConfig vault;
    vault.path = vault_dir().string();
    vault.name = "Notes";
    config.vaults.push_back(vault);
    return config;
  }

  fs::path settings_dir() const { return tree_.root() / "config"; }
  fs::path settings_file() const { return settings_dir() / "config.json"; }
  fs::path credential_dir() const { return settings_dir() / "mcp"; }
  fs::path vault_dir() const { return tree_.root() / "vault"; }
  records::VaultRef vault_ref() const {
    return records::VaultRef{vault_dir().string(), std::nullopt};
  }

  // Adds a second saved vault folder with its marker.
  records::VaultRef add_vault(const std::string& name) {
    fs::path dir = tree_.root() / name;
    write_text(dir / ".orvelle" / "config.json", "{\"name\":\"" + name + "\"}");
    // The vault is added to the config in memory only; the settings file is not written here.
    auto config = state_.config.lock();
    records::VaultConfig vault;
    vault.path = dir.string();
    vault.name = name;
    (*config)->vaults.push_back(vault);
    return records::VaultRef{dir.string(), std::nullopt};
  }

  // An edit's note is indexed on a detached worker, which must be done before the process ends:
  // the libraries it uses are torn down at exit.
  ~McpFixture() override {
    // The indexes are collected as shared pointers inside the two lock scopes and waited for after
    // both end, so a worker is not kept from either lock while the test waits for it.
    std::vector<std::shared_ptr<search::SearchIndex>> open;
    if (auto current = state_.search_index.lock(); current.ok() && **current) {
      open.push_back(**current);
    }
    if (auto cached = state_.search_indexes.lock(); cached.ok()) {
      for (const auto& [path, entry] : **cached) {
        if (auto index = entry.index.lock()) open.push_back(std::move(index));
      }
    }
    for (const auto& index : open) index->wait_until_idle();
  }

  std::shared_ptr<McpShared> ready() {
    McpRuntime runtime = setup_mcp(app::mcp_host(state_), settings_file());
    // The failure is recorded without ending the test, so a caller must check for null before
    // using the result.
    if (auto* failure = std::get_if<std::string>(&runtime)) {
      ADD_FAILURE() << "MCP unavailable: " << *failure;
      return nullptr;
    }
    return std::get<std::shared_ptr<McpShared>>(runtime);
  }

  std::optional<std::string> saved_grant_id() {
    auto config = state_.config.lock();
    // Reads the first vault, which stays "Notes" because add_vault appends.
    return (*config)->vaults.front().mcp_grant_id;
  }

  // The order matters: initial_config() takes its paths from tree_ while state_ is being built,
  // and on teardown the state goes before the folder is removed.
  TempTree tree_;
  app::AppState state_;
};

struct HttpReply {
  int status = 0;  // 0: the connection closed without an answer
  std::string head;
  std::string body;
  std::optional<std::string> signature;
};

inline int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline HttpReply read_reply(int fd) {
  std::string raw;
  char buf[65536];
  while (true) {
    // Reads until the peer closes or an error occurs, so a connection that is kept open blocks the
    // test here.
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  HttpReply reply;
  size_t split = raw.find("\r\n\r\n");
  // "HTTP/1.1 200" has 12 characters with the status at offset 9; anything shorter, or without the
  // blank line, is returned with status 0.
  if (raw.size() < 12 || split == std::string::npos) return reply;
  reply.status = std::stoi(raw.substr(9, 3));
  reply.head = raw.substr(0, split);
  reply.body = raw.substr(split + 4);
  std::string lower = reply.head;
  size_t at = lower.find("X-Orvelle-Signature: ");
  // The header name with its colon and blank is 21 characters long, and the 64 after it are the
  // signature. The name is matched case-sensitively.
  if (at != std::string::npos) reply.signature = lower.substr(at + 21, 64);
  return reply;
}

inline HttpReply send_raw(int port, const std::string& request) {
  int fd = connect_to(port);
  // A refused connection gives the same status 0 as one closed without an answer.
  if (fd < 0) return {};
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  HttpReply reply = read_reply(fd);
  ::close(fd);
  return reply;
}

inline int port_of(const std::string& url) {
  size_t colon = url.rfind(':');
  // stoi stops at the first character that is not a digit, so a URL ending in ":8123/v1/mcp" gives
  // 8123.
  return std::stoi(url.substr(colon + 1));
}

// What the helper sends: a signed POST for `action`.
struct SignedRequest {
  std::string id;
  std::string secret;
  std::string body;
  int64_t timestamp = 0;
  std::string nonce;

  std::string nonce_text() const { return mcp_request_nonce(id, std::to_string(timestamp), nonce); }
  std::string text(int port) const {
    // The signature is computed on each call over the same nonce text that goes into the header,
    // so a field changed beforehand is signed with its new value.
    std::string sig = mcp_sign_message(secret, "request", nonce_text(), body);
    return "POST /v1/mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: application/json\r\nAuthorization: Orvelle " + nonce_text() + ":" +
           sig + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
};

inline SignedRequest signed_request(const records::Grant& grant, const std::string& body) {
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  // Each call takes a new nonce, while sending one SignedRequest twice repeats both nonce and
  // timestamp.
  return SignedRequest{grant.id, grant.secret, body, now, new_hex_uuid()};
}

}  // namespace orvelle::mcp::testing
