#include "platform/main_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace orvelle::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string unquoted_literal(const std::string& literal) {
  return literal.substr(1, literal.size() - 2);
}

// A main loop run by hand: it drains only when the queue asked for it, as GLib would, and fires
// the queue's timers when the clock passes them. Work and batches leave one line each in `log`.
class HandLoop {
 public:
  explicit HandLoop(std::size_t batch_bytes = kEventBatchBytes)
      : queue(MainQueue::Hooks{
                  [this] { ++wakes; },
                  [this](std::chrono::milliseconds delay) { timers.push_back(clock + delay); },
                  [this] { return clock; }},
              batch_bytes, 200ms) {
    queue.set_pages(
        [this](EventBatch batch) {
          std::string line = "[";
          for (const QueuedEvent& e : batch.events) {
            if (line.size() > 1) line += ' ';
            line += unquoted_literal(e.name_literal);
            if (e.label) line += "@" + *e.label;
          }
          log.push_back(line + "]");
        },
        [this] { return busy; });
  }

  void run() {
    while (wakes > 0) {
      wakes = 0;
      while (queue.drain()) {
      }
    }
  }

  void advance(std::chrono::milliseconds by) {
    clock += by;
    std::vector<Clock::time_point> due;
    std::erase_if(timers, [&](Clock::time_point t) {
      if (t > clock) return false;
      due.push_back(t);
      return true;
    });
    for (std::size_t i = 0; i < due.size(); ++i) queue.hold_over();
    run();
  }

  Clock::time_point clock{};
  int wakes = 0;
  std::vector<Clock::time_point> timers;
  bool busy = false;
  std::vector<std::string> log;
  MainQueue queue;
};

// One step a row takes: "e:NAME" or "e:NAME@LABEL" emits, "p:NAME" posts work, "run" lets the
// loop drain, "busy"/"free" say whether a page still runs a batch, "ready" is a page's answer,
// "+N" lets N ms pass.
void take_step(HandLoop& loop, const std::string& step) {
  if (step.starts_with("e:")) {
    std::string name = step.substr(2);
    std::optional<std::string> label;
    if (std::size_t at = name.find('@'); at != std::string::npos) {
      label = name.substr(at + 1);
      name.resize(at);
    }
    loop.queue.emit(label, name, R"({"n":1})");
  } else if (step.starts_with("p:")) {
    loop.queue.post([&loop, name = step.substr(2)] { loop.log.push_back(name); });
  } else if (step == "run") {
    loop.run();
  } else if (step == "busy" || step == "free") {
    loop.busy = step == "busy";
  } else if (step == "ready") {
    loop.queue.page_ready();
    loop.run();
  } else if (step.starts_with("+")) {
    loop.advance(std::chrono::milliseconds(std::stoi(step.substr(1))));
  } else {
    FAIL() << "unknown step " << step;
  }
}

struct QueueRow {
  const char* name;
  std::vector<std::string> steps;
  std::vector<std::string> log;
};

TEST(MainQueue, WorkAndEventsRunInTheOrderQueuedAndEventsTogetherGoInOneCall) {
  const std::vector<QueueRow> rows = {
      {"events one after another go together", {"e:a", "e:b", "e:c", "run"}, {"[a b c]"}},
      {"work between events parts them",
       {"p:W1", "e:a", "e:b", "p:W2", "e:c", "p:W3", "run"},
       {"W1", "[a b]", "W2", "[c]", "W3"}},
      {"each event keeps its window",
       {"e:a@note-1", "e:b", "e:c@main", "run"},
       {"[a@note-1 b c@main]"}},
      {"the last batch waits for a busy page and gathers",
       {"busy", "e:a", "run", "e:b", "run", "e:c", "free", "ready"},
       {"[a b c]"}},
      {"work queued behind a waiting batch sends it first",
       {"busy", "e:a", "run", "e:b", "p:W", "e:c", "run"},
       {"[a b]", "W"}},
      {"a batch with work behind it never waits", {"busy", "e:a", "p:W", "run"}, {"[a]", "W"}},
      {"a page that does not answer holds a batch only so long",
       {"busy", "e:a", "run", "+150", "e:b", "+49", "+1"},
       {"[a b]"}},
      {"an answer from the page lets the waiting batch go; the next one waits anew",
       {"busy", "e:a", "run", "free", "ready", "busy", "e:b", "run", "+199"},
       {"[a]"}},
      {"a free page gets each batch at once", {"e:a", "run", "e:b", "run"}, {"[a]", "[b]"}},
  };
  for (const QueueRow& row : rows) {
    SCOPED_TRACE(row.name);
    HandLoop loop;
    for (const std::string& step : row.steps) take_step(loop, step);
    EXPECT_EQ(loop.log, row.log);
  }
}

TEST(MainQueue, ABatchStopsAtItsSizeAndTheNextFollowsInOrder) {
  // Each event here is "\"e1\"" and "\"{\\\"n\\\":1}\"": 4 + 12 bytes; three fit in 48.
  HandLoop loop(48);
  for (const char* step : {"e:e1", "e:e2", "e:e3", "e:e4", "p:W", "e:e5", "run"})
    take_step(loop, step);
  EXPECT_EQ(loop.log, (std::vector<std::string>{"[e1 e2 e3]", "[e4]", "W", "[e5]"}));
  // A full batch waiting for a busy page goes once the next one starts behind it.
  HandLoop busy(48);
  for (const char* step : {"busy", "e:e1", "run", "e:e2", "e:e3", "run", "e:e4", "run"})
    take_step(busy, step);
  EXPECT_EQ(busy.log, (std::vector<std::string>{"[e1 e2 e3]"}));
  // An event bigger than a batch still goes, alone.
  HandLoop small(8);
  for (const char* step : {"e:a", "e:b", "run"}) take_step(small, step);
  EXPECT_EQ(small.log, (std::vector<std::string>{"[a]", "[b]"}));
}

TEST(MainQueue, WritesNameAndPayloadAsTheStringLiteralsThePageReads) {
  std::vector<QueuedEvent> seen;
  MainQueue queue(
      MainQueue::Hooks{[] {}, [](std::chrono::milliseconds) {}, [] { return Clock::now(); }});
  queue.set_pages([&](EventBatch b) { seen = std::move(b.events); }, [] { return false; });
  queue.emit(std::nullopt, "file-changed",
             "{\"path\":\"/v/a \\\"b\\\".md\",\"t\":\"\xe2\x80\xa8\"}");
  queue.drain();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name_literal, "\"file-changed\"");
  EXPECT_EQ(seen[0].payload_literal,
            "\"{\\\"path\\\":\\\"/v/a \\\\\\\"b\\\\\\\".md\\\",\\\"t\\\":\\\"\xe2\x80\xa8\\\"}\"");
}

// Threads emit and post at will while the main thread drains with the page busy now and then:
// every item arrives once, each thread's in the order it queued them, and no batch is over size.
TEST(MainQueue, EveryThreadsItemsArriveOnceAndInItsOrder) {
  constexpr int kThreads = 4;
  constexpr int kItems = 3000;
  std::atomic<int> wakes{0};
  std::atomic<bool> busy{false};
  std::vector<std::pair<int, int>> arrived;  // (thread, index), main thread only
  std::size_t biggest = 0;
  MainQueue queue(MainQueue::Hooks{[&] { ++wakes; }, [](std::chrono::milliseconds) {},
                                   [] { return Clock::now(); }},
                  512, 200ms);
  queue.set_pages(
      [&](EventBatch batch) {
        biggest = std::max(biggest, batch.events.size());
        for (const QueuedEvent& e : batch.events) {
          const std::string name = unquoted_literal(e.name_literal);
          arrived.emplace_back(std::stoi(name.substr(0, name.find('.'))),
                               std::stoi(name.substr(name.find('.') + 1)));
        }
      },
      [&] { return busy.load(); });
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kItems; ++i) {
        if (i % 7 == 3) {
          queue.post([&arrived, t, i] { arrived.emplace_back(t, i); });
        } else {
          queue.emit(std::nullopt, std::to_string(t) + "." + std::to_string(i), "{}");
        }
      }
      ++done;
    });
  }
  int turn = 0;
  auto spin = [&] {
    while (wakes.exchange(0) > 0) {
      while (queue.drain()) {
      }
    }
  };
  while (done.load() < kThreads) {
    busy = (++turn % 3) == 0;
    if (!busy) queue.page_ready();
    spin();
  }
  for (std::thread& t : threads) t.join();
  busy = false;
  queue.page_ready();
  queue.hold_over();
  spin();
  std::map<int, int> next;
  for (const auto& [t, i] : arrived) {
    ASSERT_EQ(i, next[t]) << "thread " << t;
    next[t] = i + 1;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kItems) << "thread " << t;
  // "\"t.iiii\"" and "\"{}\"": at most 12 bytes an event, so 512 bytes hold no more than 64.
  EXPECT_LE(biggest, 64u);
}

}  // namespace
}  // namespace orvelle::platform
