// The store's thread: commands run one at a time in the order they arrived,
// their outcomes come back in that order, a failing command never stops the
// thread, and shutting down finishes what was queued.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "main/dispatch/command_queue.h"
#include "test_support.h"

using bv::json;
using bv::Outcome;

namespace {

// A runner that answers each command's name and notes what ran, on which
// thread and whether two ever overlapped.
struct Recorder {
  std::mutex mu;
  std::vector<std::string> ran;
  std::set<std::thread::id> threads;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::chrono::microseconds pause{0};

  bv::CommandQueue::Runner runner() {
    return [this](std::string_view name, const json&) {
      if (inside.fetch_add(1) != 0) overlapped = true;
      if (pause.count()) std::this_thread::sleep_for(pause);
      {
        std::lock_guard<std::mutex> lock(mu);
        ran.emplace_back(name);
        threads.insert(std::this_thread::get_id());
      }
      inside.fetch_sub(1);
      return Outcome{true, std::string(name)};
    };
  }
};

// Outcomes in the order they came back.
struct Answers {
  std::mutex mu;
  std::vector<Outcome> got;
  bv::CommandQueue::Done done() {
    return [this](Outcome o) {
      std::lock_guard<std::mutex> lock(mu);
      got.push_back(std::move(o));
    };
  }
  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<std::string> out;
    for (const auto& o : got) out.push_back(o.text);
    return out;
  }
};

}  // namespace

// Several threads (the page's modules, the timers) submit at once; the
// arrival order is fixed by a lock around each submit. The commands run in
// exactly that order, one at a time, on one thread that is none of the
// submitters, and the answers come back in the same order.
TEST(CommandQueue, BurstFromSeveralSourcesRunsAndAnswersInArrivalOrder) {
  Recorder rec;
  Answers answers;
  std::vector<std::string> arrived;
  std::mutex arrival;
  {
    bv::CommandQueue q(rec.runner());
    std::vector<std::thread> sources;
    for (int s = 0; s < 6; ++s) {
      sources.emplace_back([&, s] {
        for (int i = 0; i < 300; ++i) {
          std::lock_guard<std::mutex> lock(arrival);
          std::string name = "s" + std::to_string(s) + "-" + std::to_string(i);
          arrived.push_back(name);
          q.submit(name, json::object(), answers.done());
        }
      });
    }
    for (auto& t : sources) t.join();
    q.drain();
    EXPECT_EQ(answers.texts().size(), arrived.size()) << "drain returned before every command had answered";
  }
  EXPECT_EQ(rec.ran, arrived);
  EXPECT_EQ(answers.texts(), arrived);
  EXPECT_FALSE(rec.overlapped);
  ASSERT_EQ(rec.threads.size(), 1u);
  EXPECT_NE(*rec.threads.begin(), std::this_thread::get_id());
}

// The page writes without waiting and reads at once: the read sees the write.
TEST(CommandQueue, ReadQueuedBehindAnUnawaitedWriteSeesIt) {
  bvtest::ScratchDir d;
  Answers answers;
  {
    bv::CommandQueue q;
    q.submit("init_table_sys_code", {{"dbDir", d.path()}, {"isPro", "false"}}, answers.done());
    for (int i = 0; i < 20; ++i)
      q.submit("insert_sys_codes",
               {{"codesJson", json::array({{{"uid", "queue"}, {"key", "k" + std::to_string(i)}}}).dump()}},
               answers.done());
    q.submit("find_sys_codes", {{"filter", R"({"$and":{"uid":{"$eq":"queue"}}})"}, {"pNum", -1}, {"pSize", -1}},
             answers.done());
  }
  ASSERT_EQ(answers.got.size(), 22u);
  for (const auto& o : answers.got) EXPECT_TRUE(o.resolved) << o.text;
  auto found = bv::parse_json(answers.got.back().text);
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["data"].size(), 20u) << answers.got.back().text;
}

// A command that throws, of any kind, answers with an error and the thread
// goes on with the next; so does a throwing receiver of an answer.
TEST(CommandQueue, FailingCommandBecomesAnErrorAndTheWorkerGoesOn) {
  const std::vector<bv::Command> table = {
      {"std_throw", {}, [](std::vector<bv::ArgValue>&) -> bv::Reply { throw std::runtime_error("disk on fire"); }},
      {"odd_throw", {}, [](std::vector<bv::ArgValue>&) -> bv::Reply { throw 42; }},
      {"fine", {}, [](std::vector<bv::ArgValue>&) { return bv::Reply{}; }},
  };
  Answers answers;
  bv::CommandQueue q([&](std::string_view name, const json& args) -> Outcome {
    if (name == "runner_throw") throw std::logic_error("broken runner");
    if (name == "runner_odd") throw "a text";
    return bv::dispatch(table, name, args);
  });
  for (const char* name : {"std_throw", "fine", "odd_throw", "runner_throw", "runner_odd", "fine"})
    q.submit(name, json::object(), answers.done());
  bvtest::CaptureDiag diag;
  q.submit("fine", json::object(), [](Outcome) { throw std::runtime_error("receiver failed"); });
  q.submit("fine", json::object(), answers.done());
  q.drain();
  EXPECT_EQ(diag.text(), "A store task failed: receiver failed\n");

  struct Want {
    bool resolved;
    std::string text;
  };
  const std::vector<Want> want = {
      {true, R"({"code":1,"msg":"Internal error: disk on fire","data":[]})"},
      {true, R"({"code":0,"msg":"","data":[]})"},
      {false, "command odd_throw failed"},
      {false, "command runner_throw failed: broken runner"},
      {false, "command runner_odd failed"},
      {true, R"({"code":0,"msg":"","data":[]})"},
      {true, R"({"code":0,"msg":"","data":[]})"},
  };
  ASSERT_EQ(answers.got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(answers.got[i].resolved, want[i].resolved) << i;
    EXPECT_EQ(answers.got[i].text, want[i].text) << i;
  }
}

// Shutting down lets every queued command run and answer; afterwards a
// command is turned away at once and runs nowhere.
TEST(CommandQueue, ShutdownFinishesTheQueueThenTurnsCommandsAway) {
  Recorder rec;
  rec.pause = std::chrono::microseconds(500);
  Answers answers;
  bv::CommandQueue q(rec.runner());
  for (int i = 0; i < 200; ++i) q.submit("c" + std::to_string(i), json::object(), answers.done());
  q.shutdown();
  EXPECT_EQ(rec.ran.size(), 200u);
  ASSERT_EQ(answers.got.size(), 200u);
  EXPECT_EQ(answers.got.back().text, "c199");

  q.submit("late", json::object(), answers.done());
  ASSERT_EQ(answers.got.size(), 201u);
  EXPECT_FALSE(answers.got.back().resolved);
  EXPECT_EQ(answers.got.back().text, "command late not run: the store has stopped");
  EXPECT_FALSE(q.post([] {}));
  EXPECT_EQ(rec.ran.size(), 200u);
  q.shutdown();  // a second time does nothing
}

// call runs on the worker behind what was queued before it, answers its
// value and hands back what it threw; called on the worker it runs at once
// (waiting would never end).
TEST(CommandQueue, CallRunsOnTheWorkerInOrder) {
  Recorder rec;
  rec.pause = std::chrono::microseconds(300);
  bv::CommandQueue q(rec.runner());
  for (int i = 0; i < 50; ++i) q.submit("before", json::object(), nullptr);
  auto seen = q.call([&] {
    std::lock_guard<std::mutex> lock(rec.mu);
    return std::make_pair(rec.ran.size(), q.on_worker());
  });
  EXPECT_EQ(seen.first, 50u);
  EXPECT_TRUE(seen.second);
  EXPECT_FALSE(q.on_worker());
  EXPECT_THROW(q.call([]() -> int { throw std::runtime_error("no"); }), std::runtime_error);
  EXPECT_EQ(q.call([&] { return q.call([] { return 7; }); }), 7);
  q.post([&] { q.drain(); });  // must not wait for itself
  q.drain();
  q.shutdown();
  EXPECT_EQ(q.call([&] { return q.on_worker(); }), false);
}

// The harness runs its lines on the same thread: a bad line's error comes
// after the replies of the commands before it, in input order, each line
// once (enough lines that reading goes on while answers are written).
TEST(CommandQueue, HarnessAnswersInInputOrder) {
  std::vector<std::string> lines;
  std::vector<std::string> want;
  for (int i = 0; i < 3000; ++i) {
    lines.push_back(R"({"cmd":"nope_)" + std::to_string(i) + R"(","args":{}})");
    want.push_back(R"({"error":"command nope_)" + std::to_string(i) + R"( not found"})");
    lines.push_back("[]");
    want.push_back(R"({"error":"a line must be a JSON object"})");
  }
  EXPECT_EQ(bvtest::run_ipc(lines), want);
}

// A long message is read on the store's thread in its place among the
// commands: the command it carries runs there and then, before the commands
// that arrived after the message.
TEST(CommandQueue, ACommandSubmittedFromPostedWorkKeepsThePlaceOfThatWork) {
  Recorder rec;
  Answers answers;
  {
    bv::CommandQueue q(rec.runner());
    rec.pause = std::chrono::milliseconds(20);  // the later ones queue behind the first
    q.submit("before", json::object(), answers.done());
    ASSERT_TRUE(q.post([&] { q.submit("long", json::object(), answers.done()); }));
    q.submit("after", json::object(), answers.done());
    q.drain();
  }
  EXPECT_EQ(rec.ran, (std::vector<std::string>{"before", "long", "after"}));
  EXPECT_EQ(answers.texts(), (std::vector<std::string>{"before", "long", "after"}));
  EXPECT_FALSE(rec.overlapped);
}
