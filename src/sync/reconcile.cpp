/*
 * Brings the vault and a WebDAV folder into step and returns the record the next run compares
 * against. Before anything is changed, the paths of all three sources are gathered, local files
 * the listing may have hidden are asked about by name, and a run with too many deletions stops.
 * Folders for new files and one probe upload come next, because the parallel part relies on both.
 * Worker threads then take one folder of files at a time; decide picks a Run method by which sides
 * have the file, and the results collected in each Run are merged at the end.
 */
#include "sync/reconcile.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/hash.h"
#include "base/parallel.h"
#include "base/utf8.h"
#include "sync/sync_paths.h"
#include "vault/frontmatter.h"
#include "vault/note_heading.h"

namespace orvelle::sync {

namespace fs = std::filesystem;

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Taken once per run, so all conflict copies of a run share it. It ends up in file names, hence
// dashes in the time: 14:03:09 becomes "14-03-09".
std::string local_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H-%M-%S", &local);
  return text;
}

ManifestEntry synced_entry(const std::string& hash, const std::string& etag) {
  return ManifestEntry{hash, etag, hash};
}

std::string parent_folder(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// Names some servers leave out of folder listings (nginx hides every dot-name).
bool has_dot_segment(std::string_view path) {
  // Looks only at the first character of each segment, so "a/.b/c.md" counts and "a.b/c.md" does
  // not.
  size_t start = 0;
  while (start < path.size()) {
    if (path[start] == '.') return true;
    const size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

// The transfers of one worker. The vault, the lock and `changed` are shared between runs, while
// created_folders and out belong to one run and need no lock. A path enters the new record only
// when a method writes an entry for it; a deleted file drops out by having none.
struct Run {
  const WebDavTarget& target;
  const fs::path& vault;
  ChangedFiles& changed;
  base::VaultLock& write_lock;
  const std::string& stamp;
  std::set<std::string> created_folders{};
  ReconcileOutcome out{};

  Status remote_delete(const std::string& path, const RemoteFile& r) {
    ORV_TRY(webdav_delete(target, path, r.etag, r.last_modified));
    ++out.summary.deleted_remote;
    return {};
  }

  // For a file the server lacks, so there is no etag or date to pass. The bytes are read again and
  // must still have the scanned hash, which makes the recorded l.hash describe what was sent.
  Status upload_new(const std::string& path, const LocalFile& l) {
    ORV_ASSIGN(std::string bytes, read_local_for_upload(l));
    ORV_ASSIGN(std::string etag,
               webdav_upload(target, path, bytes, std::nullopt, std::nullopt, created_folders));
    out.manifest.files[path] = synced_entry(l.hash, etag);
    ++out.summary.uploaded;
    return {};
  }

  Status upload_over(const std::string& path, const LocalFile& l, const RemoteFile& r) {
    ORV_ASSIGN(std::string bytes, read_local_for_upload(l));
    ORV_ASSIGN(std::string etag,
               webdav_upload(target, path, bytes, r.etag, r.last_modified, created_folders));
    out.manifest.files[path] = synced_entry(l.hash, etag);
    ++out.summary.uploaded;
    return {};
  }

  // Check and move happen under one lock, so a writer that takes the same lock cannot slip an edit
  // in between. A file whose hash differs from the scan stays and ends the run with an error.
  Status delete_local(const std::string& path, const LocalFile& l) {
    base::VaultLock::Guard guard = write_lock.acquire();
    ORV_TRY(check_local_unchanged(l.path, l.hash));
    ORV_TRY(move_to_trash(vault, l.path));
    changed[l.path] = ChangeKind::Remove;
    ++out.summary.deleted_local;
    (void)path;
    return {};
  }

  Status conflict(const std::string& path, const LocalFile& l, const RemoteFile& r,
                  const DownloadedFile& remote_body) {
    const std::string copy_path = conflict_copy_path(path, stamp);
    std::string copy_text;
    {
      // The lock covers the disk work only; the upload of the copy below waits on the network
      // without it.
      base::VaultLock::Guard guard = write_lock.acquire();
      ORV_TRY(validate_sync_path(copy_path));
      ORV_TRY(check_local_unchanged(vault / fs::path(copy_path), std::nullopt));
      ORV_ASSIGN(std::string local_text, read_local_for_upload(l));
      copy_text = conflict_copy_text(copy_path, local_text, stamp);
      // The copy must be on disk before the next line replaces the original, otherwise a failed
      // write could lose the local text.
      ORV_TRY(write_synced_file(vault, copy_path, SyncContent{copy_text, nullptr}, changed));
      ORV_TRY(write_synced_file(vault, path, SyncContent{{}, &remote_body}, changed, &l.path));
    }
    out.manifest.files[path] = synced_entry(remote_body.hash, r.etag);
    ORV_ASSIGN(std::string etag, webdav_upload(target, copy_path, copy_text, std::nullopt,
                                               std::nullopt, created_folders));
    out.manifest.files[copy_path] = synced_entry(base::sha256_hex(copy_text), etag);
    ++out.summary.conflicts;
    return {};
  }

  // Settles a file that both sides have, cheapest proof first. With A recorded for both sides,
  // local B and remote A uploads, local A and remote B downloads, local B and remote B only
  // records, and local B and remote C is a conflict. Without a record neither side can count as
  // unchanged, so equal content is recorded and different content is a conflict.
  Status both_present(const std::string& path, const LocalFile& l, const RemoteFile& r,
                      const ManifestEntry* m) {
    const bool tag_unchanged = m && etag_proves_unchanged(r.etag, m->remote_etag);
    const bool local_unchanged = m && m->local_hash == l.hash;
    if (tag_unchanged && local_unchanged) {
      out.manifest.files[path] = ManifestEntry{l.hash, r.etag, m->remote_hash};
      return {};
    }
    if (tag_unchanged) return upload_over(path, l, r);
    ORV_ASSIGN(DownloadedFile body, webdav_download(target, path, r.etag));
    // A new etag need not mean new content, so the hash of the body decides. An empty recorded
    // hash proves nothing and counts as changed.
    const bool remote_unchanged = m && !m->remote_hash.empty() && m->remote_hash == body.hash;
    if (remote_unchanged && local_unchanged) {
      out.manifest.files[path] = ManifestEntry{l.hash, r.etag, m->remote_hash};
      return {};
    }
    if (remote_unchanged) return upload_over(path, l, r);
    if (body.hash == l.hash) {
      out.manifest.files[path] = synced_entry(body.hash, r.etag);
      return {};
    }
    if (local_unchanged) {
      // l.hash is what the local file must still hold once the lock is taken; an edit made during
      // the download stops the run here.
      ORV_TRY(write_downloaded_file(write_lock, vault, path, SyncContent{{}, &body}, l.hash,
                                    changed, &l.path));
      out.manifest.files[path] = synced_entry(body.hash, r.etag);
      ++out.summary.downloaded;
      return {};
    }
    return conflict(path, l, r, body);
  }

  // Only a recorded file whose remote content is still the recorded one was deleted on this side,
  // and that deletion is carried over. Without a record, or after a remote change, the remote
  // version is downloaded, so a remote edit wins over a local deletion.
  Status remote_only(const std::string& path, const RemoteFile& r, const ManifestEntry* m) {
    const bool tag_unchanged = m && etag_proves_unchanged(r.etag, m->remote_etag);
    if (tag_unchanged) return remote_delete(path, r);
    ORV_ASSIGN(DownloadedFile body, webdav_download(target, path, r.etag));
    if (m && !m->remote_hash.empty() && m->remote_hash == body.hash) return remote_delete(path, r);
    ORV_TRY(write_downloaded_file(write_lock, vault, path, SyncContent{{}, &body}, std::nullopt,
                                  changed));
    out.manifest.files[path] = synced_entry(body.hash, r.etag);
    ++out.summary.downloaded;
    return {};
  }
};

}  // namespace

// Cuts at the last slash, then at the last dot of the name, so a dot in a folder does not count:
// with stamp S, "v1.2/Plan" gives "v1.2/Plan (conflict S)" and "a.tar.gz" gives "a.tar (conflict
// S).gz".
std::string conflict_copy_path(std::string_view path, std::string_view stamp) {
  const size_t slash = path.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? "" : path.substr(0, slash + 1);
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot);
  return fmt::format("{}{} (conflict {}){}", folder, stem, stamp, extension);
}

std::string conflict_copy_text(std::string_view copy_path, std::string_view local_text,
                               std::string_view stamp) {
  const bool note = copy_path.size() >= 3 && copy_path.substr(copy_path.size() - 3) == ".md" &&
                    !starts_with(copy_path, ".orvelle/");
  if (!note || !base::is_valid_utf8(local_text) || !vault::frontmatter_title(local_text)) {
    return std::string(local_text);
  }
  const std::string_view name = copy_path.substr(copy_path.rfind('/') + 1);
  vault::ParsedNote parsed = vault::parse_note(local_text, name);
  const std::string old_title = parsed.meta.title;
  parsed.meta.title = fmt::format("{} (conflict {})", old_title, stamp);
  const std::string body = vault::retitle_heading(parsed.body, old_title, parsed.meta.title);
  return vault::compose_note_text(local_text, parsed.meta, body);
}

// An error returns no new record, but transfers already finished are not rolled back, and
// `changed` still names the local files touched before it.
Result<ReconcileOutcome> reconcile_sync_entries(
    const WebDavTarget& target, const fs::path& vault,
    const std::unordered_map<std::string, LocalFile>& local_files, const RemoteListing& remote,
    const SyncManifest& manifest, ChangedFiles& changed, base::VaultLock& write_lock) {
  const std::string stamp = local_stamp();

  std::unordered_set<std::string> paths;
  for (const auto& [p, _] : local_files) paths.insert(p);
  for (const auto& [p, _] : remote.files) paths.insert(p);
  for (const auto& [p, _] : manifest.files) paths.insert(p);

  // A file missing from the listing is looked at on its own before anything is decided for it:
  // the listing may have hidden it, and a missing file is only deleted locally when its folder
  // was listed and the server says 404 for the file itself.
  std::unordered_map<std::string, RemoteFile> found;
  std::unordered_set<std::string> local_deletions;
  // Whether a folder the listing never showed is there when asked for by name: a server may
  // hide it (then a missing file in it is gone), or the folder itself is gone.
  std::unordered_map<std::string, bool> folder_present;
  // Remembers each answer, so many files missing from one folder cost one request. Only the "not
  // found" error means absent; another error ends the run, since a failed request must not look
  // like a vanished folder.
  auto folder_exists = [&](const std::string& folder) -> Result<bool> {
    if (auto known = folder_present.find(folder); known != folder_present.end()) {
      return known->second;
    }
    Result<std::vector<RemoteEntry>> asked = webdav_propfind(target, folder, "0", true);
    if (!asked.ok() && asked.error().rfind("WebDAV path not found", 0) != 0) {
      return asked.take_error();
    }
    folder_present[folder] = asked.ok();
    return asked.ok();
  };
  // The first folder above a path that the listing never read, or empty when its own folder
  // was read.
  auto first_unlisted_folder = [&](const std::string& path) -> std::string {
    // Goes from the top down: for "a/b/c.md" it tries "a", then "a/b". The topmost gap is the
    // useful one, because an absent folder takes everything below it along.
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      std::string folder = path.substr(0, slash);
      if (!remote.listed_folders.contains(folder)) return folder;
    }
    return {};
  };
  auto needs_look = [&](const std::string& path) {
    if (remote.files.contains(path)) return false;
    const auto l = local_files.find(path);
    return l != local_files.end();
  };
  // A new file below a folder the server does not have is not there either. The listing of its
  // parent shows such a folder unless its name begins with a dot; those are asked about by
  // name, once per folder and side by side, instead of once per file.
  auto listing_would_show = [](const std::string& folder) {
    return folder[folder.rfind('/') + 1] != '.';
  };
  {
    std::set<std::string> asked;
    for (const std::string& path : paths) {
      if (!needs_look(path)) continue;
      const auto m = manifest.files.find(path);
      if (m != manifest.files.end() && m->second.local_hash == local_files.at(path).hash) continue;
      std::string folder = first_unlisted_folder(path);
      if (!folder.empty() && !listing_would_show(folder)) asked.insert(std::move(folder));
    }
    const std::vector<std::string> folders(asked.begin(), asked.end());
    // char instead of bool: vector<bool> packs several elements into one byte, and threads writing
    // neighbouring ones would race.
    std::vector<char> present(folders.size(), 0);
    ORV_TRY(base::for_each_parallel(
        folders.size(), folder_request_limit(target.folder_requests), [&](size_t i) -> Status {
          Result<std::vector<RemoteEntry>> got = webdav_propfind(target, folders[i], "0", true);
          if (!got.ok() && got.error().rfind("WebDAV path not found", 0) != 0) {
            return got.take_error();
          }
          present[i] = got.ok();
          return {};
        }));
    for (size_t i = 0; i < folders.size(); ++i) folder_present[folders[i]] = present[i] != 0;
  }
  for (const std::string& path : paths) {
    if (!needs_look(path)) continue;
    const auto l = local_files.find(path);
    const auto m = manifest.files.find(path);
    // Recorded and unedited here, yet absent from the listing: perhaps deleted on the server. A
    // file edited since is no candidate and is uploaded if the server lacks it.
    const bool deletion_candidate =
        m != manifest.files.end() && m->second.local_hash == l->second.hash;
    const bool folder_listed = remote.listed_folders.contains(parent_folder(path));
    // The parent was read and no name in the path begins with a dot, so the listing's silence is
    // enough and saves a request.
    if (!deletion_candidate && folder_listed && !has_dot_segment(path)) continue;
    if (!deletion_candidate && !folder_listed) {
      const std::string folder = first_unlisted_folder(path);
      // A folder the listing would have shown, or one absent when asked by name, cannot hold the
      // file. at() finds the answer because the block above asked about the same folders under the
      // same conditions.
      if (listing_would_show(folder) || !folder_present.at(folder)) continue;
    }
    ORV_ASSIGN(std::optional<RemoteEntry> stat, webdav_stat(target, path));
    if (stat && !stat->is_collection) {
      found.emplace(path, RemoteFile{stat->etag, stat->last_modified});
    } else if (deletion_candidate) {
      // A missing file is enough when its folder was listed; otherwise the folder itself must
      // answer first.
      bool gone = folder_listed;
      if (!gone) {
        ORV_ASSIGN(gone, folder_exists(parent_folder(path)));
      }
      // A file whose whole folder vanished was not deleted through a sync (folders never are):
      // it is uploaded again below, as a file the server lacks.
      if (gone) local_deletions.insert(path);
    }
  }
  // Runs before the first change on either side. With 11 deletions, a record of 21 files stops the
  // run (22 > 21) and one of 22 lets it go on; 10 deletions pass whatever the record holds.
  if (local_deletions.size() > kMassDeletionFloor &&
      local_deletions.size() * 2 > manifest.files.size()) {
    return make_error(fmt::format(
        "Sync stopped: the server no longer lists {} of the {} files synced before, so no local "
        "file was deleted. Check the WebDAV folder URL; if the files were really deleted on the "
        "server, delete them here too.",
        local_deletions.size(), manifest.files.size()));
  }

  // One path's decision and transfer, by the table above.
  auto decide = [&](Run& run, const std::string& path) -> Status {
    const auto l = local_files.find(path);
    const LocalFile* L = l == local_files.end() ? nullptr : &l->second;
    const auto rr = remote.files.find(path);
    const RemoteFile* R = rr != remote.files.end() ? &rr->second : nullptr;
    if (!R) {
      const auto f = found.find(path);
      if (f != found.end()) R = &f->second;
    }
    const auto mm = manifest.files.find(path);
    const ManifestEntry* M = mm == manifest.files.end() ? nullptr : &mm->second;

    // Only the old record knows the path, so it is left out of the new one.
    if (!L && !R) return {};
    if (!L) return run.remote_only(path, *R, M);
    if (!R) {
      if (local_deletions.contains(path)) return run.delete_local(path, *L);
      return run.upload_new(path, *L);
    }
    return run.both_present(path, *L, *R, M);
  };

  // The folders are worked through side by side, as many at once as the listing may ask for,
  // each folder's files one after another. Every local change still takes the write lock, which
  // also keeps `changed` to one writer at a time.
  std::map<std::string, std::vector<std::string>> by_folder;
  for (const std::string& path : paths) by_folder[parent_folder(path)].push_back(path);
  std::vector<const std::vector<std::string>*> groups;
  groups.reserve(by_folder.size());
  for (const auto& [folder, members] : by_folder) groups.push_back(&members);

  const size_t workers = std::max<size_t>(
      1, std::min<size_t>(groups.size(), folder_request_limit(target.folder_requests)));

  // Folders for new files are made first, level by level, each level's side by side: two
  // threads creating the same folder at once get "423 Locked" from some servers, and a folder
  // needs its parent.
  auto uploads_new = [&](const std::string& path) {
    // Has to pick the same paths for which decide calls upload_new, or an upload could find its
    // folder missing.
    return local_files.contains(path) && !remote.files.contains(path) && !found.contains(path) &&
           !local_deletions.contains(path);
  };
  std::set<std::string> made(remote.listed_folders.begin(), remote.listed_folders.end());
  std::vector<std::vector<std::string>> folder_levels;
  for (const std::string& path : paths) {
    if (!uploads_new(path)) continue;
    size_t depth = 0;
    // For "a/b/c.md" this gives "a" at depth 0 and "a/b" at depth 1. `made` starts with the listed
    // folders, so those and folders already queued are skipped.
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1), ++depth) {
      std::string folder = path.substr(0, slash);
      if (!made.insert(folder).second) continue;
      if (folder_levels.size() <= depth) folder_levels.resize(depth + 1);
      folder_levels[depth].push_back(std::move(folder));
    }
  }
  for (const std::vector<std::string>& level : folder_levels) {
    ORV_TRY(base::for_each_parallel(
        level.size(), workers, [&](size_t i) { return webdav_create_folder(target, level[i]); }));
  }

  // The smallest new file goes first, alone, and tells whether the server itself refuses a
  // write whose precondition fails; if it does, later writes need no look at the file first.
  WebDavTarget guarded = target;
  std::vector<Run> runs;
  runs.reserve(workers + 1);
  // The first run serves the probe alone; worker w uses runs[w + 1]. The runs refer to `guarded`,
  // so the probe's answer reaches them, provided it is set before the threads start.
  runs.push_back(Run{guarded, vault, changed, write_lock, stamp, made});
  std::optional<std::string> probe_path;
  uintmax_t probe_size = 0;
  for (const std::string& path : paths) {
    if (!uploads_new(path)) continue;
    std::error_code ec;
    const uintmax_t size = fs::file_size(local_files.at(path).path, ec);
    // A file whose size cannot be read is passed over; if none is left, there is no probe and
    // `guarded` keeps the caller's setting.
    if (!ec && (!probe_path || size < probe_size)) {
      probe_path = path;
      probe_size = size;
    }
  }
  if (probe_path) {
    ORV_TRY(runs[0].upload_new(*probe_path, local_files.at(*probe_path)));
    ORV_ASSIGN(std::string bytes, read_local_for_upload(local_files.at(*probe_path)));
    ORV_ASSIGN(guarded.enforces_write_guards,
               webdav_probe_write_guards(target, *probe_path, bytes));
    if (!guarded.enforces_write_guards) {
      ORV_ASSIGN(std::string etag, verify_upload(target, *probe_path, bytes));
      runs[0].out.manifest.files[*probe_path].remote_etag = etag;
    }
  }

  for (size_t w = 0; w < workers; ++w)
    runs.push_back(Run{guarded, vault, changed, write_lock, stamp, made});
  std::vector<std::optional<Error>> failures(workers);
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  auto work = [&](size_t w) {
    while (!stop.load()) {
      const size_t index = next.fetch_add(1);
      if (index >= groups.size()) return;
      for (const std::string& path : *groups[index]) {
        // Already uploaded and recorded by the first run; deciding it again would upload it as new
        // a second time.
        if (probe_path && path == *probe_path) continue;
        Status done = [&]() -> Status {
          // An exception leaving a thread's function would end the process, so it becomes this
          // worker's failure.
          try {
            return decide(runs[w + 1], path);
          } catch (const std::exception& e) {
            return make_error(std::string("Sync failed: ") + e.what());
          }
        }();
        if (!done.ok()) {
          // Each worker writes its own slot. The others look at `stop` only between folders, so
          // they finish their current one.
          failures[w] = done.take_error();
          stop = true;
          return;
        }
      }
    }
  };
  if (workers == 1) {
    work(0);
  } else {
    // The jthreads join when this block ends, so failures and runs can be read below without a
    // lock.
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (size_t w = 0; w < workers; ++w) threads.emplace_back(work, w);
  }
  for (std::optional<Error>& failure : failures) {
    if (failure) return std::move(*failure);
  }

  // Built from the runs alone, without the old record, so paths that got no entry vanish from it.
  // merge keeps the entry already present if a path comes twice.
  ReconcileOutcome out;
  out.manifest.identity = sync_identity(target);
  for (Run& run : runs) {
    out.manifest.files.merge(run.out.manifest.files);
    out.summary.uploaded += run.out.summary.uploaded;
    out.summary.downloaded += run.out.summary.downloaded;
    out.summary.deleted_local += run.out.summary.deleted_local;
    out.summary.deleted_remote += run.out.summary.deleted_remote;
    out.summary.conflicts += run.out.summary.conflicts;
  }
  return out;
}

}  // namespace orvelle::sync
