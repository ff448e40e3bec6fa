// Error chains shared between threads: concurrent copies, releases and copy on write, and
// interned names added from several threads.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "product/core/common/error.h"
#include "support/counting_error.h"

namespace {

using Common::Error;
using testing_support::DestroyedCountingNodes;
using testing_support::MakeCountingError;

// Stresses reference-counted error chains from eight threads at once. Threads copy, read and
// release a shared chain, or write to their own copies so that the top node is cloned; a counter
// of destroyed nodes then shows whether each was freed exactly once. Counts are checked after the
// threads have been joined, when nothing else can change them. The last case has the threads
// intern the same names and compares the resulting pointers.
constexpr int kThreads = 8;

TEST(ErrorMtTest, SharedChainIsDestroyedExactlyOnceAfterConcurrentReleases) {
  for (int round = 0; round < 50; ++round) {
    DestroyedCountingNodes() = 0;
    // Declared outside the block below, so the threads can still be joined after the chain and the
    // copies vector are gone.
    std::vector<std::thread> threads;
    {
      Error chain = MakeCountingError(1);
      Common::AttachReason(chain, MakeCountingError(2));
      std::vector<Error> copies(kThreads, chain);
      // Gives up the main thread's own hold, so the final release happens in whichever worker
      // finishes last.
      chain = Error();
      for (int t = 0; t < kThreads; ++t) {
        // Moving empties copies[t], so the worker alone holds that reference; mutable is needed
        // because it is reassigned at the end.
        threads.emplace_back([held = std::move(copies[t])]() mutable {
          for (int i = 0; i < 200; ++i) {
            Error local = held;
            Error reason = local.Reason();
            EXPECT_EQ(reason.Code(), 2u);
          }
          held = Error();
        });
      }
    }
    for (std::thread& t : threads) t.join();
    // One for each of the two nodes. Less would be a leak, more a double release.
    EXPECT_EQ(DestroyedCountingNodes(), 2);
  }
}

TEST(ErrorMtTest, CopyOnWriteInOneThreadLeavesOtherReadersUnchanged) {
  DestroyedCountingNodes() = 0;
  Error shared = MakeCountingError(0x40001);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([shared, t] {
      for (int i = 0; i < 200; ++i) {
        Error mine = shared;
        // Even numbers write, odd ones just read, which makes four writers out of eight.
        if (t % 2 == 0) {
          Common::AddPosixError(mine, EIO);
          EXPECT_EQ(mine.Reason().Code(), 0xFFF1u);
        }
        // The shared node must not gain a reason, even while writers attach one to their copies.
        EXPECT_EQ(shared.head()->reason, nullptr);
        EXPECT_EQ(shared.Code(), 0x40001u);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(shared.head()->refs.load(), 1u);
  shared = Error();
  // The shared node plus every clone made by the writers (a clone has the same kind).
  EXPECT_EQ(DestroyedCountingNodes(), 1 + (kThreads / 2) * 200);
}

TEST(ErrorMtTest, ConcurrentInterningGivesOneCopyPerText) {
  std::vector<std::vector<const char*>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < 100; ++i) {
        const std::string name = "product/core/mt/" + std::to_string(i);
        // The name is a temporary string, so the stored pointer stays usable only if interning
        // made its own copy. Each thread writes to its own inner vector.
        seen[t].push_back(Common::InternString(name.c_str()));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // The elements are pointers, so this compares addresses and not texts.
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
  EXPECT_EQ(std::set<const char*>(seen[0].begin(), seen[0].end()).size(), 100u);
}

}  // namespace
