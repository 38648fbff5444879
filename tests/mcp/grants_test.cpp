// Loading the grants at start-up and the vault check every use of a grant passes.
#include <gtest/gtest.h>

#include "base/hash.h"
#include "mcp/mcp_state.h"
#include "mcp/policy/vault_identity.h"
#include "mcp_fixture.h"
#include "records/json_read.h"

namespace orvelle::mcp {
namespace {

using testing::McpFixture;
using testing::read_text;
using testing::write_text;
namespace fs = std::filesystem;

// A well-formed id: 32 hexadecimal digits.
constexpr std::string_view kId = "0123456789abcdef0123456789abcdef";

// Lets a test prepare the two records that start-up compares, the grants file on disk and the
// grant id saved with the vault, and then run the setup over them.
class SetupTest : public McpFixture {
 protected:
  // Builds a grant that matches the vault as it is now: the resolved folder path and the SHA-256
  // of the marker file's current bytes. Call it before changing the folder or marker, or the grant
  // will describe the changed state.
  records::Grant enabled_grant(std::string id = std::string(kId)) {
    fs::path root = fs::canonical(vault_dir());
    return records::Grant{id,
                          vault_ref(),
                          root.string(),
                          base::sha256_hex(read_text(root / ".orvelle" / "config.json")),
                          records::Access::Read,
                          "old-secret"};
  }
  // An enabled grant survives start-up only if the vault's saved entry names the same id, so tests
  // that expect this call it first.
  void record_grant_id(const std::string& id) {
    auto config = state_.config.lock();
    (*config)->vaults.front().mcp_grant_id = id;
  }
  // Takes raw text so that malformed files can be written as well; the overload below goes through
  // the real serializer.
  void write_grants(const std::string& text) {
    fs::create_directories(credential_dir());
    write_text(credential_dir() / "grants.json", text);
  }
  void write_grants(const std::vector<records::Grant>& grants) {
    write_grants(*records::grants_file_text(grants));
  }
  // A file that cannot be parsed fails the test here but still returns an empty list, so callers
  // must check the size before indexing if they are to go on.
  std::vector<records::Grant> grants_on_disk() {
    auto read = records::from_text<std::vector<records::Grant>>(
        read_text(credential_dir() / "grants.json"));
    EXPECT_TRUE(read.ok());
    return read.ok() ? *read : std::vector<records::Grant>{};
  }
  // Runs a full setup and folds both outcomes into one string, "ready" or the error, so a table
  // row needs a single comparison.
  std::string unavailable_text() {
    McpRuntime runtime = setup_mcp(app::mcp_host(state_), settings_file());
    auto* failure = std::get_if<std::string>(&runtime);
    return failure ? *failure : std::string("ready");
  }
};

TEST_F(SetupTest, WithoutAGrantsFileMcpIsReadyAndCreatesOnlyTheFolder) {
  auto shared = ready();
  ASSERT_TRUE(shared);
  EXPECT_TRUE(shared->grants.empty());
  EXPECT_EQ(testing::mode_of(credential_dir()), 0700u);
  EXPECT_FALSE(fs::exists(credential_dir() / "grants.json"));
  EXPECT_FALSE(shared->bridge.has_value());
}

TEST_F(SetupTest, AnEnabledGrantStillRecordedKeepsItsModeWithANewSecretEachStart) {
  record_grant_id(std::string(kId));
  write_grants({enabled_grant()});
  auto first = ready();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->grants.size(), 1u);
  EXPECT_EQ(first->grants[0].mode, records::Access::Read);
  // The stored "old-secret" has been replaced by a new one of 64 characters.
  EXPECT_EQ(first->grants[0].secret.size(), 64u);
  // The new secret must also reach the file, otherwise disk and memory would disagree about the
  // grant.
  EXPECT_EQ(grants_on_disk(), first->grants);
  auto second = ready();
  EXPECT_NE(second->grants[0].secret, first->grants[0].secret);
}

TEST_F(SetupTest, AGrantItsVaultNoLongerRecordsIsTurnedOffAndRewritten) {
  // Each row breaks one link between grant and vault: no id, a different id, or the right id with
  // a bookmark that the grant does not have.
  struct Row {
    const char* name;
    std::optional<std::string> recorded;
    std::optional<std::string> bookmark;
  } rows[] = {
      {"no id recorded", std::nullopt, std::nullopt},
      {"another id recorded", std::string(32, 'f'), std::nullopt},
      {"vault has a bookmark the grant lacks", std::string(kId), "bm"},
  };
  for (const Row& row : rows) {
    {
      auto config = state_.config.lock();
      (*config)->vaults.front().mcp_grant_id = row.recorded;
      (*config)->vaults.front().bookmark_id = row.bookmark;
    }
    // Written again for each row, because the start before it has rewritten the file with the
    // grant turned off.
    write_grants({enabled_grant()});
    auto shared = ready();
    ASSERT_TRUE(shared) << row.name;
    EXPECT_EQ(shared->grants[0].mode, records::Access::Off) << row.name;
    EXPECT_EQ(shared->grants[0].secret, "") << row.name;
    EXPECT_EQ(grants_on_disk()[0].mode, records::Access::Off) << row.name;
  }
}

TEST_F(SetupTest, AnInvalidFileMakesMcpUnavailableAndIsLeftAsItWas) {
  const std::string repair =
      "MCP permission file is invalid. Repair it or remove it to revoke all grants.";
  // Differs from the usual id just in the case of six letters; it is used at the end, where both
  // load side by side.
  records::Grant upper = enabled_grant("0123456789ABCDEF0123456789abcdef");
  records::Grant short_marker = enabled_grant();
  // Leaves 63 of the 64 hexadecimal digits of a SHA-256.
  short_marker.marker.pop_back();
  records::Grant relative_off = enabled_grant();
  // The grant is off, so this row shows that the root must be absolute even for a grant that gives
  // no access.
  relative_off.mode = records::Access::Off;
  relative_off.root = "vault";
  std::string extra_key = *records::grants_file_text({enabled_grant()});
  // The last closing brace ends the single grant object, so the extra key lands inside the grant
  // and the text stays valid JSON.
  extra_key.insert(extra_key.rfind('}'), ", \"extra\": 1");
  std::vector<records::Grant> many(129, enabled_grant());
  // Gives the copies distinct ids, 1000 to 1128 padded with zeros to 32 characters, so the count
  // is what gets refused and not a repeated id.
  for (size_t i = 0; i < many.size(); ++i) {
    std::string id = std::to_string(1000 + i);
    many[i].id = std::string(32 - id.size(), '0') + id;
  }
  // Text that cannot be read as a list of grants gets the message with repair advice; a list that
  // can be read but holds unacceptable values gets the shorter one.
  struct Row {
    const char* name;
    std::string text;
    std::string error;
  } rows[] = {
      {"empty file", "", repair},
      {"whitespace only", "  \n", repair},
      {"not an array", "{}", repair},
      {"text after the array", "[] x", repair},
      {"an unknown key", extra_key, repair},
      {"an unknown mode",
       R"([{"id":"0123456789abcdef0123456789abcdef","vault":{"path":"/v","bookmarkId":null},"root":"/v","marker":"","mode":"admin","secret":""}])",
       repair},
      {"a short marker on an enabled grant", *records::grants_file_text({short_marker}),
       "MCP permission file is invalid."},
      {"a relative root", *records::grants_file_text({relative_off}),
       "MCP permission file is invalid."},
      {"an id of 31 characters", *records::grants_file_text({enabled_grant(std::string(31, 'a'))}),
       "MCP permission file is invalid."},
      {"the same id twice", *records::grants_file_text({enabled_grant(), enabled_grant()}),
       "MCP permission file is invalid."},
      {"129 grants", *records::grants_file_text(many), "Too many MCP grants."},
  };
  for (const Row& row : rows) {
    write_grants(row.text);
    EXPECT_EQ(unavailable_text(), row.error) << row.name;
    // A refused file stays byte for byte the same, so the user can still repair it.
    EXPECT_EQ(read_text(credential_dir() / "grants.json"), row.text) << row.name;
  }
  // Ids differing only in case are different ids; upper case loads.
  write_grants({upper, enabled_grant()});
  EXPECT_EQ(unavailable_text(), "ready");
  // 128 grants are the most that load.
  many.pop_back();
  write_grants(many);
  EXPECT_EQ(unavailable_text(), "ready");
}

TEST_F(SetupTest, AGrantsPathThatIsNotARegularFileIsRefusedAtOnce) {
  fs::create_directories(credential_dir());
  struct Row {
    const char* name;
    // A plain open of the fifo for reading would wait for a writer and hang the start. The link
    // points to a valid empty list, so it is refused for being a link and not for its content.
    std::function<void(const fs::path&)> make;
  } rows[] = {
      {"folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"fifo", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }},
      {"link",
       [&](const fs::path& p) {
         write_text(tree_.root() / "target.json", "[]");
         fs::create_symlink(tree_.root() / "target.json", p);
       }},
  };
  for (const Row& row : rows) {
    const fs::path path = credential_dir() / "grants.json";
    // Clears what the previous row made; for a link this removes the link and leaves its target.
    fs::remove_all(path);
    row.make(path);
    EXPECT_EQ(unavailable_text(), "A regular file is required.") << row.name;
  }
  // The credential folder itself replaced by a link is refused too.
  fs::remove_all(credential_dir());
  fs::create_directory(tree_.root() / "elsewhere");
  fs::create_directory_symlink(tree_.root() / "elsewhere", credential_dir());
  EXPECT_EQ(unavailable_text(), "MCP credential directory must not be a symlink or file.");
}

class VaultCheckTest : public SetupTest {
 protected:
  // Takes a new snapshot under the config lock at each call, so a check sees the vaults as they
  // are saved at that moment.
  std::vector<SavedVaultRef> saved() {
    auto config = state_.config.lock();
    return saved_vault_refs((*config)->vaults);
  }
  std::string check(const records::Grant& grant) {
    Status checked = check_grant_vault(grant, saved());
    return checked.ok() ? std::string("ok") : checked.error();
  }
};

// Changes one thing at a time and puts it back before the next, so each message can be traced to a
// single cause. The order of the steps matters for that reason.
TEST_F(VaultCheckTest, PassesOnlyWhileTheSavedVaultFolderAndMarkerAreTheGrantedOnes) {
  record_grant_id(std::string(kId));
  // Taken while folder, marker and saved id agree; the later checks measure changes against this
  // copy.
  const records::Grant grant = enabled_grant();
  EXPECT_EQ(check(grant), "ok");

  // These three copies differ from the good grant in one field each, and all count as a forgotten
  // vault.
  records::Grant off = grant;
  off.mode = records::Access::Off;
  EXPECT_EQ(check(off), std::string(kVaultForgotten));
  records::Grant other_id = grant;
  other_id.id = std::string(32, 'e');
  EXPECT_EQ(check(other_id), std::string(kVaultForgotten));
  records::Grant with_bookmark = grant;
  with_bookmark.vault.bookmark_id = "bm";
  EXPECT_EQ(check(with_bookmark), std::string(kVaultForgotten));

  // One byte more in the marker file.
  write_text(vault_dir() / ".orvelle" / "config.json", R"({"version":"0.1.0"} )");
  EXPECT_EQ(check(grant), std::string(kVaultChanged));
  // Writing the same bytes back makes the grant pass again, so the content decides and not the
  // time of the change.
  write_text(vault_dir() / ".orvelle" / "config.json", R"({"version":"0.1.0"})");
  EXPECT_EQ(check(grant), "ok");

  // One byte over 65536. The size is reported rather than a changed marker, so the limit applies
  // before any comparison.
  write_text(vault_dir() / ".orvelle" / "config.json", std::string(65537, ' '));
  EXPECT_EQ(check(grant), "File exceeds the MCP size limit.");
  write_text(vault_dir() / ".orvelle" / "config.json", R"({"version":"0.1.0"})");

  // The hidden folder turned into a link to an identical copy.
  fs::rename(vault_dir() / ".orvelle", tree_.root() / "hidden");
  // The marker read through the link has the right content, so the refusal is due to the link
  // itself.
  fs::create_directory_symlink(tree_.root() / "hidden", vault_dir() / ".orvelle");
  EXPECT_EQ(check(grant), "Vault metadata must be a regular directory.");
  // Removes the link, not the folder it points to, which is moved back below.
  fs::remove(vault_dir() / ".orvelle");
  EXPECT_EQ(check(grant), "Reconnect this vault's storage before enabling MCP.");
  fs::rename(tree_.root() / "hidden", vault_dir() / ".orvelle");

  // The vault path turned into a link to another folder holding a copy.
  fs::rename(vault_dir(), tree_.root() / "moved");
  EXPECT_EQ(check(grant), std::string(kVaultUnavailable));
  // The path exists again and leads to the right marker, but it now resolves to "moved", which is
  // not the root recorded in the grant.
  fs::create_directory_symlink(tree_.root() / "moved", vault_dir());
  EXPECT_EQ(check(grant), std::string(kVaultChanged));
}

}  // namespace
}  // namespace orvelle::mcp
