// The client against a canned loopback origin, for answers the real test servers never give.
#include "sync/webdav_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/loopback_http_server.h"

namespace orvelle::sync {
namespace {

using orvelle::testing::LoopbackHttpServer;

// The URL has no slash after "dav", while the canned answers for the vault root sit under "/dav/":
// a listing of the empty path asks for the folder with its slash. The port comes from the running
// server, so a target is good for that server alone.
WebDavTarget target(const LoopbackHttpServer& server) {
  return *validate_webdav_url(
      SyncSettings{"http://127.0.0.1:" + std::to_string(server.port()) + "/dav", "u", "p", 0});
}

std::string multistatus(const std::string& href, const std::string& etag) {
  return "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>" + href +
         "</D:href><D:propstat><D:prop><D:getetag>" + etag +
         "</D:getetag></D:prop></D:propstat></D:response></D:multistatus>";
}

TEST(WebDavClient, NeverFollowsARedirect) {
  LoopbackHttpServer server;
  LoopbackHttpServer elsewhere;
  // The redirect leads to a second live server, so a client that followed it would leave a counted
  // request there. The error text alone would not show that.
  server.answer("/dav/",
                "HTTP/1.1 301 Moved\r\nLocation: http://127.0.0.1:" +
                    std::to_string(elsewhere.port()) + "/steal/\r\nContent-Length: 0",
                "");
  Result<std::vector<RemoteEntry>> got = webdav_propfind(target(server), "", "1", true);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "WebDAV PROPFIND failed: HTTP 301");
  EXPECT_EQ(elsewhere.requests(), 0);
}

TEST(WebDavClient, StatusTable) {
  LoopbackHttpServer server;
  server.answer("/dav/", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0", "");
  server.answer("/dav/a.md", "HTTP/1.1 500 Oops\r\nContent-Length: 0", "");
  // A 412 gets the "changed during sync" wording when the download was asked for under a tag, as
  // b.md is below; the 500 for a.md keeps the generic text with its number.
  server.answer("/dav/b.md", "HTTP/1.1 412 Precondition Failed\r\nContent-Length: 0", "");
  const WebDavTarget t = target(server);
  EXPECT_EQ(webdav_propfind(t, "", "1", true).error(),
            "Authentication failed (check username / app password)");
  EXPECT_EQ(webdav_download(t, "a.md", "").error(), "GET a.md failed: HTTP 500");
  EXPECT_EQ(webdav_download(t, "b.md", "\"x\"").error(),
            "Remote file b.md changed during sync; retry sync");
  // No answer was registered for this path, and the loopback server's own reply to such a path is
  // a 404.
  EXPECT_EQ(webdav_download(t, "nothing.md", "").error(), "GET nothing.md failed: HTTP 404");
}

TEST(WebDavClient, ListingBodiesAreCapped) {
  LoopbackHttpServer server;
  // The body is a well-formed listing of a little over 4096 bytes, so against the cap of 1024 set
  // below its size is the one reason to refuse it.
  const std::string big = multistatus("/dav/a.md", "\"" + std::string(4096, 'x') + "\"");
  server.answer("/dav/",
                "HTTP/1.1 207 Multi-Status\r\nContent-Length: " + std::to_string(big.size()), big);
  WebDavTarget t = target(server);
  t.limits.max_listing_bytes = 1024;
  Result<std::vector<RemoteEntry>> got = webdav_propfind(t, "", "1", true);
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().find("larger than"), std::string::npos) << got.error();
}

TEST(WebDavClient, DownloadIsHashedAndCheckedAgainstTheTagItWasAskedFor) {
  LoopbackHttpServer server;
  // The status is 200 although the tag differs from the one asked for, so the client has to
  // compare the ETag of the reply itself and cannot lean on a 412.
  server.answer("/dav/a.md", "HTTP/1.1 200 OK\r\nETag: \"other\"\r\nContent-Length: 5", "hello");
  server.answer("/dav/b.md", "HTTP/1.1 200 OK\r\nContent-Length: 5", "hello");
  const WebDavTarget t = target(server);
  EXPECT_EQ(webdav_download(t, "a.md", "\"mine\"").error(),
            "Remote file a.md changed during sync; retry sync");
  // With an empty tag asked for and no ETag in the reply there is nothing to compare, and the
  // download goes through.
  Result<DownloadedFile> got = webdav_download(t, "b.md", "");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->size, 5u);
  // The hex digest is taken over the five body bytes alone, without the headers.
  EXPECT_EQ(got->hash, "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
  EXPECT_EQ(*got->read_all(), "hello");
}

TEST(WebDavClient, RefusesToOverwriteOrDeleteWithoutAPrecondition) {
  LoopbackHttpServer server;
  const WebDavTarget t = target(server);
  std::set<std::string> folders;
  EXPECT_EQ(webdav_upload(t, "a.md", "x", std::string(), std::nullopt, folders).error(),
            "Cannot safely overwrite a.md: server provides no strong ETag or Last-Modified");
  EXPECT_EQ(webdav_delete(t, "a.md", "", "").error(),
            "Cannot safely delete a.md: server provides no strong ETag or Last-Modified");
  // A value that would split the header is treated as no value.
  EXPECT_EQ(webdav_delete(t, "a.md", "", "Mon\r\nX: y").error(),
            "Cannot safely delete a.md: server provides no strong ETag or Last-Modified");
  // Each refusal above comes before any traffic: a request followed by an error would give the
  // same messages but a count above zero.
  EXPECT_EQ(server.requests(), 0);
}

TEST(WebDavClient, TransportFailuresNameTheFile) {
  LoopbackHttpServer server;
  WebDavTarget t = target(server);
  // Replaced after validation, so the target is valid in form but nothing is expected to listen on
  // port 1 and the connection itself fails.
  t.base_url = "http://127.0.0.1:1/dav";
  const std::string got = webdav_download(t, "a b.md", "").error();
  // Searching backwards from position 0 makes this a prefix test; the rest of the message is the
  // transport's own text and may vary. The name appears with its plain blank, not percent-encoded.
  EXPECT_EQ(got.rfind("WebDAV error: cannot download \"a b.md\": ", 0), 0u) << got;
}

}  // namespace
}  // namespace orvelle::sync
