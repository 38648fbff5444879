// The helper's bridge client: the connection file loader, the checks made before any network
// activity, and the exchange with a loopback server that answers however a test tells it to.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "mcp/bridge/signing.h"
#include "mcp/stdio/bridge_client.h"
#include "mcp_fixture.h"

namespace orvelle::mcp {
namespace {

using nlohmann::json;
using testing::TempTree;
using testing::write_text;
namespace fs = std::filesystem;

// The id is 32 characters of lower-case text. Tests depend on both facts: one character more or
// less makes the 33-byte and 31-byte cases, and the time in a nonce starts at offset 33, after the
// id and its colon.
const std::string kId(32, 'c');
// Used on both sides: the client signs requests with it through connection_to, and the fake server
// signs its answers with it.
const std::string kSecret(64, 's');

// One request as the server saw it.
struct Seen {
  // The request line and headers up to and including the line break of the last header, without
  // the blank line. header() needs that final break to find where the last value ends.
  std::string head;
  std::string body;
  // Finds the name in a lower-cased copy of the head and cuts the value from the original, so its
  // case is kept; offsets agree because both have the same length. The name must be passed in
  // lower case. A missing header gives "<absent>", which a test can tell from an empty value.
  std::string header(std::string_view name) const {
    std::string lower;
    for (char c : head)
      lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    // The leading line break ties the match to the start of a header line, so the same word inside
    // a value or in the request line does not count.
    std::string key = "\r\n" + std::string(name) + ":";
    size_t at = lower.find(key);
    if (at == std::string::npos) return "<absent>";
    size_t start = at + key.size();
    size_t end = head.find("\r\n", start);
    std::string value = head.substr(start, end - start);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return value;
  }
  // The nonce of the Authorization value, "Orvelle <nonce>:<signature>".
  std::string nonce() const {
    // "Orvelle " is 8 characters, so the nonce starts at offset 8. The cut is at the last colon
    // because the nonce has colons of its own. Without the header, the text is "<absent>", also 8
    // characters, and the nonce comes out empty.
    std::string auth = header("authorization");
    return auth.substr(8, auth.rfind(':') - 8);
  }
};

// A loopback server on a kernel-chosen port that answers each request with what `respond` builds.
class FakeApp {
 public:
  using Respond = std::function<std::string(const Seen&)>;
  // The socket is bound and listening before the thread starts, so the port is known and a client
  // can connect as soon as the constructor returns. The thread starts in the body, when the mutex
  // and the list it uses are already built.
  explicit FakeApp(Respond respond) : respond_(std::move(respond)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing the address leaves the port at 0, which asks the kernel for a free one; getsockname
    // below reads back which one it chose.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters. The flag is set first, then shutdown wakes an accept that is blocked (on
  // Linux, close alone need not do that), and the join waits for serve to return. A thread still
  // joinable at destruction would end the whole test process.
  ~FakeApp() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  int port() const { return port_; }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/mcp"; }
  // Returns a copy taken under the lock, since the serving thread may be adding to the list. A
  // test can hold the result without further locking.
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  // Handles one connection at a time and one request on each: read it whole, record it, answer it,
  // close. Further connections wait in the listen backlog.
  void serve() {
    while (!stop_) {
      int fd = ::accept(listener_, nullptr, nullptr);
      // Closing down ends here: once the destructor has shut the listener, accept fails and the
      // thread returns.
      if (fd < 0) return;
      std::string raw;
      char buf[65536];
      // The total number of bytes to read, unknown until the blank line after the headers has
      // arrived.
      size_t need = std::string::npos;
      while (true) {
        size_t split = raw.find("\r\n\r\n");
        if (split != std::string::npos && need == std::string::npos) {
          Seen probe{raw.substr(0, split + 2), ""};
          // Headers, the 4 bytes of the blank line's separator, then the body: with split at 100
          // and a Content-Length of 20, reading goes on to 124 bytes. The request must carry a
          // Content-Length, because std::stoul throws on "<absent>".
          need = split + 4 + std::stoul(probe.header("content-length"));
        }
        if (need != std::string::npos && raw.size() >= need) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        raw.append(buf, static_cast<size_t>(n));
      }
      size_t split = raw.find("\r\n\r\n");
      Seen seen{raw.substr(0, split + 2), raw.substr(split + 4)};
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the answer is built and sent, so a test whose call has received an
        // answer finds the request in seen().
        seen_.push_back(seen);
      }
      std::string reply = respond_(seen);
      size_t sent = 0;
      // One send may take just part of a large answer, so it repeats from where it stopped.
      // MSG_NOSIGNAL turns a client that has hung up into an error return instead of a SIGPIPE
      // that would kill the process. An empty reply skips the loop, and the client sees the
      // connection close without a byte.
      while (sent < reply.size()) {
        ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      ::close(fd);
    }
  }

  Respond respond_;
  int listener_ = -1;
  int port_ = 0;
  // Atomic because the destructor sets it on the test's thread while serve reads it on its own.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

// Builds a complete response. "Connection: close" matches serve, which closes after one answer.
// Anything in extra must be whole header lines, each with its own line break, because the blank
// line follows directly. Without a signature the header is left out altogether.
std::string http(int status, const std::string& body, const std::optional<std::string>& signature,
                 const std::string& extra = "") {
  std::string head = "HTTP/1.1 " + std::to_string(status) +
                     " X\r\nContent-Type: application/json\r\n" +
                     "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
  if (signature) head += "X-Orvelle-Signature: " + *signature + "\r\n";
  return head + extra + "\r\n" + body;
}

// An answer signed the way the application signs it.
FakeApp::Respond signed_answer(std::string body, int status = 200) {
  // The body and status are captured by value because the function outlives this call. The
  // signature covers the status, the nonce of the request just received and the body, so it is
  // computed anew for each request and fits no other.
  return [body, status](const Seen& seen) {
    return http(
        status, body,
        mcp_sign_message(kSecret, "response:" + std::to_string(status), seen.nonce(), body));
  };
}

// A connection that passes the client's checks as long as the endpoint does. Tests start from it
// and spoil one field at a time.
records::Connection connection_to(const std::string& endpoint) {
  records::Connection c;
  c.version = 1;
  c.mode = records::Access::Read;
  c.id = kId;
  c.endpoint = endpoint;
  c.secret = kSecret;
  return c;
}

// The action name is part of the request body, so the size test, which works out the body's length
// to the byte, relies on it being "list_notes".
Result<json> call(const FakeApp& app, const json& args = json::object()) {
  return forward_to_app_bridge(connection_to(app.endpoint()), "list_notes", args);
}

// Turns either outcome into text, so an unexpected success shows up as "<ok>" in a failed
// comparison instead of asking a good result for its error.
std::string error_of(const Result<json>& result) {
  return result.ok() ? "<ok>" : result.error();
}

// Covers the object form and the array form, whose values stand in the order version, mode, id,
// endpoint, secret. Unknown, missing or mistyped content gives one common message, while a mode of
// "off" is a valid file with a message of its own.
TEST(ConnectionFile, LoadsWhatTheApplicationWritesAndRefusesEverythingElse) {
  TempTree tree;
  const fs::path path = tree.root() / "c.json";
  // Written without braces so that cases can add a field inside the object or text after it. The
  // one-letter id, endpoint and secret load, which shows that their form is not judged here.
  const std::string base = R"("version":1,"mode":"read","id":"x","endpoint":"e","secret":"s")";
  const std::string invalid =
      "Invalid MCP connection file. Copy a new configuration from Orvelle Settings → Integrations.";
  struct Case {
    std::string text;
    std::string error;  // empty: loads
  };
  const std::vector<Case> cases = {
      {"{" + base + "}", ""},
      {R"([1,"write","x","e","s"])", ""},
      {"{" + base + ",\"extra\":1}", invalid},
      {R"({"version":1,"mode":"read","id":"x","endpoint":"e"})", invalid},
      {"{" + base + "} x", invalid},
      {R"({"version":1,"mode":"admin","id":"x","endpoint":"e","secret":"s"})", invalid},
      {R"({"version":256,"mode":"read","id":"x","endpoint":"e","secret":"s"})", invalid},
      {R"({"version":1,"mode":"off","id":"x","endpoint":"e","secret":"s"})",
       "MCP access is disabled. Enable it in Orvelle Settings → Integrations."},
      // Checked per call, not on load.
      {R"({"version":2,"mode":"read","id":"short","endpoint":"e","secret":"s"})", ""},
  };
  for (const Case& c : cases) {
    write_text(path, c.text);
    Result<records::Connection> loaded = load_connection_file(path);
    EXPECT_EQ(loaded.ok() ? "" : loaded.error(), c.error) << c.text;
  }
}

TEST(ConnectionFile, TakesExactlyTheSizeLimitAndRefusesLinks) {
  TempTree tree;
  const fs::path path = tree.root() / "c.json";
  std::string text = R"({"version":1,"mode":"read","id":"x","endpoint":"e","secret":"s"})";
  // Spaces after a JSON value are allowed, so the padding changes the size and nothing else. The
  // file is exactly at the limit, and the single space added below takes it one byte over.
  text += std::string(kConnectionFileLimit - text.size(), ' ');
  write_text(path, text);
  EXPECT_TRUE(load_connection_file(path).ok());
  write_text(path, text + " ");
  EXPECT_EQ(load_connection_file(path).error(), "File exceeds the MCP size limit.");
  fs::remove(path);
  EXPECT_EQ(load_connection_file(path).error(), "File is unavailable.");
  // The link's target holds the same text that loaded above, so the refusal can come just from the
  // path being a link.
  write_text(tree.root() / "real.json", text);
  fs::create_symlink(tree.root() / "real.json", path);
  EXPECT_FALSE(load_connection_file(path).ok());
}

TEST(BridgeClient, RefusesAConnectionItCannotUseBeforeAnyNetworkActivity) {
  // The server would answer with a properly signed success, so a connection that slipped through
  // would show both as "<ok>" and as a recorded request.
  FakeApp app(signed_answer(R"({"ok":true,"result":{}})"));
  // Each case spoils one thing. The line break replaces two characters and the colon one, so both
  // ids keep their length of 32 and are refused for their characters. The id travels inside the
  // Authorization header, where a line break would end the line and a colon separates the parts of
  // the nonce.
  std::vector<std::pair<const char*, std::function<void(records::Connection&)>>> cases = {
      {"version 2", [](records::Connection& c) { c.version = 2; }},
      {"mode off", [](records::Connection& c) { c.mode = records::Access::Off; }},
      {"63-byte secret", [](records::Connection& c) { c.secret.pop_back(); }},
      {"33-byte id", [](records::Connection& c) { c.id += "c"; }},
      {"31-byte id", [](records::Connection& c) { c.id.pop_back(); }},
      {"upper-case id", [](records::Connection& c) { c.id[0] = 'C'; }},
      {"id with a line break", [](records::Connection& c) { c.id.replace(10, 2, "\r\n"); }},
      {"id with a colon", [](records::Connection& c) { c.id[5] = ':'; }},
  };
  for (auto& [name, change] : cases) {
    records::Connection c = connection_to(app.endpoint());
    change(c);
    EXPECT_EQ(error_of(forward_to_app_bridge(c, "health", json::object())),
              "Enable MCP access in Orvelle Settings → Integrations.")
        << name;
  }
  EXPECT_TRUE(app.seen().empty());
}

TEST(BridgeClient, AcceptsOnlyTheLocalEndpointAfterBrowserStyleParsing) {
  // The message for an address that parses but is not the expected one; one that does not parse at
  // all gets "Invalid local connection."
  const std::string local = "MCP connections must use the local Orvelle endpoint.";
  struct Case {
    std::string endpoint;
    std::string error;  // empty: the port 4321
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:4321/v1/mcp", ""},
      {"http://127.1:4321/v1/mcp", ""},
      {"HTTP://127.0.0.1:4321/v1/mcp", ""},
      {"http://0x7f.0.0.1:4321/v1/mcp", ""},
      {"http://127.0.0.1:4321/v1/x/../mcp", ""},
      {"http://localhost:4321/v1/mcp", local},
      {"http://[::1]:4321/v1/mcp", local},
      {"http://127.0.0.2:4321/v1/mcp", local},
      {"https://127.0.0.1:4321/v1/mcp", local},
      {"http://127.0.0.1/v1/mcp", local},
      {"http://127.0.0.1:80/v1/mcp", local},
      {"http://127.0.0.1:4321/v1/mcp/", local},
      {"http://127.0.0.1:4321/V1/MCP", local},
      {"http://127.0.0.1:4321/v1/mcp?", local},
      {"http://127.0.0.1:4321/v1/mcp#", local},
      {"http://user@127.0.0.1:4321/v1/mcp", local},
      {"http://:pw@127.0.0.1:4321/v1/mcp", local},
      {"not a url", "Invalid local connection."},
      {"http://127.0.0.1:99999/v1/mcp", "Invalid local connection."},
  };
  for (const Case& c : cases) {
    Result<uint16_t> port = detail::local_endpoint_port(c.endpoint);
    if (c.error.empty()) {
      // An assertion that stops the test, because the next line reads the port out of the result.
      ASSERT_TRUE(port.ok()) << c.endpoint << ": " << port.error();
      EXPECT_EQ(*port, 4321) << c.endpoint;
    } else {
      EXPECT_EQ(port.ok() ? "<ok>" : port.error(), c.error) << c.endpoint;
    }
  }
}

TEST(BridgeClient, SendsASignedCompactSortedBodyWithOnlyItsOwnHeaders) {
  FakeApp app(signed_answer(R"({"ok":true,"result":{"mode":"read"}})"));
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  // Both proxy variables point at port 9. A client that heeded them would not reach the fake
  // server, and the count of two recorded requests below would fail.
  Result<json> result = forward_to_app_bridge(connection_to(app.endpoint()), "read_note",
                                              {{"path", "a.md"}, {"bodyOffset", 0}});
  Result<json> again = call(app);
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  // Checked after the variables are removed: a failing ASSERT leaves the function at once and
  // would otherwise leave them set for later tests.
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, json({{"mode", "read"}}));
  ASSERT_EQ(app.seen().size(), 2u);
  const Seen seen = app.seen()[0];
  EXPECT_TRUE(seen.head.starts_with("POST /v1/mcp HTTP/1.1\r\n")) << seen.head;
  // The arguments were given with path first. The body has them sorted by key and without spaces,
  // and this exact text is what gets signed.
  EXPECT_EQ(seen.body, R"({"action":"read_note","args":{"bodyOffset":0,"path":"a.md"}})");
  EXPECT_EQ(seen.header("content-type"), "application/json");
  EXPECT_EQ(seen.header("host"), "127.0.0.1:" + std::to_string(app.port()));
  EXPECT_EQ(seen.header("origin"), "<absent>");
  EXPECT_EQ(seen.header("accept"), "<absent>");
  EXPECT_EQ(seen.header("expect"), "<absent>");

  // "<id>:<unix seconds>:<32 hex>", then the signature over "request", the nonce and the body.
  const std::string nonce = seen.nonce();
  // With a ten-digit time this is 32 + 1 + 10 + 1 + 32 = 76 characters.
  ASSERT_EQ(nonce.size(), 32 + 1 + std::to_string(std::time(nullptr)).size() + 1 + 32) << nonce;
  EXPECT_TRUE(nonce.starts_with(kId + ":"));
  // The time lies between the id with its colon (33 characters) and the colon with the hex part
  // (33 more): for a nonce of 76 that is 10 characters from offset 33. The next line allows five
  // seconds for a slow run.
  const long long stamp = std::stoll(nonce.substr(33, nonce.size() - 66));
  EXPECT_LE(std::llabs(stamp - static_cast<long long>(std::time(nullptr))), 5);
  const std::string auth = seen.header("authorization");
  EXPECT_TRUE(
      mcp_verify_signature(kSecret, "request", nonce, seen.body, auth.substr(auth.rfind(':') + 1)));
  // Compares just the last 32 characters, the hex part. The whole nonces could differ merely
  // because the second changed between the two calls.
  EXPECT_NE(app.seen()[1].nonce().substr(nonce.size() - 32), nonce.substr(nonce.size() - 32));
}

TEST(BridgeClient, PassesTheApplicationsSignedAnswerThrough) {
  struct Case {
    std::string body;
    int status;
    // No value means an error is expected, whereas a JSON null is a success whose answer had no
    // "result" field.
    std::optional<json> result;
    std::string error;
  };
  // Every answer here is signed correctly, so what differs is its content. "ok" must be the
  // boolean true; the text "true" counts as failure. An error that is not text is replaced by the
  // general message. Valid JSON that is not an object is a failed operation, while broken JSON is
  // an invalid response.
  const std::vector<Case> cases = {
      {R"({"ok":true})", 200, json(nullptr), ""},
      {R"({"ok":true,"result":[1,2]})", 200, json({1, 2}), ""},
      {R"({"ok":"true","result":1})", 200, std::nullopt, "MCP operation failed."},
      {R"({"ok":false,"error":7})", 409, std::nullopt, "MCP operation failed."},
      {R"({"ok":false,"error":"Unknown MCP operation."})", 409, std::nullopt,
       "Unknown MCP operation."},
      {R"({"error":"Duplicate request or rate limit reached. Retry shortly.","ok":false})", 429,
       std::nullopt, "Duplicate request or rate limit reached. Retry shortly."},
      {R"([1])", 200, std::nullopt, "MCP operation failed."},
      {R"({"ok":tru)", 200, std::nullopt, "Invalid local response."},
  };
  for (const Case& c : cases) {
    // A server per case, since its answer is fixed when it is built.
    FakeApp app(signed_answer(c.body, c.status));
    Result<json> result = call(app);
    if (c.result) {
      ASSERT_TRUE(result.ok()) << c.body << ": " << result.error();
      EXPECT_EQ(*result, *c.result) << c.body;
    } else {
      EXPECT_EQ(error_of(result), c.error) << c.body;
    }
  }
}

TEST(BridgeClient, RefusesAnswersNotSignedForThisRequest) {
  // The body alone would count as a success, so an answer wrongly accepted would show up as
  // "<ok>".
  const std::string body = R"({"ok":true,"result":{}})";
  const std::vector<std::pair<const char*, FakeApp::Respond>> cases = {
      {"no signature", [&](const Seen&) { return http(200, body, std::nullopt); }},
      {"another nonce",
       [&](const Seen& seen) {
         return http(200, body,
                     mcp_sign_message(kSecret, "response:200", seen.nonce() + "x", body));
       }},
      {"another status",
       [&](const Seen& seen) {
         // The signature is valid in itself but made for status 409, while the answer arrives as
         // 200. The status is part of what is signed, so it cannot be swapped.
         return http(200, body, mcp_sign_message(kSecret, "response:409", seen.nonce(), body));
       }},
      {"another secret",
       [&](const Seen& seen) {
         return http(200, body,
                     mcp_sign_message(std::string(64, 'x'), "response:200", seen.nonce(), body));
       }},
      {"a control byte in the header",
       [&](const Seen& seen) {
         std::string sig = mcp_sign_message(kSecret, "response:200", seen.nonce(), body);
         sig[3] = '\x01';
         return http(200, body, sig);
       }},
      {"an unsigned redirect",
       [&](const Seen&) {
         // The redirect is treated as an answer like the others: it carries no signature, so it
         // gives the same error.
         return http(302, "", std::nullopt, "Location: http://127.0.0.1:1/v1/mcp\r\n");
       }},
      {"an unsigned refusal",
       [&](const Seen&) {
         // The text of an unsigned refusal is not passed on; the caller gets the general message
         // about the signature instead.
         return http(401, R"({"error":"MCP access is disabled.","ok":false})", std::nullopt);
       }},
  };
  for (const auto& [name, respond] : cases) {
    FakeApp app(respond);
    EXPECT_EQ(error_of(call(app)), std::string(kAnswerNotSigned)) << name;
    // Exactly one request per call: a refused answer does not make the client ask the server
    // again.
    EXPECT_EQ(app.seen().size(), 1u) << name;
  }
}

TEST(BridgeClient, BoundsBothBodiesAtEightMebibytes) {
  // {"action":"list_notes","args":{"p":"…"}}
  const size_t frame = std::string(R"({"action":"list_notes","args":{"p":""}})").size();
  {
    FakeApp app(signed_answer(R"({"ok":true})"));
    EXPECT_TRUE(call(app, {{"p", std::string(kBridgeBodyLimit - frame, 'a')}}).ok());
    EXPECT_EQ(error_of(call(app, {{"p", std::string(kBridgeBodyLimit - frame + 1, 'a')}})),
              "MCP request is too large.");
    // Still one request after two calls, so the oversized one was refused before anything was
    // sent.
    EXPECT_EQ(app.seen().size(), 1u);
    EXPECT_EQ(app.seen()[0].body.size(), kBridgeBodyLimit);
  }
  const std::string prefix = R"({"ok":true,"result":")";
  const std::string suffix = R"("})";
  // The prefix is 21 bytes and the suffix 2, which leaves the limit minus 23 for the letters.
  const std::string exact =
      prefix + std::string(kBridgeBodyLimit - prefix.size() - suffix.size(), 'r') + suffix;
  {
    FakeApp app(signed_answer(exact));
    Result<json> result = call(app);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->get<std::string>().size(), kBridgeBodyLimit - prefix.size() - suffix.size());
  }
  {
    // One more letter inside the string makes the answer one byte too long while it stays valid
    // JSON with a correct signature, so size is the one reason to refuse it.
    FakeApp app(signed_answer(prefix + "r" + exact.substr(prefix.size())));
    EXPECT_EQ(error_of(call(app)), "MCP response is too large.");
  }
}

TEST(BridgeClient, NamesTheRunningApplicationWhenNothingAnswers) {
  int port;
  {
    // Leaving the block closes this server, which leaves a port that was free a moment ago and has
    // nobody listening.
    FakeApp gone([](const Seen&) { return std::string(); });
    port = gone.port();
  }
  EXPECT_EQ(error_of(forward_to_app_bridge(
                connection_to("http://127.0.0.1:" + std::to_string(port) + "/v1/mcp"), "health",
                json::object())),
            std::string(kAppNotRunning));
  // This server accepts the connection, reads the request and closes without a byte. The caller is
  // told the same as when nobody listens.
  FakeApp hangs_up([](const Seen&) { return std::string(); });
  EXPECT_EQ(error_of(call(hangs_up)), std::string(kAppNotRunning));
  FakeApp cut_short([](const Seen&) {
    // Announces 100 bytes but sends 6 before closing. Once part of an answer has arrived, the
    // message is about an interrupted connection, not about an application that is not running.
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"ok\":");
  });
  EXPECT_EQ(error_of(call(cut_short)), "The local connection was interrupted.");
}

}  // namespace
}  // namespace orvelle::mcp
