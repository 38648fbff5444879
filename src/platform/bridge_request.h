#pragma once
// The bridge as requests on the application's own scheme: the page POSTs one envelope to
// kBridgePath with its window's token in a header and reads the answer as the response body.
// Bodies are read and parsed off the main thread, and answers are streamed out of the string
// the command produced, so big arguments and answers neither copy on nor stall the GTK loop.
// Here are the parts that need no web view, so they can be tested on their own.

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"

namespace orvelle::platform {

inline constexpr std::string_view kBridgePath = "/__orvelle_ipc__";
inline constexpr std::string_view kBridgeTokenHeader = "X-Orvelle-Token";
// A message longer than kBridgePartChars is sent in parts, one request each, the next only after
// the previous was acknowledged: the web view copies each request body on the main thread, and
// one copy of tens of megabytes would stall it. Every part names its message and its place,
// "<index>/<count>"; earlier parts are answered {"ok":null}, the last with the call's answer.
inline constexpr std::string_view kBridgeMessageHeader = "X-Orvelle-Message";
inline constexpr std::string_view kBridgePartHeader = "X-Orvelle-Part";
inline constexpr size_t kBridgePartChars = 4u * 1024u * 1024u;

// What the shell knows of one bridge request before it reads the body.
struct BridgeRequestFacts {
  std::string_view method;
  bool from_known_view = false;  // the request came from one of our windows' web views
  std::string_view view_uri;     // the page the view shows
  std::optional<std::string_view> origin_header;
  std::optional<std::string_view> token_header;
};

// The refusal text for a request that may not call, or nothing when it may. `origin` is the
// application's own ("orvelle://app"), `token` the calling window's.
[[nodiscard]] std::optional<std::string> bridge_request_refusal(const BridgeRequestFacts& facts,
                                                                std::string_view origin,
                                                                std::string_view token);

// Answers one bridge call; the first answer counts, later ones are dropped.
using BridgeReply = std::function<void(bool ok, std::string text)>;

// Runs the handler of the call `name` with a reply that answers at most once. An exception that
// escapes the handler is logged and answers the call with an error text, so no call from a page
// can end the process.
void run_bridge_call(std::string_view name, BridgeReply reply,
                     const std::function<void(BridgeReply reply)>& handler);

struct BridgePart {
  size_t index = 0;
  size_t count = 0;
};
// "<index>/<count>" with index < count; nothing for any other text.
[[nodiscard]] std::optional<BridgePart> parse_bridge_part(std::string_view text);

// The messages of one window that are arriving in parts. Main thread, except append().
class BridgeUploads {
 public:
  class Upload {
   public:
    // Worker thread: adds the body of part `index`. Fails when a part is missing or the whole
    // grows beyond `limit`; answers the complete text once the last part is in.
    [[nodiscard]] Result<std::optional<std::string>> append(size_t index, std::string_view body,
                                                            size_t limit);

   private:
    friend class BridgeUploads;
    std::mutex mutex_;
    std::string text_;
    size_t next_ = 0;
    size_t count_ = 0;
    bool failed_ = false;
  };

  // Where part `part` of message `id` goes. Part 0 starts the message afresh (a reloaded page
  // reuses names); any other part must belong to a message already started with that count.
  // The message is forgotten once its last part is admitted.
  [[nodiscard]] Result<std::shared_ptr<Upload>> admit(std::string_view id, BridgePart part);

 private:
  std::map<std::string, std::shared_ptr<Upload>, std::less<>> open_;
};

// Reads a request body to its end; more than `limit` bytes fail with "Bridge message is too
// large." before the rest is read. Blocking: for a worker thread.
[[nodiscard]] Result<std::string> read_bridge_body(GInputStream* body, size_t limit);

// The answer as a stream of exactly the bytes of reply_envelope(ok, text), without copying
// `text`, which the stream takes over. `length` receives the byte count.
[[nodiscard]] GInputStream* bridge_reply_stream(bool ok, std::string text, gint64* length);

// The web view hands a response body to the page in small pieces at a cost per piece, so an
// answer of tens of megabytes (the whole note list) takes seconds to arrive. A page that can
// inflate says so with kBridgeAcceptHeader "gzip"; an answer of at least kBridgeCompressBytes
// then goes gzip-compressed, marked with kBridgeEncodingHeader "gzip".
inline constexpr std::string_view kBridgeAcceptHeader = "X-Orvelle-Accept";
inline constexpr std::string_view kBridgeEncodingHeader = "X-Orvelle-Encoding";
inline constexpr size_t kBridgeCompressBytes = 256u * 1024u;
// The page inflates a compressed answer in pieces of this many bytes.
inline constexpr size_t kInflateChunkBytes = 1u << 20;

// Where the envelope's body (the result, or the whole error envelope) is cut into blocks that are
// compressed on their own: the offset of each block's first byte, 0 first. Cuts fall between two
// elements of a list ("},{" or "],["), chosen by the bytes of the element before them and no
// nearer than a minimum to the cut before, so a row added or changed moves only the cuts around
// it, and the blocks after it are the same bytes as in the answer before. A body without such places is cut
// every kReplyBlockMaxBytes.
inline constexpr size_t kReplyBlockMinBytes = 128u * 1024u;
inline constexpr size_t kReplyBlockMaxBytes = 2u * 1024u * 1024u;
[[nodiscard]] std::vector<size_t> reply_block_starts(std::string_view body);

// The compressed blocks of recent big answers, by the digest of their bytes, so a listing asked
// for again (the note list on every refresh) compresses only the blocks whose bytes changed. At
// most `budget` compressed bytes are kept; the blocks used longest ago go first. Thread-safe.
class ReplyBlocks {
 public:
  explicit ReplyBlocks(size_t budget) : budget_(budget) {}

  // Bytes in a mapping of their own. Kept for minutes among the big short-lived buffers of the
  // answers, they would otherwise hold pages of the allocator's arenas it cannot give back.
  class Bytes {
   public:
    // Nothing when no mapping could be made (the block is then not kept).
    static std::shared_ptr<const Bytes> copy_of(std::string_view data);
    ~Bytes();
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    std::string_view view() const { return {data_, size_}; }
    size_t held() const { return mapped_; }  // whole pages

   private:
    Bytes(char* data, size_t size, size_t mapped) : data_(data), size_(size), mapped_(mapped) {}
    char* data_;
    size_t size_;
    size_t mapped_;
  };
  struct Block {
    std::shared_ptr<const Bytes> packed;  // raw deflate, ended byte-aligned
    uint32_t crc = 0;                     // of the block's uncompressed bytes
  };
  using Key = std::string;  // what the block is (flags and digest); see bridge_reply_gzip
  [[nodiscard]] std::optional<Block> find(const Key& key);
  void keep(const Key& key, Block block);
  // Ends one answer: the blocks it used count as the most recent, and the oldest go until the
  // rest fits the budget.
  void settle(const std::vector<Key>& used);

  // For tests and figures: compressed bytes held, and blocks found again since the start.
  size_t bytes() const;
  size_t reused() const;

 private:
  struct Entry {
    Block block;
    uint64_t used = 0;
  };
  mutable std::mutex mutex_;
  std::unordered_map<Key, Entry> blocks_;
  size_t budget_;
  size_t bytes_ = 0;
  size_t reused_ = 0;
  uint64_t turn_ = 0;
};

// What the shell keeps of compressed answers: the note list of 100,000 notes takes about 12.6 MB.
inline constexpr size_t kReplyBlocksBudget = 16u * 1024u * 1024u;

// A compressed answer names its blocks in kBridgeBlocksHeader, so a page that read the same
// answer before parses again only the blocks it has not seen (the note list on every refresh):
// "<key>:<compressed bytes>:<bytes>:<CRC-32 of the bytes>" for each block in order, joined by
// ','. The compressed bytes follow one another after the member's 10-byte header, each a raw
// deflate run ended byte-aligned that needs no block before it; the key stands for the block's
// bytes and whether the envelope's head or tail rides with it (hex of its digest, behind three
// flags), so blocks of equal key are equal bytes.
inline constexpr std::string_view kBridgeBlocksHeader = "X-Orvelle-Blocks";

// The bytes of reply_envelope(ok, text) as one gzip member, at a fast level; nothing when the
// compressor fails (the answer then goes as it is). Blocks whose bytes `kept` holds are taken
// from it instead of compressed again, and the others are kept there. `named`, when set, gets
// the blocks' names for kBridgeBlocksHeader. Blocking: for a worker thread.
[[nodiscard]] std::optional<std::string> bridge_reply_gzip(bool ok, std::string_view text,
                                                           ReplyBlocks* kept = nullptr,
                                                           std::string* named = nullptr);

// bridge_reply_gzip, then `freed` (when set) once the compression's own buffers are gone: they
// were freed on the pool's threads, whose arenas keep them until the process trims its heap.
[[nodiscard]] std::optional<std::string> bridge_reply_gzip_then(bool ok, std::string_view text,
                                                                ReplyBlocks* kept,
                                                                const std::function<void()>& freed,
                                                                std::string* named = nullptr);

}  // namespace orvelle::platform
