// Granting, changing and revoking access, with the files, the settings and the endpoint kept in
// step, and the rollbacks when a later step fails.
#include "mcp/access.h"

#include <gtest/gtest.h>

#include "mcp/bridge/endpoint.h"
#include "mcp/policy/vault_identity.h"
#include "mcp_fixture.h"
#include "records/json_read.h"

namespace orvelle::mcp {
namespace {

using records::Access;
using testing::McpFixture;
using testing::read_text;
using testing::write_text;
namespace fs = std::filesystem;

// Calls the access functions on one shared state per test, then compares the grant list in memory
// with the grants file, the connection file named after the grant id, the id saved in the settings
// and the URL of the running endpoint. SetUp makes that state, and TearDown stops an endpoint the
// test left running. Small helpers turn an error into a JSON string, so an expected failure is
// compared just like an expected result. Failure cases put a folder where a file belongs and then
// check what was kept. The last test needs no vault and gives its values straight to the function
// that builds the client config.
class AccessTest : public McpFixture {
 protected:
  void SetUp() override { shared_ = ready(); }
  void TearDown() override {
    // gtest runs TearDown even after a fatal failure in SetUp, when the pointer may still be null.
    if (shared_) stop_bridge(*shared_);
  }
  // An error comes back as a plain JSON string. Indexing that string with a key, as in
  // set(...)["ready"], throws, so an unexpected error still fails the test.
  nlohmann::json set(Access mode, const records::VaultRef& vault) {
    Result<nlohmann::json> r = mcp_set_access(shared_, vault, mode);
    if (!r.ok()) return nlohmann::json(r.error());
    return *r;
  }
  nlohmann::json set(Access mode) { return set(mode, vault_ref()); }
  // Reads the file afresh on each call. If it does not parse, the failure is recorded and an empty
  // record returned, so the test goes on without a bad access.
  records::Connection connection(const std::string& id) {
    auto c = records::from_text<records::Connection>(read_text(credential_dir() / (id + ".json")));
    EXPECT_TRUE(c.ok());
    return c.ok() ? *c : records::Connection{};
  }
  std::vector<records::Grant> grants_on_disk() {
    auto g = records::from_text<std::vector<records::Grant>>(
        read_text(credential_dir() / "grants.json"));
    EXPECT_TRUE(g.ok());
    return g.ok() ? *g : std::vector<records::Grant>{};
  }
  // An empty string means that no endpoint is running. The mutex is not recursive, so a caller
  // must not hold bridge_lock here.
  std::string endpoint_url() {
    std::lock_guard<std::mutex> slot(shared_->bridge_lock);
    return shared_->bridge ? shared_->bridge->endpoint : std::string();
  }
  nlohmann::json status(const records::VaultRef& vault) {
    Result<nlohmann::json> r = vault_mcp_status(shared_, vault);
    return r.ok() ? *r : nlohmann::json(r.error());
  }

  std::shared_ptr<McpShared> shared_;
};

TEST_F(AccessTest, GrantingReadCreatesTheGrantConnectionFileSettingsEntryAndEndpoint) {
  EXPECT_EQ(set(Access::Read), (nlohmann::json{{"mode", "read"}, {"ready", true}}));
  std::optional<std::string> id = saved_grant_id();
  ASSERT_TRUE(id);
  // The id is 32 lower-case hex digits, and it also serves as the name of the connection file.
  EXPECT_EQ(id->size(), 32u);
  EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
  ASSERT_EQ(shared_->grants.size(), 1u);
  const records::Grant& grant = shared_->grants[0];
  EXPECT_EQ(grant.id, *id);
  // The grant keeps the resolved path, which can differ from the registered one if a symlink is on
  // the way.
  EXPECT_EQ(grant.root, fs::canonical(vault_dir()).string());
  EXPECT_EQ(grant.marker.size(), 64u);
  EXPECT_EQ(grants_on_disk(), shared_->grants);
  const records::Connection conn = connection(*id);
  EXPECT_EQ(conn.mode, Access::Read);
  EXPECT_EQ(conn.secret, grant.secret);
  // A client learns the address from this file, so it has to match the endpoint that is running
  // now.
  EXPECT_EQ(conn.endpoint, endpoint_url());
  EXPECT_TRUE(conn.endpoint.starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(conn.endpoint.ends_with("/v1/mcp"));
  // The file holds the secret as plain text, so only its owner may read or write it.
  EXPECT_EQ(testing::mode_of(credential_dir() / (*id + ".json")), 0600u);
  // The settings file on disk records the id too.
  EXPECT_NE(read_text(settings_file()).find(*id), std::string::npos);
  EXPECT_EQ(status(vault_ref()),
            (nlohmann::json{{"error", nullptr}, {"mode", "read"}, {"ready", true}}));
}

TEST_F(AccessTest, RegrantAndWriteKeepTheIdWithANewSecretAndRevokeKeepsTheGrantOff) {
  ASSERT_EQ(set(Access::Read)["ready"], true);
  const records::Grant first = shared_->grants[0];
  const std::string url = endpoint_url();
  // Granting the same mode again keeps the id, and with it the connection file's name, but
  // replaces the secret.
  ASSERT_EQ(set(Access::Read)["ready"], true);
  EXPECT_EQ(shared_->grants[0].id, first.id);
  EXPECT_NE(shared_->grants[0].secret, first.secret);
  ASSERT_EQ(set(Access::Write), (nlohmann::json{{"mode", "write"}, {"ready", true}}));
  EXPECT_EQ(shared_->grants[0].id, first.id);
  EXPECT_EQ(connection(first.id).mode, Access::Write);
  // Neither a new secret nor another mode may restart the endpoint, as that would change its URL.
  EXPECT_EQ(endpoint_url(), url);

  ASSERT_EQ(set(Access::Off), (nlohmann::json{{"mode", "off"}, {"ready", false}}));
  ASSERT_EQ(shared_->grants.size(), 1u);
  EXPECT_EQ(shared_->grants[0].mode, Access::Off);
  EXPECT_EQ(shared_->grants[0].secret, "");
  EXPECT_EQ(shared_->grants[0].root, first.root);
  EXPECT_EQ(shared_->grants[0].marker, first.marker);
  // Revoking overwrites the connection file instead of deleting it. The id stays, while the secret
  // and the endpoint are emptied.
  EXPECT_EQ(connection(first.id), (records::Connection{1, Access::Off, first.id, "", ""}));
  // The saved id outlives the revocation, so a later grant for this vault can use it again.
  EXPECT_EQ(saved_grant_id(), first.id);
  // The last enabled grant is gone, so is the endpoint.
  EXPECT_EQ(endpoint_url(), "");
  EXPECT_EQ(status(vault_ref()),
            (nlohmann::json{{"error", nullptr}, {"mode", "off"}, {"ready", false}}));
}

TEST_F(AccessTest, RevokingOneOfTwoKeepsTheEndpointAndItsPort) {
  records::VaultRef other = add_vault("Other");
  ASSERT_EQ(set(Access::Read)["ready"], true);
  ASSERT_EQ(set(Access::Read, other)["ready"], true);
  const std::string url = endpoint_url();
  // Both vaults share one endpoint. It stays, with the same URL, while the other grant is enabled,
  // and goes with the last one.
  ASSERT_EQ(set(Access::Off)["mode"], "off");
  EXPECT_EQ(endpoint_url(), url);
  ASSERT_EQ(set(Access::Off, other)["mode"], "off");
  EXPECT_EQ(endpoint_url(), "");
}

TEST_F(AccessTest, RefusesUnknownVaultsAndMissingFoldersWithoutChangingAnything) {
  // Vaults are matched on the exact path text and the bookmark together. A trailing slash or an
  // extra bookmark therefore makes an unregistered vault, although the folder is the same.
  records::VaultRef trailing{vault_dir().string() + "/", std::nullopt};
  records::VaultRef bookmark{vault_dir().string(), std::string("bm")};
  EXPECT_EQ(set(Access::Read, trailing), "This vault is not registered.");
  EXPECT_EQ(set(Access::Read, bookmark), "This vault is not registered.");
  EXPECT_EQ(status(trailing), "This vault is not registered.");
  // The vault is still registered, so this reaches the later check that its folder exists.
  fs::remove_all(vault_dir());
  EXPECT_EQ(set(Access::Read), "Vault is unavailable.");
  EXPECT_TRUE(shared_->grants.empty());
  EXPECT_FALSE(fs::exists(credential_dir() / "grants.json"));
  // Revoking a vault that never had a grant records an off grant with the path as its root.
  ASSERT_EQ(set(Access::Off)["mode"], "off");
  ASSERT_EQ(shared_->grants.size(), 1u);
  EXPECT_EQ(shared_->grants[0].root, vault_dir().string());
  EXPECT_EQ(shared_->grants[0].marker, "");
}

TEST_F(AccessTest, TheGrantLimitCountsOtherVaultsButNotARegrant) {
  {
    std::unique_lock<std::shared_mutex> lock(shared_->grants_lock);
    // Fills the list to its limit of 128 with grants for other vaults.
    for (int i = 0; i < 128; ++i) {
      std::string id = std::to_string(100 + i);
      records::Grant g;
      // Pads the number to 32 characters, the length of a real id: for i = 0, 29 zeros and then
      // "100".
      g.id = std::string(32 - id.size(), '0') + id;
      g.vault = records::VaultRef{"/elsewhere/" + id, std::nullopt};
      g.root = g.vault.path;
      shared_->grants.push_back(g);
    }
  }
  // Even switching access off needs an entry of its own for a vault that has none, so the limit
  // applies here too.
  EXPECT_EQ(set(Access::Off), "Too many MCP grants. Revoke unused vault access first.");
  {
    std::unique_lock<std::shared_mutex> lock(shared_->grants_lock);
    // One of the 128 entries now belongs to this vault. The next call replaces it instead of
    // adding one, so the full list is no obstacle and the size stays the same.
    shared_->grants.back().vault = vault_ref();
  }
  EXPECT_EQ(set(Access::Read)["ready"], true);
  EXPECT_EQ(shared_->grants.size(), 128u);
}

// Failures injected by putting a folder where a file must be written.
TEST_F(AccessTest, AFailedGrantsFileWriteRollsTheSettingsAndConnectionFileBack) {
  ASSERT_EQ(set(Access::Read)["ready"], true);
  // A copy, not a reference, since the call under test may change the entry in the list.
  const records::Grant before = shared_->grants[0];
  const std::string settings_before = read_text(settings_file());
  const std::string connection_before = read_text(credential_dir() / (before.id + ".json"));
  const std::string grants_before = read_text(credential_dir() / "grants.json");
  // A folder under this name makes the write of the grants file fail, while the settings and the
  // connection file can still be written and so have to be put back.
  fs::remove(credential_dir() / "grants.json");
  fs::create_directory(credential_dir() / "grants.json");

  EXPECT_EQ(set(Access::Write), "MCP credential file must not be a symlink or directory.");
  EXPECT_EQ(shared_->grants, std::vector<records::Grant>{before});
  EXPECT_EQ(read_text(settings_file()), settings_before);
  // The whole text is compared, so the old secret has to be back as well as the old mode.
  EXPECT_EQ(read_text(credential_dir() / (before.id + ".json")), connection_before);
  EXPECT_EQ(connection(before.id).mode, Access::Read);
  // The endpoint keeps serving the grant that is still in force.
  EXPECT_NE(endpoint_url(), "");
  // Removes the folder so that nothing after the checks meets it.
  fs::remove(credential_dir() / "grants.json");
  (void)grants_before;
}

TEST_F(AccessTest, AFirstGrantThatFailsLeavesAnInactiveFileNoSettingsChangeAndNoEndpoint) {
  // There is no earlier grant here, so there is no former state to go back to, unlike in the test
  // above.
  fs::create_directory(credential_dir() / "grants.json");
  EXPECT_EQ(set(Access::Read), "MCP credential file must not be a symlink or directory.");
  EXPECT_TRUE(shared_->grants.empty());
  EXPECT_EQ(saved_grant_id(), std::nullopt);
  EXPECT_EQ(endpoint_url(), "");
  // No id was saved, so the test cannot know the file's name. It looks at each entry except
  // grants.json and takes the name without its extension as the id.
  for (const auto& e : fs::directory_iterator(credential_dir())) {
    if (e.path().filename() == "grants.json") continue;
    records::Connection c = connection(e.path().stem().string());
    EXPECT_EQ(c.mode, Access::Off);
    EXPECT_EQ(c.secret, "");
  }
}

TEST_F(AccessTest, AFailedConnectionFileOrSettingsSaveChangesNothing) {
  // Switching access off first creates an id, so the name of the connection file is known before
  // it is blocked.
  ASSERT_EQ(set(Access::Off)["mode"], "off");
  const std::string id = *saved_grant_id();
  fs::remove(credential_dir() / (id + ".json"));
  fs::create_directory(credential_dir() / (id + ".json"));
  EXPECT_EQ(set(Access::Read), "MCP credential file must not be a symlink or directory.");
  EXPECT_EQ(shared_->grants[0].mode, Access::Off);
  EXPECT_EQ(endpoint_url(), "");
  // This leaves no connection file at all, so the second half starts with only the settings
  // blocked.
  fs::remove(credential_dir() / (id + ".json"));

  const std::string grants_before = read_text(credential_dir() / "grants.json");
  fs::remove(settings_file());
  fs::create_directory(settings_file());
  // Calls the function directly because only the fact of the failure is checked, not its message.
  Result<nlohmann::json> failed = mcp_set_access(shared_, vault_ref(), Access::Read);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(shared_->grants[0].mode, Access::Off);
  EXPECT_EQ(read_text(credential_dir() / "grants.json"), grants_before);
  // The file was absent before this call, so the failed attempt has left an inactive one behind.
  EXPECT_EQ(connection(id).mode, Access::Off);
  EXPECT_EQ(endpoint_url(), "");
}

TEST_F(AccessTest, StatusReportsAChangedVaultAndRestartsADeadEndpoint) {
  ASSERT_EQ(set(Access::Read)["ready"], true);
  // The endpoint's accept loop ends (as after an accept failure): status starts a new one.
  {
    // The block ends before status() is called, because starting a new endpoint changes this same
    // slot.
    std::lock_guard<std::mutex> slot(shared_->bridge_lock);
    // Waiting makes sure that the loop has ended. The bridge object stays in its slot, so the old
    // URL can still be read below.
    shared_->bridge->server->stop().wait();
  }
  const std::string old_url = endpoint_url();
  EXPECT_EQ(status(vault_ref())["ready"], true);
  EXPECT_NE(endpoint_url(), old_url);
  // The new endpoint has another URL, so status must also have rewritten the connection file, or
  // clients would go on using the dead one.
  EXPECT_EQ(connection(shared_->grants[0].id).endpoint, endpoint_url());

  // Changing this file is enough for the vault to no longer match its grant. The mode is still
  // reported as read, but access is not ready, and the client config is refused with the same
  // message.
  write_text(vault_dir() / ".orvelle" / "config.json", "{}");
  EXPECT_EQ(
      status(vault_ref()),
      (nlohmann::json{{"error", std::string(kVaultChanged)}, {"mode", "read"}, {"ready", false}}));
  Result<nlohmann::json> config = mcp_client_config(shared_, vault_ref());
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error(), kVaultChanged);
}

TEST_F(AccessTest, ClientConfigNeedsEnabledAccessAndNamesTheConnectionFile) {
  Result<nlohmann::json> off = mcp_client_config(shared_, vault_ref());
  ASSERT_FALSE(off.ok());
  EXPECT_EQ(off.error(), "Enable MCP access first.");
  ASSERT_EQ(set(Access::Read)["ready"], true);
  Result<nlohmann::json> config = mcp_client_config(shared_, vault_ref());
  ASSERT_TRUE(config.ok()) << config.error();
  const nlohmann::json& entry = (*config)["mcpServers"]["orvelle"];
  EXPECT_EQ(entry["args"],
            (nlohmann::json{"--mcp-stdio", "--connection",
                            (credential_dir() / (*saved_grant_id() + ".json")).string()}));
  // The command is the running program, here the test binary, which Linux names through
  // /proc/self/exe.
  EXPECT_EQ(entry["command"], fs::read_symlink("/proc/self/exe").string());
  // Checks that "args" is the first key of its object: its quote has to come right after the
  // brace. If the key were missing, the two sides would differ as well.
  EXPECT_EQ(config->dump().find("\"args\""), config->dump().find("{\"args\"") + 1);
}

TEST(ClientConfig, ChoosesFlatpakThenAppImageThenTheExecutable) {
  testing::TempTree tree;
  // A real file, because an AppImage path is used only if it names an existing one.
  testing::write_text(tree.root() / "Orvelle.AppImage", "x");
  const fs::path exe = "/usr/bin/orvelle";
  const fs::path conn = "/home/u/.config/orvelle/mcp/id.json";
  const std::string image = (tree.root() / "Orvelle.AppImage").string();
  const nlohmann::json tail = {"--mcp-stdio", "--connection", conn.string()};
  // Appends the common arguments to a copy of the prefix, as the Flatpak command needs its own
  // arguments ahead of them.
  auto args_with = [&](nlohmann::json prefix) {
    for (const auto& t : tail) prefix.push_back(t);
    return prefix;
  };
  // The first row sets both values, so it shows that Flatpak goes first, but only under the
  // application's own id. An AppImage path must be absolute and name a file; a relative path, a
  // folder or a missing file falls back to the executable.
  struct Row {
    const char* name;
    std::optional<std::string> appimage;
    std::optional<std::string> flatpak;
    std::string command;
    nlohmann::json args;
  } rows[] = {
      {"flatpak", image, "com.orvelle.app", "flatpak",
       args_with({"run", "--command=orvelle", "com.orvelle.app"})},
      {"flatpak other id", std::nullopt, "org.example.Other", exe.string(), tail},
      {"appimage", image, std::nullopt, image, tail},
      {"appimage relative", "Orvelle.AppImage", std::nullopt, exe.string(), tail},
      {"appimage folder", tree.root().string(), std::nullopt, exe.string(), tail},
      {"appimage missing", image + ".gone", std::nullopt, exe.string(), tail},
      {"plain", std::nullopt, std::nullopt, exe.string(), tail},
  };
  for (const Row& r : rows) {
    nlohmann::json config = build_mcp_client_config(exe, r.appimage, r.flatpak, conn);
    EXPECT_EQ(config["mcpServers"]["orvelle"]["command"], r.command) << r.name;
    EXPECT_EQ(config["mcpServers"]["orvelle"]["args"], r.args) << r.name;
  }
}

}  // namespace
}  // namespace orvelle::mcp
