/*
 * Builds small asset tables in memory and checks what the server answers from them: the key a
 * request path resolves to, the content type, the security policy and the identity of the bytes.
 * Tests on the fixture queue files first, then build a server whose table entries point into those
 * queued strings, so the strings must stay put while it is used. The remaining tests call the
 * content type and percent decoding functions directly, or look at the shell embedded in the
 * executable.
 */
#include "platform/asset_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orvelle::platform {
namespace {

// A small table built the way the generator builds it: sorted keys, each file's bytes as they are.
class AssetServerTest : public ::testing::Test {
 protected:
  void add(std::string key, std::string raw) { files_.push_back({std::move(key), std::move(raw)}); }
  // Call this after the last add(). The table holds pointers into the strings of files_, and a
  // later add() may reallocate that vector and move short strings, whose bytes lie inside the
  // string object itself.
  AssetServer server() {
    // Sorting has to come before the pointers are taken, because it swaps the strings about.
    std::sort(files_.begin(), files_.end(), [](auto& a, auto& b) { return a.key < b.key; });
    assets_.clear();
    for (auto& f : files_) {
      const auto* begin = reinterpret_cast<const unsigned char*>(f.raw.data());
      // The range is half open, so an empty file gives two equal pointers.
      assets_.push_back({f.key, begin, begin + f.raw.size()});
    }
    return AssetServer(assets_, global_, pages_, "default-src 'self'");
  }
  struct File {
    std::string key, raw;
  };
  std::vector<File> files_;
  std::vector<EmbeddedAsset> assets_;
  // The first list holds hashes for every page, while pages_ ties a hash to the one page whose key
  // it names.
  std::vector<std::string_view> global_ = {"'sha256-AAA='", "'sha256-BBB='"};
  std::vector<PageHash> pages_ = {{"/index.html", "'sha256-PAGE='"}};
};

TEST_F(AssetServerTest, ResolvesPathsWithTheSinglePageFallbacks) {
  add("/index.html", "<!doctype html><html>root</html>");
  add("/about.html", "<!doctype html><html>about</html>");
  add("/docs/index.html", "<!doctype html><html>docs</html>");
  add("/_app/immutable/chunks/a.js", "export const a = 1;");
  AssetServer s = server();
  struct Row {
    std::string_view path;
    std::string_view key;
  };
  // The rows cover an empty path, a query and a fragment that are dropped, an added .html, a
  // directory's index, and an unknown path that falls back to the root page. In the last row %61
  // decodes to 'a', so the escaped path finds the same chunk.
  for (Row row : std::initializer_list<Row>{
           {"/", "/index.html"},
           {"", "/index.html"},
           {"/?note=%2Fv%2Fa.md&vault=%2Fv", "/index.html"},
           {"/about", "/about.html"},
           {"/docs/", "/docs/index.html"},
           {"/missing", "/index.html"},
           {"/_app/immutable/chunks/a.js#x", "/_app/immutable/chunks/a.js"},
           {"/_app/immutable/chunks/%61.js", "/_app/immutable/chunks/a.js"},
       }) {
    Result<AssetResponse> r = s.serve(row.path);
    ASSERT_TRUE(r.ok()) << row.path;
    EXPECT_EQ(r->key, row.key) << row.path;
  }
}

TEST_F(AssetServerTest, OnlyPagesCarryThePolicyWithEveryScriptHash) {
  add("/index.html", "<!doctype html><html></html>");
  add("/x.js", "1");
  AssetServer s = server();
  Result<AssetResponse> page = s.serve("/");
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(page->content_security_policy.has_value());
  // The text is compared whole, so order counts: the base policy, then 'self', the global hashes
  // in table order, and the page's own hash last.
  EXPECT_EQ(*page->content_security_policy,
            "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB=' 'sha256-PAGE='");
  EXPECT_EQ(page->content_type, "text/html");
  Result<AssetResponse> script = s.serve("/x.js");
  ASSERT_TRUE(script.ok());
  EXPECT_FALSE(script->content_security_policy.has_value());
  EXPECT_EQ(script->content_type, "text/javascript");
  EXPECT_EQ(script->body, "1");
}

// A serve hands out the table's own bytes: the editor's 1 MB chunk, decoded or copied at each
// serve, held the main loop for tens of milliseconds.
TEST_F(AssetServerTest, ServesTheTablesOwnBytesWithoutACopy) {
  add("/index.html", "<!doctype html><html></html>");
  // The size is 1,048,576 + 3 bytes; the different ending would show a body cut short at 1 MiB.
  add("/big.js", std::string(1 << 20, 'x') + "end");
  add("/empty.css", "");
  AssetServer s = server();
  for (const File& f : files_) {
    Result<AssetResponse> r = s.serve(f.key);
    ASSERT_TRUE(r.ok()) << f.key;
    EXPECT_EQ(r->body, f.raw) << f.key;
    // Equal text would also pass for a copy; only the same address shows that the body is a view
    // of the table's bytes.
    EXPECT_EQ(r->body.data(), f.raw.data()) << f.key;
  }
}

TEST_F(AssetServerTest, EmptyTableFailsClearly) {
  AssetServer s = server();
  Result<AssetResponse> r = s.serve("/");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The interface is not built into this executable.");
}

TEST(ContentType, FromBytesThenFromExtension) {
  struct Row {
    std::string_view key;
    std::string body;
    std::string_view type;
  };
  // The ttf body is given its length of 8 because its first byte is zero, and a string built from
  // the bare literal would end there, empty.
  const Row rows[] = {
      {"/fonts/a.woff2", "wOF2....", "application/font-woff"},
      {"/fonts/a.woff", "wOFF....", "application/font-woff"},
      {"/fonts/a.ttf", std::string("\x00\x01\x00\x00rest", 8), "application/font-sfnt"},
      {"/i.png", "\x89PNG\r\n\x1a\nrest", "image/png"},
      {"/i.svg", "<svg/>", "image/svg+xml"},
      {"/i.svg", "\x89PNG\r\n\x1a\n", "image/svg+xml"},  // never typed from content
      {"/a.css", "body{}", "text/css"},
      {"/a.mjs", "x", "text/javascript"},
      {"/a.json", "{}", "application/json"},
      {"/robots.txt", "User-agent: *", "text/plain"},
      {"/favicon.ico", "x", "image/vnd.microsoft.icon"},
      {"/x.unknown", "x", "text/html"},
      {"/noext", "x", "text/html"},
      {"/page.js", "<!doctype html><html>", "text/html"},  // a fallback page is still HTML
  };
  for (const Row& row : rows) EXPECT_EQ(content_type_for(row.key, row.body), row.type) << row.key;
}

TEST(PercentDecode, DecodesValidEscapesAndKeepsTheRest) {
  EXPECT_EQ(percent_decode("/a%20b"), "/a b");
  // Three escapes become the three UTF-8 bytes of one character.
  EXPECT_EQ(percent_decode("/%E4%B8%AD"), "/\xE4\xB8\xAD");
  EXPECT_EQ(percent_decode("/100%"), "/100%");
  // Neither escape is complete: 'z' is no hex digit, and %4 ends before its second digit.
  EXPECT_EQ(percent_decode("/%zz%4"), "/%zz%4");
}

// The built shell names the root page's own modules, so the web view fetches them with the first
// scripts instead of after the client router has found the route.
TEST(EmbeddedShell, PreloadsTheRootPagesModules) {
  const AssetServer assets = AssetServer::embedded("default-src 'self'");
  Result<AssetResponse> shell = assets.serve("/");
  if (!shell.ok()) GTEST_SKIP() << "built without the interface";
  const std::string_view html = shell->body;
  // Node 0 is the layout, 1 the error page, 2 the root page.
  const size_t page = html.find("_app/immutable/nodes/2.");
  ASSERT_NE(page, std::string::npos) << html;
  // Searches backwards from the module's name to the '<' that opens its tag; the cut below stops
  // just before the next '>'.
  const size_t start = html.rfind('<', page);
  const std::string_view tag = html.substr(start, html.find('>', page) - start);
  EXPECT_TRUE(tag.starts_with("<link") && tag.find("rel=\"modulepreload\"") != std::string::npos)
      << tag;
}

}  // namespace
}  // namespace orvelle::platform
