/*
 * Runs tables of URL text through parse_web_url, first on its own and then with a base URL as
 * second argument, and compares href() with the expected text. The expected text is the normalized
 * form, so one row checks parsing and serialization together. Rows share no state, so their order
 * does not matter.
 */
#include "platform/web_url.h"

#include <gtest/gtest.h>

namespace orvelle::platform {
namespace {

TEST(WebUrl, ParsesAsABrowserDoes) {
  struct Row {
    const char* input;
    const char* href;  // nullptr: refused
  };
  // Host numbers fold into one IPv4 address: in 0x7f.1 the last part fills the remaining 24 bits,
  // and 2130706433 is 127 * 16777216 + 1, so both give 127.0.0.1. Port 99999 is refused because a
  // port ends at 65535.
  const Row rows[] = {
      {"HTTPS://Example.COM/a b?q=1 2#f g", "https://example.com/a%20b?q=1%202#f%20g"},
      {"http://example.com:80/x", "http://example.com/x"},
      {"http://example.com:8080", "http://example.com:8080/"},
      {"http:\\\\example.com\\a\\..\\b", "http://example.com/b"},
      {"http:example.com/x", "http://example.com/x"},
      {"  http://example.com/\t\n ", "http://example.com/"},
      {"http://user:pw@example.com/", "http://user:pw@example.com/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://%6c%6fcalhost/", "http://localhost/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[::ffff:10.0.0.1]/", "http://[::ffff:a00:1]/"},
      {"http://bücher.example/", "http://xn--bcher-kva.example/"},
      {"http://example.com/%2e%2E/a/./b/../c", "http://example.com/a/c"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"tel:+123", "tel:+123"},
      {"javascript:alert(1)", "javascript:alert(1)"},
      {"http://", nullptr},
      {"http://exa mple.com/", nullptr},
      {"http://example.com:99999/", nullptr},
      {"http://example.com:8a/", nullptr},
      {"http://1.2.3.256/", nullptr},
      {"http://[::1/", nullptr},
      {"http://user@/", nullptr},
      {"no-scheme", nullptr},
      {"1http://x/", nullptr},
  };
  for (const Row& r : rows) {
    Result<WebUrl> url = parse_web_url(r.input);
    if (r.href == nullptr) {
      EXPECT_FALSE(url.ok()) << r.input << " gave " << (url.ok() ? url->href() : "");
    } else {
      // ASSERT leaves the whole test, so url is not dereferenced without a value, and later rows
      // do not run.
      ASSERT_TRUE(url.ok()) << r.input;
      EXPECT_EQ(url->href(), r.href) << r.input;
    }
  }
}

TEST(WebUrl, ResolvesRedirectTargetsAgainstTheCurrentUrl) {
  Result<WebUrl> base = parse_web_url("https://img.example/a/b/c.png?x=1");
  ASSERT_TRUE(base.ok());
  struct Row {
    const char* location;
    const char* href;
  };
  // "https:e.png" repeats the scheme of the base without slashes, so it resolves as a relative
  // path. "?y=2" keeps the path and replaces the query.
  const Row rows[] = {
      {"d.png", "https://img.example/a/b/d.png"},
      {"../d.png", "https://img.example/a/d.png"},
      {"/root.png", "https://img.example/root.png"},
      {"//other.example/x", "https://other.example/x"},
      {"?y=2", "https://img.example/a/b/c.png?y=2"},
      {"http://10.0.0.1/", "http://10.0.0.1/"},
      {"https:e.png", "https://img.example/a/b/e.png"},
  };
  for (const Row& r : rows) {
    Result<WebUrl> url = parse_web_url(r.location, &*base);
    ASSERT_TRUE(url.ok()) << r.location;
    EXPECT_EQ(url->href(), r.href) << r.location;
  }
}

}  // namespace
}  // namespace orvelle::platform
