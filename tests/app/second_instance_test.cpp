/*
 * Feeds launch arguments to handle_second_instance and queue_startup_file and follows a Markdown
 * path to its three effects: calls on the host, an entry in the pending queue of AppState, and
 * admission to the FileScope. The fixture shares one state, scope and fake host within a test, and
 * drain() empties the queue the way a reader does, by taking the front and acknowledging its id.
 */
#include "app/second_instance.h"

#include <gtest/gtest.h>

#include "app/pending_open_files.h"
#include "app/temp_folder.h"

namespace orvelle::app {
namespace {

namespace fs = std::filesystem;

// Both calls go into one list, so the tests also fix their order: the window is shown before the
// event goes out.
class FakeHost final : public SecondInstanceHost {
 public:
  void show_main_window() override { calls.push_back("show"); }
  void emit(std::string_view event, std::string payload) override {
    calls.push_back(std::string(event) + " " + payload);
  }
  std::vector<std::string> calls;
};

class SecondInstanceTest : public ::testing::Test {
 protected:
  // Reading leaves the front in place; the acknowledgement moves the queue on, so each round does
  // both until no front is left.
  std::vector<PendingOpenFile> drain() {
    std::vector<PendingOpenFile> out;
    while (true) {
      std::optional<PendingOpenFile> front = *get_pending_open_file(state_);
      if (!front) return out;
      out.push_back(*front);
      EXPECT_TRUE(*ack_pending_open_file(state_, front->id));
    }
  }

  testing::TempFolder temp_;
  AppState state_{records::AppConfig{}};
  platform::FileScope scope_;
  FakeHost host_;
};

TEST_F(SecondInstanceTest, ALaunchWithoutArgumentsOnlyBringsTheWindowForward) {
  // The first argument is the program itself and gives no file; an entirely empty list is accepted
  // too.
  handle_second_instance(state_, host_, scope_, LaunchRequest{{"/usr/bin/orvelle"}, "/"});
  handle_second_instance(state_, host_, scope_, LaunchRequest{{}, "/"});
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"show", "show"}));
  EXPECT_TRUE(drain().empty());
}

TEST_F(SecondInstanceTest, TheFirstMarkdownFileIsQueuedAgainstTheLaterLaunchsFolder) {
  fs::path work = temp_.root() / "work";
  fs::path a = temp_.write("work/sub/a.md", "# a\n");
  temp_.write("work/b.md", "# b\n");
  // --x is passed over and sub/a.md is joined to the launch's working folder, giving
  // work/sub/a.md. b.md exists as well, so its absence from the queue is not due to a missing
  // file.
  handle_second_instance(
      state_, host_, scope_,
      LaunchRequest{{"/usr/bin/orvelle", "--x", "sub/a.md", "b.md"}, work.string()});
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"show", "open-file-pending null"}));
  std::vector<PendingOpenFile> queued = drain();
  ASSERT_EQ(queued.size(), 1u) << "later Markdown arguments are ignored";
  EXPECT_EQ(queued[0].id, 1u);
  EXPECT_EQ(queued[0].path, (work / "sub/a.md").string());
}

TEST_F(SecondInstanceTest, AnOpenedFileIsAdmittedWithItsAttachmentsButNotItsNeighbours) {
  fs::path note = temp_.write("home/todo.md", "# todo\n");
  fs::path image = temp_.write("home/.orvelle/attachments/pic.png", "png");
  fs::path neighbour = temp_.write("home/private.md", "secret");
  fs::path deeper = temp_.write("home/docs/letter.md", "letter");
  handle_second_instance(state_, host_, scope_,
                         LaunchRequest{{"/usr/bin/orvelle", note.string()}, "/"});
  EXPECT_TRUE(scope_.is_allowed(note));
  EXPECT_TRUE(scope_.is_allowed(image));
  EXPECT_FALSE(scope_.is_allowed(neighbour));
  EXPECT_FALSE(scope_.is_allowed(deeper));
}

TEST_F(SecondInstanceTest, AMissingFileIsNotAdmittedAndNeverReachesTheInterface) {
  fs::path missing = temp_.root() / "gone.md";
  handle_second_instance(state_, host_, scope_,
                         LaunchRequest{{"/usr/bin/orvelle", missing.string()}, "/"});
  EXPECT_FALSE(scope_.is_allowed(missing));
  // The event is sent although the file does not exist; whoever then reads the queue gets nothing.
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"show", "open-file-pending null"}));
  EXPECT_TRUE(drain().empty());
}

TEST_F(SecondInstanceTest, TheStartupFileIsQueuedWithoutAnEvent) {
  fs::path note = temp_.write("start/n.md", "# n\n");
  queue_startup_file(state_, scope_, {"/usr/bin/orvelle", "n.md"},
                     (temp_.root() / "start").string());
  // Neither argument adds an entry to the queue, so the one from the call above stays alone.
  queue_startup_file(state_, scope_, {"/usr/bin/orvelle", "-n.md", "N.MD"}, "/");
  EXPECT_TRUE(host_.calls.empty());
  EXPECT_TRUE(scope_.is_allowed(note));
  std::vector<PendingOpenFile> queued = drain();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].path, note.string());
}

}  // namespace
}  // namespace orvelle::app
