/*
 * Pins down the text formats a backup depends on: archive file names, the names of entries inside
 * an archive, the identity of a vault and the JSON manifest. Most tests walk a table of inputs
 * with their expected outcome, so a new case is usually one more row. Formatting and parsing are
 * checked separately for file names, while the manifest is also written and read back in one pass.
 * Only the vault identity test touches the disk, because identity comes from a resolved path.
 */
#include "backup/archive_name.h"

#include <gtest/gtest.h>

#include <string>

#include "backup/entry_name.h"
#include "backup/manifest.h"
#include "backup_test_support.h"
#include "base/hash.h"

namespace orvelle::backup {
namespace {

using testing::TempRoot;

// 64 characters, the length of a SHA-256 digest in hex, which is what a vault identity is; the
// letter itself is arbitrary.
const std::string kId(64, 'a');

// The instant is 18367 seconds into its day (5 * 3600 + 6 * 60 + 7) and carries a further
// 123456789, which must leave no trace in the name. Colons of the time become hyphens.
TEST(ArchiveName, FormatsUtcTimestampIdentityAndUuid) {
  // 2025-03-04T05:06:07Z
  base::Instant t{base::days_from_civil(2025, 3, 4) * 86400 + 5 * 3600 + 6 * 60 + 7, 123456789};
  std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_EQ(archive_file_name(t, kId, uuid),
            "orvelle-backup-2025-03-04T05-06-07-" + kId + "-" + uuid + ".zip");
}

// Strict parsing: a full valid timestamp, then either nothing or both identity and UUID, then
// lower-case ".zip". Identity must be 64 hex digits in either case, so 63, 65 and a trailing "g"
// are refused. The UUID may also come without hyphens or in braces. Dates are checked against the
// calendar: 29 February passes for 2024 and fails for 2025, and hour 24 is refused.
TEST(ArchiveName, ParsesOnlyTheShortAndLongForms) {
  struct Row {
    std::string name;
    bool parses;
    bool has_identity;
  };
  const std::string ts = "2025-03-04T05-06-07";
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const Row rows[] = {
      {"orvelle-backup-" + ts + ".zip", true, false},
      {"orvelle-backup-" + ts + "-" + kId + "-" + uuid + ".zip", true, true},
      {"orvelle-backup-" + ts + "-" + std::string(64, 'F') + "-" + uuid + ".zip", true, true},
      {"orvelle-backup-" + ts + "-" + kId + "-0F8FAD5BD9CB469FA16570867728950E.zip", true, true},
      {"orvelle-backup-" + ts + "-" + kId + "-{" + uuid + "}.zip", true, true},
      {"orvelle-backup-notes.zip", false, false},
      {"orvelle-backup-2025-13-01T00-00-00.zip", false, false},
      {"orvelle-backup-2025-02-29T00-00-00.zip", false, false},
      {"orvelle-backup-2024-02-29T23-59-59.zip", true, false},
      {"orvelle-backup-2025-03-04T24-00-00.zip", false, false},
      {"orvelle-backup-" + ts + "-" + std::string(63, 'a') + "-" + uuid + ".zip", false, false},
      {"orvelle-backup-" + ts + "-" + std::string(65, 'a') + "-" + uuid + ".zip", false, false},
      {"orvelle-backup-" + ts + "-" + std::string(63, 'a') + "g-" + uuid + ".zip", false, false},
      {"orvelle-backup-" + ts + "-" + kId + "-not-a-uuid.zip", false, false},
      {"orvelle-backup-" + ts + "x.zip", false, false},
      {"orvelle-backup-" + ts + ".ZIP", false, false},
      {".orvelle-backup-abc123.tmp", false, false},
      {"orvelle-backup-.zip", false, false},
  };
  for (const Row& row : rows) {
    std::optional<ParsedArchiveName> parsed = parse_archive_name(row.name);
    EXPECT_EQ(parsed.has_value(), row.parses) << row.name;
    // Refused names carry no value, so the identity is looked at only after a successful parse.
    if (parsed) {
      EXPECT_EQ(parsed->identity.has_value(), row.has_identity) << row.name;
    }
  }
  // The table only says whether a name parses; this checks once that the timestamp turns into the
  // right seconds, read as UTC.
  auto parsed = parse_archive_name("orvelle-backup-" + ts + ".zip");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->created.seconds,
            base::days_from_civil(2025, 3, 4) * 86400 + 5 * 3600 + 6 * 60 + 7);
}

// Much weaker than parse_archive_name: prefix and suffix of the last path component are enough, so
// "orvelle-backup-.zip" passes here and fails there. A trailing slash leaves no final name, and a
// matching parent folder does not count.
TEST(ArchiveName, LooseTestLooksAtTheFinalNameOnly) {
  struct Row {
    std::string path;
    bool expected;
  };
  const Row rows[] = {
      {"/x/orvelle-backup-anything.zip", true},
      {"orvelle-backup-.zip", true},
      {"/x/orvelle-backup-a.zip/", false},
      {"/orvelle-backup-a.zip/inner.md", false},
      {"/x/orvelle-backup-a.ZIP", false},
      {"/x/my-orvelle-backup-a.zip", false},
      {"/", false},
  };
  for (const Row& row : rows) EXPECT_EQ(is_backup_archive_name(row.path), row.expected) << row.path;
}

// Two kinds of refusal are told apart by their text. "Invalid" covers names that are malformed as
// such: too long, with a backslash or with a NUL. "Unsafe" covers names whose components are the
// trouble: absolute, empty in the middle, "." or "..", or nested too deeply.
TEST(EntryName, AcceptsPlainRelativeNamesAndRefusesTheRest) {
  struct Row {
    std::string name;
    std::string expected;  // the relative path, or the error text
  };
  std::string deep;
  // Gives 64 components and a trailing slash, which is still accepted and comes back without the
  // slash. Appending "x" makes 65, one over the limit. In the same way 4096 bytes pass and 4097 do
  // not.
  for (int i = 0; i < 64; ++i) deep += "d/";
  const std::string too_deep = deep + "x";
  const std::string too_long(4097, 'a');
  const Row rows[] = {
      {"Notes/a.md", "Notes/a.md"},
      {"Notes/", "Notes"},
      {"Meeting 10:30.md", "Meeting 10:30.md"},
      {"Caf\xC3\xA9/r\xC3\xA9sum\xC3\xA9.md", "Caf\xC3\xA9/r\xC3\xA9sum\xC3\xA9.md"},
      {deep, deep.substr(0, deep.size() - 1)},
      {std::string(4096, 'a'), std::string(4096, 'a')},
      {"", "Invalid backup entry path: "},
      {"/", "Invalid backup entry path: /"},
      {too_long, "Invalid backup entry path: " + too_long},
      {"a\\b.md", "Invalid backup entry path: a\\b.md"},
      {std::string("a\0b", 3), "Invalid backup entry path: " + std::string("a\0b", 3)},
      {too_deep, "Unsafe backup entry path: " + too_deep},
      {"/etc/passwd", "Unsafe backup entry path: /etc/passwd"},
      {"a//b", "Unsafe backup entry path: a//b"},
      {"a/./b", "Unsafe backup entry path: a/./b"},
      {"../up.md", "Unsafe backup entry path: ../up.md"},
      {"a/..", "Unsafe backup entry path: a/.."},
  };
  for (const Row& row : rows) {
    Result<std::filesystem::path> checked = check_backup_entry_name(row.name);
    // Success and failure are folded into one string, so a row needs a single expected value for
    // both.
    std::string got = checked.ok() ? checked->string() : checked.error();
    // Cut to 80 characters to keep a failure on the 4097-byte name legible.
    EXPECT_EQ(got, row.expected) << row.name.substr(0, 80);
  }
}

// Both folders are called "Vault", so an identity built from the last component alone would make
// them equal. The link must give the same identity as its target, since the path is resolved
// before hashing.
TEST(VaultIdentity, IsTheHashOfTheCanonicalPath) {
  TempRoot root;
  std::filesystem::create_directories(root.path() / "a" / "Vault");
  std::filesystem::create_directories(root.path() / "b" / "Vault");
  std::filesystem::create_directory_symlink(root.path() / "a" / "Vault", root.path() / "link");
  // Resolved here too, because the temporary folder may itself lie behind a symbolic link, and the
  // expected hash must be of the final path.
  auto canonical = std::filesystem::canonical(root.path() / "a" / "Vault");
  auto a = backup_vault_identity(root.path() / "a" / "Vault");
  auto via_link = backup_vault_identity(root.path() / "link");
  auto b = backup_vault_identity(root.path() / "b" / "Vault");
  ASSERT_TRUE(a.ok() && via_link.ok() && b.ok());
  EXPECT_EQ(*a, base::sha256_hex(canonical.native()));
  EXPECT_EQ(*via_link, *a);
  EXPECT_NE(*b, *a);
  auto missing = backup_vault_identity(root.path() / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(Manifest, IsCompactJsonInKeyOrder) {
  std::string json = manifest_json({1, kId, true, false});
  EXPECT_EQ(json, "{\"version\":1,\"vault\":\"" + kId +
                      "\",\"attachments\":true,\"daily_template\":false}");
  // The line above gives 130 bytes. With a one-digit version, two true flags would give 129 and
  // two false ones 131, which is where the bounds come from.
  EXPECT_GE(json.size(), 129u);
  EXPECT_LE(json.size(), 131u);
}

}  // namespace
}  // namespace orvelle::backup

namespace orvelle::backup {
namespace {

TEST(Manifest, ReadsBackWhatTheWriterWrites) {
  const std::string id(64, 'e');
  auto read = read_backup_manifest(manifest_json({1, id, true, false}));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->version, 1u);
  EXPECT_EQ(read->vault, id);
  EXPECT_TRUE(read->attachments);
  EXPECT_EQ(read->daily_template, std::optional<bool>(false));
}

// Strict about shape, not about meaning: version 7 is read without complaint, while an unknown,
// missing or repeated field is an error. 4294967296 is one more than 32 unsigned bits can hold.
// Spaces after the object are fine, other text is not.
TEST(Manifest, ReaderIsStrict) {
  struct Row {
    std::string text;
    bool ok;
    std::string fragment;  // part of the error, or of nothing
  };
  const Row rows[] = {
      {R"({"version":7,"vault":"x","attachments":false})", true, ""},
      {R"({"version":1,"vault":"x","attachments":false,"daily_template":null})", true, ""},
      {R"({"version":1,"vault":"x","attachments":false}  )", true, ""},
      {R"({"version":1,"vault":"x","attachments":false,"extra":1})", false,
       "unknown field `extra`"},
      {R"({"version":"1","vault":"x","attachments":false})", false, "invalid type: string"},
      {R"({"version":1,"vault":"x"})", false, "missing field `attachments`"},
      {R"({"version":1,"vault":"x","vault":"y","attachments":false})", false,
       "duplicate field `vault`"},
      {R"({"version":-1,"vault":"x","attachments":false})", false, "invalid value"},
      {R"({"version":4294967296,"vault":"x","attachments":false})", false, "invalid value"},
      {R"({"version":1,"vault":"x","attachments":false} x)", false, "trailing characters"},
      {R"("manifest")", false, "struct BackupManifest"},
  };
  for (const Row& row : rows) {
    auto read = read_backup_manifest(row.text);
    EXPECT_EQ(read.ok(), row.ok) << row.text;
    if (!read.ok()) {
      // Only a fragment is compared, so the rest of the message, such as a position, may change
      // freely.
      EXPECT_NE(read.error().find(row.fragment), std::string::npos) << read.error();
    }
  }
  // A manifest without daily_template must stay distinguishable from one that records false, hence
  // the empty optional.
  auto unrecorded = read_backup_manifest(R"({"version":1,"vault":"x","attachments":true})");
  ASSERT_TRUE(unrecorded.ok());
  EXPECT_FALSE(unrecorded->daily_template.has_value());
}

}  // namespace
}  // namespace orvelle::backup
