#include "search/index_schema.h"

#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "base/hash.h"
#include "search/cjk_tokenizer.h"

namespace orvelle::search::schema {
namespace {

void put_varint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

bool get_varint(std::string_view data, size_t& at, uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 64 && at < data.size(); shift += 7) {
    const auto byte = static_cast<unsigned char>(data[at++]);
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

void put_text(std::string& out, std::string_view text) {
  put_varint(out, text.size());
  out.append(text);
}

std::string_view get_text(std::string_view data, size_t& at) {
  uint64_t length = 0;
  if (!get_varint(data, at, length) || length > data.size() - at) {
    at = data.size();
    return {};
  }
  std::string_view text = data.substr(at, length);
  at += length;
  return text;
}

// Values are stored as given. A fast level (below 1, with less searching for matches) takes
// about a third less time than level 1 on notes of a few kilobytes for records a fifth larger,
// still less than half the size of the texts.
constexpr int kStoredLevel = -3;
// A stored text claiming more than this is malformed.
constexpr unsigned long long kMaxStoredBytes = 1ULL << 31;

struct CompressContextFree {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct DecompressContextFree {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// One context per thread: shard writers and searches run on several at once.
ZSTD_CCtx* compress_context() {
  thread_local std::unique_ptr<ZSTD_CCtx, CompressContextFree> context(ZSTD_createCCtx());
  return context.get();
}
ZSTD_DCtx* decompress_context() {
  thread_local std::unique_ptr<ZSTD_DCtx, DecompressContextFree> context(ZSTD_createDCtx());
  return context.get();
}

// A term being counted, built in place: the field's prefix, then the word. The bytes after
// the term are zero, so the hash reads whole words past its end without a byte-by-byte tail.
class TermBuffer {
 public:
  static constexpr size_t kCapacity = kMaxTermBytes;

  explicit TermBuffer(std::string_view prefix) : prefix_size_(std::min(prefix.size(), kCapacity)) {
    std::copy_n(prefix.data(), prefix_size_, bytes_);
  }

  size_t prefix_size() const { return prefix_size_; }
  char* text() { return bytes_ + prefix_size_; }

  // The term of a word of `length` bytes already written at text(); zeroes what follows it.
  std::string_view term(size_t length) {
    const size_t size = prefix_size_ + length;
    std::memset(bytes_ + size, 0, 8);
    return {bytes_, size};
  }

 private:
  size_t prefix_size_;
  char bytes_[kCapacity + 8];
};

// The field terms of one document, each with the number of times it occurs. The engine's own
// document keeps its terms in a tree, which cost a search of strings for every token; a note
// repeats most of its words, so they are counted here first and each goes in once. One per
// thread, reused from note to note so its strings keep their buffers.
class TermCounter {
 public:
  // `term` lies in a TermBuffer: eight bytes past its end may be read and are zero.
  void add(std::string_view term) {
    const size_t hash = term_hash(term);
    if ((used_ + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      const uint32_t slot = slots_[at];
      if (slot == kEmpty) {
        if (used_ == entries_.size()) entries_.emplace_back();
        Entry& entry = entries_[used_];
        entry.term.assign(term);
        entry.count = 1;
        entry.hash = hash;
        entry.at = at;
        slots_[at] = static_cast<uint32_t>(used_++);
        return;
      }
      Entry& entry = entries_[slot];
      if (entry.hash == hash && entry.term.size() == term.size() &&
          std::memcmp(entry.term.data(), term.data(), term.size()) == 0) {
        ++entry.count;
        return;
      }
    }
  }

  // Hands every term to `doc` and starts over, also when the engine throws, so no term of
  // this note is ever counted into the next.
  void move_into(Xapian::Document& doc) {
    try {
      for (size_t k = 0; k < used_; ++k) doc.add_term(entries_[k].term, entries_[k].count);
    } catch (...) {
      reset();
      throw;
    }
    reset();
  }

  // Forgets every term counted so far.
  void reset() {
    for (size_t k = 0; k < used_; ++k) slots_[entries_[k].at] = kEmpty;
    used_ = 0;
    // A very long note leaves no large buffers behind for the rest of the thread's life.
    if (entries_.size() > kKeptEntries) {
      entries_ = std::vector<Entry>();
      slots_ = std::vector<uint32_t>();
    }
  }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  static constexpr size_t kKeptEntries = 16384;

  // Terms are a few bytes long and hashed once per token: eight bytes at a time, inline,
  // instead of the library's general string hash, which took a tenth of the counting. The
  // last word reads past the term into the buffer's zeros.
  static size_t term_hash(std::string_view term) {
    constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
    uint64_t hash = static_cast<uint64_t>(term.size()) << 8;
    const char* at = term.data();
    for (size_t done = 0; done < term.size(); done += 8, at += 8) {
      uint64_t word = 0;
      std::memcpy(&word, at, 8);
      hash = (hash ^ word) * kMultiplier;
      hash ^= hash >> 29;
    }
    hash *= kMultiplier;
    return static_cast<size_t>(hash ^ (hash >> 32));
  }

  struct Entry {
    std::string term;
    Xapian::termcount count = 0;
    size_t hash = 0;
    size_t at = 0;
  };

  void grow() {
    std::vector<uint32_t> slots(std::max<size_t>(1024, slots_.size() * 2), kEmpty);
    const size_t mask = slots.size() - 1;
    for (size_t k = 0; k < used_; ++k) {
      size_t at = entries_[k].hash & mask;
      while (slots[at] != kEmpty) at = (at + 1) & mask;
      slots[at] = static_cast<uint32_t>(k);
      entries_[k].at = at;
    }
    slots_ = std::move(slots);
  }

  std::vector<Entry> entries_;
  std::vector<uint32_t> slots_;
  size_t used_ = 0;
};

TermCounter& term_counter() {
  thread_local TermCounter counter;
  return counter;
}

void count_analyzed(TermCounter& counter, TermBuffer& buffer, std::string_view text) {
  CjkTokenStream stream(text);
  Token token;
  while (stream.next(token)) {
    if (buffer.prefix_size() + token.text.size() > kMaxTermBytes) continue;
    std::memcpy(buffer.text(), token.text.data(), token.text.size());
    counter.add(buffer.term(token.text.size()));
  }
}

// What a byte is to the analyzer: an ASCII separator, which ends every token; an ASCII letter
// or digit; or part of a character beyond ASCII.
enum class ByteKind : uint8_t { Separator, AsciiWord, Beyond };

constexpr auto kByteKinds = [] {
  std::array<ByteKind, 256> kinds{};
  for (int b = 0; b < 256; ++b) {
    kinds[b] = b >= 0x80                                           ? ByteKind::Beyond
               : is_ascii_word_byte(static_cast<unsigned char>(b)) ? ByteKind::AsciiWord
                                                                   : ByteKind::Separator;
  }
  return kinds;
}();

ByteKind kind_of(char byte) {
  return kByteKinds[static_cast<unsigned char>(byte)];
}

// Terms go in without positions: no query asks for words in order or near each other, and the
// positions cost more than a third of a fill's processor time and half the index's size. The
// term's frequency, and so every score, is the same either way.
//
// The analyzer's tokens never reach across an ASCII separator, so the text is cut at them: a
// word of ASCII letters and digits alone between two is lower-cased and counted here, and any
// stretch that holds a byte above 0x7F goes through the analyzer, which gives it the tokens it
// would give it inside the whole text. Notes are mostly ASCII, and the analyzer's state and
// token copies cost more than the words themselves.
void count_terms(TermCounter& counter, std::string_view prefix, std::string_view text) {
  TermBuffer buffer(prefix);
  const size_t most = kMaxTermBytes - prefix.size();
  const char* bytes = text.data();
  const size_t size = text.size();
  size_t at = 0;
  while (at < size) {
    if (kind_of(bytes[at]) == ByteKind::Separator) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < size && kind_of(bytes[end]) == ByteKind::AsciiWord) ++end;
    if (end > at && (end == size || kind_of(bytes[end]) == ByteKind::Separator)) {
      const size_t length = end - at;
      if (length <= most) {
        char* to = buffer.text();
        for (size_t k = 0; k < length; ++k) {
          const char ch = bytes[at + k];
          to[k] = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
        }
        counter.add(buffer.term(length));
      }
      at = end;
      continue;
    }
    while (end < size && kind_of(bytes[end]) != ByteKind::Separator) ++end;
    count_analyzed(counter, buffer, text.substr(at, end - at));
    at = end;
  }
}

}  // namespace

std::string_view field_prefix(Field field) {
  switch (field) {
    case Field::Title:
      return "S";
    case Field::Tags:
      return "K";
    case Field::Body:
      return "B";
  }
  return "B";
}

double field_boost(Field field) {
  switch (field) {
    case Field::Title:
      return 4.0;
    case Field::Tags:
      return 2.0;
    case Field::Body:
      return 1.0;
  }
  return 1.0;
}

std::string path_term(std::string_view path) {
  std::string term(kPathTermPrefix);
  term += base::sha256_hex(path);
  return term;
}

std::string encode_stored(const NoteDocument& document) {
  std::string plain;
  plain.reserve(document.path.size() + document.title.size() + document.body.size() +
                document.tags.size() + 16);
  put_text(plain, document.path);
  put_text(plain, document.title);
  put_text(plain, document.body);
  put_text(plain, document.tags);
  std::string out(ZSTD_compressBound(plain.size()), '\0');
  ZSTD_CCtx* context = compress_context();
  const size_t written =
      context == nullptr
          ? ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), kStoredLevel)
          : ZSTD_compressCCtx(context, out.data(), out.size(), plain.data(), plain.size(),
                              kStoredLevel);
  // Only an allocation failure inside the compressor gets here; decoding tells the plain form
  // apart by the frame's magic number.
  if (ZSTD_isError(written)) return plain;
  out.resize(written);
  return out;
}

StoredNote decode_stored(std::string_view data, std::string& buffer) {
  buffer.clear();
  const unsigned long long size = ZSTD_getFrameContentSize(data.data(), data.size());
  if (size == ZSTD_CONTENTSIZE_ERROR) {
    buffer.assign(data);
  } else if (size != ZSTD_CONTENTSIZE_UNKNOWN && size <= kMaxStoredBytes) {
    buffer.resize(static_cast<size_t>(size));
    ZSTD_DCtx* context = decompress_context();
    const size_t got =
        context == nullptr
            ? ZSTD_decompress(buffer.data(), buffer.size(), data.data(), data.size())
            : ZSTD_decompressDCtx(context, buffer.data(), buffer.size(), data.data(), data.size());
    if (ZSTD_isError(got) || got != size) buffer.clear();
  }
  std::string_view plain = buffer;
  StoredNote note;
  size_t at = 0;
  note.path = get_text(plain, at);
  note.title = get_text(plain, at);
  note.body = get_text(plain, at);
  note.tags = get_text(plain, at);
  return note;
}

StoredNote stored_texts(const Xapian::Document& doc, std::string& buffer) {
  std::string data = doc.get_value(kStoredSlot);
  if (data.empty()) data = doc.get_data();
  return decode_stored(data, buffer);
}

std::string encode_signed(int64_t value) {
  return encode_unsigned(static_cast<uint64_t>(value));
}

std::string encode_unsigned(uint64_t value) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

int64_t decode_signed(std::string_view bytes) {
  return static_cast<int64_t>(decode_unsigned(bytes));
}

uint64_t decode_unsigned(std::string_view bytes) {
  if (bytes.size() != 8) return 0;
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i)
    value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return value;
}

Xapian::Document make_document(const NoteDocument& document,
                               std::unordered_set<std::string>* new_terms) {
  Xapian::Document doc;
  doc.add_boolean_term(path_term(document.path));
  TermCounter& counter = term_counter();
  // Whatever a note that failed half-way left behind.
  counter.reset();
  count_terms(counter, field_prefix(Field::Title), document.title);
  count_terms(counter, field_prefix(Field::Body), document.body);
  count_terms(counter, field_prefix(Field::Tags), document.tags);
  counter.move_into(doc);
  if (new_terms != nullptr) {
    // Each distinct term once, however often the note repeats it.
    for (auto it = doc.termlist_begin(); it != doc.termlist_end(); ++it) {
      const std::string& term = *it;
      if (!term.starts_with(kPathTermPrefix)) new_terms->insert(term);
    }
  }
  doc.add_value(kPathSlot, document.path);
  doc.add_value(kSecondsSlot, encode_signed(document.stamp.seconds));
  doc.add_value(kNanosSlot, encode_signed(document.stamp.nanos));
  doc.add_value(kSizeSlot, encode_unsigned(document.stamp.size));
  doc.add_value(kStoredSlot, encode_stored(document));
  return doc;
}

}  // namespace orvelle::search::schema
