#pragma once
// The note catalogue kept between launches: one file per vault in the user's cache folder. It
// is only ever a shortcut: every row in it is still checked against its file's stamp before it
// is served, and a file that is torn, foreign or from another build is ignored.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "vault/note_list_cache.h"

namespace orvelle::vault {

struct KeptCatalogue {
  std::unordered_map<std::string, std::shared_ptr<const NoteListCache::Row>> rows;
  NoteListCache::LinkTable links;
};

// Most bytes a kept catalogue may take; a larger file is not read, a larger catalogue not kept.
inline constexpr uint64_t kMostKeptCatalogueBytes = uint64_t{1} << 30;

// What the kept files of this build say it is: the program's build id (or its size and time).
std::string kept_build_identity();

// Removes the temporary files in `folder` whose names start with `prefix` and that are over an
// hour old: a process that ends while it writes a kept file leaves its temporary file, and one
// that old is nobody's.
void remove_stale_temporaries(const std::filesystem::path& folder, std::string_view prefix);

// <cache>/orvelle/catalogue/<the vault's index folder name>, or <vault>/.orvelle/catalogue when
// no cache folder is known.
std::filesystem::path kept_catalogue_path(const std::string& vault,
                                          const std::optional<std::filesystem::path>& cache);

// Writes the rows and link names of `vault` to `file`, replacing it in one rename (the task
// records have a file of their own, task_record_file.h).
[[nodiscard]] Status write_kept_catalogue(
    const std::filesystem::path& file, const std::filesystem::path& vault,
    const std::vector<std::pair<std::string, std::shared_ptr<const NoteListCache::Row>>>& rows,
    const NoteListCache::LinkTable& links = {});

// What `file` holds for `vault`; none when it is missing, unreadable, torn, over the bound, of
// another vault, or written by another build of the program.
std::optional<KeptCatalogue> read_kept_catalogue(const std::filesystem::path& file,
                                                 const std::filesystem::path& vault);

}  // namespace orvelle::vault
