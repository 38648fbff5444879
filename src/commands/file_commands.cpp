// File-access guards, and the commands that reveal, copy and write files the user may reach, and
// open URLs and files with the desktop.
#include "commands/file_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "app/app_state.h"
#include "base/fs.h"
#include "base/unique_fd.h"
#include "base/random.h"
#include "base/utf8.h"
#include "commands/args/copy_file_to.h"
#include "commands/args/open_file.h"
#include "commands/args/open_url.h"
#include "platform/web_url.h"
#include "commands/args/reveal_file.h"
#include "commands/args/write_bytes_to.h"
#include "commands/register_all.h"
#include "platform/file_scope.h"
#include "platform/opener.h"

namespace orvelle::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHiddenFolderName = ".orvelle";
constexpr std::string_view kCopyFailed = "Failed to copy file: ";
constexpr std::string_view kWriteFailed = "Failed to write file: ";

// C calls stop at the first NUL, so a path such as "a.md", NUL, "x" would be checked as one string
// and opened as another; the guards refuse it up front.
bool has_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// Resolves links and dots against the disk. A missing path or an unreadable folder gives nullopt
// instead of an exception, and the callers treat that as a refusal.
std::optional<fs::path> canonical_or_none(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return out;
}

// The canonical form of an existing path, or of its parent joined with its name.
std::optional<fs::path> resolved(const fs::path& path) {
  std::error_code ec;
  if (fs::exists(path, ec)) return canonical_or_none(path);
  if (!path.has_parent_path() || !path.has_filename()) return std::nullopt;
  std::optional<fs::path> parent = canonical_or_none(path.parent_path());
  // Only the last component may be missing: for "/vault/new/a.md" without a folder "new" the
  // parent has no canonical form, so there is no result.
  if (!parent) return std::nullopt;
  return *parent / path.filename();
}

// Compares whole components, so "/home/notes-old" does not lie inside "/home/notes" although the
// text starts the same. The root counts as inside itself. Both paths must be canonical, or a link
// or ".." would defeat the comparison.
bool lies_inside(const fs::path& inside, const fs::path& root) {
  auto i = inside.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++i) {
    if (i == inside.end() || *i != *r) return false;
  }
  return true;
}

// Returns a copy, so the config lock is released before the callers touch the disk. A failed lock
// reads as no active vault, which makes the vault check refuse rather than allow.
std::optional<std::string> active_vault(const app::AppState& state) {
  Result<base::Guarded<records::AppConfig>::ConstGuard> config = state.config.lock();
  if (!config.ok()) return std::nullopt;
  return (*config)->active_vault;
}

// `stat` follows links, so a link to a regular file passes, while folders, devices and missing
// paths do not. The view is copied because the call needs a terminated string.
bool is_regular_file(std::string_view path) {
  struct stat st {};
  return ::stat(std::string(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Where a write to `destination` lands once the guard passed: inside the vault the canonical
// place that was checked, so a link cannot redirect it; a path the user picked stays as picked.
Result<fs::path> writable_destination(const app::AppState& state, const platform::FileScope& scope,
                                      std::string_view destination) {
  // The guard comes first, so the steps below only refine a destination that is already allowed:
  // pin it to its canonical place, then refuse the hidden folder.
  ORV_TRY(ensure_vault_or_selected_destination(state, scope, destination));
  fs::path target(destination);
  if (is_inside_active_vault(state, destination)) {
    std::optional<fs::path> in_vault = resolved(target);
    if (!in_vault) return make_error(std::string(kDestinationNotAllowed));
    target = *in_vault;
  }
  // Both the place the path leads to and the path as written: either may name the folder.
  std::error_code ec;
  // The written form matters when the hidden folder is itself a link: a picked
  // "/pick/.orvelle/out.md" whose folder leads to "/data" resolves to "/data/out.md", and only
  // this form still shows the name. A link that leads into such a folder is caught by the resolved
  // form.
  const fs::path lexical = fs::absolute(target, ec).lexically_normal();
  for (const std::optional<fs::path>& form : {resolved(target), std::optional<fs::path>(lexical)}) {
    if (!form) continue;
    for (const fs::path& part : *form) {
      // The whole component has to match, so a name that merely begins with ".orvelle" is
      // accepted.
      if (part == kHiddenFolderName) return make_error(std::string(kHiddenFolderDestination));
    }
  }
  return target;
}

// A read-only file is not replaced behind the user's back: an in-place write would fail too.
int check_replaceable(const fs::path& target, mode_t& mode, bool& exists) {
  struct stat st {};
  // A failed `stat` counts as an absent target and leaves `mode` alone; if the real cause is an
  // unreachable folder, creating the file there fails later with its own error.
  exists = ::stat(target.c_str(), &st) == 0;
  if (!exists) return 0;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (::access(target.c_str(), W_OK) != 0) return errno;
  // Drops the file type and keeps the permission bits: 0100644 becomes 0644, fit for `fchmod`.
  mode = st.st_mode & 07777;
  return 0;
}

using Fd = base::UniqueFd;

// Returns 0 or an errno value. The kernel copy is tried first, up to 1 GiB per call; once it
// proves unsupported for this pair of files, `plain` switches to read and write for the rest.
int copy_contents(int in, int out) {
  bool plain = false;
  for (;;) {
    if (!plain) {
      // With null offsets the call advances both descriptors' own positions, so the fallback loop
      // carries on exactly where the kernel copy stopped.
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
      if (n > 0) continue;
      if (n == 0) return 0;
      if (errno == EINTR) continue;
      // These codes mean that the call cannot serve these files, for instance across file systems
      // on older kernels; others, such as ENOSPC, are real failures and end the copy.
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
        return errno;
      }
      plain = true;
    }
    std::array<char, 1 << 16> buffer;
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may take fewer bytes than asked, so the rest is sent again from `done` until the
    // block is out.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += w;
    }
  }
}

// Streams `source` into a flushed temporary file beside `target`, then renames it over.
int copy_atomically(const fs::path& source, const fs::path& target) {
  mode_t mode = 0;
  bool exists = false;
  // Checked before anything is created, so a refused target leaves no temporary file behind.
  if (int err = check_replaceable(target, mode, exists)) return err;
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return errno;
  // The temporary file must share the target's folder because `rename` cannot cross file systems;
  // a bare file name means the current folder.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  fs::path temp;
  int out_fd = -1;
  for (int attempt = 0; attempt < 16 && out_fd < 0; ++attempt) {
    temp = folder / (".orvelle-copy-" + base::random_alphanumeric(6));
    // O_EXCL guarantees a new file, never one that exists or a planted link. A name clash draws
    // another name, up to 16 times; other errors stop at once, with errno still set for the return
    // below.
    out_fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out_fd < 0 && errno != EEXIST) break;
  }
  if (out_fd < 0) return errno;
  Fd out(out_fd);
  // Takes the error as an argument, so errno is read before `unlink` can overwrite it.
  auto fail = [&](int err) {
    ::unlink(temp.c_str());
    return err;
  };
  // A replaced file keeps its permission bits; a new one gets 0666 less the umask.
  if (exists && ::fchmod(out.get(), mode) != 0) return fail(errno);
  if (int err = copy_contents(in.get(), out.get())) return fail(err);
  // Data is flushed and the descriptor closed before the rename, so a late write error still
  // leaves the old target whole.
  if (::fsync(out.get()) != 0 || out.close() != 0) return fail(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Makes the rename itself last through a crash. The result is ignored because the new file is
  // already in place.
  if (dir.get() >= 0) ::fsync(dir.get());
  return 0;
}

// Device and inode together identify a file, so symbolic and hard links to it are recognised where
// comparing names would fail. A missing target gives false, and the copy goes ahead.
bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Decodes one code point; invalid bytes count as one non-space unit.
char32_t next_code_point(std::string_view text, size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : 4;
  if (at + length > text.size()) length = 1;
  // The mask keeps the payload bits of the lead byte. For E2 80 89 the length is 3 and the mask
  // 0x0f, leaving 2; adding six bits per following byte gives 0x80, then 0x2009, a thin space.
  char32_t cp = length == 1 ? lead : lead & (0x3f >> (length - 1));
  for (size_t i = 1; i < length; ++i) cp = (cp << 6) | (text[at + i] & 0x3f);
  at += length;
  return cp;
}

// Files of these types are opened by the desktop; others are only shown in the file manager.
// Entries must be lower case and without the dot, since that is the form looked up.
constexpr std::array<std::string_view, 59> kOpenableExtensions = {
    "txt",  "md",   "markdown", "log",  "csv",  "tsv",  "json", "xml",  "yaml", "yml",
    "toml", "pdf",  "rtf",      "doc",  "docx", "odt",  "xls",  "xlsx", "ods",  "ppt",
    "pptx", "odp",  "epub",     "png",  "jpg",  "jpeg", "gif",  "webp", "bmp",  "tif",
    "tiff", "heic", "heif",     "avif", "ico",  "mp3",  "wav",  "flac", "ogg",  "oga",
    "opus", "m4a",  "aac",      "mp4",  "m4v",  "mkv",  "mov",  "webm", "avi",  "zip",
    "7z",   "tar",  "gz",       "tgz",  "bz2",  "xz",   "rar",  "ics",  "vcf"};

}  // namespace

// Answers false whenever something cannot be determined: no active vault, a vault folder that is
// gone, or a path that does not resolve. The last component of `path` need not exist, so new files
// can be checked too.
bool is_inside_active_vault(const app::AppState& state, std::string_view path) {
  if (has_nul(path) || path.empty()) return false;
  std::optional<std::string> vault = active_vault(state);
  if (!vault || has_nul(*vault)) return false;
  std::optional<fs::path> root = canonical_or_none(*vault);
  if (!root) return false;
  std::optional<fs::path> target = resolved(fs::path(path));
  return target && lies_inside(*target, *root);
}

// For files that are read, opened or shown: the path must already be a regular file, and either
// the vault or the user's selection must cover it. All refusals share one text, so the page cannot
// tell a missing file from a forbidden one.
Status ensure_vault_or_selected_file(const app::AppState& state, const platform::FileScope& scope,
                                     std::string_view path) {
  if (has_nul(path) || path.empty() || !is_regular_file(path)) {
    return make_error(std::string(kFileNotAllowed));
  }
  if (is_inside_active_vault(state, path) || scope.is_allowed(fs::path(path))) return {};
  return make_error(std::string(kFileNotAllowed));
}

// Unlike the check for source files, this one accepts a path that does not exist yet.
Status ensure_vault_or_selected_destination(const app::AppState& state,
                                            const platform::FileScope& scope,
                                            std::string_view path) {
  if (has_nul(path) || path.empty()) return make_error(std::string(kDestinationNotAllowed));
  if (is_inside_active_vault(state, path) || scope.is_allowed(fs::path(path))) return {};
  return make_error(std::string(kDestinationNotAllowed));
}

Status reveal_file(const app::AppState& state, const platform::FileScope& scope,
                   std::string_view path) {
  ORV_TRY(ensure_vault_or_selected_file(state, scope, path));
  std::optional<fs::path> file = canonical_or_none(fs::path(path));
  // The file can vanish between the guard and this resolution, so the result is tested again.
  if (!file) return make_error(std::string(kFileNotAllowed));
  return platform::reveal_in_file_manager(*file);
}

Status copy_file_to(const app::AppState& state, const platform::FileScope& scope,
                    std::string_view source, std::string_view destination) {
  ORV_TRY(ensure_vault_or_selected_file(state, scope, source));
  // Both ends are checked before any byte is read or written; `target` may differ from
  // `destination`, and the steps below must use `target`.
  ORV_ASSIGN(fs::path target, writable_destination(state, scope, destination));
  const fs::path from(source);
  // Copying a file onto itself (or onto a link to it) must not empty it; it is already there.
  if (same_file(from, target)) return {};
  if (int err = copy_atomically(from, target)) {
    return make_error(std::string(kCopyFailed) + base::system_error_text(err));
  }
  return {};
}

Status write_bytes_to(const app::AppState& state, const platform::FileScope& scope,
                      std::string_view destination, std::span<const uint8_t> data) {
  ORV_ASSIGN(fs::path target, writable_destination(state, scope, destination));
  mode_t mode = 0;
  bool exists = false;
  // Only the error matters here; `mode` and `exists` are filled because the helper shares its
  // checks with the copy.
  if (int err = check_replaceable(target, mode, exists)) {
    return make_error(std::string(kWriteFailed) + base::system_error_text(err));
  }
  Status written = base::atomic_write(
      target, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), "write");
  if (!written.ok()) {
    std::string cause = written.error();
    // True only when the text starts with the prefix, which is then cut so that the page sees one
    // "Failed to write file: " followed by the bare cause.
    if (cause.rfind(base::kPersistFailedPrefix, 0) == 0) {
      cause.erase(0, base::kPersistFailedPrefix.size());
    }
    return make_error(std::string(kWriteFailed) + cause);
  }
  return {};
}

// Looks for whitespace in the raw text before parsing, so it gets its own error whatever the
// parser would do with it. Then the scheme is matched against a short list; "file" and others
// outside it are refused.
Result<std::string> checked_open_url(std::string_view url) {
  for (size_t at = 0; at < url.size();) {
    if (base::is_unicode_whitespace(next_code_point(url, at))) {
      return make_error(std::string(kUrlWhitespace));
    }
  }
  Result<platform::WebUrl> parsed = platform::parse_web_url(url);
  if (!parsed.ok()) return make_error(std::string(kInvalidUrl));
  const std::string& scheme = parsed->scheme;
  if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel" &&
      scheme != "sms") {
    return make_error(std::string(kUnsupportedUrlScheme));
  }
  return parsed->href();
}

// The same check without opening anything; the address is built and dropped.
Status check_open_url(std::string_view url) {
  ORV_ASSIGN(std::string href, checked_open_url(url));
  (void)href;
  return {};
}

Status open_url(std::string_view url) {
  // The desktop gets the parser's serialisation, so it opens exactly what was checked.
  ORV_ASSIGN(std::string href, checked_open_url(url));
  return platform::open_uri(href);
}

// Looks at the last extension only: "Note.MD" gives "md" and "a.tar.gz" gives "gz". "README",
// "note." and a bare ".md" have no usable extension and give false.
bool is_openable_file_type(const fs::path& path) {
  std::string extension = path.extension().string();
  if (extension.size() < 2 || !base::is_valid_utf8(extension)) return false;
  extension.erase(0, 1);
  // Lowers ASCII letters only and leaves the bytes of longer UTF-8 characters as they are.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(c < 0x80 ? std::tolower(c) : c); });
  return std::find(kOpenableExtensions.begin(), kOpenableExtensions.end(), extension) !=
         kOpenableExtensions.end();
}

// Opens listed types and merely shows the rest in the file manager, so an unlisted file, such as a
// script, is not launched from here.
Status open_file(const app::AppState& state, const platform::FileScope& scope,
                 std::string_view path) {
  ORV_TRY(ensure_vault_or_selected_file(state, scope, path));
  const fs::path file(path);
  if (is_openable_file_type(file)) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return make_error(base::system_error_text(errno));
    return platform::open_local_file(file);
  }
  std::optional<fs::path> full = canonical_or_none(file);
  if (!full) return make_error(std::string(kFileNotAllowed));
  return platform::reveal_in_file_manager(*full);
}

// The handlers keep a reference to the global scope, so a path the user picks after registration
// is seen by later calls. Success is answered with JSON null, and a failed step returns its error
// through ORV_TRY.
void register_file_commands(CommandRegistry& registry) {
  const platform::FileScope& scope = platform::FileScope::global();
  registry.on<args::RevealFile>(
      [&scope](const CommandEnv& env, args::RevealFile a) -> Result<Json> {
        ORV_TRY(reveal_file(env.state, scope, a.path));
        return Json(nullptr);
      });
  registry.on<args::CopyFileTo>(
      [&scope](const CommandEnv& env, args::CopyFileTo a) -> Result<Json> {
        ORV_TRY(copy_file_to(env.state, scope, a.source, a.destination));
        return Json(nullptr);
      });
  registry.on<args::WriteBytesTo>(
      [&scope](const CommandEnv& env, args::WriteBytesTo a) -> Result<Json> {
        ORV_TRY(write_bytes_to(env.state, scope, a.destination, a.data));
        return Json(nullptr);
      });
  registry.on<args::OpenUrl>([](const CommandEnv&, args::OpenUrl a) -> Result<Json> {
    ORV_TRY(open_url(a.url));
    return Json(nullptr);
  });
  registry.on<args::OpenFile>([&scope](const CommandEnv& env, args::OpenFile a) -> Result<Json> {
    ORV_TRY(open_file(env.state, scope, a.path));
    return Json(nullptr);
  });
}

}  // namespace orvelle::commands
