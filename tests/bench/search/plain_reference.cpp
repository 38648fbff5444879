/*
 * Indexes a list of note files into one Xapian database and adds up the bytes read. With one
 * thread or none, a single writer fills the target directly. Otherwise the list is cut into
 * consecutive slices, each worker fills a shard database of its own, and after the joins the
 * shards are compacted into the target and deleted. Xapian lets a database have one writer at a
 * time, so the workers cannot share one.
 */
#include "plain_reference.h"

#include <xapian.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace orvelle::bench {
namespace {

namespace fs = std::filesystem;

// Bytes from 0x80 up count as word characters, so a multi-byte UTF-8 letter never splits a word.
bool word_char(unsigned char c) {
  return std::isalnum(c) != 0 || c >= 0x80;
}

// Body terms with positions, the title from the file name, the text stored as data.
size_t index_slice(const std::vector<std::string>& notes, size_t begin, size_t end,
                   const fs::path& dir) {
  Xapian::WritableDatabase db(dir.string(), Xapian::DB_CREATE_OR_OVERWRITE);
  size_t bytes = 0;
  std::string term;
  for (size_t i = begin; i < end; ++i) {
    std::ifstream in(notes[i], std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    bytes += text.size();
    Xapian::Document doc;
    Xapian::termpos pos = 0;
    auto add_words = [&](std::string_view source, std::string_view prefix) {
      size_t at = 0;
      while (at < source.size()) {
        while (at < source.size() && !word_char(static_cast<unsigned char>(source[at]))) ++at;
        size_t start = at;
        while (at < source.size() && word_char(static_cast<unsigned char>(source[at]))) ++at;
        // Words of 200 bytes or more are dropped whole and take no position; with its prefix a
        // term has at most 200 bytes, within Xapian's limit of 245.
        if (at > start && at - start < 200) {
          term.assign(prefix);
          for (size_t k = start; k < at; ++k)
            term.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(source[k]))));
          doc.add_posting(term, ++pos);
        }
      }
    };
    add_words(fs::path(notes[i]).stem().string(), "S");
    add_words(text, "B");
    doc.add_boolean_term("Q" + notes[i].substr(0, 200));
    doc.set_data(text);
    db.add_document(doc);
  }
  db.commit();
  return bytes;
}

}  // namespace

size_t plain_index(const std::vector<std::string>& notes, const fs::path& target,
                   unsigned threads) {
  if (threads <= 1) return index_slice(notes, 0, notes.size(), target);
  std::vector<fs::path> shards;
  std::vector<size_t> bytes(threads, 0);
  std::vector<std::thread> workers;
  for (unsigned k = 0; k < threads; ++k) {
    shards.push_back(target.string() + "-shard" + std::to_string(k));
    // Each slice ends where the next begins, so no note is skipped or indexed twice: 10 notes over
    // 4 threads give the bounds 0, 2, 5, 7, 10.
    const size_t begin = notes.size() * k / threads;
    const size_t end = notes.size() * (k + 1) / threads;
    workers.emplace_back(
        [&, k, begin, end] { bytes[k] = index_slice(notes, begin, end, shards[k]); });
  }
  for (auto& worker : workers) worker.join();
  Xapian::Database merged;
  for (const auto& shard : shards) merged.add_database(Xapian::Database(shard.string()));
  merged.compact(target.string());
  size_t total = 0;
  for (unsigned k = 0; k < threads; ++k) {
    total += bytes[k];
    std::error_code ignored;
    fs::remove_all(shards[k], ignored);
  }
  return total;
}

}  // namespace orvelle::bench
