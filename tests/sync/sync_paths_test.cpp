/*
 * Pins down how paths cross between a vault and a WebDAV server, as tables of inputs and expected
 * results. Coming in, an href loses the configured folder, is percent-decoded and gets validated;
 * going out, a relative path is encoded onto the folder's URL. Separate checks decide whether a
 * path takes part in sync and whether its name may be written, and a refused name is escaped in
 * the message. No vault or server is set up, since the functions work on strings alone.
 */
#include "sync/sync_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace orvelle::sync {
namespace {

// Matching is case-sensitive, so "Idea.MD" stays out. Only a top-level .orvelle is special:
// "Notes/.orvelle/x.md" is an ordinary note, while ".ORVELLE/x.md" is kept out despite its
// extension.
TEST(SyncedPath, DecidesWhichFilesTakePart) {
  const struct {
    const char* path;
    bool synced;
  } cases[] = {
      {"Notes/Idea.md", true},
      {"Idea.md", true},
      {".md", true},
      {"Notes/Idea.MD", false},
      {"image.png", false},
      {"Notes/sketch.txt", false},
      {".orvelle/attachments/a/b.png", true},
      {".orvelle/attachments", false},
      {".orvelle/state.json", false},
      {".orvelle/sync_state.json", false},
      {".orvelle/history/x/1.md", false},
      {".orvelle/trash/old.md", false},
      {".orvelle", false},
      {".orvelle/tag_styles.json", true},
      {".orvelle/daily-template.md", true},
      {".orvelle/notebook_icons.json", true},
      {".Orvelle/attachments/a/b.png", false},
      {".ORVELLE/tag_styles.json", false},
      {".ORVELLE/x.md", false},
      {"Notes/.orvelle/x.md", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_synced_path(c.path), c.synced) << c.path;
}

// Rules on trailing dots and spaces hold for folders too, as "a./b.md" shows. The bytes C2 85
// encode U+0085, a control character outside ASCII, so a test for bytes below 0x20 would miss it.
TEST(SyncPathValidation, RefusesNamesThatCannotBeWrittenSafely) {
  const struct {
    std::string path;
    const char* reason;  // nullptr: accepted
  } cases[] = {
      {"Notes/Idea.md", nullptr},
      {"a<b>|?*.md", nullptr},
      {"", "empty path"},
      {"a//b.md", "empty path segment"},
      {"a/", "empty path segment"},
      {"/a.md", "empty path segment"},
      {"a/./b.md", "relative path segment"},
      {"../b.md", "relative path segment"},
      {"a\\b.md", "backslash"},
      {"a:b.md", "not a valid Windows file name"},
      {"a./b.md", "not a valid Windows file name"},
      {"a /b.md", "not a valid Windows file name"},
      {"a\tb.md", "control character"},
      {"a\xc2\x85.md", "control character"},
  };
  for (const auto& c : cases) {
    Status status = validate_sync_path(c.path);
    if (!c.reason) {
      EXPECT_TRUE(status.ok()) << c.path;
      continue;
    }
    ASSERT_FALSE(status.ok()) << c.path;
    // The parentheses make the match exact: "(empty path)" is not found inside "(empty path
    // segment)".
    EXPECT_NE(status.error().find(std::string("(") + c.reason + ")"), std::string::npos)
        << status.error();
  }
}

TEST(SyncPathValidation, MessageEscapesTheName) {
  EXPECT_EQ(validate_sync_path("a\tb.md").error(),
            "Sync stopped: \"a\\tb.md\" is not a valid file path (control character). No file "
            "was written for it.");
  EXPECT_EQ(validate_sync_path("").error(),
            "Sync stopped: \"\" is not a valid file path (empty path). No file was written for "
            "it.");
  // CC 81 is U+0301, a combining accent that would merge with the character before it when
  // displayed, so it is written out as a code point.
  EXPECT_EQ(escape_path_for_message("\xcc\x81x\"'"), "\\u{301}x\\\"\\'");
}

// The host of a full URL is ignored and only its path counts. "%2F" decodes to a real separator,
// and "+" stays a plus sign instead of becoming a space. The prefix must end at a segment
// boundary, or NotesArchive would pass as part of Notes.
TEST(RemoteHref, MapsHrefsUnderTheConfiguredFolder) {
  const struct {
    const char* href;
    const char* expected;  // "<folder>" for the folder itself, "!" prefix: error text start
  } cases[] = {
      {"/dav/Notes/", "<folder>"},
      {"/dav/Notes", "<folder>"},
      {"/dav/Notes/My%20Note.md", "My Note.md"},
      {"https://other.example/dav/Notes/a.md", "a.md"},
      {"/dav/Notes//a.md", "a.md"},
      {"/dav/Notes/a%2Fb.md", "a/b.md"},
      {"/dav/Notes/a&b+%c3%a4.md", "a&b+\xc3\xa4.md"},
      {"/dav/NotesArchive/a.md", "!remote path '/dav/NotesArchive/a.md' is not under"},
      {"/dav/notes/a.md", "!remote path '/dav/notes/a.md' is not under"},
      {"/dav/Notes/%FF.md", "!bad percent-encoding in remote path '/dav/Notes/%FF.md'"},
      {"/dav/Notes/a:b.md", "!Sync stopped: \"a:b.md\""},
      {"http://[bad/dav/Notes/a.md", "!invalid remote href URL"},
  };
  for (const auto& c : cases) {
    Result<HrefPath> got = remote_path_from_href(c.href, "/dav/Notes");
    const std::string expected = c.expected;
    if (expected[0] == '!') {
      ASSERT_FALSE(got.ok()) << c.href;
      // rfind with position 0 can match only at the start, so this is a prefix test; substr(1)
      // drops the "!" marker.
      EXPECT_EQ(got.error().rfind(expected.substr(1), 0), 0u) << got.error();
    } else if (expected == "<folder>") {
      ASSERT_TRUE(got.ok()) << c.href << ": " << got.error();
      EXPECT_TRUE(std::holds_alternative<ConfiguredFolder>(*got)) << c.href;
    } else {
      ASSERT_TRUE(got.ok()) << c.href << ": " << got.error();
      // Must come before std::get, which throws when the variant holds the folder instead.
      ASSERT_TRUE(std::holds_alternative<std::string>(*got)) << c.href;
      EXPECT_EQ(std::get<std::string>(*got), expected);
    }
  }
}

TEST(RemoteHref, EmptyBaseTakesEveryHref) {
  Result<HrefPath> got = remote_path_from_href("/Notes/a.md", "");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(std::get<std::string>(*got), "Notes/a.md");
  // With no base path, the server root itself is the configured folder.
  EXPECT_TRUE(std::holds_alternative<ConfiguredFolder>(*remote_path_from_href("/", "")));
}

// An empty path yields the base URL unchanged from webdav_remote_url, whereas webdav_folder_url
// ends in a slash even then. Encoding "%" as "%25" keeps a literal percent sign in a name from
// being read as an escape, and "?" or "#" left bare would end the path part of the URL.
TEST(RemoteUrl, EncodesEverySegment) {
  EXPECT_EQ(webdav_remote_url("https://h/dav", "My Notes/\xc3\x84+b.md"),
            "https://h/dav/My%20Notes/%C3%84%2Bb.md");
  EXPECT_EQ(webdav_remote_url("https://h/dav", ""), "https://h/dav");
  EXPECT_EQ(webdav_remote_url("https://h/dav", "a%?#&.md"), "https://h/dav/a%25%3F%23%26.md");
  EXPECT_EQ(webdav_folder_url("https://h/dav", ""), "https://h/dav/");
  EXPECT_EQ(webdav_folder_url("https://h/dav", "a b"), "https://h/dav/a%20b/");
}

}  // namespace
}  // namespace orvelle::sync
