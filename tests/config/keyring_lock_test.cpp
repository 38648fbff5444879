// A keyring may keep the user waiting (an unlock prompt). Saves must not hold the settings lock
// while it does, because the main thread takes that lock to read the settings and to close
// windows.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "config/config_file.h"
#include "config/secret_store.h"
#include "config/settings_fixture.h"

namespace orvelle::config {
namespace {

using namespace std::chrono_literals;
using testing::read_bytes;
using testing::SettingsOpsTest;

// Far longer than any unblocked read takes; reached only when a read waits on the keyring.
constexpr auto kDeadline = 20s;

// A key source that answers only once the test lets it, like a keyring showing a prompt.
class HeldKeySource final : public KeySource {
 public:
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    int calls = 0;
  };

  explicit HeldKeySource(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  std::string_view tag() const override { return "ss"; }
  Result<std::optional<SealKey>> find() override {
    wait();
    return std::optional<SealKey>(key_);
  }
  Result<SealKey> store(const SealKey& key) override {
    wait();
    return key;
  }

 private:
  void wait() {
    std::unique_lock<std::mutex> hold(gate_->mutex);
    ++gate_->calls;
    gate_->changed.notify_all();
    gate_->changed.wait(hold, [&] { return gate_->released; });
  }

  std::shared_ptr<Gate> gate_;
  SealKey key_{7};
};

class KeyringLockTest : public SettingsOpsTest {
 public:
  // Lets the held key source answer.
  void release() {
    std::lock_guard<std::mutex> hold(gate_->mutex);
    gate_->released = true;
    gate_->changed.notify_all();
  }

 protected:
  void SetUp() override {
    SettingsOpsTest::SetUp();
    ASSERT_TRUE(location().resolve().ok());
    std::vector<std::unique_ptr<KeySource>> sources;
    sources.push_back(std::make_unique<HeldKeySource>(gate_));
    SecretStore::replace_for_settings_file(settings_file(),
                                           std::make_unique<SecretStore>(std::move(sources)));
  }
  void TearDown() override {
    release();
    SecretStore::replace_for_settings_file(settings_file(), nullptr);
    SettingsOpsTest::TearDown();
  }

  bool keyring_asked_within(std::chrono::seconds deadline) {
    std::unique_lock<std::mutex> hold(gate_->mutex);
    return gate_->changed.wait_for(hold, deadline, [&] { return gate_->calls > 0; });
  }
  int keyring_calls() {
    std::lock_guard<std::mutex> hold(gate_->mutex);
    return gate_->calls;
  }

  std::shared_ptr<HeldKeySource::Gate> gate_ = std::make_shared<HeldKeySource::Gate>();
};

TEST_F(KeyringLockTest, SettingsStayReadableWhileASaveWaitsForTheKeyring) {
  std::future<Status> saving;
  std::future<Result<records::AppConfig>> reading;
  // Destroyed before the futures, whose destructors wait: a failed assertion cannot hang.
  struct ReleaseOnExit {
    KeyringLockTest* test;
    ~ReleaseOnExit() { test->release(); }
  } release_on_exit{this};

  saving = std::async(std::launch::async, [&] {
    return set_ai_settings(settings_, location(),
                           {.provider = "openai", .api_key = "sk-secret", .model = "m"});
  });
  ASSERT_TRUE(keyring_asked_within(kDeadline));

  reading = std::async(std::launch::async, [&] { return get_app_config(settings_); });
  const bool read_while_held = reading.wait_for(kDeadline) == std::future_status::ready;
  release();
  EXPECT_TRUE(read_while_held) << "a settings read waited for the keyring";
  ASSERT_TRUE(reading.get().ok());

  Status saved = saving.get();
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(memory().openai_api_key, "sk-secret");
  const std::string file = read_bytes(settings_file());
  EXPECT_EQ(file.find("sk-secret"), std::string::npos);
  EXPECT_NE(file.find("orvelle-sealed:v1:ss:"), std::string::npos);
}

TEST_F(KeyringLockTest, TheKeyIsAskedForOnceAndNotAtAllWithoutCredentials) {
  release();
  ASSERT_TRUE(set_theme(settings_, location(), "nord").ok());
  EXPECT_EQ(keyring_calls(), 0) << "nothing to seal, so no reason to ask the keyring";
  ASSERT_TRUE(set_ai_settings(settings_, location(),
                              {.provider = "anthropic", .api_key = "k", .model = "m"})
                  .ok());
  const int after_first = keyring_calls();
  EXPECT_GE(after_first, 1);
  ASSERT_TRUE(set_theme(settings_, location(), "dark").ok());
  EXPECT_EQ(keyring_calls(), after_first) << "the key is cached for the run";
  EXPECT_NE(read_bytes(settings_file()).find("orvelle-sealed:v1:ss:"), std::string::npos);
}

}  // namespace
}  // namespace orvelle::config
