#include "platform/bridge_request.h"

#include <fmt/format.h>
#include <sys/mman.h>
#include <tbb/parallel_for.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "base/hash.h"
#include "base/log.h"
#include "platform/shell.h"

namespace orvelle::platform {

namespace {

constexpr std::string_view kNotOurPage = "Bridge call refused: the page is not the application's own.";
constexpr std::string_view kNotOurCaller =
    "Bridge call refused: the caller is not the application's page.";

GBytes* bytes_taking(std::string text) {
  auto* owned = new std::string(std::move(text));
  return g_bytes_new_with_free_func(owned->data(), owned->size(),
                                    [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
}

}  // namespace

void run_bridge_call(std::string_view name, BridgeReply reply,
                     const std::function<void(BridgeReply reply)>& handler) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  BridgeReply once = [answered, reply = std::move(reply)](bool ok, std::string text) {
    if (!answered->exchange(true)) reply(ok, std::move(text));
  };
  std::string failure;
  try {
    handler(once);
    return;
  } catch (const std::exception& e) {
    failure = fmt::format("Call {} failed: {}", name, e.what());
  } catch (...) {
    failure = fmt::format("Call {} failed", name);
  }
  base::logger("app_lib::shell")->error("{}", failure);
  once(false, std::move(failure));
}

std::optional<std::string> bridge_request_refusal(const BridgeRequestFacts& facts,
                                                  std::string_view origin,
                                                  std::string_view token) {
  if (!facts.from_known_view) return std::string(kNotOurCaller);
  // Only our own origin may call: never a page the view was navigated to.
  std::string prefix = std::string(origin) + "/";
  if (!facts.view_uri.starts_with(prefix)) return std::string(kNotOurPage);
  // A document of another origin inside the page (a frame, a worker) sends its own origin.
  if (facts.origin_header && *facts.origin_header != origin) return std::string(kNotOurPage);
  if (facts.method != "POST") return std::string(kNotOurCaller);
  if (!facts.token_header || token.empty() || !base::constant_time_equal(*facts.token_header, token)) {
    return std::string(kNotOurCaller);
  }
  return std::nullopt;
}

std::optional<BridgePart> parse_bridge_part(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view digits) -> std::optional<size_t> {
    size_t value = 0;
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
  };
  std::optional<size_t> index = number(text.substr(0, slash));
  std::optional<size_t> count = number(text.substr(slash + 1));
  if (!index || !count || *index >= *count) return std::nullopt;
  return BridgePart{*index, *count};
}

Result<std::shared_ptr<BridgeUploads::Upload>> BridgeUploads::admit(std::string_view id,
                                                                    BridgePart part) {
  // Bounds what a page that never finishes its messages can hold.
  constexpr size_t kMaxOpen = 8;
  auto it = open_.find(id);
  std::shared_ptr<Upload> upload;
  if (part.index == 0) {
    if (it != open_.end()) open_.erase(it);
    upload = std::make_shared<Upload>();
    upload->count_ = part.count;
    if (part.count == 1) return upload;
    if (open_.size() >= kMaxOpen) return make_error("Bridge message has too many parts in flight.");
    open_.emplace(std::string(id), upload);
    return upload;
  }
  if (it == open_.end() || it->second->count_ != part.count) {
    return make_error("Bridge message part arrived without its first part.");
  }
  upload = it->second;
  if (part.index + 1 == part.count) open_.erase(it);
  return upload;
}

Result<std::optional<std::string>> BridgeUploads::Upload::append(size_t index,
                                                                 std::string_view body,
                                                                 size_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failed_) return make_error("Bridge message parts arrived out of order.");
  if (index != next_) {
    failed_ = true;
    return make_error("Bridge message parts arrived out of order.");
  }
  if (body.size() > limit || text_.size() > limit - body.size()) {
    failed_ = true;
    return make_error("Bridge message is too large.");
  }
  text_.append(body);
  ++next_;
  if (next_ < count_) return std::optional<std::string>();
  return std::optional<std::string>(std::move(text_));
}

Result<std::string> read_bridge_body(GInputStream* body, size_t limit) {
  std::string text;
  if (body == nullptr) return text;
  constexpr size_t kChunk = 1u << 20;
  for (;;) {
    size_t at = text.size();
    text.resize(at + kChunk);
    GError* error = nullptr;
    gssize got = g_input_stream_read(body, text.data() + at, kChunk, nullptr, &error);
    if (got < 0) {
      std::string message = error != nullptr ? error->message : "read failed";
      if (error != nullptr) g_error_free(error);
      return make_error("Bridge message could not be read: " + message);
    }
    text.resize(at + static_cast<size_t>(got));
    if (got == 0) break;
    if (text.size() > limit) return make_error("Bridge message is too large.");
  }
  return text;
}

GInputStream* bridge_reply_stream(bool ok, std::string text, gint64* length) {
  GInputStream* stream = g_memory_input_stream_new();
  auto* memory = G_MEMORY_INPUT_STREAM(stream);
  auto add = [&](GBytes* bytes) {
    *length += static_cast<gint64>(g_bytes_get_size(bytes));
    g_memory_input_stream_add_bytes(memory, bytes);
    g_bytes_unref(bytes);
  };
  *length = 0;
  if (!ok) {
    add(bytes_taking(reply_envelope(false, text)));
    return stream;
  }
  // The result is already JSON: it goes out between the two halves of the envelope as it is.
  static constexpr std::string_view kHead = "{\"ok\":";
  static constexpr std::string_view kTail = "}";
  add(g_bytes_new_static(kHead.data(), kHead.size()));
  add(bytes_taking(std::move(text)));
  add(g_bytes_new_static(kTail.data(), kTail.size()));
  return stream;
}

namespace {

// The envelope's bytes [begin, end) as raw deflate data ending byte-aligned (a sync flush), so
// any run of such blocks joins into one stream. Nothing when the compressor fails.
std::optional<std::string> deflate_range(std::span<const std::string_view> pieces, size_t begin,
                                         size_t end) {
  z_stream z{};
  // Negative window bits: raw deflate, no header or trailer of its own.
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string out;
  out.resize(deflateBound(&z, static_cast<uLong>(end - begin)) + 16);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int status = Z_OK;
  size_t at = 0;  // the envelope offset where the current piece starts
  for (size_t i = 0; i < pieces.size() && status != Z_STREAM_ERROR; at += pieces[i].size(), ++i) {
    const size_t from = std::max(begin, at);
    const size_t to = std::min(end, at + pieces[i].size());
    if (from >= to) continue;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pieces[i].data() + (from - at)));
    z.avail_in = static_cast<uInt>(to - from);
    status = deflate(&z, Z_NO_FLUSH);
  }
  if (status == Z_OK) status = deflate(&z, Z_SYNC_FLUSH);
  const bool done = status == Z_OK && z.avail_in == 0 && z.avail_out > 0;
  const size_t produced = out.size() - z.avail_out;
  deflateEnd(&z);
  if (!done) return std::nullopt;
  out.resize(produced);
  return out;
}

uLong crc_range(std::span<const std::string_view> pieces, size_t begin, size_t end) {
  uLong crc = crc32(0L, Z_NULL, 0);
  size_t at = 0;
  for (const std::string_view piece : pieces) {
    const size_t from = std::max(begin, at);
    const size_t to = std::min(end, at + piece.size());
    if (from < to) {
      crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.data() + (from - at)),
                  static_cast<uInt>(to - from));
    }
    at += piece.size();
  }
  return crc;
}

void append_le32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// Whether `body` at `p` starts an element of a list whose elements are objects or arrays.
bool starts_element(std::string_view body, size_t p) {
  if (p < 2 || p >= body.size() || body[p - 1] != ',') return false;
  return (body[p] == '{' && body[p - 2] == '}') || (body[p] == '[' && body[p - 2] == ']');
}

// Picks about one element boundary in 2^10 by the end of the element before it (what follows
// is often the same for every element, such as the vault's folder in a note's path): a list of
// 100,000 notes (rows of about 470 bytes) comes out in blocks of about 600 KB.
bool cuts_here(std::string_view body, size_t p) {
  constexpr size_t kWindow = 64;
  const size_t end = p - 1;  // the comma
  const std::string_view before = body.substr(end - std::min(end, kWindow), std::min(end, kWindow));
  return ((base::fnv1a64(before) >> 40) & 1023u) == 0;
}

}  // namespace

std::vector<size_t> reply_block_starts(std::string_view body) {
  std::vector<size_t> starts{0};
  size_t last = 0;
  while (body.size() - last > kReplyBlockMinBytes) {
    const size_t limit = std::min(body.size(), last + kReplyBlockMaxBytes);
    size_t cut = limit;
    // Candidates are the opening brackets of elements; the next of each kind is found with
    // memchr and looked for again only once passed, so a kind that is rare costs one scan.
    const char* data = body.data();
    auto next_of = [&](char c, size_t from) {
      const void* hit = from < limit ? std::memchr(data + from, c, limit - from) : nullptr;
      return hit != nullptr ? static_cast<size_t>(static_cast<const char*>(hit) - data) : limit;
    };
    size_t p = last + kReplyBlockMinBytes;
    size_t brace = next_of('{', p);
    size_t bracket = next_of('[', p);
    while (std::min(brace, bracket) < limit) {
      p = std::min(brace, bracket);
      if (starts_element(body, p) && cuts_here(body, p)) {
        cut = p;
        break;
      }
      if (p == brace) brace = next_of('{', p + 1);
      if (p == bracket) bracket = next_of('[', p + 1);
    }
    if (cut == body.size()) break;
    starts.push_back(cut);
    last = cut;
  }
  return starts;
}

std::shared_ptr<const ReplyBlocks::Bytes> ReplyBlocks::Bytes::copy_of(std::string_view data) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t mapped = std::max<size_t>(1, (data.size() + page - 1) / page) * page;
  void* at = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) return nullptr;
  std::memcpy(at, data.data(), data.size());
  return std::shared_ptr<const Bytes>(new Bytes(static_cast<char*>(at), data.size(), mapped));
}

ReplyBlocks::Bytes::~Bytes() {
  munmap(data_, mapped_);
}

std::optional<ReplyBlocks::Block> ReplyBlocks::find(const Key& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = blocks_.find(key);
  if (it == blocks_.end()) return std::nullopt;
  ++reused_;
  return it->second.block;
}

void ReplyBlocks::keep(const Key& key, Block block) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t size = block.packed->held();
  auto [it, added] = blocks_.try_emplace(key, Entry{std::move(block), turn_});
  if (added) bytes_ += size;
}

void ReplyBlocks::settle(const std::vector<Key>& used) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++turn_;
  for (const Key& key : used) {
    auto it = blocks_.find(key);
    if (it != blocks_.end()) it->second.used = turn_;
  }
  if (bytes_ <= budget_) return;
  std::vector<std::pair<uint64_t, const Key*>> order;
  order.reserve(blocks_.size());
  for (const auto& [key, entry] : blocks_) order.emplace_back(entry.used, &key);
  std::sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Key> gone;
  size_t left = bytes_;
  for (const auto& [turn, key] : order) {
    if (left <= budget_) break;
    left -= blocks_.at(*key).block.packed->held();
    gone.push_back(*key);
  }
  for (const Key& key : gone) blocks_.erase(key);
  bytes_ = left;
}

size_t ReplyBlocks::bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

size_t ReplyBlocks::reused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reused_;
}

std::optional<std::string> bridge_reply_gzip(bool ok, std::string_view text, ReplyBlocks* kept,
                                             std::string* named) {
  std::string error_envelope;
  std::string_view pieces[3] = {"{\"ok\":", text, "}"};
  std::span<const std::string_view> parts(pieces, 3);
  // The body is what the blocks are cut from; the envelope's head and tail ride with the first
  // and the last block.
  std::string_view body = text;
  size_t lead = pieces[0].size();
  if (!ok) {
    error_envelope = reply_envelope(false, text);
    pieces[0] = error_envelope;
    parts = parts.first(1);
    body = error_envelope;
    lead = 0;
  }
  size_t total = 0;
  for (const std::string_view piece : parts) total += piece.size();
  // Compressing the whole list of a big vault from one thread took about as long as listing
  // it, so the envelope is cut into blocks compressed side by side, each ended on a byte
  // boundary, and joined into one deflate stream in one gzip member. Each block starts
  // without the one before as its dictionary, which costs a little of the ratio at its start.
  const std::vector<size_t> starts = reply_block_starts(body);
  const size_t blocks = starts.size();
  auto range = [&](size_t b) {
    const size_t begin = b == 0 ? 0 : lead + starts[b];
    const size_t end = b + 1 == blocks ? total : lead + starts[b + 1];
    return std::pair{begin, end};
  };
  // Each block's bytes, made now or kept from before (and then held by `found`).
  std::vector<std::optional<std::string>> made(blocks);
  std::vector<std::shared_ptr<const ReplyBlocks::Bytes>> found(blocks);
  std::vector<std::string_view> packed(blocks);
  std::vector<char> ready(blocks, 0);
  std::vector<uLong> crcs(blocks);
  const bool keyed = kept != nullptr || named != nullptr;
  std::vector<ReplyBlocks::Key> keys(keyed ? blocks : 0);
  auto pack = [&](size_t b) {
    const auto [begin, end] = range(b);
    if (keyed) {
      // A block is its body bytes and whether the envelope's head or tail rides with it.
      const size_t body_end = b + 1 == blocks ? body.size() : starts[b + 1];
      const auto digest = base::sha256(body.substr(starts[b], body_end - starts[b]));
      ReplyBlocks::Key& key = keys[b];
      key.push_back(ok ? 'o' : 'e');
      key.push_back(b == 0 ? 'h' : '-');
      key.push_back(b + 1 == blocks ? 't' : '-');
      key.append(reinterpret_cast<const char*>(digest.data()), digest.size());
      if (std::optional<ReplyBlocks::Block> block =
              kept != nullptr ? kept->find(key) : std::nullopt) {
        found[b] = std::move(block->packed);
        packed[b] = found[b]->view();
        crcs[b] = block->crc;
        ready[b] = 1;
        return;
      }
    }
    made[b] = deflate_range(parts, begin, end);
    if (!made[b]) return;
    packed[b] = *made[b];
    crcs[b] = crc_range(parts, begin, end);
    ready[b] = 1;
    if (kept != nullptr) {
      if (auto bytes = ReplyBlocks::Bytes::copy_of(*made[b])) {
        kept->keep(keys[b], ReplyBlocks::Block{std::move(bytes), static_cast<uint32_t>(crcs[b])});
      }
    }
  };
  if (blocks == 1) {
    pack(0);
  } else {
    tbb::parallel_for(size_t{0}, blocks, pack);
  }
  if (kept != nullptr) kept->settle(keys);
  // The stream's last block: empty, final, of fixed codes.
  static constexpr char kLastBlock[2] = {'\x03', '\x00'};
  size_t size = 18 + sizeof kLastBlock;
  for (size_t b = 0; b < blocks; ++b) {
    if (ready[b] == 0) return std::nullopt;
    size += packed[b].size();
  }
  if (named != nullptr) {
    // 128 bits of the digest tell blocks apart as well, at half the header's length.
    constexpr size_t kFlags = 3;
    constexpr size_t kNamedDigestBytes = 16;
    static constexpr char kHex[] = "0123456789abcdef";
    named->clear();
    named->reserve(blocks * (kFlags + 2 * kNamedDigestBytes + 16));
    for (size_t b = 0; b < blocks; ++b) {
      if (b > 0) *named += ',';
      named->append(keys[b], 0, kFlags);
      for (size_t i = kFlags; i < kFlags + kNamedDigestBytes; ++i) {
        const auto byte = static_cast<unsigned char>(keys[b][i]);
        *named += kHex[byte >> 4];
        *named += kHex[byte & 15];
      }
      const auto [begin, end] = range(b);
      *named += fmt::format(":{}:{}:{}", packed[b].size(), end - begin, crcs[b]);
    }
  }
  uLong crc = crcs[0];
  for (size_t b = 1; b < blocks; ++b) {
    const auto [begin, end] = range(b);
    crc = crc32_combine(crc, crcs[b], static_cast<z_off_t>(end - begin));
  }
  std::string out;
  out.reserve(size);
  // The member's header: deflate, no name or time, made on Unix.
  static constexpr char kHeader[10] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 3};
  out.append(kHeader, sizeof kHeader);
  for (const std::string_view block : packed) out += block;
  out.append(kLastBlock, sizeof kLastBlock);
  append_le32(out, static_cast<uint32_t>(crc));
  append_le32(out, static_cast<uint32_t>(total & 0xffffffffu));
  return out;
}

std::optional<std::string> bridge_reply_gzip_then(bool ok, std::string_view text, ReplyBlocks* kept,
                                                  const std::function<void()>& freed,
                                                  std::string* named) {
  std::optional<std::string> packed = bridge_reply_gzip(ok, text, kept, named);
  if (freed) freed();
  return packed;
}

}  // namespace orvelle::platform
