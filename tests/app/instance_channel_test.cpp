/*
 * Checks how launches that share a folder and a key agree on one running instance. The first
 * claim_instance becomes Primary and gets a server; a later claim sends its command line over a
 * Unix socket and ends as HandedOver. A lock file shows whether an instance lives and the socket
 * file only where to reach it, so the tests set up each of the two without the other. The
 * remaining tests cover the private folder in which both files lie.
 */
#include "app/instance_channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "app/temp_folder.h"

namespace orvelle::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// lstat doesn't follow a symbolic link, so the mode is that of the path itself. The mask drops the
// file type and leaves the permission bits.
mode_t mode_of(const fs::path& p) {
  struct stat info {};
  EXPECT_EQ(::lstat(p.c_str(), &info), 0) << p;
  return info.st_mode & 0777;
}

// Launches the server has heard. Its handler runs before the later launch gets its answer, so a
// finished hand-over has always been heard.
class Heard {
 public:
  // The handler keeps a pointer to this object, so launches may arrive only while it lives.
  InstanceServer::LaunchHandler handler() {
    return [this](LaunchRequest launch) {
      std::lock_guard<std::mutex> hold(mutex_);
      launches_.push_back(std::move(launch));
    };
  }
  // Returns a copy made under the lock, so the caller can read it while the server goes on adding.
  std::vector<LaunchRequest> launches() {
    std::lock_guard<std::mutex> hold(mutex_);
    return launches_;
  }

 private:
  std::mutex mutex_;
  std::vector<LaunchRequest> launches_;
};

class InstanceChannelTest : public ::testing::Test {
 protected:
  fs::path folder() const { return temp_.root() / "runtime"; }
  void SetUp() override { ASSERT_TRUE(ensure_private_folder(folder()).ok()); }

  testing::TempFolder temp_;
  // Short limits, so that a launch which gets no answer fails soon: 300 ms to connect and one
  // second for the answer.
  HandOverLimits quick_{.connect = 300ms, .answer = 1000ms};
};

TEST_F(InstanceChannelTest, ALaterLaunchHandsItsCommandLineToTheRunningOne) {
  LaunchRequest first{{"/bin/orvelle"}, "/"};
  Result<InstanceClaim> primary = claim_instance(folder(), "k1", first);
  ASSERT_TRUE(primary.ok()) << primary.error();
  ASSERT_EQ(primary->role, InstanceRole::Primary);
  // The key is part of the file name, and only the owner may read or write the socket.
  EXPECT_EQ(mode_of(folder() / "instance-k1.sock"), 0600u);
  Heard heard;
  // The handler has to be in place before the second claim, which waits for an answer.
  primary->server->start(heard.handler());

  LaunchRequest later{{"/bin/orvelle", "-v", "notes/a.md"}, "/home/u/work"};
  Result<InstanceClaim> second = claim_instance(folder(), "k1", later, quick_);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->role, InstanceRole::HandedOver);
  // Only a Primary has a server to start, so check the role before using the pointer.
  EXPECT_EQ(second->server, nullptr);

  std::vector<LaunchRequest> launches = heard.launches();
  ASSERT_EQ(launches.size(), 1u) << "the answer comes after the handler ran";
  EXPECT_EQ(launches[0].arguments, later.arguments);
  EXPECT_EQ(launches[0].working_dir, later.working_dir);

  // Another settings folder is another instance.
  Result<InstanceClaim> other = claim_instance(folder(), "k2", later, quick_);
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->role, InstanceRole::Primary);
}

TEST_F(InstanceChannelTest, ALaunchFromAnotherUserIsNotHeard) {
  Result<InstanceClaim> primary = claim_instance(folder(), "k", LaunchRequest{});
  ASSERT_TRUE(primary.ok()) << primary.error();
  // A test can't easily connect as another user, so the server is told to expect a different user
  // id. The launch below, made under the real id, then counts as foreign.
  primary->server->set_expected_peer_uid(::getuid() + 1);
  Heard heard;
  primary->server->start(heard.handler());

  Result<InstanceClaim> refused =
      claim_instance(folder(), "k", LaunchRequest{{"/bin/orvelle", "a.md"}, "/"}, quick_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kInstanceNotAnswering);
  EXPECT_TRUE(heard.launches().empty());
}

TEST_F(InstanceChannelTest, GarbageFromAPeerIsDroppedAndServingGoesOn) {
  Result<InstanceClaim> primary = claim_instance(folder(), "k", LaunchRequest{});
  ASSERT_TRUE(primary.ok()) << primary.error();
  Heard heard;
  primary->server->start(heard.handler());

  // A plain socket instead of claim_instance, which would send only well-formed messages.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = (folder() / "instance-k.sock").string();
  // The extra byte copies the closing null, so the path has to be shorter than sun_path, which is
  // 108 bytes on Linux.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::write(fd, "not a launch", 12), 12);
  ::shutdown(fd, SHUT_WR);
  // Closing the write side tells the server that the message is over, yet this side can still
  // read. A read of 0 means the server closed the connection without sending a byte.
  char answer[4];
  EXPECT_EQ(::read(fd, answer, sizeof(answer)), 0) << "no answer for garbage";
  ::close(fd);

  Result<InstanceClaim> later =
      claim_instance(folder(), "k", LaunchRequest{{"/bin/orvelle", "b.md"}, "/w"}, quick_);
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_EQ(later->role, InstanceRole::HandedOver);
  // One launch, not two: the garbage didn't reach the handler.
  ASSERT_EQ(heard.launches().size(), 1u);
  EXPECT_EQ(heard.launches()[0].arguments.back(), "b.md");
}

TEST_F(InstanceChannelTest, ASocketLeftByAnEndedInstanceIsReplaced) {
  // Like a killed process: its lock went with it, its socket file stayed.
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = (folder() / "instance-k.sock").string();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // bind creates the socket file and close doesn't remove it. A new bind to that path fails while
  // the file exists, so the next instance has to clear it away first.
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(stale);  // a socket file nobody listens on

  Result<InstanceClaim> next = claim_instance(folder(), "k", LaunchRequest{}, quick_);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(next->role, InstanceRole::Primary);
}

TEST_F(InstanceChannelTest, AnInstanceThatHoldsTheLockButDoesNotListenIsReported) {
  // flock belongs to the opened file, not to the process, so this lock also blocks the claim made
  // below in the same process.
  int lock = ::open((folder() / "instance-k.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  auto started = std::chrono::steady_clock::now();
  Result<InstanceClaim> claim =
      claim_instance(folder(), "k", LaunchRequest{{"/bin/orvelle"}, "/"}, quick_);
  ::close(lock);
  ASSERT_FALSE(claim.ok());
  EXPECT_EQ(claim.error(), kInstanceNotAnswering);
  // The limits add up to 1.3 seconds; five leave room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "bounded by the limits";
}

TEST_F(InstanceChannelTest, ALaunchWhileTheLastInstanceIsEndingTakesOver) {
  // The old instance has stopped listening but still holds its lock while it shuts down, then
  // ends: the new launch becomes the instance instead of reporting one that does not answer.
  int lock = ::open((folder() / "instance-k.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  // The lock goes after 100 ms, within the 300 ms for connecting. A claim that tried the lock only
  // once, at the start, would fail here.
  std::thread ending([lock] {
    std::this_thread::sleep_for(100ms);
    ::close(lock);
  });
  Result<InstanceClaim> claim =
      claim_instance(folder(), "k", LaunchRequest{{"/bin/orvelle"}, "/"}, quick_);
  // Joined before the assertions, because a failed ASSERT returns at once and destroying a thread
  // that is still joinable ends the whole program.
  ending.join();
  ASSERT_TRUE(claim.ok()) << claim.error();
  EXPECT_EQ(claim->role, InstanceRole::Primary);
}

TEST_F(InstanceChannelTest, ThePrivateFolderIsTightenedOrRefused) {
  fs::path wide = temp_.root() / "wide";
  // The umask can narrow the mode of a new folder, so the chmod below sets exactly 0755.
  fs::create_directory(wide);
  ::chmod(wide.c_str(), 0755);
  ASSERT_TRUE(ensure_private_folder(wide).ok());
  EXPECT_EQ(mode_of(wide), 0700u);

  fs::path fresh = temp_.root() / "fresh";
  ASSERT_TRUE(ensure_private_folder(fresh).ok());
  EXPECT_EQ(mode_of(fresh), 0700u);

  fs::path link = temp_.root() / "link";
  // The target was already tightened to 0700 above, so the refusal is about the link and not about
  // the mode behind it.
  fs::create_directory_symlink(wide, link);
  EXPECT_FALSE(ensure_private_folder(link).ok()) << "a symbolic link could point anywhere";

  fs::path file = temp_.write("file", "x");
  EXPECT_FALSE(ensure_private_folder(file).ok());
}

TEST(InstanceFolder, PrefersThePrivateRuntimeFolder) {
  testing::TempFolder runtime;
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // A copy, because the pointer from getenv may no longer hold the old value after setenv.
  std::string restore = saved != nullptr ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", runtime.root().c_str(), 1);
  Result<fs::path> folder = instance_folder();
  ::setenv("XDG_RUNTIME_DIR", "relative/run", 1);
  // A relative runtime folder isn't used. The result is then a folder in /tmp named after the user
  // id, such as /tmp/orvelle-1000 for user 1000.
  Result<fs::path> fallback = instance_folder();
  // The variable is put back before the assertions, so a failing one can't leave the changed value
  // to later tests.
  if (saved != nullptr) {
    ::setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(*folder, runtime.root() / "orvelle");
  EXPECT_EQ(mode_of(*folder), 0700u);
  ASSERT_TRUE(fallback.ok()) << fallback.error();
  EXPECT_EQ(*fallback, fs::path("/tmp") / ("orvelle-" + std::to_string(::getuid())));
}

}  // namespace
}  // namespace orvelle::app
