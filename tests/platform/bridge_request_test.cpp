#include "platform/bridge_request.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace orvelle::platform {
namespace {

constexpr std::string_view kOrigin = "orvelle://app";
constexpr std::string_view kToken = "tok3nOfTheWindow";

TEST(BridgeRequest, OnlyTheTopPageOfOurOriginWithItsTokenMayCall) {
  const std::string not_ours = "Bridge call refused: the page is not the application's own.";
  const std::string not_caller = "Bridge call refused: the caller is not the application's page.";
  struct Row {
    std::string_view what;
    BridgeRequestFacts facts;
    std::optional<std::string> refusal;
  };
  const BridgeRequestFacts good{"POST", true, "orvelle://app/index.html", kOrigin, kToken};
  auto with = [&](auto change) {
    BridgeRequestFacts f = good;
    change(f);
    return f;
  };
  const Row rows[] = {
      {"the page itself", good, std::nullopt},
      {"no Origin header", with([](auto& f) { f.origin_header.reset(); }), std::nullopt},
      {"a view that is none of our windows", with([](auto& f) { f.from_known_view = false; }), not_caller},
      {"a view navigated away", with([](auto& f) { f.view_uri = "https://example.com/"; }), not_ours},
      {"a look-alike origin", with([](auto& f) { f.view_uri = "orvelle://app.evil/"; }), not_ours},
      {"a frame of another origin", with([](auto& f) { f.origin_header = "asset://localhost"; }), not_ours},
      {"an opaque origin", with([](auto& f) { f.origin_header = "null"; }), not_ours},
      {"no token", with([](auto& f) { f.token_header.reset(); }), not_caller},
      {"another window's token", with([](auto& f) { f.token_header = "tok3nOfTheWindoW"; }), not_caller},
      {"a token prefix", with([](auto& f) { f.token_header = "tok3n"; }), not_caller},
      {"an empty token", with([](auto& f) { f.token_header = ""; }), not_caller},
      {"a navigation to the bridge", with([](auto& f) { f.method = "GET"; }), not_caller},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(bridge_request_refusal(row.facts, kOrigin, kToken), row.refusal) << row.what;
  }
  // A window without a token never accepts one, not even an empty one.
  EXPECT_EQ(bridge_request_refusal(with([](auto& f) { f.token_header = ""; }), kOrigin, ""), not_caller);
}

GInputStream* memory_stream(const std::string& text) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  return stream;
}

std::string drain(GInputStream* stream) {
  std::string out;
  char buffer[4096];
  for (;;) {
    gssize got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (got <= 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  return out;
}

TEST(BridgeRequest, ReadsWholeBodiesAndStopsAtTheLimit) {
  std::string big(3u * 1024u * 1024u + 17u, 'x');  // several read chunks
  for (const std::string& text : {std::string(), std::string(R"({"cmd":"a"})"), big}) {
    GInputStream* stream = memory_stream(text);
    Result<std::string> read = read_bridge_body(stream, big.size());
    g_object_unref(stream);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, text);
  }
  EXPECT_EQ(*read_bridge_body(nullptr, 10), "");
  GInputStream* stream = memory_stream(big);
  Result<std::string> over = read_bridge_body(stream, big.size() - 1);
  g_object_unref(stream);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "Bridge message is too large.");
}

TEST(BridgeRequest, StreamsExactlyTheEnvelope) {
  struct Row {
    bool ok;
    std::string text;
  };
  const Row rows[] = {
      {true, "null"},
      {true, R"({"a":[1,2],"t":"日本"})"},
      {true, std::string(2u * 1024u * 1024u, '7')},
      {false, "Unknown vault"},
      {false, "quote \" and \\ and \n and 日本"},
  };
  for (const Row& row : rows) {
    gint64 length = -1;
    GInputStream* stream = bridge_reply_stream(row.ok, row.text, &length);
    std::string streamed = drain(stream);
    g_object_unref(stream);
    std::string expected = reply_envelope(row.ok, row.text);
    EXPECT_EQ(streamed, expected) << row.text.substr(0, 40);
    EXPECT_EQ(length, static_cast<gint64>(expected.size()));
  }
}

// Inflates all of the stream's input, which must end it exactly.
std::string inflate_to_end(z_stream& z) {
  std::string out;
  char buffer[65536];
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  EXPECT_EQ(status, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u);
  inflateEnd(&z);
  return out;
}

// Inflates one gzip member; fails the test on anything else (a raw deflate stream, a zlib
// header, trailing bytes).
std::string gunzip(const std::string& packed) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  return inflate_to_end(z);
}

TEST(BridgeRequest, CompressesExactlyTheEnvelope) {
  std::string rows = "[";
  for (int i = 0; i < 20000; ++i) {
    if (i > 0) rows += ',';
    rows += R"({"path":"/home/u/Notes/Folder )" + std::to_string(i % 100) + "/Note " +
            std::to_string(i) + R"(.md","preview":"今天的会议 text of note )" + std::to_string(i) +
            "\"}";
  }
  rows += "]";
  // Output about as long as the input: the buffer has to grow many times.
  std::string noise = "\"";
  uint32_t state = 12345;
  for (int i = 0; i < 1 << 20; ++i) {
    state = state * 1103515245u + 12345u;
    noise += "0123456789abcdef"[(state >> 16) & 15];
  }
  noise += "\"";
  struct Row {
    bool ok;
    std::string text;
  };
  const Row rows_table[] = {
      {true, "null"},
      {true, R"({"a":[1,2],"t":"日本"})"},
      {true, rows},
      {true, noise},
      {true, ""},
      {false, "Unknown vault"},
      {false, "quote \" and \\ and \n and 日本"},
      // Big answers are compressed in blocks of 1 MiB: an envelope of exactly one block, one
      // of several blocks with a short last one, and an error text of several blocks.
      {true, '"' + std::string((1u << 20) - 9, 'a') + '"'},
      {true, rows + rows + noise},
      {false, std::string(3u << 20, 'e')},
  };
  // Also with kept blocks: once made and kept, then taken from what was kept.
  ReplyBlocks kept(64u << 20);
  for (int pass = 0; pass < 3; ++pass) {
    for (const Row& row : rows_table) {
      std::optional<std::string> packed =
          bridge_reply_gzip(row.ok, row.text, pass > 0 ? &kept : nullptr);
      ASSERT_TRUE(packed.has_value()) << row.text.substr(0, 40);
      EXPECT_EQ(gunzip(*packed), reply_envelope(row.ok, row.text))
          << pass << row.text.substr(0, 40);
    }
  }
  EXPECT_GT(kept.reused(), 0u);
  // A list answer is what this is for: it has to come out several times smaller.
  EXPECT_LT(bridge_reply_gzip(true, rows)->size() * 4, rows.size());
}

// A list of `count` rows like the note list's, row `first` first.
std::string note_rows(int first, int count) {
  std::string rows = "[";
  for (int i = first; i < first + count; ++i) {
    if (i > first) rows += ',';
    rows += R"({"path":"/home/u/Notes/Folder )" + std::to_string(i % 100) + "/Note " +
            std::to_string(i) + R"(.md","meta":{"tags":[],"pinned":false},"preview":"text )" +
            std::to_string(i * 7919 % 100003) + "\"}";
  }
  return rows + "]";
}

TEST(BridgeRequest, SaysWhenACompressedAnswerHasFreedItsBuffers) {
  const std::string rows = note_rows(0, 4000);
  ReplyBlocks kept(64u << 20);
  int freed = 0;
  for (ReplyBlocks* blocks : {static_cast<ReplyBlocks*>(nullptr), &kept, &kept}) {
    const int before = freed;
    std::optional<std::string> packed =
        bridge_reply_gzip_then(true, rows, blocks, [&] { ++freed; });
    ASSERT_TRUE(packed.has_value());
    EXPECT_EQ(freed, before + 1);
    EXPECT_EQ(gunzip(*packed), reply_envelope(true, rows));
  }
  // Without a callback it only compresses.
  EXPECT_EQ(gunzip(*bridge_reply_gzip_then(false, rows, nullptr, {})),
            reply_envelope(false, rows));
}

TEST(BridgeRequest, CutsBlocksBetweenElementsWithinTheirBounds) {
  std::string noise(5u << 20, 'x');
  const std::string list = note_rows(0, 80000);
  struct Row {
    std::string_view body;
    bool elements;  // every cut before the last block's falls where an element starts
  };
  const Row rows[] = {{list, true}, {noise, false}, {"[]", true}};
  for (const Row& row : rows) {
    const std::vector<size_t> starts = reply_block_starts(row.body);
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts[0], 0u);
    for (size_t i = 1; i < starts.size(); ++i) {
      const size_t size = starts[i] - starts[i - 1];
      EXPECT_GE(size, kReplyBlockMinBytes);
      EXPECT_LE(size, kReplyBlockMaxBytes);
      if (row.elements) {
        EXPECT_EQ(row.body.substr(starts[i] - 2, 3), "},{") << i;
      } else {
        EXPECT_EQ(size, kReplyBlockMaxBytes);
      }
    }
    EXPECT_LE(row.body.size() - starts.back(), kReplyBlockMaxBytes);
  }
  EXPECT_GT(reply_block_starts(list).size(), 8u);
}

// Kept blocks are found by their bytes: an answer changed anywhere, by one byte or by a row
// added at its top, comes out as its new text, and only the blocks around the change are made
// again.
TEST(BridgeRequest, KeptBlocksAnswerAChangedListChanged) {
  const std::string before = note_rows(1, 60000);
  std::string same_size = before;
  const size_t middle = same_size.find("Note 30000.md");
  ASSERT_NE(middle, std::string::npos);
  same_size[middle + 5] = '4';  // Note 40000.md: the same length, another note
  const std::string added =
      "[" + note_rows(0, 1).substr(1, note_rows(0, 1).size() - 2) + "," + before.substr(1);
  const size_t blocks = reply_block_starts(before).size();
  ASSERT_GT(blocks, 6u);

  struct Row {
    std::string_view name;
    const std::string& text;
    bool ok;
    size_t least_reused;  // blocks taken from the kept ones
    size_t most_reused;
  };
  const Row rows[] = {
      {"first", before, true, 0, 0},
      {"again", before, true, blocks, blocks},
      {"one byte changed", same_size, true, blocks - 1, blocks - 1},
      {"back to the first", before, true, blocks, blocks},
      {"a row added at the top", added, true, blocks - 3, blocks - 1},
      {"the same text as an error", before, false, 0, 0},
  };
  ReplyBlocks kept(64u << 20);
  for (const Row& row : rows) {
    const size_t reused = kept.reused();
    std::optional<std::string> packed = bridge_reply_gzip(row.ok, row.text, &kept);
    ASSERT_TRUE(packed.has_value()) << row.name;
    EXPECT_EQ(gunzip(*packed), reply_envelope(row.ok, row.text)) << row.name;
    EXPECT_GE(kept.reused() - reused, row.least_reused) << row.name;
    EXPECT_LE(kept.reused() - reused, row.most_reused) << row.name;
  }
}

struct NamedBlock {
  std::string key;
  size_t packed = 0;
  size_t size = 0;
  uint32_t crc = 0;
};

std::vector<NamedBlock> named_blocks(const std::string& header) {
  std::vector<NamedBlock> blocks;
  std::stringstream entries(header);
  std::string entry;
  while (std::getline(entries, entry, ',')) {
    NamedBlock block;
    std::stringstream fields(entry);
    std::string packed, size, crc;
    std::getline(fields, block.key, ':');
    std::getline(fields, packed, ':');
    std::getline(fields, size, ':');
    std::getline(fields, crc, ':');
    block.packed = std::stoul(packed);
    block.size = std::stoul(size);
    block.crc = static_cast<uint32_t>(std::stoul(crc));
    EXPECT_TRUE(fields.eof()) << entry;
    blocks.push_back(block);
  }
  return blocks;
}

// One block on its own, as the page reads it: its compressed bytes ended by an empty final block.
std::string inflate_block(std::string_view packed) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  std::string in(packed);
  in += std::string("\x03\x00", 2);
  z.next_in = reinterpret_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  return inflate_to_end(z);
}

// The header names the blocks the body is made of: their compressed bytes follow one another
// after the member's header, each inflates alone to its stated length and CRC, and together they
// are the envelope. Equal keys are equal bytes in the same place of the envelope, so blocks of an
// answer asked for again keep their keys where their bytes stay.
TEST(BridgeRequest, NamesTheBlocksOfACompressedAnswer) {
  const std::string list = note_rows(1, 60000);
  std::string changed = list;
  changed[changed.find("Note 30000.md") + 5] = '4';
  const std::string added =
      "[" + note_rows(0, 1).substr(1, note_rows(0, 1).size() - 2) + "," + list.substr(1);
  struct Row {
    std::string_view name;
    bool ok;
    const std::string& text;
    ReplyBlocks* kept;
  };
  ReplyBlocks kept(64u << 20);
  const std::string small = R"([{"a":1},{"b":2}])";
  const Row rows[] = {
      {"a list", true, list, nullptr},        {"the list, blocks kept", true, list, &kept},
      {"again", true, list, &kept},           {"one byte changed", true, changed, &kept},
      {"a row added", true, added, &kept},    {"an error", false, list, &kept},
      {"a short list", true, small, nullptr},
  };
  std::map<std::string, std::string> bytes_of;  // every key seen, and its bytes
  for (const Row& row : rows) {
    std::string header;
    const std::optional<std::string> packed =
        bridge_reply_gzip(row.ok, row.text, row.kept, &header);
    ASSERT_TRUE(packed.has_value()) << row.name;
    const std::vector<NamedBlock> blocks = named_blocks(header);
    ASSERT_FALSE(blocks.empty()) << row.name;
    const std::string envelope = reply_envelope(row.ok, row.text);
    size_t at = 10;
    std::string joined;
    for (size_t b = 0; b < blocks.size(); ++b) {
      const NamedBlock& block = blocks[b];
      ASSERT_LE(at + block.packed, packed->size()) << row.name;
      const std::string bytes = inflate_block(std::string_view(*packed).substr(at, block.packed));
      EXPECT_EQ(bytes.size(), block.size) << row.name << " block " << b;
      EXPECT_EQ(
          crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())),
          block.crc)
          << row.name << " block " << b;
      EXPECT_EQ(block.key.size(), 35u);
      EXPECT_EQ(block.key.substr(0, 3), std::string(row.ok ? "o" : "e") + (b == 0 ? "h" : "-") +
                                            (b + 1 == blocks.size() ? "t" : "-"));
      auto [seen, fresh] = bytes_of.try_emplace(block.key, bytes);
      EXPECT_EQ(seen->second, bytes) << row.name << " block " << b << " has the key of other bytes";
      at += block.packed;
      joined += bytes;
    }
    // The empty final block and the trailer are all that follow.
    EXPECT_EQ(at + 2 + 8, packed->size()) << row.name;
    EXPECT_EQ(joined, envelope) << row.name;
    EXPECT_EQ(gunzip(*packed), envelope) << row.name;
  }
  // A changed answer keeps the keys of its blocks away from the change.
  std::string first, second;
  ASSERT_TRUE(bridge_reply_gzip(true, list, nullptr, &first).has_value());
  ASSERT_TRUE(bridge_reply_gzip(true, added, nullptr, &second).has_value());
  const std::vector<NamedBlock> before = named_blocks(first);
  const std::vector<NamedBlock> after = named_blocks(second);
  size_t same = 0;
  for (const NamedBlock& block : after) {
    same += std::count_if(before.begin(), before.end(),
                          [&](const NamedBlock& old) { return old.key == block.key; });
  }
  EXPECT_GE(same, before.size() - 3);
  EXPECT_LT(same, before.size());
}

TEST(BridgeRequest, KeptBlocksStayWithinTheirBudget) {
  // What is kept of an answer is about its compressed bytes, not the buffers they were made in.
  ReplyBlocks all(64u << 20);
  const std::string list = note_rows(0, 60000);
  const std::optional<std::string> whole = bridge_reply_gzip(true, list, &all);
  ASSERT_TRUE(whole.has_value());
  // Each block in whole pages of its own.
  const size_t pages = reply_block_starts(list).size() * static_cast<size_t>(sysconf(_SC_PAGESIZE));
  EXPECT_LE(all.bytes(), whole->size() + pages);
  EXPECT_GT(all.bytes() * 10, whole->size() * 9);

  constexpr size_t kBudget = 200u * 1024u;
  ReplyBlocks kept(kBudget);
  for (int first : {0, 100000, 200000, 0}) {
    const std::string text = note_rows(first, 30000);
    std::optional<std::string> packed = bridge_reply_gzip(true, text, &kept);
    ASSERT_TRUE(packed.has_value());
    EXPECT_EQ(gunzip(*packed), reply_envelope(true, text));
    EXPECT_LE(kept.bytes(), kBudget);
    EXPECT_GT(kept.bytes(), 0u);
  }
}

}  // namespace
}  // namespace orvelle::platform

namespace orvelle::platform {
namespace {

TEST(BridgeRequest, ReadsPartNumbers) {
  struct Row {
    std::string_view text;
    std::optional<std::pair<size_t, size_t>> part;
  };
  const Row rows[] = {
      {"0/2", std::pair<size_t, size_t>{0, 2}}, {"3/4", std::pair<size_t, size_t>{3, 4}},
      {"0/1", std::pair<size_t, size_t>{0, 1}}, {"2/2", std::nullopt},
      {"1/0", std::nullopt},  {"-1/2", std::nullopt}, {"1", std::nullopt},
      {"/2", std::nullopt},   {"1/", std::nullopt},   {"1/2x", std::nullopt},
      {" 1/2", std::nullopt}, {"1/9999999999", std::nullopt},
  };
  for (const Row& row : rows) {
    std::optional<BridgePart> part = parse_bridge_part(row.text);
    ASSERT_EQ(part.has_value(), row.part.has_value()) << row.text;
    if (part) {
      EXPECT_EQ(part->index, row.part->first) << row.text;
      EXPECT_EQ(part->count, row.part->second) << row.text;
    }
  }
}

TEST(BridgeUploads, JoinsPartsInOrderIntoTheWholeMessage) {
  BridgeUploads uploads;
  const std::string pieces[] = {R"({"cmd":"save_image","args":{"data":[1,)", "2,3", "]}}"};
  std::optional<std::string> whole;
  for (size_t i = 0; i < 3; ++i) {
    Result<std::shared_ptr<BridgeUploads::Upload>> upload = uploads.admit("7", {i, 3});
    ASSERT_TRUE(upload.ok()) << i;
    Result<std::optional<std::string>> added = (*upload)->append(i, pieces[i], 1000);
    ASSERT_TRUE(added.ok()) << i;
    EXPECT_EQ(added->has_value(), i == 2);
    if (added->has_value()) whole = **added;
  }
  EXPECT_EQ(whole, pieces[0] + pieces[1] + pieces[2]);
  // The message is forgotten once complete: a later part of it has no start.
  EXPECT_FALSE(uploads.admit("7", {1, 3}).ok());
}

TEST(BridgeUploads, RefusesPartsThatDoNotBelong) {
  BridgeUploads uploads;
  Result<std::shared_ptr<BridgeUploads::Upload>> missing = uploads.admit("a", {1, 2});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Bridge message part arrived without its first part.");

  ASSERT_TRUE(uploads.admit("a", {0, 3}).ok());
  EXPECT_FALSE(uploads.admit("a", {1, 4}).ok()) << "another count";

  // Parts appended out of order spoil the message for good.
  Result<std::shared_ptr<BridgeUploads::Upload>> b = uploads.admit("b", {0, 3});
  ASSERT_TRUE(b.ok());
  Result<std::optional<std::string>> skipped = (*b)->append(1, "x", 100);
  ASSERT_FALSE(skipped.ok());
  EXPECT_EQ(skipped.error(), "Bridge message parts arrived out of order.");
  EXPECT_FALSE((*b)->append(0, "x", 100).ok());

  // The whole counts against the limit, not each part.
  Result<std::shared_ptr<BridgeUploads::Upload>> c = uploads.admit("c", {0, 2});
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE((*c)->append(0, std::string(60, 'x'), 100).ok());
  Result<std::optional<std::string>> over = (*c)->append(1, std::string(41, 'x'), 100);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "Bridge message is too large.");

  // A reloaded page that starts its numbering again replaces the message it left unfinished.
  Result<std::shared_ptr<BridgeUploads::Upload>> again = uploads.admit("a", {0, 2});
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE((*again)->append(0, "1", 100).ok());
  Result<std::shared_ptr<BridgeUploads::Upload>> last = uploads.admit("a", {1, 2});
  ASSERT_TRUE(last.ok());
  Result<std::optional<std::string>> done = (*last)->append(1, "2", 100);
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(**done, "12");
}

TEST(BridgeUploads, BoundsTheMessagesAWindowLeavesOpen) {
  BridgeUploads uploads;
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(uploads.admit(std::to_string(i), {0, 2}).ok()) << i;
  Result<std::shared_ptr<BridgeUploads::Upload>> ninth = uploads.admit("8", {0, 2});
  ASSERT_FALSE(ninth.ok());
  EXPECT_EQ(ninth.error(), "Bridge message has too many parts in flight.");
  // A message in one piece never counts.
  EXPECT_TRUE(uploads.admit("9", {0, 1}).ok());
}

}  // namespace
}  // namespace orvelle::platform
