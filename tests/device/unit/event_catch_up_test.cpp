// The catch-up rule of a subscription, on the orders in which a reading of
// the remote (Tango's answer to the subscription, or the device's confirming
// one) and the events from the channel arrive.
#include "device/events/event_catch_up.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using Mensurex_ns::ArrivingEvent;
using Mensurex_ns::SubscriptionCatchUp;

constexpr long long untimed = -1;

// An event as a case lists it: a reading or an event from the channel, the
// remote's time in µs
// (`untimed` for an error of the connection), its value, when it arrives
// (ms after the start) and whether it is to be forwarded.
struct Step {
    bool from_read;
    long long time_us;
    double raw;
    bool admitted;
    long long arrival_ms;
};

Step reading(long long time_us, double raw, bool admitted, long long arrival_ms = 0)
{
    return {true, time_us, raw, admitted, arrival_ms};
}

Step channel(long long time_us, double raw, bool admitted, long long arrival_ms = 0)
{
    return {false, time_us, raw, admitted, arrival_ms};
}

struct Case {
    std::string name;
    std::vector<Step> steps;
};

std::ostream &operator<<(std::ostream &out, const Case &c)
{
    return out << c.name;
}

ArrivingEvent event_of(const Step &step)
{
    ArrivingEvent event;
    event.from_read = step.from_read;
    event.timed = step.time_us != untimed;
    event.time_us = event.timed ? step.time_us : 0;
    event.raw = step.raw;
    event.arrival = std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(step.arrival_ms);
    return event;
}

std::vector<bool> admitted_by(SubscriptionCatchUp &rule, const std::vector<Step> &steps)
{
    std::vector<bool> admitted;
    for (const Step &step : steps)
        admitted.push_back(rule.admit(event_of(step)));
    return admitted;
}

std::vector<bool> expected(const std::vector<Step> &steps)
{
    std::vector<bool> admitted;
    for (const Step &step : steps)
        admitted.push_back(step.admitted);
    return admitted;
}

const std::vector<Case> cases = {
    {"StaleEventsAfterTheReadingAndItsRepeatAreDropped",
     {reading(259, 259, true), channel(258, 258, false), channel(259, 259, false), channel(260, 260, true)}},
    {"AnEventOfTheReadingsTimeWithAnotherValueIsKept",
     {reading(100, 1, true), channel(100, 2, true), channel(101, 3, true)}},
    {"ANewerEventFirstMakesTheReadingStale",
     {channel(261, 261, true), reading(260, 260, false), channel(262, 262, true)}},
    {"OlderEventsBeforeTheReadingAreKeptInOrder",
     {channel(250, 250, true), channel(251, 251, true), reading(252, 252, true), channel(253, 253, true)}},
    {"OnceCaughtUpAnOlderEventIsKept",  // a remote whose clock stepped back
     {reading(500, 5, true), channel(501, 6, true), channel(400, 7, true)}},
    {"WithoutAReadingNothingIsDropped",
     {channel(300, 3, true), channel(200, 2, true), channel(100, 1, true)}},
    {"ConnectionErrorsPassAndCatchingUpGoesOn",
     {reading(300, 3, true), channel(untimed, 0, true), channel(299, 2, false), channel(301, 4, true)}},
    {"AnErrorAsTheReadingStartsNoCatchingUp",
     {reading(untimed, 0, true), channel(100, 1, true), channel(50, 0.5, true)}},
    {"CatchingUpEndsWithItsWindow",
     {reading(300, 3, true, 0), channel(299, 2, false, 1999), channel(298, 1, true, 2001),
      channel(297, 0, true, 2002)}},
    {"AnEventStampedFarBeforeTheReadingIsKept",  // times of the remote's own, e.g. a replay
     {reading(1'790'000'000'000'000, 5, true), channel(1'000'000'000'000'000, 6, true),
      channel(1'790'000'000'000'000 - 1, 7, true)}},
    {"AReadingFarOlderThanAnEventFirstIsKept",
     {channel(10'000'000, 2, true), reading(7'999'999, 1, true)}},
    {"AConfirmingReadingOlderThanTheNewestEventIsDropped",
     {reading(300, 3, true), channel(301, 4, true), reading(300, 3, false)}},
    {"AConfirmingReadingThatShowsNoChangeIsDropped",  // a polled remote: same value, a later poll time
     {reading(300, 3, true), channel(301, 4, true), reading(350, 4, false), channel(351, 5, true)}},
    {"AConfirmingReadingOfALostChangeIsForwardedAndCatchesUp",
     {reading(100, 1, true), reading(105, 3, true), channel(103, 2, false), channel(105, 3, false),
      channel(106, 4, true)}},
    {"AConfirmingReadingAfterAnErrorIsForwarded",
     {reading(100, 1, true), channel(untimed, 0, true), reading(100, 1, true)}},
};

class CatchUp : public testing::TestWithParam<Case> {};

TEST_P(CatchUp, ForwardsExactlyTheEventsThatKeepValueInOrder)
{
    SubscriptionCatchUp rule;
    EXPECT_EQ(admitted_by(rule, GetParam().steps), expected(GetParam().steps));
}

INSTANTIATE_TEST_SUITE_P(Orders, CatchUp, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

TEST(CatchUpRestart, ANewSubscriptionCatchesUpAgain)
{
    SubscriptionCatchUp rule;
    admitted_by(rule, {reading(500, 5, true), channel(501, 6, true)});
    rule.restart();
    EXPECT_EQ(admitted_by(rule, {reading(200, 2, true), channel(199, 1, false), channel(201, 3, true)}),
              (std::vector<bool>{true, false, true}));
}

}  // namespace
