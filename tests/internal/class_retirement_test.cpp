// The class retirement protocol under real threads: users keep entering, reading the current
// reference and using it, while a retirer cycles through binding a new reference and retiring
// it (clear, retireAndWait, delete), as initialisation and shutdown do. No user may ever see a
// reference that was already deleted, and every retirement ends.
//
// How many cycles: a run's full count while it fits in kBudget, and never fewer than
// kMinCycles. A machine with a core for each thread does the full count well within the budget.
// With more threads than cores, a retirement that finds a user holding the reference waits for
// a thread that may not be running, a scheduler slice or more per cycle; nearly every cycle is
// such a one there, so the minimum still shows the wait many times over.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "state/class_retirement.h"

namespace {

using torvanel::ClassRetirement;
using torvanel::RetirementUser;

constexpr int kMinCycles = 100;
constexpr auto kBudget = std::chrono::seconds(2);

// Stands for a class reference: `alive` turns false when the retirer deletes it; `holders`
// counts the users using it.
struct Reference {
  std::atomic<bool> alive{true};
  std::atomic<int> holders{0};
};

struct Cycles {
  int users;
  int cycles;  // at most
  // Users hold the reference a while, yielding (and yield when nothing is bound), or let go
  // at once and never yield.
  bool usersSpin;
};

void PrintTo(const Cycles& c, std::ostream* os) {
  *os << c.users << " users, at most " << c.cycles << " cycles";
}

class RetirementUnderThreads : public ::testing::TestWithParam<Cycles> {};

TEST_P(RetirementUnderThreads, NoUserSeesADeletedReferenceAndEveryRetirementEnds) {
  const Cycles run = GetParam();
  ClassRetirement retirement;
  std::atomic<Reference*> current{nullptr};
  std::vector<std::unique_ptr<Reference>> deleted;  // kept, so a late read stays defined
  std::atomic<bool> stop{false};
  std::atomic<long> uses{0}, deadUses{0}, nullReads{0};
  long contested = 0;  // retirements that found a user holding the reference

  std::vector<std::thread> users;
  for (int u = 0; u < run.users; ++u) {
    users.emplace_back([&] {
      while (!stop.load()) {
        RetirementUser<Reference*> user(retirement, current);
        Reference* reference = user.get();
        if (reference == nullptr) {
          nullReads.fetch_add(1);
          if (run.usersSpin) std::this_thread::yield();
          continue;
        }
        reference->holders.fetch_add(1);
        for (int i = 0; i < (run.usersSpin ? 3 : 1); ++i) {
          if (!reference->alive.load()) deadUses.fetch_add(1);
          if (run.usersSpin) std::this_thread::yield();
        }
        reference->holders.fetch_sub(1);
        uses.fetch_add(1);
      }
    });
  }

  const auto deadline = std::chrono::steady_clock::now() + kBudget;
  int cycles = 0;
  for (;
       cycles < run.cycles && (cycles < kMinCycles || std::chrono::steady_clock::now() < deadline);
       ++cycles) {
    current.store(new Reference);  // initialisation binds
    std::this_thread::yield();
    Reference* old = current.exchange(nullptr);  // shutdown clears...
    if (old->holders.load() > 0) ++contested;
    retirement.retireAndWait();  // ...waits for the users that may hold it...
    old->alive.store(false);     // ...and deletes it
    deleted.emplace_back(old);
  }
  stop.store(true);
  for (std::thread& t : users) t.join();

  EXPECT_EQ(0, deadUses.load()) << "uses of a deleted reference";
  EXPECT_GT(uses.load(), 0) << "no user ever read a bound reference";
  EXPECT_GT(contested, 0) << "no retirement found a user holding the reference";
  RecordProperty("cycles", std::to_string(cycles));
  RecordProperty("contested", std::to_string(contested));
  RecordProperty("uses", std::to_string(uses.load()));
  RecordProperty("nullReads", std::to_string(nullReads.load()));
}

const Cycles kRuns[] = {{1, 20000, true}, {4, 20000, true}, {8, 10000, false}, {8, 10000, true}};

INSTANTIATE_TEST_SUITE_P(Threads, RetirementUnderThreads, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<Cycles>& info) {
                           return std::to_string(info.param.users) + "Users" +
                                  (info.param.usersSpin ? "Holding" : "LettingGo");
                         });

// The seam reports a user's read and the retirer's wait, on their own threads, in that order
// when the retirer waits for that user.
TEST(Retirement, SeamSeesTheUsersReadAndTheRetirersWait) {
  static ClassRetirement retirement;
  static std::atomic<int> reads{0}, waits{0};
  retirement.setSeam([](ClassRetirement::Event event) {
    (event == ClassRetirement::Event::UserRead ? reads : waits).fetch_add(1);
  });
  std::atomic<int> variable{7};
  {
    RetirementUser<int> user(retirement, variable);
    EXPECT_EQ(7, user.get());
    EXPECT_EQ(1, reads.load());
  }
  retirement.retireAndWait();
  EXPECT_EQ(1, waits.load());
  retirement.setSeam(nullptr);
}

}  // namespace
