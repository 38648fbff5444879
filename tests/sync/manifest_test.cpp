/*
 * Exercises the record that sync keeps between runs: the identity hash of a target, the strict
 * JSON reader, the compact writer, and loading, saving and resetting the record in a temporary
 * vault. The identity ties a record to one URL and user, so the file tests build their records
 * from the same targets they load with. A missing record or another account's gives an empty one,
 * while a damaged record must give an error.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/hash.h"
#include "sync/sync_state.h"
#include "sync/webdav_client.h"
#include "vault/temp_vault.h"

namespace orvelle::sync {
namespace {

// For URLs that validate only: the result is dereferenced without a check.
WebDavTarget target_for(std::string url, std::string user) {
  return *validate_webdav_url(SyncSettings{std::move(url), std::move(user), "secret", 0});
}

void write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

TEST(Manifest, IdentityFollowsUrlAndUserButNotPassword) {
  const WebDavTarget a = target_for("https://h/dav/", "ann");
  // The trailing slash is dropped before hashing, so /dav/ and /dav give one identity. The hashed
  // text is the URL, a line feed and the user.
  EXPECT_EQ(sync_identity(a), base::sha256_hex("https://h/dav\nann"));
  WebDavTarget other_password = *validate_webdav_url(SyncSettings{"https://h/dav", "ann", "x", 0});
  EXPECT_EQ(sync_identity(other_password), sync_identity(a));
  EXPECT_NE(sync_identity(target_for("https://h/dav2", "ann")), sync_identity(a));
  EXPECT_NE(sync_identity(target_for("https://h/dav", "bob")), sync_identity(a));
}

TEST(Manifest, ReaderRefusesWhatItCannotTrust) {
  const struct {
    const char* text;
    const char* fault;  // nullptr: accepted
  } cases[] = {
      {"{\"files\":{}}", nullptr},
      {" {\"identity\":\"i\",\"extra\":[1,{}],\"files\":{\"a.md\":{\"local_hash\":\"l\","
       "\"remote_etag\":\"\\\"e\\\"\",\"x\":null}}} ",
       nullptr},
      {"[\"i\",{\"a.md\":[\"l\",\"e\"]}]", nullptr},
      {"", "Invalid sync manifest; sync stopped to protect your notes: "},
      {"{\"identity\":\"x\"}", "missing field `files`"},
      {"{\"files\":{\"a.md\":{\"local_hash\":\"l\"}}}", "missing field `remote_etag`"},
      {"{\"files\":{\"a.md\":{\"local_hash\":\"l\",\"remote_etag\":\"e\",\"remote_hash\":null}}}",
       "invalid type: null"},
      {"{\"identity\":\"a\",\"identity\":\"b\",\"files\":{}}", "duplicate field `identity`"},
      {"{\"files\":{}} x", "trailing characters"},
  };
  // A refused text must give an error that starts with the fixed prefix and also names the exact
  // fault.
  for (const auto& c : cases) {
    Result<SyncManifest> got = parse_manifest_json(c.text);
    if (!c.fault) {
      EXPECT_TRUE(got.ok()) << c.text << ": " << got.error();
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().rfind("Invalid sync manifest; sync stopped to protect your notes: ", 0),
              0u);
    EXPECT_NE(got.error().find(c.fault), std::string::npos) << got.error();
  }
  // Leaving out remote_hash is allowed and reads as an empty string, although an explicit null for
  // it is refused above.
  Result<SyncManifest> partial =
      parse_manifest_json("{\"files\":{\"a.md\":{\"local_hash\":\"l\",\"remote_etag\":\"e\"}}}");
  ASSERT_TRUE(partial.ok());
  EXPECT_EQ(partial->files.at("a.md"), (ManifestEntry{"l", "e", ""}));
}

TEST(Manifest, WritesTheCompactFormAndReadsItBack) {
  SyncManifest m;
  m.identity = "id";
  // The name holds a non-ASCII letter, which must be written as raw UTF-8, and a quote, which must
  // be escaped.
  m.files["N\xc3\xa4/a\"b.md"] = ManifestEntry{"h1", "\"tag\"", "h1"};
  m.files["e.md"] = ManifestEntry{"h2", "", "h2"};
  const std::string text = write_manifest_json(m);
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_EQ(text.rfind("{\"identity\":\"id\",\"files\":{", 0), 0u);
  EXPECT_NE(
      text.find("\"N\xc3\xa4/a\\\"b.md\":{\"local_hash\":\"h1\",\"remote_etag\":\"\\\"tag\\\"\","
                "\"remote_hash\":\"h1\"}"),
      std::string::npos);
  // An empty tag is still written, because the reader refuses an entry without remote_etag.
  EXPECT_NE(text.find("\"remote_etag\":\"\""), std::string::npos);
  Result<SyncManifest> back = parse_manifest_json(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->identity, m.identity);
  EXPECT_EQ(back->files, m.files);
}

TEST(Manifest, LoadForgetsAnotherAccountsRecordAndStopsOnADamagedOne) {
  vault::testing::TempVault vault;
  const WebDavTarget target = target_for("https://h/dav", "ann");
  Result<SyncManifest> missing = load_sync_state(vault.root(), target);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->identity, sync_identity(target));
  EXPECT_TRUE(missing->files.empty());

  SyncManifest mine{sync_identity(target), {{"a.md", ManifestEntry{"h", "\"e\"", "h"}}}};
  ASSERT_TRUE(save_sync_state(vault.root(), mine).ok());
  EXPECT_EQ(load_sync_state(vault.root(), target)->files, mine.files);
  // The same URL with another user is another identity, so the stored entries are ignored and no
  // error is raised.
  EXPECT_TRUE(load_sync_state(vault.root(), target_for("https://h/dav", "bob"))->files.empty());

  // This is well-formed JSON, but files is missing. It must count as damage and not as another
  // account's record, even though the identity does not match either.
  write(vault.root() / ".orvelle" / "sync_state.json", "{\"identity\":\"x\"}");
  Result<SyncManifest> damaged = load_sync_state(vault.root(), target);
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.error().rfind("Invalid sync manifest; sync stopped to protect your notes: ", 0),
            0u);

  ASSERT_TRUE(reset_sync_state(vault.root()).ok());
  EXPECT_FALSE(std::filesystem::exists(vault.root() / ".orvelle" / "sync_state.json"));
  // The second reset finds no file and must still succeed.
  EXPECT_TRUE(reset_sync_state(vault.root()).ok());
}

TEST(Manifest, SummaryKeysPrintSorted) {
  SyncSummary s;
  s.uploaded = 2;
  s.conflicts = 1;
  EXPECT_EQ(summary_json(s),
            "{\"conflicts\":1,\"deleted_local\":0,\"deleted_remote\":0,\"downloaded\":0,"
            "\"uploaded\":2}");
  // The skipped key appears only once its list has a name; the exact text above shows it left out
  // while empty.
  s.skipped = {"a:b.md"};
  EXPECT_NE(summary_json(s).find("\"skipped\":[\"a:b.md\"]"), std::string::npos);
}

}  // namespace
}  // namespace orvelle::sync
