// The request gate against a monitor of its own: requests that let go of
// the monitor for a round trip never see an Init in the middle of one, and
// a stream of requests does not hold an Init off.
#include "device/request_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace Mensurex_ns {
namespace {

// The device's monitor, as a thread of the test holds it.
class TestMonitor : public HeldWhileWaiting {
public:
    explicit TestMonitor(std::mutex &mutex) : mutex(mutex) {}
    void let_go() override { mutex.unlock(); }
    void take_back() override { mutex.lock(); }

private:
    std::mutex &mutex;
};

// What an Init replaces: a request reads it before and after its round
// trip, holding the monitor each time, and must find it unchanged.
struct Device {
    std::mutex monitor;
    RequestGate gate;
    int configuration = 0;
    std::atomic<bool> init_running{false};
};

// One request: enters holding the monitor, lets go of it for the trip.
// True when it found the configuration as it left it.
bool request(Device &device)
{
    std::unique_lock<std::mutex> hold(device.monitor);
    TestMonitor monitor(device.monitor);
    const GatePassage passage(device.gate, monitor);
    const int before = device.configuration;
    hold.unlock();
    const bool init_seen = device.init_running.load();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    hold.lock();
    return !init_seen && device.configuration == before;
}

// One Init, as Tango runs it: holding the monitor, delete_device closes the
// gate, init_device closes it again and reopens it at its end. It lets go of
// the monitor in the middle, as an Init that asks its remote does not, to
// give a request inside a chance to see it.
void init(Device &device)
{
    std::unique_lock<std::mutex> hold(device.monitor);
    TestMonitor monitor(device.monitor);
    device.gate.close(monitor);
    device.gate.close(monitor);
    device.init_running = true;
    ++device.configuration;
    hold.unlock();
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    hold.lock();
    ++device.configuration;
    device.init_running = false;
    device.gate.reopen();
}

TEST(RequestGate, InitsNeverRunBesideARequestInItsRoundTrip)
{
    Device device;
    std::atomic<bool> stop{false};
    std::atomic<int> requests{0};
    std::atomic<int> mixed{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i)
        clients.emplace_back([&] {
            while (!stop) {
                if (!request(device))
                    ++mixed;
                ++requests;
            }
        });
    // Every Init gets through although the clients never pause.
    for (int i = 0; i < 200; ++i)
        init(device);
    stop = true;
    for (std::thread &client : clients)
        client.join();
    EXPECT_EQ(mixed, 0);
    EXPECT_GT(requests, 0);
    EXPECT_EQ(device.configuration, 400);
    EXPECT_EQ(device.gate.requests_inside(), 0u);
}

TEST(RequestGate, RequestsInsideOverlapAndAWaitingInitKeepsNewOnesOut)
{
    Device device;
    TestMonitor unused(device.monitor);
    device.gate.enter(unused);
    device.gate.enter(unused);
    EXPECT_EQ(device.gate.requests_inside(), 2u);

    std::atomic<bool> closed{false};
    std::thread initialising([&] {
        std::unique_lock<std::mutex> hold(device.monitor);
        TestMonitor monitor(device.monitor);
        device.gate.close(monitor);
        closed = true;
        device.gate.reopen();
    });
    // Waiting for the two inside, the Init let go of the monitor...
    while (device.monitor.try_lock() == false)
        std::this_thread::yield();
    device.monitor.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(closed);
    // ... and a new request waits behind it, the monitor let go too.
    std::atomic<bool> entered{false};
    std::thread late([&] {
        std::unique_lock<std::mutex> hold(device.monitor);
        TestMonitor monitor(device.monitor);
        device.gate.enter(monitor);
        entered = true;
        EXPECT_TRUE(closed);
        device.gate.leave();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered);
    device.gate.leave();
    device.gate.leave();
    initialising.join();
    late.join();
    EXPECT_TRUE(entered);
}

}  // namespace
}  // namespace Mensurex_ns
