/*
 * Stores attachment bytes in two steps: the data goes to a temporary file under a random dot name,
 * which is then moved to its final name without replacing anything. Both names are drawn at random
 * and drawn again when taken, up to a fixed number of tries. The caller gets back a reference
 * relative to the vault, not a full path.
 */
#include "vault/attachments.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "base/fs.h"
#include "base/random.h"
#include "base/uuid.h"
#include "vault/item_move.h"
#include "vault/paths.h"

namespace orvelle::vault {
namespace {

// A taken name is drawn again; a file system that keeps answering "exists" must not keep a
// command (and the vault write lock) busy for ever.
constexpr int kMaxNameDraws = 64;

// Makes the new directory entry durable along with the file's data.
void flush_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Best effort: the file already has its final name by now, so a folder that cannot be opened
  // does not fail the save.
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

std::filesystem::path attachments_folder(const std::filesystem::path& vault) {
  return hidden_folder(vault) / "attachments";
}

Result<std::string> save_image(const std::filesystem::path& vault, std::string_view file_name,
                               std::span<const uint8_t> bytes) {
  // Checked before the folder is created, so a refused name leaves nothing on disk.
  if (file_name.find('\0') != std::string_view::npos) {
    return make_error("Attachment name must not contain NUL characters");
  }
  const std::filesystem::path folder = attachments_folder(vault);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return make_error(ec.message());
  const std::string stem = sanitize_title(file_name);
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());

  std::filesystem::path temporary;
  for (int attempt = 0;; ++attempt) {
    temporary = folder / (".orvelle-asset-" + base::random_alphanumeric(6));
    Status created = base::create_exclusive(temporary, data);
    if (created.ok()) break;
    // Only a taken name is worth another draw; any other error, or the 64th clash, is returned.
    if (!is_already_exists(created.error()) || attempt + 1 >= kMaxNameDraws) {
      return created.take_error();
    }
  }

  for (int attempt = 0;; ++attempt) {
    const std::string name = fmt::format("{}_{}", base::uuid_v4(), stem);
    Status moved = base::rename_no_replace(temporary, folder / name);
    if (moved.ok()) {
      flush_folder(folder);
      return std::string(kAttachmentPrefix) + name;
    }
    if (!is_already_exists(moved.error()) || attempt + 1 >= kMaxNameDraws) {
      // `ec` takes the removal's own error, so the move's error is the one reported.
      std::filesystem::remove(temporary, ec);
      return make_error(fmt::format("failed to persist temporary file: {}", moved.error()));
    }
  }
}

records::OrderedJson to_json(const OrphanAttachment& orphan) {
  records::OrderedJson out = records::OrderedJson::object();
  out["name"] = orphan.name;
  out["size"] = orphan.size;
  return out;
}

}  // namespace orvelle::vault
