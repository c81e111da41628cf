// Waiting in a test for what other threads do, with a bound that only a
// hang reaches.
#pragma once

#include <chrono>
#include <thread>

namespace Mensurex_ns::test {

using namespace std::chrono_literals;

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = 5000ms)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace Mensurex_ns::test
