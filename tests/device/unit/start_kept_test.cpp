// What a start keeps: only while a start's scope lives, emptied at both of
// its ends, and what it empties destroyed after its mutex is let go.
#include "device/threads/start_kept.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Mensurex_ns::StartKept;
using Mensurex_ns::StartScope;

struct Case {
    const char *name;
    // "begin a", "end a" (a scope a or b); "keep N".
    std::vector<std::string> steps;
    // What a use sees after the steps: "outside", or the numbers kept.
    std::string seen;
};

std::string seen_by(StartKept<std::vector<int>> &kept)
{
    std::ostringstream seen;
    if (!kept.during_start([&](const std::vector<int> &numbers) {
            for (const int number : numbers)
                seen << (seen.tellp() > 0 ? " " : "") << number;
        }))
        return "outside";
    return seen.str();
}

TEST(StartKeptTest, KeepsOnlyWhileAStartLasts)
{
    const Case cases[] = {
        {"nothing is kept before a start", {"keep 1"}, "outside"},
        {"what the start finds is kept for it", {"begin a", "keep 1", "keep 2"}, "1 2"},
        {"the end of the start forgets it", {"begin a", "keep 1", "end a"}, "outside"},
        {"a new start begins empty", {"begin a", "keep 1", "end a", "keep 2", "begin a"}, ""},
        {"a second scope empties the first one's", {"begin a", "keep 1", "begin b", "keep 2"}, "2"},
        {"the first end ends the start for both", {"begin a", "begin b", "keep 1", "end a"}, "outside"},
    };
    for (const Case &c : cases) {
        StartKept<std::vector<int>> kept;
        std::optional<StartScope> a;
        std::optional<StartScope> b;
        for (const std::string &step : c.steps) {
            std::optional<StartScope> &scope = step.back() == 'a' ? a : b;
            if (step.rfind("begin", 0) == 0)
                scope.emplace(kept);
            else if (step.rfind("end", 0) == 0)
                scope.reset();
            else
                kept.during_start([&](std::vector<int> &numbers) { numbers.push_back(std::stoi(step.substr(5))); });
        }
        EXPECT_EQ(seen_by(kept), c.seen) << c.name;
    }
}

// A kept value that, when it is destroyed, asks its keeper from another
// thread: that only gets through once the keeper's mutex is free.
struct Sentinel;
using Sentinels = std::vector<std::shared_ptr<Sentinel>>;

struct Sentinel {
    Sentinel(StartKept<Sentinels> &keeper, std::future<void> &probe, bool &destroyed_with_mutex_free)
        : keeper(keeper), probe(probe), destroyed_with_mutex_free(destroyed_with_mutex_free)
    {
    }
    Sentinel(const Sentinel &) = delete;
    Sentinel &operator=(const Sentinel &) = delete;

    StartKept<Sentinels> &keeper;
    std::future<void> &probe;
    bool &destroyed_with_mutex_free;

    ~Sentinel()
    {
        probe = std::async(std::launch::async, [this] { keeper.during_start([](Sentinels &) {}); });
        // A bound that only a mutex still held reaches.
        destroyed_with_mutex_free = probe.wait_for(5s) == std::future_status::ready;
    }
};

TEST(StartKeptTest, DestroysWhatAStartEmptiesAfterLettingGoOfItsMutex)
{
    for (const bool at_the_end : {false, true}) {
        StartKept<Sentinels> kept;
        std::future<void> probe;
        bool destroyed_with_mutex_free = false;
        std::optional<StartScope> start(std::in_place, kept);
        std::optional<StartScope> next;
        kept.during_start([&](Sentinels &sentinels) {
            sentinels.push_back(std::make_shared<Sentinel>(kept, probe, destroyed_with_mutex_free));
        });
        if (at_the_end)
            start.reset();
        else
            next.emplace(kept);
        ASSERT_TRUE(probe.valid()) << "the value is destroyed when the start " << (at_the_end ? "ends" : "begins");
        probe.wait();
        EXPECT_TRUE(destroyed_with_mutex_free) << (at_the_end ? "at the end" : "at the beginning");
    }
}

}  // namespace
