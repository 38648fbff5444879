// Multistatus bodies as real servers send them (captured from the four test servers), plus the
// hand-made cases that servers in the wild produce.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sync/webdav_client.h"

namespace orvelle::sync {
namespace {

// Looks in the fixtures folder below ORVELLE_TEST_DATA, or below the working directory when that
// is unset. A file that cannot be opened gives an empty text, so the check names the missing
// fixture before the parser's own error follows.
std::string fixture(const std::string& name) {
  const char* dir = std::getenv("ORVELLE_TEST_DATA");
  std::ifstream in(std::filesystem::path(dir ? dir : ".") / "fixtures" / name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << name;
  return text.str();
}

RemoteEntry file(std::string path, std::string etag, std::string modified) {
  return RemoteEntry{std::move(path), std::move(etag), std::move(modified), false};
}
RemoteEntry folder(std::string path, std::string etag, std::string modified) {
  return RemoteEntry{std::move(path), std::move(etag), std::move(modified), true};
}

TEST(Multistatus, ReadsCapturedServerAnswers) {
  // The name as it must come out after all decoding: the ampersand is plain, the plus has not
  // become a space, and the last letter is two bytes of UTF-8.
  const std::string note = "Notes/a&b+\xc3\xa4.md";
  const struct {
    const char* fixture;
    const char* base;
    std::vector<RemoteEntry> expected;
  } cases[] = {
      // lp1: prefixes on the live properties; strong tags.
      {"apache-notes.xml",
       "/dav",
       {folder("Notes", "\"1000-662adc5c3d388\"", "Tue, 15 Dec 2026 15:25:47 GMT"),
        file(note, "\"6-662adc5c3d388\"", "Tue, 15 Dec 2026 15:25:47 GMT")}},
      // No getetag at all; the hidden file is missing from the listing.
      {"nginx-root.xml", "/dav", {folder("Notes", "", "Tue, 15 Dec 2026 15:25:51 GMT")}},
      {"nginx-hidden0.xml", "/dav", {file(".hidden.md", "", "Tue, 15 Dec 2026 15:25:51 GMT")}},
      // Served at the root; a folder's empty getetag sits in a 404 propstat.
      {"rclone-notes.xml",
       "",
       {folder("Notes", "", "Tue, 15 Dec 2026 15:25:53 GMT"),
        file(note, "\"18f176ce07b2d75c6\"", "Tue, 15 Dec 2026 15:25:53 GMT")}},
      // getlastmodified carries an attribute.
      {"lighttpd-notes.xml",
       "/dav",
       {folder("Notes", "\"3209181861\"", "Tue, 15 Dec 2026 15:25:57 GMT"),
        file(note, "\"2000435875\"", "Tue, 15 Dec 2026 15:25:57 GMT")}},
  };
  // The base is the path part of the configured URL, and expected paths are relative to it. It is
  // empty for the server that serves at its root.
  for (const auto& c : cases) {
    Result<std::vector<RemoteEntry>> got = parse_multistatus(fixture(c.fixture), c.base);
    ASSERT_TRUE(got.ok()) << c.fixture << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.fixture;
  }
}

// All bodies are read against the base /dav. In the first case the response for /dav/ itself gives
// no entry, and properties a response lacks become empty strings. In the line-break case the
// character references turn into a carriage return and line feed only after decoding, so the check
// has to look at the decoded text; the tag and the time come out empty, but the file stays listed.
TEST(Multistatus, PrefixesEntitiesAndOddShapes) {
  const struct {
    const char* name;
    std::string body;
    std::vector<RemoteEntry> expected;
  } cases[] = {
      {"unprefixed with a default namespace",
       "<?xml version=\"1.0\"?><multistatus xmlns=\"DAV:\"><response><href>/dav/</href>"
       "<propstat><prop><resourcetype><collection/></resourcetype></prop></propstat></response>"
       "<response><href>/dav/a.md</href><propstat><prop><getetag>\"x\"</getetag>"
       "</prop></propstat></response></multistatus>",
       {file("a.md", "\"x\"", "")}},
      {"lowercase d: prefix",
       "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/dav/b.md</d:href><d:propstat><d:prop>"
       "<d:getetag>W/\"weak\"</d:getetag><d:getlastmodified>Mon, 01 Jan 2024 00:00:00 GMT"
       "</d:getlastmodified></d:prop></d:propstat></d:response></d:multistatus>",
       {file("b.md", "", "Mon, 01 Jan 2024 00:00:00 GMT")}},
      {"entities and character references in href and etag",
       "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/dav/x&amp;y&#32;z.md</D:href>"
       "<D:propstat><D:prop><D:getetag>&quot;q&quot;</D:getetag></D:prop></D:propstat>"
       "</D:response></D:multistatus>",
       {file("x&y z.md", "\"q\"", "")}},
      {"a 404 propstat changes nothing; a response without href is dropped",
       "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:propstat><D:prop><D:getetag>\"n\""
       "</D:getetag></D:prop></D:propstat></D:response><D:response><D:href>/dav/f/</D:href>"
       "<D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop>"
       "<D:status>HTTP/1.1 200 OK</D:status></D:propstat><D:propstat><D:prop><D:getetag/>"
       "</D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat></D:response>"
       "</D:multistatus>",
       {folder("f", "", "")}},
      {"CDATA and a byte-order mark",
       "\xef\xbb\xbf<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href><![CDATA[/dav/c.md]]>"
       "</D:href></D:response></D:multistatus>",
       {file("c.md", "", "")}},
      {"a last-modified value with a line break never becomes a header value",
       "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/dav/h.md</D:href><D:propstat><D:prop>"
       "<D:getetag>\"a&#13;&#10;X-Evil: 1\"</D:getetag><D:getlastmodified>Mon&#13;&#10;X-Evil: 1"
       "</D:getlastmodified></D:prop></D:propstat></D:response></D:multistatus>",
       {file("h.md", "", "")}},
  };
  for (const auto& c : cases) {
    Result<std::vector<RemoteEntry>> got = parse_multistatus(c.body, "/dav");
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.name;
  }
}

// One bad element fails the whole document and no partial listing comes back, since a file missing
// from a listing can be taken for one deleted on the server. With the document type case, the
// declaration itself is the error, so the entity it defines is never expanded.
TEST(Multistatus, RefusesBrokenAndDangerousDocuments) {
  const struct {
    const char* name;
    std::string body;
    const char* error_start;
  } cases[] = {
      {"mismatched end tag", "<D:multistatus xmlns:D=\"DAV:\"><D:response></D:href>",
       "XML parse error: "},
      {"unknown entity",
       "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/dav/&nbsp;.md</D:href>"
       "</D:response></D:multistatus>",
       "Unknown XML entity: &nbsp;"},
      {"invalid character reference",
       "<D:multistatus><D:response><D:href>/dav/&#0;.md</D:href></D:response></D:multistatus>",
       "XML reference error: "},
      {"document type declarations are refused",
       "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"aaaa\">]><m>&a;</m>", "XML parse error: "},
      {"an href outside the folder",
       "<D:multistatus><D:response><D:href>/other/a.md</D:href></D:response></D:multistatus>",
       "remote path '/other/a.md' is not under the configured WebDAV folder '/dav'"},
  };
  for (const auto& c : cases) {
    Result<std::vector<RemoteEntry>> got = parse_multistatus(c.body, "/dav");
    ASSERT_FALSE(got.ok()) << c.name;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(got.error().rfind(c.error_start, 0), 0u) << c.name << ": " << got.error();
  }
}

// A tag survives only if, after trimming, it opens and closes with two separate quotes and has no
// line break inside. A lone quote fails because one character cannot be both ends. The empty
// string means there is no tag to compare with, which is also the answer for weak tags.
TEST(EntityTag, KeepsOnlyQuotedStrongTags) {
  EXPECT_EQ(strong_etag("\"abc\""), "\"abc\"");
  EXPECT_EQ(strong_etag("  \"abc\" "), "\"abc\"");
  EXPECT_EQ(strong_etag("W/\"abc\""), "");
  EXPECT_EQ(strong_etag("abc"), "");
  EXPECT_EQ(strong_etag("\""), "");
  EXPECT_EQ(strong_etag("\"a\nb\""), "");
}

// Permanent means that asking again cannot help, so the listing may end at once. Among the client
// errors, 408 and 429 are exceptions because they can pass with time, as can a 503 or a failed
// connection. The status is read as a number and not compared as text: +404 counts as 404, while
// 70000 is not taken for a permanent status.
TEST(PermanentError, TellsWhichListingFailuresAreWorthRetrying) {
  const struct {
    const char* error;
    bool permanent;
  } cases[] = {
      {"Authentication failed (check username / app password)", true},
      {"WebDAV path not found (check the URL)", true},
      {"WebDAV PROPFIND failed: HTTP 403", true},
      {"WebDAV PROPFIND failed: HTTP 410", true},
      {"WebDAV PROPFIND failed: HTTP +404", true},
      {"WebDAV PROPFIND failed: HTTP 408", false},
      {"WebDAV PROPFIND failed: HTTP 429", false},
      {"WebDAV PROPFIND failed: HTTP 503", false},
      {"WebDAV PROPFIND failed: HTTP 70000", false},
      {"Couldn't connect to server", false},
      {"XML parse error: x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_permanent_webdav_error(c.error), c.permanent) << c.error;
}

TEST(WebDavUrl, ValidatesAndNormalises) {
  auto target = [](std::string url) { return validate_webdav_url(SyncSettings{url, "u", "p", 0}); };
  Result<WebDavTarget> a = target("  https://host.example/dav/Notes/  ");
  ASSERT_TRUE(a.ok()) << a.error();
  // Both the blanks around the URL and the trailing slash go, so two spellings of one folder give
  // the same base_url. The sync identity depends on that, as it hashes this text.
  EXPECT_EQ(a->base_url, "https://host.example/dav/Notes");
  EXPECT_EQ(a->base_path, "/dav/Notes");
  Result<WebDavTarget> b = target("https://host.example/dav/Notes");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->base_url, a->base_url);
  Result<WebDavTarget> root = target("http://127.0.0.1:8080/");
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root->base_url, "http://127.0.0.1:8080");
  // A server root has an empty path and not a single slash; the listing served at the root above
  // is parsed with the same empty base.
  EXPECT_EQ(root->base_path, "");
  EXPECT_EQ(target("ftp://h/x").error(), "WebDAV URL must start with http:// or https://");
  for (const char* bad : {"https://u@h/x", "https://u:p@h/x", "https://h/x?q", "https://h/x#f"}) {
    EXPECT_EQ(target(bad).error(), "WebDAV URL must not contain credentials, query, or fragment")
        << bad;
  }
  // The parser's own detail follows the prefix, so only the prefix is compared.
  EXPECT_EQ(target("not a url").error().rfind("Invalid WebDAV URL: ", 0), 0u);
  // Zero selects the default of 6, and larger values are capped at 16: 3 stays 3, while 50 becomes
  // 16.
  EXPECT_EQ(folder_request_limit(0), 6u);
  EXPECT_EQ(folder_request_limit(3), 3u);
  EXPECT_EQ(folder_request_limit(50), 16u);
}

}  // namespace
}  // namespace orvelle::sync

namespace orvelle::sync {
namespace {

// A weak tag is kept apart from the strong one; only our own upload's weak tag, sent again as
// strong, counts as the same version.
TEST(Multistatus, KeepsAWeakTagApartAndMatchesItsStrongForm) {
  const std::string body =
      "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"><D:response>"
      "<D:href>/dav/a.md</D:href><D:propstat><D:prop><D:getetag>W/\"6-5e1\"</D:getetag>"
      "<D:resourcetype/></D:prop></D:propstat></D:response></D:multistatus>";
  Result<std::vector<RemoteEntry>> got = parse_multistatus(body, "/dav");
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_EQ(got->size(), 1u);
  // The strong field must stay empty, so that code which needs an exact version cannot pick up a
  // weak tag by mistake.
  EXPECT_EQ((*got)[0].etag, "");
  EXPECT_EQ((*got)[0].weak_etag, "W/\"6-5e1\"");

  // The listed tag is what the server reports now, the recorded one what an earlier run stored. A
  // recorded weak tag matches once its W/ is taken off, so W/ before "6-5e1" fits a listed "6-5e1"
  // but not "6-5e2". Any other prefix, such as X/, does not match. Two empty tags are equal as
  // text but prove nothing, because a server that sends no tag has said nothing about the version.
  const struct {
    const char* listed;
    const char* recorded;
    bool proves;
  } cases[] = {
      {"\"6-5e1\"", "\"6-5e1\"", true},    {"\"6-5e1\"", "W/\"6-5e1\"", true},
      {"\"6-5e2\"", "W/\"6-5e1\"", false}, {"", "", false},
      {"", "W/\"6-5e1\"", false},          {"\"6-5e1\"", "", false},
      {"\"6-5e1\"", "X/\"6-5e1\"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(etag_proves_unchanged(c.listed, c.recorded), c.proves)
        << c.listed << " vs " << c.recorded;
  }
}

}  // namespace
}  // namespace orvelle::sync
