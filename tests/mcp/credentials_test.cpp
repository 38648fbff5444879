/*
 * Checks the reading and writing of files that hold MCP secrets, against a real file system in a
 * temporary tree. Reading with a size limit runs as a table of paths, good and bad. The directory
 * and file tests then look at owner-only modes, at the exact JSON text, and at what is left in the
 * folder after a success or a refusal. Error messages are compared in full, so rewording one
 * breaks a test. Each test makes its own tree, so their order does not matter.
 */
#include "mcp/policy/credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <set>

#include "mcp_fixture.h"

namespace orvelle::mcp {
namespace {

using testing::mode_of;
using testing::read_text;
using testing::TempTree;
using testing::write_text;
namespace fs = std::filesystem;

// Sorted, because directory_iterator gives entries in no fixed order. It lists whatever is in the
// folder, so a staged file left behind shows up as an extra name.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Every field is fixed except the secret, which is new on each call. A test that compares file
// text must therefore keep the grant and take the secret from it.
records::Grant sample_grant() {
  return records::Grant{"0123456789abcdef0123456789abcdef",
                        records::VaultRef{"/home/u/Notes", std::nullopt},
                        "/home/u/Notes",
                        std::string(64, 'a'),
                        records::Access::Read,
                        new_mcp_secret()};
}

struct ReadCase {
  const char* name;
  // A function and not a path, because the table is built before any test has its tree.
  std::function<fs::path(const fs::path&)> make;  // builds the path to read inside a folder
  size_t limit;
  const char* error;  // nullptr: success
};

// Each row runs as a test of its own with a fresh tree, so files made for one row cannot affect
// another.
class ReadLimitedFile : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadLimitedFile, RefusesAtOnceOrReadsWithinTheLimit) {
  TempTree tree;
  const ReadCase& c = GetParam();
  fs::path path = c.make(tree.root());
  Result<std::string> read = read_limited_file(path, c.limit);
  if (c.error == nullptr) {
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, read_text(path));
  } else {
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), c.error);
  }
}

// The name is fixed, which lets the link case point at the file it has just made.
fs::path make_file(const fs::path& dir, size_t size) {
  write_text(dir / "f", std::string(size, 'x'));
  return dir / "f";
}

// The limit is inclusive: 100 bytes pass with a limit of 100, and 101 are refused. /dev/zero never
// ends, so it has to be refused by its type before any reading. The row names become part of the
// test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLimitedFile,
    ::testing::Values(ReadCase{"ExactlyTheLimit",
                               [](const fs::path& d) { return make_file(d, 100); }, 100, nullptr},
                      ReadCase{"OneByteOver", [](const fs::path& d) { return make_file(d, 101); },
                               100, "File exceeds the MCP size limit."},
                      ReadCase{"Empty", [](const fs::path& d) { return make_file(d, 0); }, 100,
                               nullptr},
                      ReadCase{"Missing", [](const fs::path& d) { return d / "none"; }, 100,
                               "File is unavailable."},
                      ReadCase{"Folder",
                               [](const fs::path& d) {
                                 fs::create_directory(d / "dir");
                                 return d / "dir";
                               },
                               100, "A regular file is required."},
                      // A FIFO would block an ordinary open until a writer came.
                      ReadCase{"Fifo",
                               [](const fs::path& d) {
                                 ::mkfifo((d / "fifo").c_str(), 0600);
                                 return d / "fifo";
                               },
                               100, "A regular file is required."},
                      ReadCase{"LinkToRegularFile",
                               [](const fs::path& d) {
                                 // At 5 bytes the target is well under the limit, so the refusal
                                 // can only come from the link.
                                 make_file(d, 5);
                                 fs::create_symlink(d / "f", d / "link");
                                 return d / "link";
                               },
                               100, "A regular file is required."},
                      ReadCase{"Device", [](const fs::path&) { return fs::path("/dev/zero"); }, 100,
                               "A regular file is required."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CredentialDir, IsCreatedOwnerOnlyAndNarrowedAgainWhenWidened) {
  TempTree tree;
  fs::path dir = tree.root() / "mcp";
  ASSERT_TRUE(ensure_credential_dir(dir).ok());
  EXPECT_EQ(mode_of(dir), 0700u);
  ::chmod(dir.c_str(), 0755);
  // The directory exists now, so this call has to repair the mode and not merely accept what it
  // finds.
  ASSERT_TRUE(ensure_credential_dir(dir).ok());
  EXPECT_EQ(mode_of(dir), 0700u);
}

TEST(CredentialDir, RefusesLinksFilesAndAMissingParent) {
  TempTree tree;
  fs::create_directory(tree.root() / "real");
  fs::create_directory_symlink(tree.root() / "real", tree.root() / "link");
  write_text(tree.root() / "file", "x");
  // Recorded beforehand, because the mode of a new folder depends on the umask of the test run.
  const unsigned target_mode = mode_of(tree.root() / "real");
  // The link is refused although it leads to a real folder. In the last row only the final
  // component may be created, so a missing parent is an error.
  struct Row {
    fs::path dir;
    const char* error;
  } rows[] = {
      {tree.root() / "link", "MCP credential directory must not be a symlink or file."},
      {tree.root() / "file", "MCP credential directory must not be a symlink or file."},
      {tree.root() / "absent" / "mcp", "Could not create MCP credential directory."},
  };
  for (const Row& row : rows) {
    Status made = ensure_credential_dir(row.dir);
    ASSERT_FALSE(made.ok()) << row.dir;
    EXPECT_EQ(made.error(), row.error) << row.dir;
  }
  // The link's target was not touched.
  EXPECT_EQ(mode_of(tree.root() / "real"), target_mode);
}

TEST(CredentialFiles, AreOwnerOnlyPrettyAndLeaveNoStagedFile) {
  TempTree tree;
  fs::path dir = tree.root() / "mcp";
  records::Grant grant = sample_grant();
  // The folder does not exist yet: this write has to create it, with the 0700 checked below.
  ASSERT_TRUE(write_grants_file(dir / "grants.json", {grant}).ok());
  ASSERT_TRUE(write_connection_file(dir / (grant.id + ".json"),
                                    connection_for_grant(grant, "http://127.0.0.1:5/v1/mcp"))
                  .ok());
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "grants.json"), 0600u);
  EXPECT_EQ(mode_of(dir / (grant.id + ".json")), 0600u);
  // Exactly the two targets; a leftover staging file would be a third name.
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{grant.id + ".json", "grants.json"}));
  // Compared byte by byte: the key order, an indent of two spaces, an absent bookmark written as
  // null, and no newline at the end.
  EXPECT_EQ(read_text(dir / "grants.json"),
            "[\n  {\n    \"id\": \"0123456789abcdef0123456789abcdef\",\n    \"vault\": {\n"
            "      \"path\": \"/home/u/Notes\",\n      \"bookmarkId\": null\n    },\n"
            "    \"root\": \"/home/u/Notes\",\n    \"marker\": \"" +
                std::string(64, 'a') + "\",\n    \"mode\": \"read\",\n    \"secret\": \"" +
                grant.secret + "\"\n  }\n]");
  // The connection file has the endpoint and the secret but not the vault path, root or marker,
  // which stay in the grants file.
  EXPECT_EQ(read_text(dir / (grant.id + ".json")),
            "{\n  \"version\": 1,\n  \"mode\": \"read\",\n  \"id\": \"" + grant.id +
                "\",\n  \"endpoint\": \"http://127.0.0.1:5/v1/mcp\",\n  \"secret\": \"" +
                grant.secret + "\"\n}");
  // An empty list is written as an empty array over the old content; the file is not removed.
  ASSERT_TRUE(write_grants_file(dir / "grants.json", {}).ok());
  EXPECT_EQ(read_text(dir / "grants.json"), "[]");
}

TEST(CredentialFiles, AWidenedOldFileIsReplacedByAnOwnerOnlyOne) {
  TempTree tree;
  fs::path dir = tree.root() / "mcp";
  ASSERT_TRUE(ensure_credential_dir(dir).ok());
  write_text(dir / "grants.json", "[]");
  ::chmod((dir / "grants.json").c_str(), 0644);
  // Writing into the existing file would keep its 0644, so the 0600 below shows that the new
  // content does not inherit the old mode.
  ASSERT_TRUE(write_grants_file(dir / "grants.json", {sample_grant()}).ok());
  EXPECT_EQ(mode_of(dir / "grants.json"), 0600u);
}

TEST(CredentialFiles, ATargetThatIsAFolderOrLinkIsRefusedAndKeptAsItWas) {
  TempTree tree;
  fs::path dir = tree.root() / "mcp";
  ASSERT_TRUE(ensure_credential_dir(dir).ok());
  fs::create_directory(dir / "grants.json");
  // The link's target lies outside the credential folder. Following the link would replace this
  // text, which is why it is read again at the end.
  write_text(tree.root() / "elsewhere.json", "old");
  fs::create_symlink(tree.root() / "elsewhere.json", dir / "conn.json");
  Status grants = write_grants_file(dir / "grants.json", {sample_grant()});
  ASSERT_FALSE(grants.ok());
  EXPECT_EQ(grants.error(), "MCP credential file must not be a symlink or directory.");
  // A default connection is enough here, since the target is refused whatever the content.
  Status conn = write_connection_file(dir / "conn.json", records::Connection{});
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error(), "MCP credential file must not be a symlink or directory.");
  EXPECT_EQ(read_text(tree.root() / "elsewhere.json"), "old");
  // The folder and the link are still there, and nothing staged lies beside them.
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"conn.json", "grants.json"}));
}

TEST(CredentialFiles, AnUnwritableRootFailsBeforeStagingAndKeepsTheOldFile) {
  TempTree tree;
  fs::path dir = tree.root() / "mcp";
  ASSERT_TRUE(write_grants_file(dir / "grants.json", {}).ok());
  records::Grant bad = sample_grant();
  // The byte 0xff never occurs in valid UTF-8, so the JSON writer cannot encode this root.
  bad.root = "/home/\xff";
  Status written = write_grants_file(dir / "grants.json", {bad});
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Could not serialize MCP configuration.");
  // The old file must survive a failed serialization, so the empty list from the first write is
  // still readable.
  EXPECT_EQ(read_text(dir / "grants.json"), "[]");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"grants.json"});
}

TEST(Secrets, AreTwoVersionFourUuidsAndNeverRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string secret = new_mcp_secret();
    // The fixed indices below reach up to 48, so a short secret has to stop the test here.
    ASSERT_EQ(secret.size(), 64u);
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
    // In a UUID without dashes the version digit follows the first 8 + 4 digits, at index 12, and
    // the variant digit, one of 8, 9, a or b, stands at 16. The second UUID starts at 32, which
    // puts its digits at 44 and 48.
    EXPECT_EQ(secret[12], '4');
    EXPECT_EQ(secret[44], '4');
    EXPECT_NE(std::string("89ab").find(secret[16]), std::string::npos);
    EXPECT_NE(std::string("89ab").find(secret[48]), std::string::npos);
    // insert gives false in second for a value already in the set, so a repeat among the 50 fails.
    EXPECT_TRUE(seen.insert(secret).second);
  }
}

}  // namespace
}  // namespace orvelle::mcp
