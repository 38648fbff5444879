// A rename killed with SIGKILL in the middle of its link rewrite, then the repair the next
// opening of the vault runs: every link resolves again, no temporary file is left and the note
// exists under exactly one name.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include "base/uuid.h"
#include "vault/move_journal.h"
#include "vault/note_list.h"
#include "vault/vault2/store_fixture.h"

extern char** environ;

namespace orvelle::vault {
namespace {

namespace fs = std::filesystem;

using testing::note_text;
using testing::TempVault;

constexpr int kLinking = 300;

size_t notes_containing(const fs::path& root, std::string_view text) {
  size_t count = 0;
  for (const fs::path& note : walk_vault_notes(root)) {
    if (TempVault::read(note).find(text) != std::string::npos) ++count;
  }
  return count;
}

// Wiki links whose target names no note of the vault (by stem, as links resolve).
std::vector<std::string> dangling_wiki_links(const fs::path& root) {
  std::set<std::string> stems;
  const std::vector<fs::path> notes = walk_vault_notes(root);
  for (const fs::path& note : notes) stems.insert(note.stem().string());
  std::vector<std::string> dangling;
  const std::regex link(R"(\[\[([^\]|#]+)\]\])");
  for (const fs::path& note : notes) {
    const std::string text = TempVault::read(note);
    for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
      if (!stems.contains((*it)[1].str())) dangling.push_back((*it)[1].str());
    }
  }
  return dangling;
}

std::vector<fs::path> our_temporary_files(const fs::path& root) {
  std::vector<fs::path> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path().filename().string().rfind(".orvelle-", 0) == 0 && it->is_regular_file()) {
      out.push_back(it->path());
    }
  }
  return out;
}

TEST(RenameCrash, AKilledRenameIsFinishedAtTheNextOpening) {
  TempVault vault;
  const fs::path target = vault.write("Target.md", note_text("Target", "The note.\n"));
  for (int i = 0; i < kLinking; ++i) {
    vault.write(fmt::format("Folder {}/Note {}.md", i % 9, i),
                note_text(fmt::format("Note {}", i), "See [[Target]] and [t](../Target.md).\n",
                          base::uuid_v4()));
  }

  const std::string helper = ORVELLE_RENAME_CRASH_HELPER;
  const std::string root = vault.root().string();
  const std::string note = target.string();
  // Each note's rename waits 200 ms, so on a loaded machine the renames of up to 32 writers at
  // once still take seconds: the kill below lands among them, not after the last.
  std::vector<char*> argv = {const_cast<char*>(helper.c_str()), const_cast<char*>(root.c_str()),
                             const_cast<char*>(note.c_str()),   const_cast<char*>("Renamed"),
                             const_cast<char*>("200"),          nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, helper.c_str(), nullptr, nullptr, argv.data(), environ), 0);

  // Kill it once the rewrite is well under way.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  size_t rewritten = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    rewritten = notes_containing(vault.root(), "[[Renamed]]");
    if (rewritten >= 40) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the rename ended before it was killed";
  ASSERT_EQ(WTERMSIG(status), SIGKILL);

  // What the crash left: links to a name that exists nowhere, and the journal.
  ASSERT_GT(notes_containing(vault.root(), "[[Target]]"), 0u);
  ASSERT_LT(notes_containing(vault.root(), "[[Renamed]]"), static_cast<size_t>(kLinking));
  ASSERT_FALSE(dangling_wiki_links(vault.root()).empty());
  ASSERT_TRUE(fs::exists(vault.root() / ".orvelle" / std::string(kMoveJournalName)));

  // The repair the opening of the vault runs.
  MoveRecovery recovery = recover_interrupted_move(vault.root(), {});
  remove_leftover_temporaries(vault.root());

  EXPECT_TRUE(recovery.finished);
  EXPECT_TRUE(dangling_wiki_links(vault.root()).empty());
  EXPECT_EQ(notes_containing(vault.root(), "[[Renamed]] and [t](../Renamed.md)"),
            static_cast<size_t>(kLinking));
  EXPECT_TRUE(our_temporary_files(vault.root()).empty());
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::exists(vault.root() / "Renamed.md"));
  size_t named = 0;
  for (const fs::path& path : walk_vault_notes(vault.root())) {
    if (TempVault::read(path).find("The note.") != std::string::npos) ++named;
  }
  EXPECT_EQ(named, 1u);
  EXPECT_NE(TempVault::read(vault.root() / "Renamed.md").find("title: Renamed"), std::string::npos);
}

}  // namespace
}  // namespace orvelle::vault
