#pragma once
// Temporary folders, fixture copies and file helpers for the search and watcher suites.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "search/search_index.h"

namespace orvelle::search::testing {

namespace fs = std::filesystem;

// A folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "orvelle-search-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    path_ = fs::path(pattern);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  fs::path path_;
};

inline fs::path fixture_vault() {
  const char* data = std::getenv("ORVELLE_TEST_DATA");
  return fs::path(data != nullptr ? data : ".") / "fixtures" / "vault";
}

inline void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Waits up to `deadline` for `condition`, polling; generous deadlines keep loaded CI machines
// from failing tests that are merely slow.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// Drops a handle and waits until the index has released its folder; a finishing worker may hold
// the last reference for a moment after the queue drained.
inline void close_index(std::shared_ptr<SearchIndex>& index) {
  if (index == nullptr) return;
  auto signal = index->close_signal();
  index.reset();
  EXPECT_TRUE(signal->wait_for(std::chrono::seconds(10)));
}

// A vault copied from the fixture plus its own cache folder for the index.
class FixtureVault {
 public:
  FixtureVault() {
    vault_ = temp_.path() / "vault";
    cache_ = temp_.path() / "cache";
    fs::copy(fixture_vault(), vault_, fs::copy_options::recursive);
  }
  const fs::path& vault() const { return vault_; }
  std::string vault_text() const { return vault_.string(); }
  const fs::path& cache() const { return cache_; }
  std::string note(const std::string& relative) const { return (vault_ / relative).string(); }

  std::shared_ptr<SearchIndex> open() const {
    auto opened = SearchIndex::open(vault_text(), cache_);
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error());
    return opened.ok() ? opened.value() : nullptr;
  }

  // Opens the index and fills it through the worker's first refresh.
  std::shared_ptr<SearchIndex> open_filled() const {
    auto index = open();
    if (index == nullptr) return nullptr;
    EXPECT_TRUE(index->queue_index_refresh(vault_text()).ok());
    index->wait_until_idle();
    return index;
  }

 private:
  TempDir temp_;
  fs::path vault_;
  fs::path cache_;
};

}  // namespace orvelle::search::testing
