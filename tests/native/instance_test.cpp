// One program per data folder: a second start is refused with a clear
// message while the first runs (whose window it asks to be shown), and
// waits instead while the first is closing without answering.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "main/instance.h"
#include "test_support.h"

using bvtest::ScratchDir;

namespace {

TEST(Instance, OneLockPerFolderUntilItsHolderEnds) {
  ScratchDir d;
  const std::string folder = d / "data/velmora-app";
  auto first = bv::InstanceLock::acquire(folder);
  ASSERT_TRUE(first.is_ok()) << first.error();
  bool held = false;
  auto second = bv::InstanceLock::acquire(folder, &held);
  EXPECT_FALSE(second.is_ok());
  EXPECT_TRUE(held);
  EXPECT_EQ(second.error(), "Brisvane is already running with the data folder " + folder);
  // Another folder is another program's.
  EXPECT_TRUE(bv::InstanceLock::acquire(d / "other").is_ok());
  first.value().reset();
  EXPECT_TRUE(bv::InstanceLock::acquire(folder).is_ok());
  // Nobody listens on a folder without a program.
  EXPECT_FALSE(bv::ask_to_show(d / "nobody", 100));
}

// The test holds the folder as a running program would, answering requests
// to show its window, and starts the real program on the same folder.
TEST(Instance, ASecondProgramIsRefusedAndTheFirstShown) {
  ScratchDir d;
  auto lock = bv::InstanceLock::acquire(d / "data/velmora-app");
  ASSERT_TRUE(lock.is_ok());
  const int requests = (*lock)->show_requests();
  ASSERT_GE(requests, 0);
  std::atomic<int> shown{0};
  std::atomic<bool> stop{false};
  std::thread first([&] {
    while (!stop) {
      pollfd p{requests, POLLIN, 0};
      if (::poll(&p, 1, 50) == 1) {
        bv::answer_show_request(requests);
        ++shown;
      }
    }
  });
  std::string out;
  const int rc = bvtest::run_shell("env XDG_DATA_HOME='" + (d / "data") + "' XDG_CONFIG_HOME='" + (d / "config") +
                                       "' DISPLAY= WAYLAND_DISPLAY= " + BV_PROGRAM_PATH + " 2>&1",
                                   &out);
  stop = true;
  first.join();
  EXPECT_EQ(rc, 1) << out;
  EXPECT_NE(out.find("Brisvane is already running with the data folder " + (d / "data/velmora-app") +
                     "; its window was brought to the front"),
            std::string::npos)
      << out;
  EXPECT_EQ(shown, 1);
  // It touched nothing of the first's: no database beside the lock.
  EXPECT_FALSE(std::filesystem::exists(d / "data/velmora-app/ferrowick.db"));
}

TEST(Instance, AClosingProgramIsWaitedFor) {
  ScratchDir d;
  const std::string folder = d / "velmora-app";
  auto closing = bv::InstanceLock::acquire(folder);
  ASSERT_TRUE(closing.is_ok());
  // It holds the lock but no longer answers; it ends a moment later.
  std::thread end([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    closing.value().reset();
  });
  auto claimed = bv::claim_data_folder(folder, 5000);
  end.join();
  EXPECT_TRUE(claimed.is_ok()) << claimed.error();
  // One that never ends is refused once the wait is over.
  auto holder = bv::InstanceLock::acquire(d / "stuck");
  ASSERT_TRUE(holder.is_ok());
  auto refused = bv::claim_data_folder(d / "stuck", 200);
  EXPECT_FALSE(refused.is_ok());
  EXPECT_EQ(refused.error(), "Brisvane is already running with the data folder " + (d / "stuck"));
}

}  // namespace
