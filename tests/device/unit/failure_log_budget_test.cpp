// Which failures of a device's requests reach its log: the budget per
// request and per kind of failure, on a clock of the test's own.
#include "common/failure_log_budget.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using Mensurex_ns::FailedRequest;
using Mensurex_ns::FailureLogBudget;
using namespace std::chrono_literals;

// One failure: when (seconds after the start), of which request and kind,
// and whether it is logged, with how many left out before it.
struct Failure {
    int at_s;
    FailedRequest request;
    std::string kind;
    bool logged;
    unsigned left_out = 0;
};

struct BudgetCase {
    const char *name;
    std::vector<Failure> failures;
};

void PrintTo(const BudgetCase &c, std::ostream *out)
{
    *out << c.name;
}

class Budget : public testing::TestWithParam<BudgetCase> {};

TEST_P(Budget, LogsTheFirstOfEachKindAndThenOncePerInterval)
{
    FailureLogBudget budget;
    const auto start = FailureLogBudget::Clock::now();
    int step = 0;
    for (const Failure &failure : GetParam().failures) {
        const FailureLogBudget::Admission admission =
            budget.admit(failure.request, failure.kind, start + std::chrono::seconds(failure.at_s));
        EXPECT_EQ(admission.logged, failure.logged) << "failure " << step;
        EXPECT_EQ(admission.left_out, failure.left_out) << "failure " << step;
        ++step;
    }
}

constexpr auto READ = FailedRequest::read;
constexpr auto WRITE = FailedRequest::write;
constexpr auto STATE = FailedRequest::state;
const std::string NO_VALUE = "MENSUREX_NO_VALUE/PEER_FAILURE";
const std::string TIMEOUT = "MENSUREX_REMOTE_TIMEOUT/API_CorbaException/API_DeviceTimedOut";
const std::string REFUSED = "MENSUREX_REMOTE_TIMEOUT/API_CorbaException/API_CantConnectToDevice";

const BudgetCase budget_cases[] = {
    {"repeats_once_per_interval",
     {{0, READ, NO_VALUE, true}, {1, READ, NO_VALUE, false}, {9, READ, NO_VALUE, false},
      {10, READ, NO_VALUE, true, 2}, {11, READ, NO_VALUE, false}, {25, READ, NO_VALUE, true, 1}}},
    // A remote that gave no value, then froze, then died: three lines.
    {"each_new_kind_is_logged",
     {{0, READ, NO_VALUE, true}, {1, READ, TIMEOUT, true}, {2, READ, REFUSED, true}, {3, READ, TIMEOUT, false},
      {4, READ, NO_VALUE, false}}},
    // A write that timed out while every poll fails the same way.
    {"requests_are_apart",
     {{0, READ, TIMEOUT, true}, {1, WRITE, TIMEOUT, true}, {2, STATE, TIMEOUT, true}, {3, WRITE, TIMEOUT, false},
      {4, READ, TIMEOUT, false}, {11, WRITE, TIMEOUT, true, 1}}},
    {"kinds_keep_their_own_time",
     {{0, READ, NO_VALUE, true}, {8, READ, TIMEOUT, true}, {10, READ, NO_VALUE, true}, {10, READ, TIMEOUT, false},
      {18, READ, TIMEOUT, true, 1}}},
};

INSTANTIATE_TEST_SUITE_P(Failures, Budget, testing::ValuesIn(budget_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A remote that makes up a new reason for every call cannot flood the log:
// the kinds beyond the first ones share one budget.
TEST(BudgetOfMadeUpKinds, KindsBeyondTheKeptOnesShareOneBudget)
{
    FailureLogBudget budget;
    const auto start = FailureLogBudget::Clock::now();
    for (std::size_t i = 0; i < FailureLogBudget::KINDS_PER_REQUEST; ++i)
        EXPECT_TRUE(budget.admit(READ, "kind " + std::to_string(i), start).logged) << i;
    EXPECT_TRUE(budget.admit(READ, "made up 1", start).logged);
    EXPECT_FALSE(budget.admit(READ, "made up 2", start + 1s).logged);
    EXPECT_FALSE(budget.admit(READ, "made up 3", start + 2s).logged);
    const FailureLogBudget::Admission later = budget.admit(READ, "made up 4", start + 10s);
    EXPECT_TRUE(later.logged);
    EXPECT_EQ(later.left_out, 2u);
    // The kept kinds and the other requests are not touched.
    EXPECT_TRUE(budget.admit(READ, "kind 0", start + 10s).logged);
    EXPECT_TRUE(budget.admit(WRITE, "made up 5", start + 1s).logged);
}

}  // namespace
