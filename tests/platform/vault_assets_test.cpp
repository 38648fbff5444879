/*
 * Builds a small vault on disk, with links, dot folders and a folder outside it, and checks what
 * serve_vault_asset answers for URL paths into it. The fixture creates the tree and the FileScope
 * anew for each test and removes the tree afterwards. Tests encode a file path into a URL path,
 * pass it with the scope, then look at the status, the headers or the open descriptor. The last
 * test needs no files and checks only the content type chosen from a name.
 */
#include "platform/vault_assets.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace orvelle::platform {
namespace {

namespace fs = std::filesystem;

// Percent-encodes each byte outside letters, digits and "-_.~". A slash becomes %2F, so a whole
// path fits in one URL component.
std::string encode_component(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: a negative char is not allowed in isalnum and would index outside
  // the hex table.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      // High half first: "(" is 0x28, so 2 and 8 give "%28".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

class VaultAssets : public ::testing::Test {
 protected:
  VaultAssets() {
    std::string pattern = (fs::temp_directory_path() / "orvelle-assets-XXXXXX").string();
    // mkdtemp fills in the X's inside the string itself, so pattern holds the real folder name
    // afterwards.
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    // The temporary folder may itself lie behind a link; resolving it leaves only the links made
    // below.
    root = fs::canonical(pattern);
    vault = root / "vault";
    write(vault / "img" / "photo (1).png", "\x89PNG");
    write(vault / ".orvelle" / "attachments" / "a b.png", "png");
    write(vault / ".git" / "config", "secret");
    write(vault / "sub" / ".hidden.png", "hidden");
    write(vault / "evil.svg",
          "<svg xmlns='http://www.w3.org/2000/svg'><script>alert(1)</script></svg>");
    write(root / "outside" / "secret.txt", "secret");
    fs::create_symlink(root / "outside" / "secret.txt", vault / "link-out.png");
    fs::create_symlink(vault / "img" / "photo (1).png", vault / "link-in.png");
    fs::create_directory_symlink(root / "outside", vault / "dir-out");
    scope.allow_directory(vault, FileScope::Depth::Recursive);
    // The dot folder gets its own grant: its attachments are served, while .git, covered only by
    // the vault's grant, is refused.
    scope.allow_directory(vault / ".orvelle", FileScope::Depth::Recursive);
  }
  ~VaultAssets() override {
    // The error_code form reports a failed removal without throwing out of the destructor. Links
    // are removed, not followed.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // anything reads it.
    std::ofstream(path, std::ios::binary) << text;
  }
  // The URL path the interface builds: the whole file path as one encoded component.
  std::string url_for(const fs::path& path) const { return "/" + encode_component(path.string()); }
  // Closes the descriptor before returning, so callers may use the status and headers but not fd.
  VaultAssetAnswer serve(const std::string& url_path) {
    VaultAssetAnswer answer = serve_vault_asset(url_path, scope);
    if (answer.fd >= 0) ::close(answer.fd);
    return answer;
  }

  fs::path root;
  fs::path vault;
  FileScope scope;
};

TEST_F(VaultAssets, ServesOnlyWhatTheScopeAdmitsAfterResolvingTheFile) {
  struct Row {
    std::string url_path;
    int status;
  };
  // Already starts with a slash, so the rows built from it begin with two, and their slashes stay
  // unencoded.
  const std::string v = vault.string();
  // 400 is for a path that is empty, relative or holds a zero byte, 403 for one outside the scope,
  // and 404 for one inside it that is no regular file.
  const Row rows[] = {
      {url_for(vault / "img" / "photo (1).png"), 200},
      {url_for(vault / ".orvelle" / "attachments" / "a b.png"), 200},
      {url_for(vault / "link-in.png"), 200},              // a link that stays inside
      {url_for(vault / "img" / ".." / "evil.svg"), 200},  // `..` that stays inside
      {url_for(vault / "link-out.png"), 403},             // a link that leads out
      {url_for(vault / "dir-out" / "secret.txt"), 403},   // through a linked folder
      {url_for(vault / ".." / "outside" / "secret.txt"), 403},
      {"/" + v + "/%2E%2E/outside/secret.txt", 403},      // encoded dots
      {"/" + v + "%2F..%2Foutside%2Fsecret.txt", 403},
      {url_for(vault / ".git" / "config"), 403},          // the dot rule
      {url_for(vault / "sub" / ".hidden.png"), 403},
      {url_for(root / "outside" / "secret.txt"), 403},
      {url_for(vault / "missing.png"), 404},
      {url_for(vault / "img"), 404},                      // a folder is no file
      {"/relative%2Fpath.png", 400},
      {"/" + v + "/img%00.png", 400},
      {"", 400},
  };
  for (const Row& r : rows) EXPECT_EQ(serve(r.url_path).status, r.status) << r.url_path;
}

TEST_F(VaultAssets, AScriptedSvgIsSandboxedAndNeverSniffed) {
  // Calls the function directly because the descriptor must still be open for reading. The query
  // and fragment are not part of the file name.
  VaultAssetAnswer answer = serve_vault_asset(url_for(vault / "evil.svg") + "?v=1#x", scope);
  ASSERT_EQ(answer.status, 200);
  ASSERT_GE(answer.fd, 0);
  // Zeroed and longer than the 4 bytes read, so the text is terminated for the comparison below.
  char buffer[16] = {0};
  EXPECT_EQ(::read(answer.fd, buffer, 4), 4);
  ::close(answer.fd);
  EXPECT_EQ(std::string(buffer), "<svg");
  std::map<std::string, std::string> headers(answer.headers.begin(), answer.headers.end());
  EXPECT_EQ(headers["Content-Type"], "image/svg+xml");
  EXPECT_EQ(headers["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(headers["Content-Security-Policy"], "sandbox");
  // A PDF keeps the sandbox but lets the web view's own viewer run.
  write(vault / "doc.pdf", "<html><script>alert(1)</script></html>");
  // The file holds HTML, yet the type follows the .pdf ending, not the content.
  VaultAssetAnswer pdf = serve(url_for(vault / "doc.pdf"));
  std::map<std::string, std::string> pdf_headers(pdf.headers.begin(), pdf.headers.end());
  EXPECT_EQ(pdf_headers["Content-Type"], "application/pdf");
  EXPECT_EQ(pdf_headers["Content-Security-Policy"], "sandbox allow-scripts");
  EXPECT_EQ(pdf_headers["X-Content-Type-Options"], "nosniff");
  // Refusals carry the same guards.
  VaultAssetAnswer refused = serve(url_for(vault / ".git" / "config"));
  std::map<std::string, std::string> refused_headers(refused.headers.begin(), refused.headers.end());
  EXPECT_EQ(refused_headers["Content-Security-Policy"], "sandbox");
}

TEST(VaultAssetTypes, ByExtensionWithASafeDefault) {
  EXPECT_EQ(vault_asset_content_type("/v/a.PNG"), "image/png");
  EXPECT_EQ(vault_asset_content_type("/v/doc.pdf"), "application/pdf");
  EXPECT_EQ(vault_asset_content_type("/v/page.html"), "text/html");
  EXPECT_EQ(vault_asset_content_type("/v/tool.exe"), "application/octet-stream");
  // The dot in the folder name is not taken for the start of an extension.
  EXPECT_EQ(vault_asset_content_type("/v.d/noext"), "application/octet-stream");
}

}  // namespace
}  // namespace orvelle::platform
