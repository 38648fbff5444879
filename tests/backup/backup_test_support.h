/*
 * Gives the backup tests a place on disk that cleans up after itself and independent ways to judge
 * an archive. A test usually creates a TempRoot, fills it with write_file and lets the code under
 * test work there. The result is then examined through libzip and raw bytes, or handed to external
 * ZIP tools through the shell. Failures inside these helpers are reported as non-fatal
 * expectations, so the calling test carries on.
 */
#pragma once
// Temporary folders, file helpers and a look inside archives for the backup tests.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zip.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvelle::backup::testing {

namespace fs = std::filesystem;

// Owns a uniquely named folder for its lifetime. Copying is disabled because two owners would both
// delete it.
class TempRoot {
 public:
  TempRoot() {
    // mkdtemp overwrites the X's in place, so the path is valid only after the call.
    std::string pattern = (fs::temp_directory_path() / "orvelle-backup-test-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  ~TempRoot() {
    std::error_code ec;
    // A test may have taken rights away from the root, which would stop the removal. The error
    // code overloads keep the destructor from throwing.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;
  const fs::path& path() const { return root_; }

 private:
  fs::path root_;
};

inline void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order; sorting makes listings comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// One entry as libzip reads it back.
struct ZipEntry {
  std::string name;
  uint16_t method = 0;
  uint32_t mode = 0;
  uint8_t opsys = 0;
  // As a DOS value 0xFFFF would mean hour 31 or month 15, so an entry whose header was not found
  // stands out.
  uint16_t dos_time = 0xFFFF;
  uint16_t dos_date = 0xFFFF;
  std::string data;
};

inline std::vector<ZipEntry> read_zip(const fs::path& path) {
  std::vector<ZipEntry> out;
  int error = 0;
  // ZIP_CHECKCONS adds consistency checks, so an archive that merely opens is not enough.
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  EXPECT_NE(archive, nullptr) << "libzip error " << error;
  if (archive == nullptr) return out;
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    ZipEntry entry;
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    entry.name = st.name;
    entry.method = st.comp_method;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &entry.opsys,
                                     &attributes);
    // Unix tools store the file mode in the upper half of the attributes: 0x81A40000 gives 0x81A4,
    // octal 100644.
    entry.mode = attributes >> 16;
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (file != nullptr) {
      char buffer[8192];
      zip_int64_t n;
      while ((n = zip_fread(file, buffer, sizeof buffer)) > 0) {
        entry.data.append(buffer, static_cast<size_t>(n));
      }
      zip_fclose(file);
    }
    out.push_back(std::move(entry));
  }
  zip_close(archive);
  // DOS times from the central directory, read by hand: libzip converts them to local time.
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = 0, index = 0;
  // Each central directory header starts with this signature, and libzip numbers entries in the
  // same order, so the n-th match belongs to out[n].
  while ((at = bytes.find(std::string("PK\x01\x02", 4), at)) != std::string::npos &&
         index < out.size()) {
    // ZIP numbers are little-endian: bytes 9F 58 give 0x589F. The casts to uint8_t keep bytes
    // above 0x7F from turning negative.
    auto u16 = [&](size_t o) {
      return static_cast<uint16_t>(static_cast<uint8_t>(bytes[o]) |
                                   (static_cast<uint8_t>(bytes[o + 1]) << 8));
    };
    out[index].dos_time = u16(at + 12);
    out[index].dos_date = u16(at + 14);
    ++index;
    at += 4;
  }
  return out;
}

// Runs a shell command; its exit status and output.
struct ToolRun {
  // Stays -1 when the shell cannot be started, so that is not mistaken for success.
  int status = -1;
  std::string output;
};

inline ToolRun run_tool(const std::string& command) {
  ToolRun run;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer{};
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    run.output.append(buffer.data(), n);
  // This is a wait status, not a plain exit code: exit 1 shows up as 256. Zero still means a
  // normal exit with 0.
  run.status = ::pclose(pipe);
  return run;
}

inline std::string quoted(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Every ordinary ZIP tool must accept the archive: a backup is read on the user's worst day.
inline void expect_readable_by_zip_tools(const fs::path& archive) {
  std::string q = quoted(archive);
  // A tool that is not installed fails the check too, since the shell then exits with 127.
  const std::vector<std::string> commands = {
      "unzip -t " + q,
      "zipinfo " + q,
      "bsdtar -tf " + q,
      "7z t " + q,
      "python3 -c 'import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
      "bad = z.testzip()\nsys.exit(1 if bad else 0)' " +
          q,
  };
  for (const std::string& command : commands) {
    ToolRun run = run_tool(command);
    EXPECT_EQ(run.status, 0) << command << "\n" << run.output;
  }
}

}  // namespace orvelle::backup::testing
