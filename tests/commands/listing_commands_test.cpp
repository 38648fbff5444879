// The listing commands, the title list, the link graph and the vault statistics.
#include <map>
#include <set>
#include <thread>

#include "commands/note_titles.h"
#include "commands/vault_command_fixture.h"
#include "commands/vault_graph.h"
#include "commands/vault_runtime.h"
#include "commands/vault_stats.h"
#include "records/json_write.h"
#include "vault/note_list.h"
#include "vault/tag_count.h"

namespace orvelle::commands {
namespace {

namespace fs = std::filesystem;

using testing::Reply;

// Checks the read-side commands on small vaults written to disk, mostly by comparing a command's
// reply with fixed values or with a fresh scan of the same files. Commands on the active vault
// need activate first, while those that take a vaultPath need save_vault. The graph tests use
// their own fixture, which calls build_note_graph directly and turns node indexes into titles, and
// go through the dispatcher just for the reply's layout and the heap release. The statistics test
// does both, calling the function for the counts and the command for the exact text.
class ListingCommandsTest : public testing::VaultCommandTest {};

TEST_F(ListingCommandsTest, CommandsOfTheActiveVaultNeedOne) {
  struct Row {
    std::string command;
    nlohmann::json args;
    std::string error;
  };
  // No vault is active or saved here. The last two rows name a directory by vaultPath and so fail
  // on the lookup of that vault, while search_notes reports its missing index instead of the
  // missing vault.
  const std::vector<Row> rows = {
      {"get_notes", nlohmann::json::object(), "No active vault"},
      {"get_notebooks", nlohmann::json::object(), "No active vault"},
      {"count_root_notes", nlohmann::json::object(), "No active vault"},
      {"get_note_switcher_titles", {{"recentPaths", nlohmann::json::array()}}, "No active vault"},
      {"get_all_tags", nlohmann::json::object(), "No active vault"},
      {"get_trash", nlohmann::json::object(), "No active vault"},
      {"get_vault_stats", nlohmann::json::object(), "No active vault"},
      {"reorder_quick_access", {{"paths", nlohmann::json::array()}}, "No active vault"},
      {"reindex", nlohmann::json::object(), "No active vault"},
      {"search_notes", {{"query", "x"}}, "Search index not initialized"},
      {"get_all_note_titles", {{"vaultPath", vault_.string()}}, "Unknown vault"},
      {"get_graph_data", {{"vaultPath", vault_.string()}}, "Unknown vault"},
  };
  for (const Row& row : rows) {
    Reply reply = call(row.command, row.args);
    EXPECT_FALSE(reply.ok) << row.command;
    EXPECT_EQ(reply.text, row.error) << row.command;
  }
}

TEST_F(ListingCommandsTest, NotesOfTheVaultOrOfOneNotebook) {
  activate(vault_);
  write_note("a.md", testing::note_text("1", "A", "# A"));
  write_note("Ideas/b.md", testing::note_text("2", "B", "# B"));
  Reply all = call("get_notes", nlohmann::json::object());
  ASSERT_TRUE(all.ok) << all.text;
  EXPECT_EQ(all.json().size(), 2u);
  Reply one = call("get_notes", {{"notebookPath", (vault_ / "Ideas").string()}});
  ASSERT_TRUE(one.ok) << one.text;
  ASSERT_EQ(one.json().size(), 1u);
  EXPECT_EQ(one.json()[0]["relative_path"], "Ideas/b.md");
  // Of the two notes just a.md lies directly in the vault, so the count is 1 although get_notes
  // returned 2.
  EXPECT_EQ(call("count_root_notes").text, "1");
  Reply tree = call("get_notebooks");
  ASSERT_TRUE(tree.ok) << tree.text;
  EXPECT_EQ(tree.json()[0]["name"], "Ideas");
}

// A note without a title in its frontmatter is listed under its file name without the extension,
// and the hyphen in my-note is not turned into a space. The map is keyed by relative path, so the
// comparison does not depend on listing order.
TEST_F(ListingCommandsTest, AllNoteTitlesKeepTheBareStem) {
  write_note("my-note.md", "no frontmatter\n");
  write_note("Ideas/plan.md", "---\ntitle: The Plan\n---\n# x\n");
  write_note(".hidden/x.md", "# hidden\n");
  write_note("node_modules/y.md", "# ignored\n");
  std::map<std::string, std::string> titles;
  for (const records::NoteTitleItem& row : get_all_note_titles(vault_))
    titles[row.path] = row.title;
  EXPECT_EQ(titles, (std::map<std::string, std::string>{{"my-note.md", "my-note"},
                                                        {"Ideas/plan.md", "The Plan"}}));
  save_vault(vault_);
  Reply reply = call("get_all_note_titles", {{"vaultPath", vault_.string()}});
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.json().size(), 2u);
}

TEST_F(ListingCommandsTest, ANoteChangedAfterStartUpIsShownChangedByEveryListing) {
  // The indexes spread 30 notes over three folders and four tags. For example, i = 4 gives
  // F1/n4.md with tag t0, and i = 3 gives F0/n3.md; the edits at the end of the test rely on these
  // two paths.
  for (int i = 0; i < 30; ++i) {
    write_note("F" + std::to_string(i % 3) + "/n" + std::to_string(i) + ".md",
               "---\ntitle: Note " + std::to_string(i) + "\ntags: [t" + std::to_string(i % 4) +
                   "]\nmodified: 2024-01-01\n---\nbody\n");
  }
  save_vault(vault_);
  activate(vault_);
  auto fresh_notes = [&] { return records::to_compact(*vault::scan_notes(vault_, std::nullopt)); };
  // Compares the replies with results computed afresh from disk, so rows the commands keep between
  // calls must not show. The ASSERT macros leave just this lambda; a fatal failure in one step
  // does not stop the later steps.
  auto check = [&](std::string_view step) {
    Reply notes = call("get_notes", {{"notebookPath", nullptr}});
    ASSERT_TRUE(notes.ok) << notes.text;
    EXPECT_EQ(notes.text, fresh_notes()) << step;
    // The start-up's first short answer is the head of the same list.
    Reply top = call("get_notes", {{"notebookPath", nullptr}, {"firstRows", 3}});
    ASSERT_TRUE(top.ok) << top.text;
    nlohmann::ordered_json head = nlohmann::ordered_json::parse(notes.text);
    // Needs at least three rows. There are 30 at the start, and still 30 at the end, after one
    // note is added and one removed.
    head.erase(head.begin() + 3, head.end());
    EXPECT_EQ(top.json(), head) << step;
    Reply titles = call("get_all_note_titles", {{"vaultPath", vault_.string()}});
    ASSERT_TRUE(titles.ok) << titles.text;
    EXPECT_EQ(titles.text, records::to_compact(get_all_note_titles(vault_))) << step;
    Reply tags = call("get_all_tags");
    ASSERT_TRUE(tags.ok) << tags.text;
    nlohmann::ordered_json want = nlohmann::ordered_json::array();
    // Since want is an array, the braces append a two-element array of tag and count, not an
    // object member.
    for (const auto& [tag, count] : vault::get_all_tags(vault_)) want.push_back({tag, count});
    EXPECT_EQ(tags.json(), want) << step;
  };
  // The start-up's listings, once the files are old enough for their rows to be kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  check("start-up");
  // Nothing on disk has changed since the first check, so kept rows and a fresh scan must agree.
  // The edits that follow cover a rewritten, an added and a deleted note, which need different
  // treatment in any kept list.
  check("again");
  write_note("F1/n4.md", "---\ntitle: Retitled\ntags: [fresh]\nmodified: 2025-01-01\n---\nnew\n");
  write_note("F2/new.md", "---\ntitle: Added\ntags: [t1]\n---\nadded\n");
  fs::remove(vault_ / "F0" / "n3.md");
  check("changed");
}

TEST_F(ListingCommandsTest, CreateNotebookOnASavedVaultOnceOnly) {
  // Another directory is made active so that success depends on vaultPath naming a saved vault,
  // not on the active one. The null parentRelative puts the notebook at the vault's root.
  activate(root_ / "elsewhere");
  save_vault(vault_);
  nlohmann::json args = {
      {"vaultPath", vault_.string()}, {"parentRelative", nullptr}, {"name", "Work"}};
  Reply created = call("create_notebook", args);
  ASSERT_TRUE(created.ok) << created.text;
  EXPECT_EQ(created.json()["name"], "Work");
  EXPECT_TRUE(fs::is_directory(vault_ / "Work"));
  Reply again = call("create_notebook", args);
  EXPECT_EQ(again.text, "Notebook already exists");
}

// The graph, with nodes named by title so the tests do not depend on listing order.
class GraphTest : public testing::VaultCommandTest {
 protected:
  records::NoteGraph graph() { return build_note_graph(vault_); }

  // Finds the first node with exactly this title, case included. Callers that dereference the
  // result must know that the title is present.
  static std::optional<size_t> node(const records::NoteGraph& g, std::string_view title) {
    for (size_t i = 0; i < g.nodes.size(); ++i) {
      if (g.nodes[i].title == title) return i;
    }
    return std::nullopt;
  }

  // "A->B", "A<->B" for every edge, by node title.
  static std::set<std::string> edges(const records::NoteGraph& g) {
    std::set<std::string> out;
    for (const records::GraphEdge& e : g.edges) {
      std::string from = g.nodes[e.source].title;
      std::string to = g.nodes[e.target].title;
      // A mutual edge starts at whichever note the walk met first: name it in one order.
      if (e.bidirectional && to < from) std::swap(from, to);
      out.insert(from + (e.bidirectional ? "<->" : "->") + to);
    }
    return out;
  }

  // The title always comes from the frontmatter and can differ from the file name, which lets a
  // test tell a match by path from a match by title.
  void note(const std::string& relative, const std::string& title, const std::string& body) {
    write_note(relative, "---\ntitle: " + title + "\n---\n" + body + "\n");
  }
};

TEST_F(GraphTest, AnEmptyVaultHasNoNodesAndNoEdges) {
  records::NoteGraph g = graph();
  EXPECT_TRUE(g.nodes.empty());
  EXPECT_TRUE(g.edges.empty());
}

TEST_F(GraphTest, LinksResolveByPathThenTitleThenLastSegment) {
  note("Projects/Plan.md", "Roadmap", "by path [[projects/plan]]");
  // The first two links reach Projects/Plan.md by path, whatever their case, and make one edge, as
  // its title is Roadmap. [[Archive/Gamma]] matches no path, so its last segment has to find the
  // title Gamma. The link to b.md and the one back from it merge into A<->B, which leaves three
  // edges in all.
  note("a.md", "A", "[[PROJECTS/PLAN]] [[projects/plan]] [[b]] [[Archive/Gamma]] [[Gamma.md]]");
  note("b.md", "B", "[[A]]");
  note("c.md", "Gamma", "[[nowhere]]");
  records::NoteGraph g = graph();
  ASSERT_EQ(g.nodes.size(), 4u);
  EXPECT_EQ(edges(g), (std::set<std::string>{"A->Roadmap", "A<->B", "A->Gamma"}))
      << "self links and unknown targets make no edge";
  EXPECT_EQ(g.edges.size(), 3u);
  EXPECT_EQ(g.nodes[*node(g, "A")].path, (vault_ / "a.md").string());
}

TEST_F(GraphTest, ATitleSharedByNotesLinksToEachOfThem) {
  // The link matches both titles without regard to case. The match on one.md itself is dropped and
  // the one on two.md stays. Linker reaches both notes, and its second spelling adds nothing, so
  // the total is 1 + 2 = 3.
  note("one.md", "Same", "[[same]]");
  note("two.md", "same", "");
  note("three.md", "Linker", "[[SAME]] [[same]]");
  records::NoteGraph g = graph();
  std::set<std::string> all = edges(g);
  EXPECT_EQ(all.count("Same->same"), 1u) << "a note linking by its own title reaches the other";
  EXPECT_EQ(all.count("Linker->Same"), 1u);
  EXPECT_EQ(all.count("Linker->same"), 1u);
  EXPECT_EQ(g.edges.size(), 3u);
}

TEST_F(GraphTest, MutualLinksAreOneEdgeFromTheFirstNote) {
  note("x.md", "X", "[[Y]]");
  note("y.md", "Y", "[[X]]");
  records::NoteGraph g = graph();
  ASSERT_EQ(g.edges.size(), 1u);
  EXPECT_TRUE(g.edges[0].bidirectional);
  // The edge starts at the lower node index, so the check holds whichever of the two notes was
  // listed first.
  EXPECT_LT(g.edges[0].source, g.edges[0].target);
}

// Each file besides Plan.md breaks a different rule: a sync-conflict name, an upper-case
// extension, the assets folder and the app's own trash.
TEST_F(GraphTest, OnlyPlainNotesAreNodes) {
  note("Plan.md", "Plan", "");
  note("Plan.sync-conflict-20240101-ABC.md", "Conflict", "");
  write_note("Upper.MD", "# upper\n");
  note("assets/inside.md", "Asset", "");
  note(".orvelle/trash/t.md", "Trashed", "");
  records::NoteGraph g = graph();
  ASSERT_EQ(g.nodes.size(), 1u);
  EXPECT_EQ(g.nodes[0].title, "Plan");
}

TEST_F(GraphTest, AnUnreadableVaultGivesAnEmptyGraph) {
  // The directory was never created; the builder must return an empty graph and not fail.
  records::NoteGraph g = build_note_graph(root_ / "gone");
  EXPECT_TRUE(g.nodes.empty());
}

// The graph reads every note at once: the heap it used goes back to the system afterwards.
TEST_F(GraphTest, TheCommandAsksForTheFreeHeapToBeReleased) {
  save_vault(vault_);
  note("x.md", "X", "[[Y]]");
  // The request counter is reached through a global accessor and may already be above zero, so the
  // test compares it with its earlier value.
  const size_t before = heap_release().requests();
  ASSERT_TRUE(call("get_graph_data", {{"vaultPath", vault_.string()}}).ok);
  EXPECT_GT(heap_release().requests(), before);
}

TEST_F(GraphTest, TheCommandWritesNodesAndEdgesInTheirKeyOrder) {
  save_vault(vault_);
  note("x.md", "X", "[[Y]]");
  note("y.md", "Y", "");
  Reply reply = call("get_graph_data", {{"vaultPath", vault_.string()}});
  ASSERT_TRUE(reply.ok) << reply.text;
  auto json = reply.json();
  // A JSON object with sorted keys would begin with edges, and its edge objects with
  // bidirectional, so these checks prove that the written order survives. The 10 characters
  // compared below are exactly the brace, the quoted key and the colon.
  EXPECT_EQ(json.begin().key(), "nodes");
  EXPECT_EQ(json["nodes"][0].begin().key(), "title");
  ASSERT_EQ(json["edges"].size(), 1u);
  EXPECT_EQ(json["edges"][0].dump().substr(0, 10), "{\"source\":");
  EXPECT_EQ(json["edges"][0]["bidirectional"], false);
}

// Notes are a.md (5), Notebook/trash/y.md (1) and the attachments folder's z.md (2): 3 files, 8
// bytes. Attachments are Upper.MD (3), pic.png (7), .git/HEAD (2) and file.bin (1): 4 files, 13
// bytes. A .trash folder inside a notebook is skipped, yet one named trash is counted; below
// .orvelle, the config, trash and history add nothing.
TEST_F(ListingCommandsTest, StatisticsCountByTheirOwnRules) {
  write_note("a.md", "12345");           // note, 5
  write_note("Upper.MD", "123");         // attachment: the extension test is case-sensitive
  write_note("img/pic.png", "1234567");  // attachment, 7
  write_note(".git/HEAD", "12");         // other dot entries count
  write_note("Notebook/.trash/x.md", "999999");
  write_note("Notebook/trash/y.md", "1");            // note, 1
  write_note(".orvelle/attachments/z.md", "12");     // note, 2
  write_note(".orvelle/attachments/file.bin", "1");  // attachment, 1
  write_note(".orvelle/config.json", "{}");
  write_note(".orvelle/trash/old.md", "123456");
  write_note(".orvelle/history/v.md", "123456");
  // If the link were followed, the picture would count twice and give 5 attachments with 20 bytes.
  fs::create_symlink(vault_ / "img" / "pic.png", vault_ / "link.png");

  records::VaultStats stats = compute_vault_stats(vault_);
  EXPECT_EQ(stats.total_notes, 3u);
  EXPECT_EQ(stats.notes_size, 8u);
  EXPECT_EQ(stats.total_attachments, 4u);
  EXPECT_EQ(stats.attachments_size, 13u);
  EXPECT_EQ(stats.total_size, 21u);

  // A vault directory that does not exist yields all-default statistics, not an error.
  EXPECT_EQ(compute_vault_stats(root_ / "gone"), records::VaultStats{});
  activate(vault_);
  Reply reply = call("get_vault_stats");
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text,
            "{\"total_notes\":3,\"total_attachments\":4,\"notes_size\":8,\"attachments_size\":13,"
            "\"total_size\":21}");
}

}  // namespace
}  // namespace orvelle::commands
