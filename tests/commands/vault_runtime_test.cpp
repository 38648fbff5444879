// The command runtime: which commands wait for which lock, measured with the real command shapes
// and fake operations held on a latch.
#include "commands/vault_runtime.h"

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>

#include "commands/args/create_note.h"
#include "commands/args/import_note.h"
#include "commands/args/read_note.h"
#include "commands/args/rename_notebook.h"
#include "commands/args/save_note.h"
#include "commands/vault_command_fixture.h"

namespace orvelle::commands {
namespace {

namespace fs = std::filesystem;

using namespace std::chrono_literals;
using testing::Reply;

// A fake store operation: reports that it started, then waits until the test lets it finish.
class HeldOperation {
 public:
  // Blocks the executor's thread between the two latches, so a test can look at the locks while
  // the store work is certainly in progress. finished_ goes up only after release(), so finished()
  // == 0 means the operation is still inside.
  Status run() {
    started_.count_down();
    release_.wait();
    ++finished_;
    return {};
  }
  void wait_started() { started_.wait(); }
  // Asks without blocking. std::latch::try_wait may in rare cases answer false although the count
  // has reached zero, so a true is firm and a false is only a strong hint.
  bool started() { return started_.try_wait(); }
  void release() { release_.count_down(); }
  int finished() const { return finished_.load(); }

 private:
  // A latch cannot be reset and must not be counted below zero, so one object serves one run() and
  // one release(). A test that needs two runs makes two objects.
  std::latch started_{1};
  std::latch release_{1};
  std::atomic<int> finished_{0};
};

// Runs fake handlers through a second dispatcher that has its own registry and executor but is
// given the fixture's state_. The fake commands therefore meet the same write and maintenance
// locks that a test takes by hand.
class VaultRuntimeTest : public testing::VaultCommandTest {
 protected:
  VaultRuntimeTest() : fake_dispatcher_(fake_registry_, state_, host_, fake_executor_) {
    activate(vault_);
  }

  // Registers `Args` in the fake registry with its real shape and `op` as its store work.
  template <class Args>
  void fake(std::function<Status()> op) {
    // `op` is kept by value, but the lambdas the tests pass capture their locals by reference.
    // Those locals have to live until the reply has arrived, which is why the tests collect their
    // futures before they end.
    on_vault_command<Args>(
        fake_registry_, [op](const CommandEnv& env, Args a) -> Result<std::string> {
          // The shape is looked up by the command's name, so the fake waits for the locks its real
          // command asks for. An error from the vault check or from `op` leaves here as the reply;
          // success answers with the JSON text null.
          ORV_TRY(run_vault_command(env.state, command_shape(Args::kName), a.vault_path,
                                    [&](VaultContext&) { return op(); }));
          return std::string("null");
        });
  }

  std::future<Reply> fake_call(const std::string& name, nlohmann::json args) {
    // Only filled in when absent, so a test can send a vault path of its own.
    if (!args.contains("vaultPath")) args["vaultPath"] = vault_.string();
    // The answer comes from another thread after this function has returned, so the responder
    // shares ownership of the promise. A promise takes one value: a second answer to the same call
    // would throw.
    auto promise = std::make_shared<std::promise<Reply>>();
    std::future<Reply> answer = promise->get_future();
    fake_dispatcher_.dispatch(
        CommandCall{name, std::move(args), "main", Responder([promise](bool ok, std::string text) {
                      promise->set_value(Reply{ok, std::move(text)});
                    })});
    return answer;
  }

  // A full set of arguments, so that the call can be decoded into SaveNote. The fakes read nothing
  // but the vault path, so the other values have no effect.
  static nlohmann::json save_args() {
    return {{"path", "/x.md"},
            {"meta",
             {{"id", ""},
              {"title", "x"},
              {"tags", nlohmann::json::array()},
              {"pinned", false},
              {"created", "2024-01-01T00:00:00Z"},
              {"modified", "2024-01-01T00:00:00Z"}}},
            {"body", ""},
            {"expectedRaw", ""}};
  }

  CommandRegistry fake_registry_;
  base::CommandExecutor fake_executor_;
  Dispatcher fake_dispatcher_;
};

TEST_F(VaultRuntimeTest, TwoSavesRunOneAfterTheOther) {
  HeldOperation first;
  HeldOperation second;
  std::atomic<int> calls{0};
  // The counter hands out the operations in the order the calls reach the store: call 0 gets
  // `first`, call 1 gets `second`.
  fake<args::SaveNote>([&] { return calls++ == 0 ? first.run() : second.run(); });

  std::future<Reply> a = fake_call("save_note", save_args());
  // Without this wait the second save could reach the lock before the first, and the two
  // operations would no longer match futures a and b.
  first.wait_started();
  std::future<Reply> b = fake_call("save_note", save_args());
  // That something does not happen can only be seen by waiting a while; 200 ms gives the second
  // save time to start if no lock stopped it.
  EXPECT_EQ(b.wait_for(200ms), std::future_status::timeout);
  EXPECT_FALSE(second.started()) << "the second save ran while the first held the write lock";

  first.release();
  EXPECT_TRUE(a.get().ok);
  second.wait_started();
  second.release();
  EXPECT_TRUE(b.get().ok);
  EXPECT_EQ(first.finished() + second.finished(), 2);
}

TEST_F(VaultRuntimeTest, ReadIsNotDelayedBySave) {
  HeldOperation save;
  fake<args::SaveNote>([&] { return save.run(); });
  fake<args::ReadNote>([] { return Status(); });

  std::future<Reply> saving = fake_call("save_note", save_args());
  save.wait_started();
  std::future<Reply> reading = fake_call("read_note", {{"path", "/x.md"}});
  // The wait has a limit because the save is still held: a read that needed the write lock would
  // otherwise block the test forever.
  ASSERT_EQ(reading.wait_for(5s), std::future_status::ready) << "a read queued behind a save";
  EXPECT_TRUE(reading.get().ok);
  // Still zero after the read has answered, so the read ran beside the save and not after it.
  EXPECT_EQ(save.finished(), 0);
  save.release();
  EXPECT_TRUE(saving.get().ok);
}

TEST_F(VaultRuntimeTest, CreateWaitsForRename) {
  HeldOperation rename;
  std::atomic<bool> created{false};
  fake<args::RenameNotebook>([&] { return rename.run(); });
  fake<args::CreateNote>([&] {
    // Checked inside the create itself, on the thread that runs it, so even a short overlap with
    // the rename is noticed.
    EXPECT_EQ(rename.finished(), 1) << "the create ran inside the rename";
    created = true;
    return Status();
  });

  std::future<Reply> renaming = fake_call("rename_notebook", {{"path", "/n"}, {"newName", "m"}});
  // The rename must own its locks before the create is sent; otherwise the create could go first
  // and the test would show nothing.
  rename.wait_started();
  std::future<Reply> creating = fake_call("create_note", {{"title", "t"}});
  EXPECT_EQ(creating.wait_for(200ms), std::future_status::timeout);
  EXPECT_FALSE(created);
  rename.release();
  EXPECT_TRUE(renaming.get().ok);
  EXPECT_TRUE(creating.get().ok);
  EXPECT_TRUE(created);
}

TEST_F(VaultRuntimeTest, ImportWaitsForMaintenanceEvenWithTheWriteLockFree) {
  std::atomic<bool> imported{false};
  fake<args::ImportNote>([&] {
    imported = true;
    return Status();
  });
  nlohmann::json args = {
      {"sourcePath", "/s.md"}, {"expectedRaw", ""}, {"references", nlohmann::json::array()}};

  // The test takes the maintenance lock itself and so stands in for a running sync.
  base::VaultLock::Guard sync = state_.maintenance_lock->acquire();
  std::future<Reply> importing = fake_call("import_note", args);
  EXPECT_EQ(importing.wait_for(200ms), std::future_status::timeout);
  EXPECT_FALSE(imported);
  // A free write lock while the import waits shows the order: maintenance first, then write. Taken
  // the other way round, the waiting import would block saves for the length of a sync.
  EXPECT_FALSE(state_.write_lock->is_held()) << "the write lock was taken before maintenance";
  sync.release();
  EXPECT_TRUE(importing.get().ok);
  EXPECT_TRUE(imported);
}

TEST_F(VaultRuntimeTest, ImportTakesMaintenanceBeforeWaitingForWrite) {
  fake<args::ImportNote>([] { return Status(); });
  base::VaultLock::Guard writing = state_.write_lock->acquire();
  std::future<Reply> importing = fake_call(
      "import_note",
      {{"sourcePath", "/s.md"}, {"expectedRaw", ""}, {"references", nlohmann::json::array()}});
  // The import now holds maintenance and waits for write: a sync cannot slip in between.
  for (int i = 0; i < 200 && state_.write_lock->waiting() == 0; ++i)
    std::this_thread::sleep_for(5ms);
  // The loop above polls for at most 200 × 5 ms, one second. The fake cannot report that it waits,
  // since its operation does not run until both locks are held, so the lock's own count of waiters
  // is read.
  EXPECT_EQ(state_.write_lock->waiting(), 1u);
  EXPECT_FALSE(state_.maintenance_lock->try_acquire().has_value());
  writing.release();
  EXPECT_TRUE(importing.get().ok);
  // Both locks have to be given back before the reply goes out, or this attempt could still fail.
  EXPECT_TRUE(state_.maintenance_lock->try_acquire().has_value());
}

TEST_F(VaultRuntimeTest, FailingJobGivesItsTextAndTheNextCommandProceeds) {
  std::atomic<int> calls{0};
  // The call number picks the outcome: 0 returns an error, 1 throws, later calls succeed. Each
  // reply is collected before the next call is sent, so the numbers match the order below.
  fake<args::SaveNote>([&]() -> Status {
    switch (calls++) {
      case 0:
        return make_error("No space left on device");
      case 1:
        throw std::runtime_error("broken");
      default:
        return {};
    }
  });
  Reply failed = fake_call("save_note", save_args()).get();
  EXPECT_FALSE(failed.ok);
  // A returned error reaches the caller word for word, while an exception is wrapped in a text
  // that names the command.
  EXPECT_EQ(failed.text, "No space left on device");
  Reply thrown = fake_call("save_note", save_args()).get();
  EXPECT_FALSE(thrown.ok);
  EXPECT_EQ(thrown.text, "task save_note panicked: broken");
  std::future<Reply> next = fake_call("save_note", save_args());
  ASSERT_EQ(next.wait_for(5s), std::future_status::ready) << "a failed job kept the write lock";
  EXPECT_TRUE(next.get().ok);
}

TEST_F(VaultRuntimeTest, VaultCheckComesBeforeTheLock) {
  fake<args::SaveNote>([] { return Status(); });
  base::VaultLock::Guard writing = state_.write_lock->acquire();
  nlohmann::json args = save_args();
  // The added slash names the same folder, but the path is no longer the text the vault is known
  // by, so it counts as unknown.
  args["vaultPath"] = vault_.string() + "/";
  std::future<Reply> answer = fake_call("save_note", args);
  // The write lock stays held to the end of the test, so an answer can only come if the vault is
  // checked before any waiting.
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready)
      << "an unknown vault waited for the lock";
  EXPECT_EQ(answer.get().text, "Unknown vault");
}

// The real handlers: while someone holds the write lock a save waits and a read does not.
TEST_F(VaultRuntimeTest, RealSaveWaitsForTheWriteLockAndRealReadDoesNot) {
  fs::path note = write_note("a.md", testing::note_text("n1", "A", "# A\n\nbody"));
  // Kept as the text the save expects to find, and to show below that the file did not change
  // while the save waited.
  const std::string raw = testing::read_file(note);
  base::VaultLock::Guard held = state_.write_lock->acquire();

  nlohmann::json save = testing::save_note_args(vault_, note, "# A\n\nnew body", raw);
  std::future<Reply> saving = call_async("save_note", save);
  std::future<Reply> reading =
      call_async("read_note", {{"vaultPath", vault_.string()}, {"path", note.string()}});
  ASSERT_EQ(reading.wait_for(5s), std::future_status::ready);
  Reply read = reading.get();
  ASSERT_TRUE(read.ok) << read.text;
  EXPECT_EQ(read.json()["raw"], raw);
  // Looked at after the read has answered, so the save has had that time as well to get past the
  // lock.
  EXPECT_EQ(saving.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(testing::read_file(note), raw);

  held.release();
  Reply saved = saving.get();
  ASSERT_TRUE(saved.ok) << saved.text;
  EXPECT_NE(saved.json()["raw"].get<std::string>().find("new body"), std::string::npos);
}

// A release function that counts its runs and can be held inside a run.
class CountedRelease {
 public:
  // Counts the run before it waits, so wait_runs(n) returns while run n is still held inside. The
  // wait gives up the mutex, which lets runs() and hold() in meanwhile; with hold_ false it passes
  // straight through.
  void operator()() {
    {
      std::unique_lock lock(mutex_);
      ++runs_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !hold_; });
    }
  }
  int runs() {
    std::lock_guard lock(mutex_);
    return runs_;
  }
  bool wait_runs(int n) {
    std::unique_lock lock(mutex_);
    // The limit turns a release that does not come into a failed check instead of a hanging test.
    return changed_.wait_for(lock, 30s, [&] { return runs_ >= n; });
  }
  void hold(bool on) {
    std::lock_guard lock(mutex_);
    hold_ = on;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int runs_ = 0;
  bool hold_ = false;
};

TEST(DelayedHeapReleaseTest, ABurstOfRequestsSharesOneRelease) {
  CountedRelease counted;
  DelayedHeapRelease release(2s, [&] { counted(); });
  for (int i = 0; i < 3; ++i) release.request();
  // The run is counted from inside the release function, so the loop that follows waits until
  // releases() has counted it too. Only then is the request further down one made after the
  // release, not during it.
  ASSERT_TRUE(counted.wait_runs(1));
  while (release.releases() < 1) std::this_thread::yield();
  EXPECT_EQ(counted.runs(), 1);
  EXPECT_EQ(release.requests(), 3u);
  // A request after the release gets a release of its own.
  release.request();
  ASSERT_TRUE(counted.wait_runs(2));
}

TEST(DelayedHeapReleaseTest, ARequestDuringARunningReleaseIsNotLost) {
  CountedRelease counted;
  // Keeps the first run inside the function, so the second request is sure to arrive while a
  // release is in progress.
  counted.hold(true);
  DelayedHeapRelease release(10ms, [&] { counted(); });
  release.request();
  ASSERT_TRUE(counted.wait_runs(1));
  release.request();
  counted.hold(false);
  EXPECT_TRUE(counted.wait_runs(2));
}

// What is freed a few seconds after the request (a fill's last step, a kept copy written) is
// handed back by the releases that follow; a request starts the round again.
TEST(DelayedHeapReleaseTest, TheFollowUpsRunOnceEachAfterTheRelease) {
  CountedRelease counted;
  // One request gives three runs: the release after 10 ms and the two follow-ups. A second request
  // brings the total to 3 + 3 = 6.
  DelayedHeapRelease release(10ms, [&] { counted(); }, {20ms, 40ms});
  release.request();
  ASSERT_TRUE(counted.wait_runs(3));
  while (release.releases() < 3) std::this_thread::yield();
  // Longer than the longest pause of 40 ms, so a surplus run would have shown up by now.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(counted.runs(), 3);
  release.request();
  ASSERT_TRUE(counted.wait_runs(6));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(counted.runs(), 6);
  EXPECT_EQ(release.requests(), 2u);
}

TEST(DelayedHeapReleaseTest, ARequestDuringTheFollowUpsStartsTheRoundAgain) {
  CountedRelease counted;
  // The pauses of one second leave room to send the second request before the first follow-up is
  // due.
  DelayedHeapRelease release(10ms, [&] { counted(); }, {1s, 1s});
  release.request();
  ASSERT_TRUE(counted.wait_runs(1));
  // Before the first follow-up: its own release, then both follow-ups again, and no more.
  release.request();
  // One run from the first request, then one release and two follow-ups from the second: 1 + 3 =
  // 4. Follow-ups kept from the first round would push the count past that.
  ASSERT_TRUE(counted.wait_runs(4));
  while (release.releases() < 4) std::this_thread::yield();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(counted.runs(), 4);
}

TEST(DelayedHeapReleaseTest, DestroyingDropsAWaitingRelease) {
  CountedRelease counted;
  {
    // The inner scope destroys the object before the count is read. With a delay of an hour, the
    // test also hangs if the destructor waits for the release to fall due.
    DelayedHeapRelease release(std::chrono::hours(1), [&] { counted(); });
    release.request();
  }
  EXPECT_EQ(counted.runs(), 0);
}

}  // namespace
}  // namespace orvelle::commands
