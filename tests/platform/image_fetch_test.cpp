/*
 * Checks which addresses and URLs the image fetcher accepts, how it follows redirects, and where
 * its limits on size, time and memory lie. The policy tests walk tables through the address and
 * URL rules. The fetch tests run real HTTP against a loopback server, with TestNetwork standing
 * between: it answers name lookups from a map and sends port 80 to the server's port. A ByteBudget
 * counts the body bytes held, and several tests check that it returns to zero after failures. The
 * last test covers the worker pool on its own.
 */
#include "platform/image_fetch.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "platform/loopback_http_server.h"

namespace orvelle::platform {
namespace {

using orvelle::testing::LoopbackHttpServer;

IpAddress v4(const char* text) {
  // The parser has three outcomes: an error, no IPv4 address, or a value. The first two are both a
  // mistake in the table here, so they are noted as a failure and the address falls back to
  // 0.0.0.0.
  Result<std::optional<uint32_t>> parsed = parse_ipv4_host(text);
  EXPECT_TRUE(parsed.ok() && parsed->has_value()) << text;
  return IpAddress::v4(parsed.ok() && parsed->has_value() ? **parsed : 0);
}

IpAddress v6(const char* text) {
  IpAddress a;
  a.v6 = true;
  auto bytes = parse_ipv6_literal(text);
  EXPECT_TRUE(bytes.has_value()) << text;
  // On a text that does not parse, the bytes keep what IpAddress starts with and the failure has
  // already been recorded.
  if (bytes) a.bytes = *bytes;
  return a;
}

TEST(ImageAddressPolicy, PublicAddressRule) {
  struct Row {
    IpAddress address;
    bool is_public;
  };
  const Row rows[] = {
      {v4("8.8.8.8"), true},          {v4("0.1.2.3"), false},        {v4("10.1.1.1"), false},
      {v4("100.63.255.255"), true},   {v4("100.64.0.0"), false},     {v4("100.127.255.255"), false},
      {v4("100.128.0.0"), true},      {v4("127.0.0.1"), false},      {v4("169.254.1.1"), false},
      {v4("172.15.255.255"), true},   {v4("172.16.0.0"), false},     {v4("172.31.255.255"), false},
      {v4("172.32.0.0"), true},       {v4("192.0.0.7"), false},      {v4("192.0.2.1"), false},
      {v4("192.0.3.1"), true},        {v4("192.168.1.10"), false},   {v4("198.18.0.1"), false},
      {v4("198.19.255.255"), false},  {v4("198.20.0.0"), true},      {v4("198.51.100.1"), false},
      {v4("203.0.113.9"), false},     {v4("223.255.255.255"), true}, {v4("224.0.0.1"), false},
      {v4("255.255.255.255"), false},
      {v6("2606:4700::1111"), true},  {v6("::"), false},             {v6("::1"), false},
      {v6("fe80::1"), false},         {v6("fd00::1"), false},        {v6("ff02::1"), false},
      {v6("::ffff:8.8.8.8"), false},  {v6("2001:db8::1"), false},    {v6("4000::1"), false},
      // 6to4 and Teredo carry an IPv4 address that must itself be public.
      {v6("2002:c0a8:0101::1"), false}, {v6("2002:0808:0808::1"), true},
      {v6("2002:7f00:1::"), false},
      {v6("2001:0:0808:0808::f5ff:fffe"), false},  // client 10.0.0.1
      {v6("2001:0:0808:0808::f7f7:f7f7"), true},   // client 8.8.8.8
      {v6("2001:0:c0a8:0101::f7f7:f7f7"), false},  // server 192.168.1.1
  };
  for (const Row& r : rows) {
    // Printing the address names the failing row, since the loop gives all of them the same source
    // line.
    EXPECT_EQ(is_public_address(r.address), r.is_public) << r.address.to_string();
  }
}

TEST(ImageAddressPolicy, UrlCheck) {
  struct Row {
    const char* url;
    int status;  // 0: accepted
    const char* message;
  };
  const Row rows[] = {
      {"https://img.example/a.png", 0, ""},
      {"https://img.example:443/a.png", 0, ""},
      {"HTTP://IMG.example/a.png", 0, ""},
      {"http://img.example:8080/a.png", 403, "Non-standard image URL port"},
      {"https://img.example:80/a.png", 403, "Non-standard image URL port"},
      {"ftp://img.example/a.png", 400, "Only HTTP and HTTPS images are supported"},
      {"data:image/png;base64,AAAA", 400, "Only HTTP and HTTPS images are supported"},
      {"not a url", 400, "Invalid image URL"},
      {"http://user@img.example/a.png", 400, "Image URLs must not contain credentials"},
      {"http://:pw@img.example/a.png", 400, "Image URLs must not contain credentials"},
      {"http://img.example./a.png", 400, "Image URL host must not have a trailing dot"},
      {"http://localhost/a.png", 403, "Local image hosts are not allowed"},
      {"http://LOCALHOST/a.png", 403, "Local image hosts are not allowed"},
      {"http://printer.localhost/a.png", 403, "Local image hosts are not allowed"},
      {"http://%6Cocalhost/a.png", 403, "Local image hosts are not allowed"},
      {"http://notlocalhost/a.png", 0, ""},
      {"http://127.0.0.1/a.png", 403, "Private image addresses are not allowed"},
      {"http://[::1]/a.png", 403, "Private image addresses are not allowed"},
      {"http://2130706433/a.png", 403, "Private image addresses are not allowed"},
      {"http://0x7f.1/a.png", 403, "Private image addresses are not allowed"},
      {"http://012.0.0.1/a.png", 403, "Private image addresses are not allowed"},
      {"http://192.168.0.1/a.png", 403, "Private image addresses are not allowed"},
      {"http://[::ffff:192.168.0.1]/a.png", 403, "Private image addresses are not allowed"},
      {"http://[2002:c0a8:101::1]/a.png", 403, "Private image addresses are not allowed"},
      {"http://[2606:4700::1111]/a.png", 0, ""},
      {"http://8.8.8.8/a.png", 0, ""},
  };
  for (const Row& r : rows) {
    WebUrl parsed;
    // Acceptance shows as a present image, refusal as an absent one with status and message in
    // failure.
    ImageFetchResult result = check_image_url_text(r.url, &parsed, ImageNetwork::system());
    if (r.status == 0) {
      EXPECT_TRUE(result.image.has_value()) << r.url << ": " << result.failure.message;
    } else {
      ASSERT_FALSE(result.image.has_value()) << r.url;
      EXPECT_EQ(result.failure.status, r.status) << r.url;
      EXPECT_EQ(result.failure.message, r.message) << r.url;
    }
  }
}

TEST(ImageAddressPolicy, RequestPathDecoding) {
  // The leading slash is dropped and the rest percent-decoded. An escape that is not hexadecimal,
  // such as %zz, stays as written, and a decoded byte that is not UTF-8 becomes the replacement
  // character U+FFFD.
  EXPECT_EQ(image_url_from_request_path("/https%3A%2F%2Fa.example%2Fx.png%3Fs%3D1"),
            "https://a.example/x.png?s=1");
  EXPECT_EQ(image_url_from_request_path("/https%3A%2F%2Fa.example%2F%zz.png"),
            "https://a.example/%zz.png");
  EXPECT_EQ(image_url_from_request_path("/%ff"), "\xEF\xBF\xBD");
}

// Names resolve to what the table says; loopback counts as public and port 80 reaches the
// test's origin, so nothing but that origin is ever contacted.
class TestNetwork : public ImageNetwork {
 public:
  explicit TestNetwork(uint16_t origin_port) : origin_port_(origin_port) {}
  std::map<std::string, std::vector<IpAddress>> names;
  // Tests change this before they fetch; five seconds is the default.
  std::chrono::milliseconds wait{std::chrono::seconds(5)};

  bool is_public(const IpAddress& a) const override {
    // The exception covers IPv4 127.x only. Other addresses still go through the real rule, so
    // that the refusals of private targets can be tested over this network.
    if (!a.v6 && a.bytes[0] == 127) return true;
    return is_public_address(a);
  }
  Result<std::vector<IpAddress>> resolve(const std::string& host, uint16_t) const override {
    auto it = names.find(host);
    // An unknown name is an error, while a known name with an empty list is a success without
    // addresses. The fetcher reports the two differently, and both are tested.
    if (it == names.end()) return make_error("Name or service not known");
    return it->second;
  }
  uint16_t connect_port(uint16_t url_port) const override {
    // The URL rule refuses ports other than the standard ones, so tests use plain http URLs and
    // the real port of the server is put in only when connecting.
    return url_port == 80 ? origin_port_ : url_port;
  }
  std::chrono::milliseconds timeout() const override { return wait; }

 private:
  uint16_t origin_port_;
};

class ImageProxyOrigin : public ::testing::Test {
 protected:
  // The port is read from the server while the network is being built, so server must stay
  // declared before network.
  ImageProxyOrigin() : network(server.port()) {
    network.names["img.test"] = {IpAddress::v4(0x7f000001)};
    network.names["lan.test"] = {v4("192.168.1.10")};
    // One permitted and one private address under the same name, for the case where a single bad
    // address must spoil the whole answer.
    network.names["mixed.test"] = {IpAddress::v4(0x7f000001), v4("10.0.0.5")};
    network.names["empty.test"] = {};
  }
  ImageFetchResult fetch(const std::string& path) {
    return fetch_remote_image("http://img.test" + path, network, &budget);
  }
  void expect_failure(const ImageFetchResult& r, int status, const std::string& message) {
    // Leaves only this helper when it fails, which also keeps the failure fields from being read
    // for a fetch that succeeded.
    ASSERT_FALSE(r.image.has_value()) << message;
    EXPECT_EQ(r.failure.status, status);
    EXPECT_EQ(r.failure.message, message);
  }

  LoopbackHttpServer server;
  TestNetwork network;
  // 64 MiB has room for three bodies of the largest allowed size, so the budget is not what
  // refuses images in the tests that use it.
  ByteBudget budget{64ull * 1024 * 1024};
};

TEST_F(ImageProxyOrigin, DeliversAnImageWithItsContentType) {
  server.answer("/logo.svg", "HTTP/1.1 200 OK\r\nContent-Type: image/svg+xml\r\nContent-Length: 6",
                "<svg/>");
  ImageFetchResult r = fetch("/logo.svg");
  ASSERT_TRUE(r.image.has_value()) << r.failure.message;
  EXPECT_EQ(r.image->content_type, "image/svg+xml");
  EXPECT_EQ(r.image->body, "<svg/>");
  EXPECT_EQ(budget.in_use(), 6u);  // held until the web view takes the body
}

TEST_F(ImageProxyOrigin, FollowsRedirectsAndChecksEachTarget) {
  // The first target is relative and has to be resolved against the current URL; the second one is
  // absolute.
  server.answer("/r1", "HTTP/1.1 302 Found\r\nLocation: /r2\r\nContent-Length: 0", "");
  server.answer("/r2", "HTTP/1.1 301 Moved\r\nLocation: http://img.test/final.png\r\nContent-Length: 0", "");
  server.answer("/final.png", "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 3", "PNG");
  ImageFetchResult ok = fetch("/r1");
  ASSERT_TRUE(ok.image.has_value()) << ok.failure.message;
  EXPECT_EQ(ok.image->body, "PNG");

  // The first answer comes from a permitted host, so these refusals can only arise from checking
  // the redirect target anew: its literal address, then its resolved name, then its port.
  server.answer("/to-private", "HTTP/1.1 302 Found\r\nLocation: http://10.0.0.1/x.png\r\nContent-Length: 0", "");
  expect_failure(fetch("/to-private"), 403, "Private image addresses are not allowed");
  server.answer("/to-lan", "HTTP/1.1 307 Temporary\r\nLocation: http://lan.test/x.png\r\nContent-Length: 0", "");
  expect_failure(fetch("/to-lan"), 403, "Image host resolves to a private address");
  server.answer("/to-port", "HTTP/1.1 308 Permanent\r\nLocation: http://img.test:8080/x.png\r\nContent-Length: 0", "");
  expect_failure(fetch("/to-port"), 403, "Non-standard image URL port");
  // A redirect status without a Location header leaves nothing to follow and counts as a fault of
  // the remote side, hence 502.
  server.answer("/no-target", "HTTP/1.1 302 Found\r\nContent-Length: 0", "");
  expect_failure(fetch("/no-target"), 502, "Image redirect has no usable target");
}

TEST_F(ImageProxyOrigin, SixHopsAtMost) {
  for (int i = 0; i < 8; ++i) {
    server.answer("/hop" + std::to_string(i),
                  "HTTP/1.1 302 Found\r\nLocation: /hop" + std::to_string(i + 1) + "\r\nContent-Length: 0", "");
  }
  // Five redirects end on an image; six do not.
  server.answer("/hop5", "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nContent-Length: 1", "G");
  // Requests go to /hop0 through /hop5, which makes six hops with five redirects between them.
  ImageFetchResult five = fetch("/hop0");
  ASSERT_TRUE(five.image.has_value()) << five.failure.message;
  // /hop5 now redirects too. The image at /hop6 would be the seventh request, so the fetch fails
  // although a good image waits there.
  server.answer("/hop5", "HTTP/1.1 302 Found\r\nLocation: /hop6\r\nContent-Length: 0", "");
  server.answer("/hop6", "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nContent-Length: 1", "G");
  expect_failure(fetch("/hop0"), 502, "Image redirected too many times");
}

TEST_F(ImageProxyOrigin, RefusesWhatIsNoImage) {
  // 304 is in the 3xx range but names no new place, so it is reported as a plain server status and
  // not as a redirect.
  server.answer("/304", "HTTP/1.1 304 Not Modified", "");
  expect_failure(fetch("/304"), 502, "Image server returned 304 Not Modified");
  server.answer("/missing", "HTTP/1.1 404 Not Found\r\nContent-Length: 0", "");
  expect_failure(fetch("/missing"), 502, "Image server returned 404 Not Found");
  server.answer("/page", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 7", "<html/>");
  expect_failure(fetch("/page"), 403, "Remote resource is not an image");
  server.answer("/untyped", "HTTP/1.1 200 OK\r\nContent-Length: 1", "x");
  expect_failure(fetch("/untyped"), 403, "Remote resource is not an image");
  expect_failure(fetch_remote_image("http://nowhere.test/x.png", network, &budget), 502,
                 "Could not resolve image host: Name or service not known");
  expect_failure(fetch_remote_image("http://empty.test/x.png", network, &budget), 502,
                 "Image host resolved to no addresses");
  // The name also has an address this network permits, yet one private address among the results
  // is enough to refuse the host.
  expect_failure(fetch_remote_image("http://mixed.test/x.png", network, &budget), 403,
                 "Image host resolves to a private address");
  // None of the refused fetches may leave bytes booked, or the budget would shrink with each
  // failure.
  EXPECT_EQ(budget.in_use(), 0u);
}

TEST_F(ImageProxyOrigin, TwentyMebibytesExactly) {
  network.wait = std::chrono::minutes(2);  // about size, not speed: a starved machine copies slowly
  // The largest body that is still accepted; the later cases exceed it by a single byte.
  const std::string exact(kMaxImageBytes, 'x');
  server.answer("/exact", "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                              std::to_string(exact.size()), exact);
  ImageFetchResult r = fetch("/exact");
  ASSERT_TRUE(r.image.has_value()) << r.failure.message;
  EXPECT_EQ(r.image->body.size(), kMaxImageBytes);

  // Declared too large: refused before the body, which never comes.
  server.on("/declared", [](int fd) {
    // 20971521 is 20 × 1024 × 1024 + 1.
    LoopbackHttpServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n"
                                     "Content-Length: 20971521\r\n\r\n");
  });
  expect_failure(fetch("/declared"), 403, "Image exceeds the 20 MiB limit");
  // Undeclared and one byte over: refused while reading.
  server.answer("/over", "HTTP/1.1 200 OK\r\nContent-Type: image/png", exact + "y");
  expect_failure(fetch("/over"), 403, "Image exceeds the 20 MiB limit");
}

TEST_F(ImageProxyOrigin, ASlowBodyEndsAtTheTimeout) {
  network.wait = std::chrono::milliseconds(300);
  server.on("/slow", [this](int fd) {
    // Promises 100 bytes and sends three, so the client keeps waiting for the rest.
    LoopbackHttpServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n"
                                     "Content-Length: 100\r\n\r\nabc");
    // Holds the connection open for up to 40 × 50 ms = 2 s, well beyond the 300 ms allowed. Asking
    // stopping() lets the server shut down without sitting out the whole time.
    for (int i = 0; i < 40 && !server.stopping(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  ImageFetchResult r = fetch("/slow");
  ASSERT_FALSE(r.image.has_value());
  EXPECT_EQ(r.failure.status, 502);
  // Only the prefix is compared, because the rest of the message is left open.
  EXPECT_EQ(r.failure.message.rfind("Image request failed: ", 0), 0u) << r.failure.message;
  // The three bytes that did arrive must not stay booked after the failure.
  EXPECT_EQ(budget.in_use(), 0u);
}

TEST_F(ImageProxyOrigin, TheByteBudgetBoundsEveryRequestTogether) {
  // The body of 2000 bytes is far below the limit for one image, so only this budget of 1000 can
  // be what refuses it.
  ByteBudget small(1000);
  server.answer("/big.png", "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 2000",
                std::string(2000, 'b'));
  ImageFetchResult r = fetch_remote_image("http://img.test/big.png", network, &small);
  ASSERT_FALSE(r.image.has_value());
  EXPECT_EQ(r.failure.status, 502);
  EXPECT_EQ(small.in_use(), 0u);
}

TEST(FetchPool, RunsEveryJobOnItsFixedWorkersAndRefusesAFlood) {
  std::atomic<int> done{0};
  std::atomic<int> taken{0};
  std::mutex gate;
  // The test holds the gate from the start, so both workers stop inside their first job and the
  // queue behind them fills in a predictable way.
  std::unique_lock<std::mutex> hold(gate);
  {
    // Two workers and room for three waiting jobs.
    FetchPool pool(2, 3);
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(pool.submit([&] {
        // Counted before the lock is tried, so that taken shows a job has left the queue while
        // done still waits for the gate.
        ++taken;
        std::lock_guard<std::mutex> wait(gate);
        ++done;
      }));
    }
    // Once both workers are busy, three more wait and the sixth is refused. A loaded machine can
    // start a worker late, so the test waits for both to have taken their job.
    for (int i = 0; i < 1000 && taken.load() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(taken.load(), 2);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(pool.submit([&] { ++done; }));
    EXPECT_FALSE(pool.submit([&] { ++done; }));
    // The gate must open before the block ends, because the pool is torn down there and its
    // workers are still waiting for the lock.
    hold.unlock();
  }
  // Two jobs held at the gate and three from the queue make five. The count is read after the pool
  // is gone, so it also shows that queued jobs are finished on destruction and that the refused
  // one did not run.
  EXPECT_EQ(done.load(), 5);
}

}  // namespace
}  // namespace orvelle::platform
