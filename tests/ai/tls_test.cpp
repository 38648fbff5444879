// The transport over TLS: a loopback server with a certificate made here, trusted through the
// tests' own certificate authority file, and refused when the server shows another certificate.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "ai/fixture_server.h"
#include "ai/provider.h"

namespace orvelle::ai {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FixtureServer;
using testing::ScriptedReply;
using testing::TlsIdentity;

// Each payload is parsed as it arrives, so one that isn't valid JSON throws out of emit instead of
// being kept. The event name is dropped, because the tests read the kind from the payload's
// event_type. The lock covers only the writes: events and text() are read without it, so read them
// after the call that was given the sink has returned.
class RecordingSink : public base::EventSink {
 public:
  void emit(std::string_view, std::string payload) override {
    std::lock_guard lock(mutex_);
    events.push_back(json::parse(payload));
  }
  std::string text() const {
    // Joins the text events in the order they came, so a reply split over many events compares
    // equal to the whole text.
    std::string out;
    for (const json& e : events) {
      if (e["event_type"] == "text") out += e["text"].get<std::string>();
    }
    return out;
  }
  std::vector<json> events;

 private:
  std::mutex mutex_;
};

// A self-signed certificate for 127.0.0.1, made with the openssl tool.
TlsIdentity make_identity(const fs::path& dir, const std::string& name) {
  // Both paths go into the shell command inside single quotes, so a folder name with spaces still
  // works.
  TlsIdentity id{(dir / (name + ".crt")).string(), (dir / (name + ".key")).string()};
  // The address must stand in subjectAltName, since TLS clients check a numeric host against that
  // entry. -nodes leaves the key without a passphrase, so the server can load it unattended.
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      id.key_file + "' -out '" + id.certificate_file + "' 2>/dev/null";
  // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns void.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return id;
}

class AiTls : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs at the same time apart: process 4242 gets a
    // folder starting orvelle-ai-tls-4242-.
    dir_ = fs::temp_directory_path() /
           ("orvelle-ai-tls-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    // Both certificates carry the same subject and address. They differ only in their keys, so a
    // refusal of the stranger can't come from a wrong host name.
    trusted_ = make_identity(dir_, "trusted");
    stranger_ = make_identity(dir_, "stranger");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Both provider origins lead to the one server, so a request for either lands there. The
  // authority file is the trusted certificate whatever the server shows, and that is what makes a
  // server with stranger_ fail.
  ProviderOrigins through(const FixtureServer& server) {
    return ProviderOrigins{server.origin(), server.origin(), trusted_.certificate_file};
  }

  static AiChatRequest request(std::string provider) {
    AiChatRequest r;
    r.provider = std::move(provider);
    r.api_key = "sk-secret";
    r.model = "m";
    r.system_prompt = "sys";
    r.user_message = "Improve: teh text";
    r.request_id = "tls-1";
    return r;
  }

  fs::path dir_;
  TlsIdentity trusted_, stranger_;
};

const TransportLimits kQuick{3000, 2};

TEST_F(AiTls, StreamsEachDialectFromATrustedServer) {
  struct Case {
    std::string provider;
    std::string fixture;
  };
  const Case cases[] = {{"openai", "openai_normal.sse"},
                        {"anthropic", "anthropic_normal.sse"},
                        {"openai_compatible", "openai_normal.sse"}};
  const json manifest = json::parse(testing::read_fixture("manifest.json"));
  for (const Case& c : cases) {
    std::string want;
    // A fixture that the manifest doesn't list leaves want empty, and the assertion below stops
    // the test. Without it, a reply with no text would count as a match.
    for (const json& s : manifest["streams"]) {
      if (s["file"] == c.fixture) want = s["text"];
    }
    ASSERT_FALSE(want.empty()) << c.fixture;
    // A new server for each case, so the counts of requests and failed handshakes below belong to
    // this case alone.
    FixtureServer server(trusted_);
    ScriptedReply reply;
    const std::string bytes = testing::read_fixture(c.fixture);
    // The cuts ignore line and event borders. With 900 bytes they fall at 300 and 450, so the
    // stream parser has to join pieces across chunks.
    reply.chunks = testing::cut_at(bytes, {bytes.size() / 3, bytes.size() / 2});
    server.push(reply);
    AiChatRequest r = request(c.provider);
    // This provider is given its address in the request itself; the other two rely on the origins
    // from through().
    if (c.provider == "openai_compatible") r.base_url = server.origin();
    RecordingSink sink;
    ai_chat_request(sink, r, through(server), kQuick);
    ASSERT_FALSE(sink.events.empty()) << c.provider;
    // The last event has to be done, so text or an error after it would fail here.
    EXPECT_EQ(sink.events.back()["event_type"], "done") << sink.events.back().dump();
    EXPECT_EQ(sink.text(), want) << c.provider;
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.failed_handshakes(), 0);
    // The key went over TLS to a server on this computer.
    const auto headers = server.requests()[0].headers;
    // Which header carries the key depends on the provider, so either one passes. Only its
    // presence is checked, not its value.
    EXPECT_TRUE(headers.count("authorization") == 1 || headers.count("x-api-key") == 1);
  }
}

TEST_F(AiTls, RefusesAServerWhoseCertificateIsNotTrusted) {
  FixtureServer server(stranger_);
  ScriptedReply reply;
  reply.chunks = {testing::read_fixture("openai_normal.sse")};
  server.push(reply);
  RecordingSink sink;
  ai_chat_request(sink, request("openai"), through(server), kQuick);
  // Exactly one event: no text or done may come along with the error.
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0]["event_type"], "error");
  EXPECT_EQ(sink.events[0]["error"], std::string(kConnectionFailed));
  // Nothing, and so no key, was sent to it.
  EXPECT_TRUE(server.requests().empty());
  // The server learns of the refusal a moment after the client gave up.
  for (int i = 0; i < 200 && server.failed_handshakes() == 0; ++i) {
    // Waits at most 200 times 10 ms, about two seconds, and stops as soon as one failure is
    // counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(server.failed_handshakes(), 1);

  // The system's authorities do not know the tests' certificate either.
  FixtureServer plain_trust(trusted_);
  // A reply is queued although none should be used: if the handshake went through, the client
  // would get an ordinary answer and the checks below would fail.
  plain_trust.push(reply);
  ProviderOrigins system{plain_trust.origin(), plain_trust.origin(), {}};
  EXPECT_EQ(ai_test_connection("openai", "sk-secret", "m", std::nullopt, system, kQuick),
            kConnectionFailed);
  EXPECT_TRUE(plain_trust.requests().empty());
}

TEST_F(AiTls, TheConnectionTestAndTheCatalogueUseTheSameTrust) {
  FixtureServer server(trusted_);
  ScriptedReply ok;
  ok.content_type = "application/json";
  ok.chunks = {R"({"id":"x"})"};
  server.push(ok);
  EXPECT_EQ(
      ai_test_connection("anthropic", "sk-secret", "m", std::nullopt, through(server), kQuick),
      "Connection successful");
  ScriptedReply models;
  models.content_type = "application/json";
  models.chunks = {R"({"object":"list","data":[{"id":"gpt-4o","object":"model"}]})"};
  server.push(models);
  // The answer's data array comes back without the object around it, so one listed model gives a
  // size of 1.
  Result<nlohmann::ordered_json> listed = fetch_ai_models("openai", "sk-secret", through(server));
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["id"], "gpt-4o");
}

TEST(AiProviderOrigins, OnlyAutomationReadsTheOverrides) {
  struct Env {
    const char* name;
    const char* value;
  };
  const Env env[] = {{"ORVELLE_AI_OPENAI_ORIGIN", "https://127.0.0.1:9"},
                     {"ORVELLE_AI_ANTHROPIC_ORIGIN", "https://api.example.com"},
                     {"ORVELLE_AI_CA_FILE", "/tmp/test-ca.pem"}};
  for (const Env& e : env) ::setenv(e.name, e.value, 1);
  ::unsetenv("ORVELLE_AUTOMATION");
  ProviderOrigins normal = provider_origins();
  EXPECT_EQ(normal.openai, "https://api.openai.com");
  EXPECT_EQ(normal.ca_file, "");
  ::setenv("ORVELLE_AUTOMATION", "1", 1);
  // The same process asks a second time after the flag was set, so the origins have to be worked
  // out anew on each call.
  ProviderOrigins automated = provider_origins();
  EXPECT_EQ(automated.openai, "https://127.0.0.1:9");
  // Each override is judged by itself: refusing this one leaves the other origin and the authority
  // file in force.
  EXPECT_EQ(automated.anthropic, "https://api.anthropic.com");  // not this computer: ignored
  EXPECT_EQ(automated.ca_file, "/tmp/test-ca.pem");
  ::unsetenv("ORVELLE_AUTOMATION");
  // The environment belongs to the whole process, so values left here would reach later tests.
  for (const Env& e : env) ::unsetenv(e.name);
}

}  // namespace
}  // namespace orvelle::ai
