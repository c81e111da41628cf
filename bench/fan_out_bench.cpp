// The forwarded events of several devices of one server on one remote
// attribute:
//
//   mensurex-bench-fan-out --count N --rate R --server-pid PID PEER REMOTE VALUE...
//
// Subscribes to the change events of REMOTE (an attribute of the peer device
// PEER that pushes its own events) and of each VALUE (the Value of a Mensurex
// device that forwards them), has PEER push a burst of N events at R events
// per second (its command PushBurst: event i carries the time 1e9 + i/1000 s),
// and prints how many of the burst's events each subscriber received, the
// median and 90th percentile delay from a remote event to a Value event made
// from it (paired by the time they carry), and the CPU time the server PID
// used from the start of the burst until its last event was forwarded.

#include <tango.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The number of a burst's event, from the time it carries (1e9 + i/1000 s,
// rounded to the microsecond on the way).
long burst_index(const Tango::TimeVal &when)
{
    return (when.tv_sec - 1000000000L) * 1000L + (when.tv_usec + 500) / 1000;
}

// Arrival time of each event of a burst, by its number.
class Arrivals : public Tango::CallBack {
public:
    void push_event(Tango::EventData *event) override
    {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> hold(mutex);
        if (event->err || event->attr_value == nullptr) {
            ++errors;
            return;
        }
        times.emplace(burst_index(event->attr_value->get_date()), now);
    }

    std::map<long, Clock::time_point> taken()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return times;
    }

    // Forgets what came before the burst (the first event of a subscription
    // is the attribute's value then, maybe the last of an earlier burst).
    void clear()
    {
        std::lock_guard<std::mutex> hold(mutex);
        times.clear();
        errors = 0;
    }

    int error_count()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return errors;
    }

private:
    std::mutex mutex;
    std::map<long, Clock::time_point> times;
    int errors = 0;
};

// User plus system CPU time of a process, in seconds.
double cpu_seconds(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

int run(int count, double rate, int pid, const std::string &peer, const std::string &remote,
        const std::vector<std::string> &values)
{
    std::string peer_name = peer;
    Tango::DeviceProxy peer_proxy(peer_name);
    Tango::AttributeProxy remote_proxy(remote.c_str());
    Arrivals remote_events;
    const int remote_id = remote_proxy.subscribe_event(Tango::CHANGE_EVENT, &remote_events);
    std::vector<std::unique_ptr<Tango::AttributeProxy>> value_proxies;
    std::vector<std::unique_ptr<Arrivals>> value_events;
    std::vector<int> ids;
    for (const std::string &value : values) {
        value_proxies.push_back(std::make_unique<Tango::AttributeProxy>(value.c_str()));
        value_events.push_back(std::make_unique<Arrivals>());
        ids.push_back(value_proxies.back()->subscribe_event(Tango::CHANGE_EVENT, value_events.back().get()));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    remote_events.clear();
    for (auto &events : value_events)
        events->clear();

    const double cpu_before = cpu_seconds(pid);
    const auto started = Clock::now();
    Tango::DeviceData burst;
    std::vector<double> burst_size{static_cast<double>(count), rate};
    burst << burst_size;
    peer_proxy.command_inout("PushBurst", burst);
    // Until every subscriber has the last event (or long after it should).
    const auto last = static_cast<long>(count - 1);
    const auto deadline = started + std::chrono::duration<double>(count / rate + 20.0);
    for (;;) {
        bool all = true;
        for (auto &events : value_events)
            all = all && events->taken().count(last) > 0;
        if (all || Clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double cpu = cpu_seconds(pid) - cpu_before;
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();

    for (std::size_t i = 0; i < value_proxies.size(); ++i)
        value_proxies[i]->unsubscribe_event(ids[i]);
    remote_proxy.unsubscribe_event(remote_id);

    const auto sent = remote_events.taken();
    std::vector<double> delays_us;
    std::size_t fewest = static_cast<std::size_t>(count);
    int errors = remote_events.error_count();
    for (auto &events : value_events) {
        const auto got = events->taken();
        std::size_t received = 0;
        for (int i = 0; i < count; ++i) {
            const auto found = got.find(i);
            if (found == got.end())
                continue;
            ++received;
            const auto remote_arrival = sent.find(i);
            if (remote_arrival != sent.end())
                delays_us.push_back(
                    std::chrono::duration<double, std::micro>(found->second - remote_arrival->second).count());
        }
        fewest = std::min(fewest, received);
        errors += events->error_count();
    }
    std::printf("%zu forwarding devices, %d events at %.0f/s: fewest received by a subscriber %zu of %d%s, "
                "error events %d\n",
                values.size(), count, rate, fewest, count, fewest == static_cast<std::size_t>(count) ? " (all)" : "",
                errors);
    std::printf("  delay remote event -> Value event: median %.3f ms, 90th percentile %.3f ms\n",
                percentile(delays_us, 0.5) / 1000.0, percentile(delays_us, 0.9) / 1000.0);
    // The rate the peer kept: a peer that falls behind sends the stream slower than asked.
    double remote_rate = 0.0;
    if (sent.size() >= 2) {
        const double span = std::chrono::duration<double>(sent.rbegin()->second - sent.begin()->second).count();
        remote_rate = span > 0 ? static_cast<double>(sent.size() - 1) / span : 0.0;
    }
    std::printf("  remote events received %zu, at %.0f/s\n", sent.size(), remote_rate);
    std::printf("  server CPU %.2f s over %.1f s\n", cpu, elapsed);
    std::printf("cpu_seconds %.3f\nmedian_delay_ms %.3f\nremote_rate %.0f\nfewest_received %zu\n", cpu,
                percentile(delays_us, 0.5) / 1000.0, remote_rate, fewest);
    return fewest == static_cast<std::size_t>(count) ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    int count = 10000, pid = 0;
    double rate = 1000;
    int i = 1;
    for (; i + 1 < argc && std::string(argv[i]).rfind("--", 0) == 0; i += 2) {
        const std::string option = argv[i];
        if (option == "--count")
            count = std::atoi(argv[i + 1]);
        else if (option == "--rate")
            rate = std::atof(argv[i + 1]);
        else if (option == "--server-pid")
            pid = std::atoi(argv[i + 1]);
    }
    if (argc - i < 3 || pid <= 0 || count <= 0 || rate <= 0) {
        std::fprintf(stderr, "usage: %s --count N --rate R --server-pid PID PEER REMOTE VALUE...\n", argv[0]);
        return 2;
    }
    try {
        return run(count, rate, pid, argv[i], argv[i + 1], std::vector<std::string>(argv + i + 2, argv + argc));
    } catch (const Tango::DevFailed &e) {
        Tango::Except::print_exception(e);
        return 1;
    }
}
