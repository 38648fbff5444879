#include "tasks/task_list.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "vault/note_list.h"
#include "vault/note_rows.h"
#include "vault/task_record_file.h"
#include "vault/temp_vault.h"

namespace orvelle::tasks {
namespace {

namespace fs = std::filesystem;
using vault::testing::TempVault;

TEST(TaskList, OneNoteKeepsThePathAsGiven) {
  TempVault vault;
  vault.write("Work/plan.md", "---\ntitle: Plan\n---\n- [ ] a\n---\n- [x] b\n");
  const std::string given = (vault.root() / "Work" / "." / "plan.md").string();
  auto tasks = note_tasks(vault.root(), given);
  ASSERT_TRUE(tasks.ok()) << tasks.error();
  ASSERT_EQ(tasks->size(), 2u);
  EXPECT_EQ((*tasks)[0].note_path, given);
  EXPECT_EQ((*tasks)[0].note_title, "Plan");
  EXPECT_EQ((*tasks)[1].line, 2u);

  vault.write(".orvelle/trash/x.md", "- [ ] trashed\n");
  EXPECT_EQ(note_tasks(vault.root(), (vault.root() / ".orvelle/trash/x.md").string()).error(),
            "Path must stay inside the active vault");
  vault.write("a.txt", "- [ ] x\n");
  EXPECT_EQ(note_tasks(vault.root(), (vault.root() / "a.txt").string()).error(),
            "Note path must point to a Markdown file");
}

TEST(TaskList, WholeVaultSkipsWhatIsNoNote) {
  TempVault vault;
  vault.write("keep.md", "---\ntags: [x]\n- [ ] in frontmatter\n---\n- [ ] kept\n");
  vault.write("deep/er/nested-note.md", "- [x] nested\n");
  vault.write("Loud.md", "[x\n* [X] loud\n");
  vault.write("plain.md", "---\ntitle: [a]\n---\n- [-] no\n- [ x] no\n[\n");
  vault.write(".orvelle/trash/t.md", "- [ ] trashed\n");
  vault.write(".hidden/h.md", "- [ ] hidden\n");
  vault.write("node_modules/m.md", "- [ ] module\n");
  vault.write("assets/a.md", "- [ ] asset\n");
  vault.write("Upper.MD", "- [ ] upper\n");
  vault.write("bad.md", "- [ ] \xff bad\n");
  vault.write(vault.outside() / "out.md", "- [ ] outside\n");
  fs::create_symlink(vault.outside() / "out.md", vault.root() / "link.md");

  auto tasks = vault_tasks(vault.root());
  std::vector<std::string> texts;
  for (const auto& task : tasks) texts.push_back(task.text);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"kept", "loud", "nested"}));
  for (const auto& task : tasks) {
    if (task.text == "nested") {
      EXPECT_EQ(task.note_title, "nested note");
      EXPECT_EQ(task.note_path, (vault.root() / "deep/er/nested-note.md").string());
    }
  }
  EXPECT_TRUE(vault_tasks(vault.root() / "missing").empty());
}

// Every file looks long settled, so what the catalogue knows is always taken over.
base::Instant far_future() {
  return base::Instant{base::now().seconds + 3600, 0};
}

TEST(TaskList, StreamedListingAnswersAsAFullReadThroughChanges) {
  TempVault vault;
  // More notes than are read at once, so the answer is joined across slices.
  for (int i = 0; i < 4300; ++i) {
    const std::string n = std::to_string(i);
    vault.write("F" + std::to_string(i % 7) + "/n" + n + ".md",
                i % 9 == 0 ? "---\ntitle: T" + n + "\n---\n- [ ] task " + n + " due:2024-01-0" +
                                 std::to_string(i % 9 + 1) + "\n* [x] done !high\n"
                           : "plain " + n + " [not a box]\n");
  }
  vault.write("box-in-frontmatter.md", "---\ntags: [x]\n---\nbody\n");
  vault.write(".orvelle/trash/t.md", "- [ ] trashed\n");
  vault::NoteListCache catalogue(far_future);
  // Each listing reads only the notes changed since the last one; unchanged notes, with tasks or
  // without, are served from what the catalogue kept of them.
  auto check = [&](std::string_view step, size_t reads) {
    const size_t before = catalogue.reads();
    const std::string expected = tasks_json(vault_tasks(vault.root()));
    // Compared whole but not printed: the answer runs to megabytes.
    EXPECT_TRUE(vault_tasks_json(vault.root(), catalogue) == expected) << step;
    EXPECT_EQ(catalogue.reads() - before, reads) << step;
  };
  check("first", 4301);
  const size_t free_notes = catalogue.task_free_size();
  EXPECT_GT(free_notes, 3000u);
  EXPECT_EQ(catalogue.task_notes_size(), 4301u);
  check("unchanged", 0);
  vault.write("F1/n1.md", "plain 1 [not a box]\n- [ ] now a task\n");
  check("task added to a note that had none", 1);
  vault.write("F0/n0.md", "no tasks any more\n");
  check("tasks removed", 1);
  std::filesystem::rename(vault.root() / "F2/n2.md", vault.root() / "F2/renamed.md");
  vault.write("F2/n2.md", "- [ ] a new note where the old one was\n");
  check("renamed, and a new note under the old name", 2);
  std::filesystem::remove(vault.root() / "F3/n3.md");
  check("removed", 0);
  // Only the file time changes; same size, so only the stamp tells.
  vault.write("F4/n4.md", "- [ ] plain 4 tasks\n");
  check("same size, other text", 1);
  const fs::path done = vault.root() / "F2/n9.md";
  vault.write(done, "---\ntitle: T9\n---\n- [x] task 9 due:2024-01-01\n* [x] done !high\n");
  check("a task ticked: same size", 1);
  // Two notes with tasks trade names: each path now has the other's inode and text.
  const fs::path a = vault.root() / "F4/n18.md";
  const fs::path b = vault.root() / "F6/n27.md";
  std::filesystem::rename(a, vault.root() / "swap.tmp");
  std::filesystem::rename(b, a);
  std::filesystem::rename(vault.root() / "swap.tmp", b);
  check("two notes traded names", 2);
  EXPECT_LE(catalogue.task_free_size(), free_notes + 1);
  EXPECT_EQ(vault_tasks_json(vault.root() / "missing", catalogue), "[]");
}

// Task lines whose fields are not plain pieces of the line, served from the catalogue's records
// as a fresh read answers them.
TEST(TaskList, KeptRecordsAnswerAsAFreshReadForEveryKindOfLine) {
  const std::vector<std::pair<std::string, std::string>> notes = {
      {"plain.md", "- [ ] buy milk\n"},
      {"tokens-between.md", "- [ ] call due:2024-03-04 the   bank !HIGH soon\n"},
      {"medium.md", "* [X] pack !Medium bags due:2025-12-31\n- [x] last !med\n"},
      {"escapes.md", "---\ntitle: \"Say \\\"hi\\\"\"\n---\n- [ ] quote \" back\\slash\ttab\n"},
      {"crlf.md", "- [ ] windows line \r\n- [x] second\r\n"},
      {"unicode.md",
       "- [ ] caf\u00e9 \u3000 wide\u2003space !low\n- [ ] \u65e5\u672c due:2024-01-02\n"},
      {"indented.md", "text\n    - [ ]   spaced out   \n- [ ] due:2024-01-01\n"},
      {"only-tokens.md", "- [ ] !high\n"},
      {"repeated.md", "- [ ] low !low low\n- [ ] a due:2024-01-01 due:2024-02-02\n"},
  };
  TempVault vault;
  for (const auto& [name, text] : notes) vault.write(name, text);
  vault::NoteListCache catalogue(far_future);
  const std::string expected = tasks_json(vault_tasks(vault.root()));
  ASSERT_EQ(vault_tasks_json(vault.root(), catalogue), expected);
  const size_t reads = catalogue.reads();
  EXPECT_EQ(vault_tasks_json(vault.root(), catalogue), expected);
  EXPECT_EQ(catalogue.reads(), reads);
  EXPECT_GT(nlohmann::json::parse(expected).size(), 12u);
}

// The page's strings are UTF-16: the packed answer's text offsets count its units.
std::u16string utf16(std::string_view text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    uint32_t point = length == 1 ? lead : lead & (0xff >> (length + 1));
    for (size_t k = 1; k < length; ++k) point = (point << 6) | (text[i + k] & 0x3f);
    if (point >= 0x10000) {
      point -= 0x10000;
      out += static_cast<char16_t>(0xd800 + (point >> 10));
      out += static_cast<char16_t>(0xdc00 + (point & 0x3ff));
    } else {
      out += static_cast<char16_t>(point);
    }
    i += length;
  }
  return out;
}

// The task items the page makes of a packed answer, as the items answer writes them.
nlohmann::json unpacked(const nlohmann::json& packed) {
  nlohmann::json items = nlohmann::json::array();
  for (const auto& note : packed) {
    for (size_t at = 2; at + 7 <= note.size(); at += 7) {
      const std::string raw = note[at + 2].get<std::string>();
      std::string text;
      if (note[at + 3].is_string()) {
        text = note[at + 3].get<std::string>();
        EXPECT_EQ(note[at + 4], 0);
      } else {
        // Back to UTF-8 by counting units over the raw line's characters.
        const std::u16string units = utf16(raw);
        const size_t start = note[at + 3].get<size_t>();
        const size_t end = start + note[at + 4].get<size_t>();
        EXPECT_LE(end, units.size()) << raw;
        size_t unit = 0;
        for (size_t i = 0; i < raw.size();) {
          const auto lead = static_cast<unsigned char>(raw[i]);
          const size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
          if (unit >= start && unit < end) text += raw.substr(i, length);
          unit += length == 4 ? 2 : 1;
          i += length;
        }
      }
      items.push_back({{"note_path", note[0]},
                       {"note_title", note[1]},
                       {"line", note[at]},
                       {"raw_line", raw},
                       {"text", text},
                       {"completed", note[at + 1] == 1},
                       {"due", note[at + 5]},
                       {"priority", note[at + 6]}});
    }
    EXPECT_EQ((note.size() - 2) % 7, 0u);
  }
  return items;
}

// The packed form holds every task of the items answer, field for field, from the kept records
// and for one note alike.
TEST(TaskList, PackedAnswerHoldsTheItemsAnswer) {
  const std::vector<std::pair<std::string, std::string>> notes = {
      {"plain.md", "- [ ] buy milk\n"},
      {"tokens-between.md", "- [ ] call due:2024-03-04 the   bank !HIGH soon\n"},
      {"escapes.md", "---\ntitle: \"Say \\\"hi\\\"\"\n---\n- [ ] quote \" back\\slash\ttab\n"},
      {"wide.md",
       "- [ ] caf\u00e9 \U0001F600 wide\u2003space !low\n- [x] \u65e5\u672c due:2024-01-02\n"
       "- [ ] \U0001F600 !med \u00e9t\u00e9 \U0001F680 end\n"},
      {"crlf.md", "- [ ] windows line \r\n- [x] second\r\n"},
      {"only-tokens.md", "- [ ] !high\n"},
      {"none.md", "no tasks here\n"},
  };
  TempVault vault;
  for (const auto& [name, text] : notes) vault.write(name, text);
  vault::NoteListCache catalogue(far_future);
  const nlohmann::json items = nlohmann::json::parse(tasks_json(vault_tasks(vault.root())));
  ASSERT_GT(items.size(), 8u);
  for (int pass = 0; pass < 2; ++pass) {  // read, then from the kept records
    const nlohmann::json packed =
        nlohmann::json::parse(vault_tasks_json(vault.root(), catalogue, TaskForm::Packed));
    EXPECT_EQ(packed.size(), notes.size() - 1) << "one array per note with tasks";
    EXPECT_EQ(unpacked(packed), items) << pass;
  }
  const std::string given = (vault.root() / "wide.md").string();
  auto one = note_tasks(vault.root(), given);
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_EQ(unpacked(nlohmann::json::parse(packed_tasks_json(given, *one))),
            nlohmann::json::parse(tasks_json(*one)));
  EXPECT_EQ(packed_tasks_json("none.md", {}), "[]");
}

// What the catalogue learnt is kept in its file: the next launch reads only the notes changed
// while the app was closed, and answers as a fresh read.
TEST(TaskList, TheNextLaunchReadsOnlyNotesChangedWhileClosed) {
  TempVault vault;
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    vault.write("n" + n + ".md", i % 3 == 0 ? "plain " + n + "\n"
                                            : "# N" + n + "\n- [ ] t" + n + " !low\n- [x] d\n");
  }
  const fs::path file = vault.outside() / "catalogue";
  auto launch = [&](vault::NoteListCache& catalogue) {
    catalogue.keep_in([file](const fs::path&) { return std::optional<fs::path>(file); });
  };
  {
    vault::NoteListCache first(far_future);
    launch(first);
    ASSERT_EQ(vault_tasks_json(vault.root(), first), tasks_json(vault_tasks(vault.root())));
    ASSERT_TRUE(first.keep_now().ok());
  }
  {
    vault::NoteListCache second(far_future);
    launch(second);
    EXPECT_EQ(vault_tasks_json(vault.root(), second), tasks_json(vault_tasks(vault.root())));
    EXPECT_EQ(second.reads(), 0u);
  }
  // While closed: a same-size tick, a task added, a note removed, two notes trading names.
  const fs::path ticked = vault.write("n1.md", "# N1\n- [x] t1 !low\n- [x] d\n");
  // The file clock may not have ticked since the first write: a person's edit comes later.
  fs::last_write_time(ticked, fs::last_write_time(ticked) + std::chrono::seconds(1));
  vault.write("n3.md", "plain 3\n- [ ] new\n");
  fs::remove(vault.root() / "n4.md");
  fs::rename(vault.root() / "n5.md", vault.root() / "swap");
  fs::rename(vault.root() / "n7.md", vault.root() / "n5.md");
  fs::rename(vault.root() / "swap", vault.root() / "n7.md");
  vault::NoteListCache third(far_future);
  launch(third);
  EXPECT_EQ(vault_tasks_json(vault.root(), third), tasks_json(vault_tasks(vault.root())));
  EXPECT_EQ(third.reads(), 4u);
}

TEST(TaskList, ANoteRewrittenAtOnceIsReadAgain) {
  TempVault vault;
  const auto path = vault.write("n.md", "- [_] aaaa\n");
  // The real clock: the note was written just now, within the clock step of the next write.
  vault::NoteListCache catalogue;
  EXPECT_EQ(vault_tasks_json(vault.root(), catalogue), "[]");
  vault.write(path, "- [ ] aaaa\n");
  EXPECT_EQ(vault_tasks_json(vault.root(), catalogue), tasks_json(vault_tasks(vault.root())));
  EXPECT_NE(vault_tasks_json(vault.root(), catalogue), "[]");
  EXPECT_EQ(catalogue.task_free_size(), 0u);
}

// The first screen's answer is, by definition, every shown task of the listing up to the place
// of the `rows`-th in the view's order (ties included), in the listing's order: computed here
// from a fresh read, apart from the core's own keys.
nlohmann::json expected_screen(const fs::path& vault, const records::TaskScreen& screen) {
  const nlohmann::json items = nlohmann::json::parse(tasks_json(vault_tasks(vault)));
  auto place = [&](const nlohmann::json& task) {
    const std::string priority = task["priority"].is_null() ? "" : task["priority"];
    const int rank = priority == "high" ? 0 : priority == "med" ? 1 : priority == "low" ? 2 : 3;
    const std::string due = task["due"].is_null() ? "9999-99-99" : task["due"];
    return std::make_tuple(task["completed"].get<bool>(), screen.sort == "due" ? 0 : rank,
                           screen.sort == "due" ? due : "");
  };
  nlohmann::json shown = nlohmann::json::array();
  for (const auto& task : items) {
    if (screen.hide_done && task["completed"].get<bool>()) continue;
    if (screen.flagged && task["due"].is_null() && task["priority"].is_null()) continue;
    shown.push_back(task);
  }
  std::vector<nlohmann::json> ordered(shown.begin(), shown.end());
  std::stable_sort(ordered.begin(), ordered.end(),
                   [&](const auto& a, const auto& b) { return place(a) < place(b); });
  nlohmann::json out = nlohmann::json::array();
  if (screen.rows == 0 || ordered.empty()) return out;
  const auto last = place(ordered[std::min<size_t>(screen.rows, ordered.size()) - 1]);
  for (const auto& task : shown) {
    if (!(last < place(task))) out.push_back(task);
  }
  return out;
}

TEST(TaskList, FirstScreenHoldsEveryTaskUpToItsLastRowsPlace) {
  TempVault vault;
  for (int i = 0; i < 60; ++i) {
    const std::string n = std::to_string(i);
    std::string text = "# N" + n + "\n";
    for (int k = 0; k < i % 4; ++k) {
      const int m = i * 4 + k;
      text += std::string(m % 3 == 0 ? "- [x] " : "- [ ] ") + "task " + std::to_string(m);
      if (m % 5 < 2)
        text += " due:2024-0" + std::to_string(1 + m % 7) + "-1" + std::to_string(m % 3);
      if (m % 4 == 1) text += m % 8 == 1 ? " !high" : " !low";
      if (m % 11 == 0) text += " !med";
      text += "\n";
    }
    vault.write("F" + std::to_string(i % 3) + "/n" + n + ".md", text);
  }
  vault::NoteListCache catalogue(far_future);
  struct Case {
    uint32_t rows;
    std::string sort;
    bool hide_done;
    bool flagged;
  };
  const std::vector<Case> cases = {
      {0, "due", true, false},       {1, "due", true, false},       {5, "due", true, false},
      {7, "due", false, false},      {12, "due", true, true},       {3, "priority", true, false},
      {20, "priority", false, true}, {40, "priority", true, false}, {1000, "due", false, false},
  };
  for (const Case& c : cases) {
    const records::TaskScreen screen{c.rows, c.sort, c.hide_done, c.flagged};
    const std::string name = c.sort + " " + std::to_string(c.rows) + (c.hide_done ? " open" : "") +
                             (c.flagged ? " flagged" : "");
    auto answer = vault_tasks_screen_json(vault.root(), catalogue, screen);
    ASSERT_TRUE(answer.ok()) << answer.error();
    const nlohmann::json items = unpacked(nlohmann::json::parse(*answer));
    EXPECT_EQ(items, expected_screen(vault.root(), screen)) << name;
    // A short screen is a small part of the listing.
    if (c.rows <= 5) {
      EXPECT_LT(items.size(), 30u) << name;
    }
  }
  // A task ticked on disk leaves the screen of open tasks at once: it is read again.
  const records::TaskScreen open{4, "due", true, false};
  auto before = vault_tasks_screen_json(vault.root(), catalogue, open);
  ASSERT_TRUE(before.ok());
  const nlohmann::json first = unpacked(nlohmann::json::parse(*before)).at(0);
  const fs::path note = first["note_path"].get<std::string>();
  std::string text = vault.read(note);
  const std::string raw = first["raw_line"];
  text.replace(text.find(raw), 5, "- [x]");
  vault.write(note, text);
  fs::last_write_time(note, fs::last_write_time(note) + std::chrono::seconds(1));
  auto after = vault_tasks_screen_json(vault.root(), catalogue, open);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(unpacked(nlohmann::json::parse(*after)), expected_screen(vault.root(), open));
  EXPECT_NE(*after, *before);
  EXPECT_FALSE(vault_tasks_screen_json(vault.root(), catalogue, {5, "note", true, false}).ok());
}

// A vault of `count` notes, every third without tasks, the others with two.
void write_task_notes(const TempVault& vault, int count, std::string_view tag = "") {
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    vault.write("F" + std::to_string(i % 4) + "/n" + n + ".md",
                i % 3 == 0 ? "plain " + n + "\n"
                           : "# N" + n + "\n- [ ] t" + n + std::string(tag) + " due:2024-02-0" +
                                 std::to_string(i % 9 + 1) + "\n- [x] d !high\n");
  }
}

// A catalogue as the application sets it up: kept in `file`, its fill making link names and
// task records once the listings pause (at once here). With `listed_whole_bytes` 0 the fill
// makes every note's task records, as when the rows were kept but the task file was not.
// The task file the background fill writes beside `catalogue`, once it is there. A deadline, not
// a measure: a fill that never writes it fails the test after a minute.
std::shared_ptr<const vault::TaskRecordFile> task_file_once_written(const fs::path& catalogue,
                                                                    const fs::path& root) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::shared_ptr<const vault::TaskRecordFile> kept;
  while (!(kept = vault::TaskRecordFile::read(vault::task_file_beside(catalogue), root)) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return kept;
}

struct FilledLaunch {
  FilledLaunch(const fs::path& file, vault::NoteListCache::TaskScan scan = note_task_records,
               std::chrono::milliseconds pause = std::chrono::milliseconds(0),
               size_t listed_whole_bytes = vault::NoteListCache::kListedWholeBytes)
      : catalogue(far_future) {
    catalogue.keep_in([file](const fs::path&) { return std::optional<fs::path>(file); });
    catalogue.fill_link_names_later(true, pause);
    catalogue.fill_tasks_with(std::move(scan), listed_whole_bytes);
  }
  vault::NoteListCache catalogue;
};

// The fill behind the first note listing makes the task file: the first task listing reads
// only the note changed while the fill read the vault, and answers as a fresh read.
TEST(TaskList, TheFillBehindTheFirstListingMakesTheTasksOfAllButANoteChangedMeanwhile) {
  TempVault vault;
  write_task_notes(vault, 60);
  const fs::path file = vault.outside() / "catalogue";
  const fs::path changed = vault.root() / "F1/n1.md";
  std::atomic<bool> rewritten{false};
  FilledLaunch launch(file, [&](const fs::path& note, std::string_view text) {
    // Right after the fill read it, the note changes on disk: what was made is of its old text.
    if (note == changed && !rewritten.exchange(true)) {
      vault.write(changed, "# N1\n- [ ] changed while the fill read the vault, and longer\n");
    }
    return note_task_records(note, text);
  });
  ASSERT_TRUE(launch.catalogue.answer(vault.root(), std::nullopt).ok());
  launch.catalogue.wait_for_link_fill();
  ASSERT_TRUE(rewritten);
  const auto kept = vault::TaskRecordFile::read(vault::task_file_beside(file), vault.root());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 60u);
  const size_t before = launch.catalogue.reads();
  const std::string listed = vault_tasks_json(vault.root(), launch.catalogue);
  EXPECT_TRUE(listed == tasks_json(vault_tasks(vault.root())));
  EXPECT_NE(listed.find("changed while the fill"), std::string::npos);
  EXPECT_EQ(launch.catalogue.reads() - before, 1u);
}

// The task records are made at once behind the listing that started the fill, while the link
// names still wait for the listings to pause: a Tasks view opened a few seconds after a first
// start would otherwise read what the fill had not reached.
TEST(TaskList, TheFillMakesTheTaskRecordsWithoutWaitingForTheListingsToPause) {
  TempVault vault;
  write_task_notes(vault, 40);
  const fs::path file = vault.outside() / "catalogue";
  FilledLaunch launch(file, note_task_records, std::chrono::hours(1));
  ASSERT_TRUE(launch.catalogue.answer(vault.root(), std::nullopt).ok());
  // Before, the records waited the whole hour.
  const std::shared_ptr<const vault::TaskRecordFile> kept =
      task_file_once_written(file, vault.root());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 40u);
  EXPECT_EQ(launch.catalogue.link_notes_size(), 0u);
  const size_t before = launch.catalogue.reads();
  EXPECT_TRUE(vault_tasks_json(vault.root(), launch.catalogue) ==
              tasks_json(vault_tasks(vault.root())));
  EXPECT_EQ(launch.catalogue.reads(), before);
}

// At a vault's first start the note listing's own reads make the task records of the notes it
// reads whole: the fill opens and reads again only a note too large for that, and the Tasks
// view's first opening reads none. The top of the list, asked for first, starts that fill at
// once: the larger notes are read while the whole list is on its way, not after it.
TEST(TaskList, TheFirstListingMakesTheTaskRecordsOfTheNotesItReadsWhole) {
  for (const std::optional<size_t> first : {std::optional<size_t>(), std::optional<size_t>(5)}) {
    SCOPED_TRACE(first ? "the top of the list" : "the whole list");
    TempVault vault;
    write_task_notes(vault, 40);
    // Past the listing's bound, with tasks at its end.
    const fs::path large =
        vault.write("large.md", std::string(100'000, 'x') + "\n- [ ] at the end\n");
    const fs::path file = vault.outside() / "catalogue";
    std::mutex mutex;
    std::multiset<fs::path> scanned;
    FilledLaunch launch(
        file,
        [&](const fs::path& note, std::string_view text) {
          std::lock_guard<std::mutex> lock(mutex);
          scanned.insert(note);
          return note_task_records(note, text);
        },
        std::chrono::hours(1));
    const size_t before = launch.catalogue.reads();
    ASSERT_TRUE(launch.catalogue.answer(vault.root(), std::nullopt, first).ok());
    const std::shared_ptr<const vault::TaskRecordFile> kept =
        task_file_once_written(file, vault.root());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), 41u);
    // The listing read each note once, and the fill only the large one.
    EXPECT_EQ(launch.catalogue.reads() - before, 42u);
    // The whole list after the top reads nothing and starts no second pass.
    if (first) {
      ASSERT_TRUE(launch.catalogue.answer(vault.root(), std::nullopt).ok());
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      EXPECT_EQ(scanned.size(), 41u);
      EXPECT_EQ(scanned.count(large), 1u);
      EXPECT_EQ(std::set<fs::path>(scanned.begin(), scanned.end()).size(), scanned.size());
    }
    const size_t listed = launch.catalogue.reads();
    const std::string answer = vault_tasks_json(vault.root(), launch.catalogue);
    EXPECT_TRUE(answer == tasks_json(vault_tasks(vault.root())));
    EXPECT_NE(answer.find("at the end"), std::string::npos);
    EXPECT_EQ(launch.catalogue.reads(), listed);
  }
}

// The fill makes every note's task records before any link name, so the task file is whole
// as soon as it can be; the names of every note follow.
TEST(TaskList, TheFillMakesAllTaskRecordsBeforeTheLinkNames) {
  TempVault vault;
  // One batch more than there are threads: some thread takes a second batch after its first.
  const int threads = std::max(1, tbb::this_task_arena::max_concurrency());
  const int notes = 256 * (threads + 1) + 10;
  write_task_notes(vault, notes);
  const fs::path file = vault.outside() / "catalogue";
  std::atomic<size_t> scans{0};
  std::atomic<size_t> named_meanwhile{0};
  vault::NoteListCache* catalogue = nullptr;
  FilledLaunch launch(file, [&](const fs::path& note, std::string_view text) {
    ++scans;
    if (catalogue->link_notes_size() != 0) ++named_meanwhile;
    return note_task_records(note, text);
  });
  catalogue = &launch.catalogue;
  ASSERT_TRUE(launch.catalogue.answer(vault.root(), std::nullopt).ok());
  launch.catalogue.wait_for_link_fill();
  EXPECT_EQ(scans.load(), static_cast<size_t>(notes));
  EXPECT_EQ(named_meanwhile.load(), 0u);
  EXPECT_EQ(launch.catalogue.link_notes_size(), static_cast<size_t>(notes));
  const auto kept = vault::TaskRecordFile::read(vault::task_file_beside(file), vault.root());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), static_cast<size_t>(notes));
}

// A catalogue kept in a file whose clock can be moved ahead, and a walk of notes just written,
// taken before they settled.
struct UnsettledWalk {
  explicit UnsettledWalk(int notes)
      : catalogue([this] {
          base::Instant now = base::now();
          now.seconds += ahead.load();
          return now;
        }) {
    write_task_notes(vault, notes);
    const fs::path file = vault.outside() / "catalogue";
    catalogue.keep_in([file](const fs::path&) { return std::optional<fs::path>(file); });
    looked = base::now();
    walk = vault::walk_vault_notes_stamped(vault.root());
  }
  TempVault vault;
  std::atomic<int64_t> ahead{0};
  vault::NoteListCache catalogue;
  base::Instant looked;
  vault::NoteFiles walk;
};

// A walk that saw the notes just written, before they settled, is kept and taken again: records
// made since, once they had settled, at the stamps it saw, serve it, from memory and from the
// kept file, where a first start's Tasks view read again every note copied in moments before.
TEST(TaskList, RecordsMadeOnceTheNotesSettledServeAWalkThatSawThemUnsettled) {
  for (const auto listing :
       {vault::NoteListCache::TaskListing::Some, vault::NoteListCache::TaskListing::WholeVault}) {
    SCOPED_TRACE(listing == vault::NoteListCache::TaskListing::Some ? "held" : "kept file");
    UnsettledWalk w(24);
    auto& [vault, ahead, catalogue, looked, walk] = w;
    ASSERT_EQ(walk.paths.size(), 24u);
    ahead = 60;
    // Made at the notes' own stamps, now settled.
    (void)catalogue.task_records(vault.root(), walk.paths, note_task_records, listing);
    catalogue.wait_for_task_file();
    ASSERT_EQ(catalogue.task_notes_size(), 24u);
    const size_t before = catalogue.reads();
    const auto served = catalogue.task_records(vault.root(), walk.paths, note_task_records, listing,
                                               walk.stamps, looked);
    EXPECT_EQ(catalogue.reads() - before, 0u);
    ASSERT_EQ(served.size(), walk.paths.size());
    for (size_t i = 0; i < walk.paths.size(); ++i) {
      ASSERT_TRUE(served[i]) << walk.paths[i];
      const auto text = vault::read_utf8_file(walk.paths[i]);
      ASSERT_TRUE(text.ok());
      EXPECT_EQ(*served[i], note_task_records(walk.paths[i], *text)) << walk.paths[i];
    }
    // Nor are they dropped from the file written again after it.
    catalogue.wait_for_task_file();
    EXPECT_EQ(catalogue.task_notes_size(), 24u);
  }
}

// Notes read by a listing over such a walk once they had settled keep their records: every
// listing over that walk read them again.
TEST(TaskList, RecordsReadOverAWalkThatSawTheNotesUnsettledAreKept) {
  for (const auto listing :
       {vault::NoteListCache::TaskListing::Some, vault::NoteListCache::TaskListing::WholeVault}) {
    SCOPED_TRACE(listing == vault::NoteListCache::TaskListing::Some ? "held" : "kept file");
    UnsettledWalk w(24);
    auto& [vault, ahead, catalogue, looked, walk] = w;
    ASSERT_EQ(walk.paths.size(), 24u);
    ahead = 60;
    for (const size_t reads : {24u, 0u}) {
      const size_t before = catalogue.reads();
      const auto served = catalogue.task_records(vault.root(), walk.paths, note_task_records,
                                                 listing, walk.stamps, looked);
      catalogue.wait_for_task_file();
      EXPECT_EQ(catalogue.reads() - before, reads);
      ASSERT_EQ(served.size(), walk.paths.size());
      for (size_t i = 0; i < walk.paths.size(); ++i) {
        ASSERT_TRUE(served[i]) << walk.paths[i];
        EXPECT_EQ(*served[i], note_task_records(walk.paths[i], vault.read(walk.paths[i])))
            << walk.paths[i];
      }
    }
    EXPECT_EQ(catalogue.task_notes_size(), 24u);
  }
}

// While the vault is watched, a task listing takes the last whole-vault walk again until a
// change is heard of; whatever changed since is shown as a fresh read shows it.
TEST(TaskList, AWatchedVaultsWalkIsTakenAgainUntilAChangeIsHeardOf) {
  TempVault vault;
  write_task_notes(vault, 40);
  const fs::path file = vault.outside() / "catalogue";
  vault::NoteListCache catalogue(far_future);
  catalogue.keep_in([file](const fs::path&) { return std::optional<fs::path>(file); });
  const uint64_t watch = catalogue.watch_began(vault.root());
  ASSERT_TRUE(catalogue.answer(vault.root(), std::nullopt).ok());
  const records::TaskScreen screen{.rows = 5, .sort = "due", .hide_done = false, .flagged = false};
  struct Step {
    const char* name;
    std::function<void()> change;
    size_t reused;  // of the two listings' walks
  };
  const fs::path settings = vault.outside() / "settings.json";
  const std::vector<Step> steps = {
      {"the note list's walk", [] {}, 2},
      {"unchanged", [] {}, 2},
      {"a note written, the watcher told",
       [&] {
         vault.write("F1/n1.md", "- [ ] written outside 2024-01-01 due:2023-01-01\n");
         catalogue.saw_change();
       },
       1},
      {"a note in a new folder, the watcher told",
       [&] {
         vault.write("New/fresh.md", "- [ ] in a new folder due:2022-01-01\n");
         catalogue.saw_change();
       },
       1},
      {"a note written by a command",
       [&] {
         vault.write("F2/n2.md", "- [ ] written by a command due:2021-01-01\n");
         catalogue.forget({vault.root() / "F2/n2.md"});
       },
       1},
      {"a write outside the vault", [&] { catalogue.forget({settings}); }, 2},
      {"the watch ended, then a note written unheard",
       [&] {
         catalogue.watch_ended(watch);
         vault.write("F3/n3.md", "- [ ] unheard due:2020-01-01\n");
       },
       0},
      {"no watch", [&] { vault.write("F3/n3.md", "- [ ] unheard again due:2020-01-02\n"); }, 0},
  };
  for (const Step& step : steps) {
    step.change();
    const size_t before = catalogue.walks_reused();
    // The first screen, then the whole listing, as the view asks.
    const Result<std::string> first = vault_tasks_screen_json(vault.root(), catalogue, screen);
    ASSERT_TRUE(first.ok()) << step.name;
    const std::string fresh = tasks_json(vault_tasks(vault.root()));
    EXPECT_TRUE(vault_tasks_json(vault.root(), catalogue) == fresh) << step.name;
    const nlohmann::json shown = nlohmann::json::parse(*first);
    std::string texts;
    for (const auto& note : shown) texts += note.dump();
    for (const char* marker : {"written outside", "in a new folder", "written by a command",
                               "unheard due", "unheard again"}) {
      EXPECT_EQ(texts.find(marker) != std::string::npos, fresh.find(marker) != std::string::npos)
          << step.name << ": " << marker;
    }
    EXPECT_EQ(catalogue.walks_reused() - before, step.reused) << step.name;
  }
}

// The kept walk is what a fresh walk gives, path for path and stamp for stamp, and holds little
// more than the paths' texts past the vault's and a stamp each, whichever listing kept it.
TEST(TaskList, TheKeptWalkIsAFreshWalksAndHoldsLittleMoreThanItsTexts) {
  TempVault vault;
  write_task_notes(vault, 300);
  vault.write("A folder with a rather long name for a folder/and a rather long note name.md",
              "- [ ] long\n");
  vault::NoteListCache catalogue(far_future);
  catalogue.watch_began(vault.root());
  const vault::NoteFiles fresh = vault::walk_vault_notes_stamped(vault.root());
  size_t texts = 0;
  for (const fs::path& note : fresh.paths)
    texts += note.native().size() - vault.root().native().size();
  const size_t bound =
      texts + fresh.paths.size() * (sizeof(uint32_t) + sizeof(fresh.stamps[0])) + 1024;
  const std::vector<std::pair<const char*, std::function<void()>>> keepers = {
      {"the note list", [&] { ASSERT_TRUE(catalogue.answer(vault.root(), std::nullopt).ok()); }},
      {"the titles", [&] { EXPECT_EQ(catalogue.titles(vault.root()).size(), fresh.paths.size()); }},
      {"a task listing",
       [&] {
         catalogue.saw_change();
         catalogue.note_walk(vault.root());
       }},
  };
  for (const auto& [name, keep] : keepers) {
    keep();
    EXPECT_GT(catalogue.kept_walk_bytes(), 0u) << name;
    EXPECT_LE(catalogue.kept_walk_bytes(), bound) << name;
    const size_t before = catalogue.walks_reused();
    const vault::NoteListCache::Walked walked = catalogue.note_walk(vault.root());
    EXPECT_EQ(catalogue.walks_reused() - before, 1u) << name;
    std::vector<std::string> texts;
    for (const fs::path& note : fresh.paths) texts.push_back(note.native());
    EXPECT_EQ(walked.files->paths, texts) << name;
    EXPECT_TRUE(walked.files->stamps == fresh.stamps) << name;
  }
}

// The fill that makes the task records runs ahead of the search index's first fill (nice 10),
// still behind the commands and the window; one that only learns link names stays at nice 10.
TEST(TaskList, TheFillMakesTheTaskRecordsAheadOfTheOtherBackgroundWork) {
  TempVault vault;
  write_task_notes(vault, 30);
  const int own = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  std::mutex mutex;
  std::set<int> seen;
  FilledLaunch launch(
      vault.outside() / "catalogue",
      [&](const fs::path& note, std::string_view text) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.insert(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())));
        return note_task_records(note, text);
      },
      std::chrono::milliseconds(0), 0);
  ASSERT_TRUE(launch.catalogue.answer(vault.root(), std::nullopt).ok());
  launch.catalogue.wait_for_link_fill();
  EXPECT_EQ(seen, std::set<int>{std::max(own, 5)});
  EXPECT_EQ(launch.catalogue.task_notes_size(), 30u);
}

// A task listing that comes while the fill reads the vault takes over what it made so far and
// reads the rest; the answers stay those of a fresh read, and the next launch reads nothing.
TEST(TaskList, ATaskListingDuringTheFillAnswersAsAFreshRead) {
  TempVault vault;
  // Two batches of the fill: the first 256 notes, then the rest.
  write_task_notes(vault, 400);
  const fs::path file = vault.outside() / "catalogue";
  const std::vector<fs::path> walked = vault::walk_vault_notes(vault.root());
  const std::set<fs::path> first_batch(walked.begin(), walked.begin() + 256);
  std::mutex mutex;
  std::condition_variable wake;
  size_t first_scanned = 0;
  std::map<fs::path, int> scanned;
  bool held = false;
  bool released = false;
  {
    FilledLaunch launch(
        file,
        [&](const fs::path& note, std::string_view text) {
          std::unique_lock<std::mutex> lock(mutex);
          ++scanned[note];
          if (first_batch.contains(note) && ++first_scanned == 256) wake.notify_all();
          // The fill stops in its second batch until the listing is done.
          if (note == walked[300]) {
            held = true;
            wake.notify_all();
            wake.wait(lock, [&] { return released; });
          }
          return note_task_records(note, text);
        },
        std::chrono::milliseconds(0), 0);
    ASSERT_TRUE(launch.catalogue.answer(vault.root(), std::nullopt).ok());
    {
      std::unique_lock<std::mutex> lock(mutex);
      ASSERT_TRUE(wake.wait_for(lock, std::chrono::seconds(60),
                                [&] { return held && first_scanned == 256; }));
    }
    // The first batch's records go into the file once the batch is read: a moment after.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string expected = tasks_json(vault_tasks(vault.root()));
    const size_t before = launch.catalogue.reads();
    EXPECT_TRUE(vault_tasks_json(vault.root(), launch.catalogue) == expected);
    // Only notes the fill had not put into its file are read: at most those after the first
    // batch. The fill's pass, which the listing joined, read each note once.
    EXPECT_LE(launch.catalogue.reads() - before, 144u);
    {
      std::lock_guard<std::mutex> lock(mutex);
      EXPECT_EQ(scanned.size(), 400u);
      for (const auto& [note, count] : scanned) EXPECT_EQ(count, 1) << note;
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      released = true;
    }
    wake.notify_all();
    launch.catalogue.wait_for_link_fill();
    launch.catalogue.wait_for_task_file();
    EXPECT_TRUE(vault_tasks_json(vault.root(), launch.catalogue) == expected);
  }
  FilledLaunch next(file);
  EXPECT_TRUE(vault_tasks_json(vault.root(), next.catalogue) ==
              tasks_json(vault_tasks(vault.root())));
  EXPECT_EQ(next.catalogue.reads(), 0u);
}

// A task listing that comes while the fill makes the task records joins the fill's pass on its
// own threads: no note is read twice, even one the fill's threads had read but not yet put into
// the file, and the file holds every note once the listing is done.
TEST(TaskList, ATaskListingJoinsTheFillAndReadsNoNoteTwice) {
  const int own = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  // The fill's threads are told apart by their lowered priority.
  if (own >= 5) GTEST_SKIP() << "runs at nice " << own;
  TempVault vault;
  constexpr size_t kNotes = 1500;
  write_task_notes(vault, static_cast<int>(kNotes));
  const fs::path file = vault.outside() / "catalogue";
  std::mutex mutex;
  std::condition_variable wake;
  std::map<fs::path, int> scanned;
  size_t by_fill = 0;
  size_t by_listing = 0;
  {
    // The fill and the listing make the records alike, and every read is counted.
    const vault::NoteListCache::TaskScan scan = [&](const fs::path& note, std::string_view text) {
      const bool fill = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())) != own;
      std::unique_lock<std::mutex> lock(mutex);
      ++scanned[note];
      ++(fill ? by_fill : by_listing);
      wake.notify_all();
      // A fill thread stops in its 300th note until every other note was read, then takes a
      // while longer: the listing has to wait for its records rather than read the note again.
      if (fill && by_fill == 300) {
        wake.wait_for(lock, std::chrono::seconds(30),
                      [&] { return by_fill + by_listing >= kNotes; });
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
      return note_task_records(note, text);
    };
    FilledLaunch launch(file, scan, std::chrono::milliseconds(0), 0);
    ASSERT_TRUE(launch.catalogue.answer(vault.root(), std::nullopt).ok());
    {
      std::unique_lock<std::mutex> lock(mutex);
      ASSERT_TRUE(wake.wait_for(lock, std::chrono::seconds(60), [&] { return by_fill >= 300; }));
    }
    const std::vector<fs::path> notes = vault::walk_vault_notes(vault.root());
    const auto records = launch.catalogue.task_records(
        vault.root(), notes, scan, vault::NoteListCache::TaskListing::WholeVault);
    ASSERT_EQ(records.size(), kNotes);
    for (size_t i = 0; i < kNotes; ++i) {
      EXPECT_TRUE(records[i] &&
                  *records[i] == note_task_records(notes[i], TempVault::read(notes[i])))
          << notes[i];
    }
    const std::string expected = tasks_json(vault_tasks(vault.root()));
    EXPECT_TRUE(vault_tasks_json(vault.root(), launch.catalogue) == expected);
    const auto kept = vault::TaskRecordFile::read(vault::task_file_beside(file), vault.root());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), kNotes);
    launch.catalogue.wait_for_link_fill();
    launch.catalogue.wait_for_task_file();
    EXPECT_TRUE(vault_tasks_json(vault.root(), launch.catalogue) == expected);
  }
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_GE(by_fill, 300u);
  EXPECT_GT(by_listing, 0u);
  EXPECT_EQ(scanned.size(), kNotes);
  size_t twice = 0;
  for (const auto& [note, count] : scanned) twice += count > 1 ? 1 : 0;
  EXPECT_EQ(twice, 0u);
}

// A kept task file that is torn, damaged, of another vault or not one at all is ignored: every
// note is read, the answer is a fresh read's, and the file is made again.
TEST(TaskList, ADamagedKeptTaskFileIsIgnoredAndMadeAgain) {
  TempVault vault;
  write_task_notes(vault, 30);
  const fs::path file = vault.outside() / "catalogue";
  const fs::path tasks = vault::task_file_beside(file);
  auto launch = [&](vault::NoteListCache& catalogue) {
    catalogue.keep_in([file](const fs::path&) { return std::optional<fs::path>(file); });
  };
  {
    vault::NoteListCache first(far_future);
    launch(first);
    ASSERT_EQ(vault_tasks_json(vault.root(), first), tasks_json(vault_tasks(vault.root())));
  }
  const std::string sound = TempVault::read(tasks);
  ASSERT_GT(sound.size(), 200u);
  std::string flipped = sound;
  flipped[sound.size() / 2] = static_cast<char>(flipped[sound.size() / 2] ^ 0x20);
  std::string foreign = sound;
  const std::string root = vault.root().native();
  foreign.replace(foreign.find(root), root.size(), std::string(root.size(), 'x'));
  const std::vector<std::pair<std::string, std::string>> damages = {
      {"a byte flipped", flipped},
      {"torn", sound.substr(0, sound.size() * 2 / 3)},
      {"of another vault", foreign},
      {"empty", ""},
      {"shorter than its trailer", sound.substr(sound.size() - 10)},
  };
  for (const auto& [damage, bytes] : damages) {
    std::ofstream(tasks, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_FALSE(vault::TaskRecordFile::read(tasks, vault.root())) << damage;
    vault::NoteListCache next(far_future);
    launch(next);
    EXPECT_EQ(vault_tasks_json(vault.root(), next), tasks_json(vault_tasks(vault.root())))
        << damage;
    EXPECT_EQ(next.reads(), 30u) << damage;
    next.wait_for_task_file();
    const auto made = vault::TaskRecordFile::read(tasks, vault.root());
    ASSERT_TRUE(made) << damage;
    EXPECT_EQ(made->size(), 30u) << damage;
  }
}

// One catalogue taken from one vault to another, both kept in the same file: nothing of the
// first is ever served for the second, nor of the second when the first comes back.
TEST(TaskList, AVaultSwitchKeepsNothingOfTheOldVault) {
  TempVault first;
  TempVault second;
  write_task_notes(first, 20, " in the first");
  write_task_notes(second, 20, " in the second");
  const fs::path file = first.outside() / "catalogue";
  FilledLaunch launch(file);
  for (const TempVault* vault : {&first, &second, &first}) {
    // Each vault's first note listing has its fill make that vault's task records anew.
    ASSERT_TRUE(launch.catalogue.answer(vault->root(), std::nullopt).ok());
    launch.catalogue.wait_for_link_fill();
    const size_t before = launch.catalogue.reads();
    const std::string listed = vault_tasks_json(vault->root(), launch.catalogue);
    EXPECT_TRUE(listed == tasks_json(vault_tasks(vault->root())));
    EXPECT_EQ(listed.find(vault == &first ? "in the second" : "in the first"), std::string::npos);
    EXPECT_EQ(launch.catalogue.reads() - before, 0u);
  }
}

// A note a write or the watcher saw change is read again, although the kept task file holds
// records for the stamp it still has.
TEST(TaskList, AForgottenNoteIsReadAgainDespiteTheKeptFile) {
  TempVault vault;
  write_task_notes(vault, 12);
  const fs::path file = vault.outside() / "catalogue";
  vault::NoteListCache catalogue(far_future);
  catalogue.keep_in([file](const fs::path&) { return std::optional<fs::path>(file); });
  const std::string expected = tasks_json(vault_tasks(vault.root()));
  ASSERT_EQ(vault_tasks_json(vault.root(), catalogue), expected);
  catalogue.wait_for_task_file();
  size_t before = catalogue.reads();
  ASSERT_EQ(vault_tasks_json(vault.root(), catalogue), expected);
  EXPECT_EQ(catalogue.reads() - before, 0u) << "served from the kept file";
  catalogue.forget({vault.root() / "F2/n2.md"});
  before = catalogue.reads();
  EXPECT_EQ(vault_tasks_json(vault.root(), catalogue), expected);
  EXPECT_EQ(catalogue.reads() - before, 1u);
}

TEST(TaskList, JsonKeysInRecordOrder) {
  records::TaskItem task{"/v/n.md", "N \"q\"", 3, "- [ ] x !low", "x", false, std::nullopt, "low"};
  const std::string json = tasks_json({task, task});
  EXPECT_EQ(json.substr(0, json.find('}') + 1),
            R"([{"note_path":"/v/n.md","note_title":"N \"q\"","line":3,"raw_line":"- [ ] x !low",)"
            R"("text":"x","completed":false,"due":null,"priority":"low"})");
  EXPECT_EQ(nlohmann::json::parse(json).size(), 2u);
  EXPECT_EQ(tasks_json({}), "[]");
}

}  // namespace
}  // namespace orvelle::tasks
