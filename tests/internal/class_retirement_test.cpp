// The class retirement protocol under real threads: users keep entering, reading the current
// reference and using it, while a retirer cycles through binding a new reference and retiring
// it (clear, retireAndWait, delete), as requests 0 and 1 do. No user may ever see a reference
// that was already deleted, and every retirement ends.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "java/class_retirement.h"

namespace {

using torvanel::ClassRetirement;
using torvanel::RetirementUser;

// Stands for a class reference: `alive` turns false when the retirer deletes it.
struct Reference {
  std::atomic<bool> alive{true};
};

struct Cycles {
  int users;
  int cycles;
  bool usersSpin;  // users hold the reference a while (yielding), or let go at once
};

void PrintTo(const Cycles& c, std::ostream* os) {
  *os << c.users << " users, " << c.cycles << " cycles";
}

class RetirementUnderThreads : public ::testing::TestWithParam<Cycles> {};

TEST_P(RetirementUnderThreads, NoUserSeesADeletedReferenceAndEveryRetirementEnds) {
  const Cycles run = GetParam();
  ClassRetirement retirement;
  std::atomic<Reference*> current{nullptr};
  std::vector<std::unique_ptr<Reference>> deleted;  // kept, so a late read stays defined
  std::atomic<bool> stop{false};
  std::atomic<long> uses{0}, deadUses{0}, nullReads{0};

  std::vector<std::thread> users;
  for (int u = 0; u < run.users; ++u) {
    users.emplace_back([&] {
      while (!stop.load()) {
        RetirementUser<Reference*> user(retirement, current);
        Reference* reference = user.get();
        if (reference == nullptr) {
          nullReads.fetch_add(1);
          continue;
        }
        for (int i = 0; i < (run.usersSpin ? 3 : 1); ++i) {
          if (!reference->alive.load()) deadUses.fetch_add(1);
          if (run.usersSpin) std::this_thread::yield();
        }
        uses.fetch_add(1);
      }
    });
  }

  for (int cycle = 0; cycle < run.cycles; ++cycle) {
    current.store(new Reference);  // request 0 binds
    std::this_thread::yield();
    Reference* old = current.exchange(nullptr);  // request 1 clears...
    retirement.retireAndWait();                  // ...waits for the users that may hold it...
    old->alive.store(false);                     // ...and deletes it
    deleted.emplace_back(old);
  }
  stop.store(true);
  for (std::thread& t : users) t.join();

  EXPECT_EQ(0, deadUses.load()) << "uses of a deleted reference";
  EXPECT_GT(uses.load(), 0) << "no user ever read a bound reference";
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
