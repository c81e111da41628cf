// Latency and throughput of reading and writing a scalar double attribute
// through several Tango paths, side by side, with one and with several
// concurrent clients:
//
//   mensurex-bench-device [--seconds S] [--rounds R] [--clients N,M,...]
//                         [--ops read,write] [--anchor LABEL=ANCHOR ...]
//                         LABEL=ATTRIBUTE[@cache|@read] ...
//   mensurex-bench-device --event-delay [--seconds S] REMOTE VALUE
//
// Every row is given as a ratio to its anchor: the path of label ANCHOR
// measured with the same operation and number of clients in the same rounds.
// A path without --anchor has the first LABEL=ATTRIBUTE (the direct access to
// the remote attribute) for anchor. The labels "mensurex", "forward",
// "pytango" and "cache", when present, are also set side by side and against
// the project's goals. "@cache" reads the attribute from its device's polling
// cache (source CACHE).
//
// --event-delay writes a new value to the remote attribute REMOTE every 10 ms
// for S seconds, subscribed to the change events of REMOTE and of VALUE, the
// Value of a Mensurex device that forwards them, and prints the median delay from a remote event to the Value
// event made from it (both carry the remote reading's time, which pairs
// them).
//
// Each client is a process of its own with its own ORB, as separate programs
// would be; the parent never touches Tango, so forking it is safe. Within one
// round every path is measured in turn, and the figure reported is that of
// the best round (lowest median latency, highest throughput): on a shared
// machine other work only ever slows a path down, and taking turns keeps a
// busy spell from falling on one path only.

#include <tango.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum class Operation { READ, WRITE };
const char *operation_name(Operation op) { return op == Operation::READ ? "read" : "write"; }

struct Target {
    std::string label;
    std::string attribute;
    std::string anchor;  // the label this path is compared with
};

struct Options {
    double seconds = 1.0;
    int rounds = 3;
    std::vector<int> clients{1, 8};
    std::vector<Operation> operations{Operation::READ, Operation::WRITE};
    std::vector<Target> targets;
    std::map<std::string, std::string> anchors;  // label -> anchor label, from --anchor
};

// What one client sends back: the number of operations and the latency of
// each, in nanoseconds; or a failure text.
struct ClientResult {
    bool ok = false;
    std::string error;
    std::vector<float> latencies_ns;
};

struct Measurement {
    bool ok = false;
    std::string error;
    double median_latency_us = NAN;
    // The median alone hides a slow share of the operations: 9 in 10 took
    // at most this long.
    double p90_latency_us = NAN;
    double throughput = NAN;  // operations per second, all clients together
};

// --- pipes --------------------------------------------------------------------

bool write_all(int fd, const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool read_all(int fd, void *data, size_t size) {
    char *p = static_cast<char *>(data);
    while (size > 0) {
        ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// --- one client (a child process) ---------------------------------------------

// "ATTRIBUTE@cache": read from the device's polling cache (source CACHE).
const std::string CACHE_SUFFIX = "@cache";

bool reads_from_cache(const std::string &attribute) {
    return attribute.size() > CACHE_SUFFIX.size() &&
           attribute.compare(attribute.size() - CACHE_SUFFIX.size(), CACHE_SUFFIX.size(), CACHE_SUFFIX) == 0;
}

// "ATTRIBUTE@read": measured by its reads only, e.g. Value of a device
// without a write attribute, which refuses writes.
const std::string READ_ONLY_SUFFIX = "@read";

bool read_only(const std::string &attribute) {
    return attribute.size() > READ_ONLY_SUFFIX.size() &&
           attribute.compare(attribute.size() - READ_ONLY_SUFFIX.size(), READ_ONLY_SUFFIX.size(),
                             READ_ONLY_SUFFIX) == 0;
}

void one_operation(Tango::AttributeProxy &proxy, std::string &name, Operation op, uint64_t i) {
    if (op == Operation::READ) {
        Tango::DeviceAttribute reading = proxy.read();
        // A device without a read attribute ("hop") answers with no value,
        // quality ATTR_INVALID: the answer is all that is measured there.
        if (reading.get_quality() == Tango::ATTR_INVALID) return;
        double value = 0;
        reading >> value;
    } else {
        // A new set-point each time, as a client driving hardware would send.
        Tango::DeviceAttribute setpoint(name, 1.0 + 0.001 * static_cast<double>(i % 1000));
        proxy.write(setpoint);
    }
}

// Connects, warms up, reports ready, waits for the common start, then runs
// for the given time. Never returns.
[[noreturn]] void run_client(const std::string &attribute, Operation op, double seconds, int ready_fd,
                             int go_fd, int result_fd) {
    ClientResult result;
    char byte = 'r';
    bool ready_sent = false;
    try {
        const bool from_cache = reads_from_cache(attribute);
        const std::string name = from_cache ? attribute.substr(0, attribute.size() - CACHE_SUFFIX.size())
                                 : read_only(attribute) ? attribute.substr(0, attribute.size() - READ_ONLY_SUFFIX.size())
                                                        : attribute;
        Tango::AttributeProxy proxy(name.c_str());
        if (from_cache)
            proxy.get_device_proxy()->set_source(Tango::CACHE);
        std::string attribute_name = proxy.name();
        auto warm_until = Clock::now() + std::chrono::milliseconds(200);
        uint64_t i = 0;
        while (Clock::now() < warm_until) one_operation(proxy, attribute_name, op, i++);
        result.latencies_ns.reserve(static_cast<size_t>(seconds * 200000) + 1024);

        write_all(ready_fd, &byte, 1);
        ready_sent = true;
        ::read(go_fd, &byte, 1);  // returns at EOF, when the parent closes its end

        auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            auto start = Clock::now();
            if (start >= deadline) break;
            one_operation(proxy, attribute_name, op, i++);
            auto stop = Clock::now();
            result.latencies_ns.push_back(
                static_cast<float>(std::chrono::duration<double, std::nano>(stop - start).count()));
        }
        result.ok = true;
    } catch (const Tango::DevFailed &e) {
        std::ostringstream text;
        for (CORBA::ULong k = 0; k < e.errors.length(); ++k) text << e.errors[k].desc.in() << "; ";
        result.error = text.str();
    } catch (const std::exception &e) {
        result.error = e.what();
    }

    // A client that failed early still counts as ready, so that the others
    // are not kept waiting for it.
    if (!ready_sent) write_all(ready_fd, &byte, 1);
    uint8_t ok = result.ok ? 1 : 0;
    uint64_t count = result.ok ? result.latencies_ns.size() : result.error.size();
    write_all(result_fd, &ok, 1);
    write_all(result_fd, &count, sizeof count);
    if (result.ok)
        write_all(result_fd, result.latencies_ns.data(), count * sizeof(float));
    else
        write_all(result_fd, result.error.data(), count);
    // Skip the ORB's teardown: this process has nothing left to release.
    ::_exit(0);
}

// --- the parent ------------------------------------------------------------------

// The p-th quantile (0 to 1), the nearest rank below.
double percentile_of(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    const auto rank = v.begin() + static_cast<std::ptrdiff_t>(p * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), rank, v.end());
    return *rank;
}

double median_of(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

Measurement measure(const Target &target, Operation op, int clients, double seconds) {
    Measurement m;
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) {
        m.error = "pipe failed";
        return m;
    }
    std::vector<pid_t> pids;
    std::vector<int> result_fds;
    std::fflush(nullptr);
    for (int c = 0; c < clients; ++c) {
        int result[2];
        if (pipe(result) != 0) break;
        pid_t pid = fork();
        if (pid == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            ::close(result[0]);
            for (int fd : result_fds) ::close(fd);
            run_client(target.attribute, op, seconds, ready[1], go[0], result[1]);
        }
        ::close(result[1]);
        if (pid < 0) {
            ::close(result[0]);
            break;
        }
        pids.push_back(pid);
        result_fds.push_back(result[0]);
    }
    ::close(ready[1]);
    ::close(go[0]);

    // Start everyone at once, after every client has connected and warmed up
    // (a client that failed closes its end without a ready byte).
    int ready_count = 0;
    char byte;
    while (ready_count < static_cast<int>(pids.size()) && read_all(ready[0], &byte, 1)) ++ready_count;
    ::close(go[1]);
    ::close(ready[0]);

    std::vector<double> all_latencies;
    uint64_t total = 0;
    bool ok = static_cast<int>(pids.size()) == clients;
    for (int fd : result_fds) {
        uint8_t client_ok = 0;
        uint64_t count = 0;
        if (!read_all(fd, &client_ok, 1) || !read_all(fd, &count, sizeof count)) {
            ok = false;
            m.error = "a client ended without a result";
        } else if (client_ok) {
            std::vector<float> lat(count);
            if (read_all(fd, lat.data(), count * sizeof(float))) {
                total += count;
                for (float ns : lat) all_latencies.push_back(ns);
            } else {
                ok = false;
            }
        } else {
            std::string text(count, '\0');
            read_all(fd, &text[0], count);
            ok = false;
            m.error = text;
        }
        ::close(fd);
    }
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);

    if (ok && total > 0) {
        m.ok = true;
        m.p90_latency_us = percentile_of(all_latencies, 0.9) / 1000.0;
        m.median_latency_us = median_of(std::move(all_latencies)) / 1000.0;
        m.throughput = static_cast<double>(total) / seconds;
    } else if (m.error.empty()) {
        m.error = "no operation completed";
    }
    return m;
}

bool parse_options(int argc, char **argv, Options &o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) {
            o.seconds = std::atof(argv[++i]);
        } else if (a == "--rounds" && i + 1 < argc) {
            o.rounds = std::atoi(argv[++i]);
        } else if (a == "--clients" && i + 1 < argc) {
            o.clients.clear();
            std::stringstream list(argv[++i]);
            std::string item;
            while (std::getline(list, item, ','))
                if (std::atoi(item.c_str()) > 0) o.clients.push_back(std::atoi(item.c_str()));
        } else if (a == "--ops" && i + 1 < argc) {
            o.operations.clear();
            std::stringstream list(argv[++i]);
            std::string item;
            while (std::getline(list, item, ',')) {
                if (item == "read") o.operations.push_back(Operation::READ);
                else if (item == "write") o.operations.push_back(Operation::WRITE);
                else return false;
            }
        } else if (a == "--anchor" && i + 1 < argc) {
            const std::string pair = argv[++i];
            const size_t eq = pair.find('=');
            if (eq == std::string::npos) return false;
            o.anchors[pair.substr(0, eq)] = pair.substr(eq + 1);
        } else if (a.find('=') != std::string::npos && a[0] != '-') {
            size_t eq = a.find('=');
            o.targets.push_back({a.substr(0, eq), a.substr(eq + 1), ""});
        } else {
            return false;
        }
    }
    if (o.targets.empty()) return false;
    for (Target &t : o.targets) {
        auto named = o.anchors.find(t.label);
        t.anchor = named == o.anchors.end() ? o.targets.front().label : named->second;
        if (std::none_of(o.targets.begin(), o.targets.end(),
                         [&](const Target &other) { return other.label == t.anchor; })) {
            std::fprintf(stderr, "the anchor %s of %s is not a path\n", t.anchor.c_str(), t.label.c_str());
            return false;
        }
    }
    return !o.clients.empty() && !o.operations.empty() && o.seconds > 0 && o.rounds > 0;
}

struct Key {
    Operation op;
    int clients;
    std::string label;
    bool operator<(const Key &k) const {
        return std::tie(op, clients, label) < std::tie(k.op, k.clients, k.label);
    }
};

struct Summary {
    std::vector<double> latencies, p90_latencies, throughputs;
    std::string error;
    double latency() const {
        return latencies.empty() ? NAN : *std::min_element(latencies.begin(), latencies.end());
    }
    double p90_latency() const {
        return p90_latencies.empty() ? NAN : *std::min_element(p90_latencies.begin(), p90_latencies.end());
    }
    double throughput() const {
        return throughputs.empty() ? NAN : *std::max_element(throughputs.begin(), throughputs.end());
    }
};

void print_goal(const char *text, double value, bool met) {
    std::printf("  %-58s %6.2fx  %s\n", text, value, std::isfinite(value) ? (met ? "met" : "NOT MET") : "n/a");
}

// A path read from the polling cache is measured by its reads only: a write
// goes to the device as on any other path.
bool measured(const Target &target, Operation op) {
    return op == Operation::READ || !(reads_from_cache(target.attribute) || read_only(target.attribute));
}

// --- event delay -------------------------------------------------------------------

// Arrival time of each event, keyed by the time stamp it carries.
class Arrivals : public Tango::CallBack {
public:
    void push_event(Tango::EventData *event) override {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> hold(mutex);
        if (event->err || event->attr_value == nullptr) {
            ++errors;
            return;
        }
        const Tango::TimeVal &when = event->attr_value->get_date();
        times.emplace(std::make_pair(when.tv_sec, when.tv_usec), now);
    }

    std::map<std::pair<long, long>, Clock::time_point> taken() {
        std::lock_guard<std::mutex> hold(mutex);
        return times;
    }

    int error_count() {
        std::lock_guard<std::mutex> hold(mutex);
        return errors;
    }

private:
    std::mutex mutex;
    std::map<std::pair<long, long>, Clock::time_point> times;
    int errors = 0;
};

int event_delay(const std::string &remote, const std::string &value, double seconds) {
    try {
        Tango::AttributeProxy remote_proxy(remote.c_str());
        Tango::AttributeProxy value_proxy(value.c_str());
        Arrivals remote_events, value_events;
        const int remote_id = remote_proxy.subscribe_event(Tango::CHANGE_EVENT, &remote_events);
        const int value_id = value_proxy.subscribe_event(Tango::CHANGE_EVENT, &value_events);
        // Drives the remote: a new value every 10 ms, which its device's
        // polling turns into change events.
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        std::string remote_name = remote_proxy.name();
        for (int k = 1; Clock::now() < deadline; ++k) {
            Tango::DeviceAttribute setpoint(remote_name, static_cast<double>(k));
            remote_proxy.write(setpoint);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        value_proxy.unsubscribe_event(value_id);
        remote_proxy.unsubscribe_event(remote_id);

        const auto sent = remote_events.taken();
        const auto forwarded = value_events.taken();
        std::vector<double> delays_us;
        for (const auto &[stamp, arrival] : forwarded) {
            auto it = sent.find(stamp);
            if (it != sent.end())
                delays_us.push_back(std::chrono::duration<double, std::micro>(arrival - it->second).count());
        }
        if (delays_us.empty()) {
            std::fprintf(stderr, "no Value event matched a remote event\n");
            return 1;
        }
        std::sort(delays_us.begin(), delays_us.end());
        const double median = median_of(delays_us);
        const double p90 = delays_us[delays_us.size() * 9 / 10];
        std::printf("Forwarded events: delay from a remote change event to the Value event made from it\n"
                    "(one subscriber to both, %.0f s)\n",
                    seconds);
        std::printf("  remote events %zu, Value events %zu, paired %zu, error events %d\n", sent.size(),
                    forwarded.size(), delays_us.size(), remote_events.error_count() + value_events.error_count());
        std::printf("  median %.1f us, 90th percentile %.1f us, max %.1f us\n", median, p90, delays_us.back());
        std::printf("  %-58s %6.3f ms  %s\n", "median delay < 1 ms", median / 1000.0,
                    median < 1000.0 ? "met" : "NOT MET");
        return 0;
    } catch (const Tango::DevFailed &e) {
        Tango::Except::print_exception(e);
        return 1;
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && std::string(argv[1]) == "--event-delay") {
        double seconds = 10.0;
        int first = 2;
        if (argc >= 4 && std::string(argv[2]) == "--seconds") {
            seconds = std::atof(argv[3]);
            first = 4;
        }
        if (argc != first + 2 || seconds <= 0) {
            std::fprintf(stderr, "usage: %s --event-delay [--seconds S] REMOTE VALUE\n", argv[0]);
            return 2;
        }
        return event_delay(argv[first], argv[first + 1], seconds);
    }
    Options options;
    if (!parse_options(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s [--seconds S] [--rounds R] [--clients N,M,...] [--ops read,write]\n"
                     "          [--anchor LABEL=ANCHOR ...] LABEL=ATTRIBUTE[@cache|@read] ...\n"
                     "  a path's ratios are to its anchor, by default the first LABEL=ATTRIBUTE\n",
                     argv[0]);
        return 2;
    }
    const std::vector<Operation> &operations = options.operations;
    std::map<Key, Summary> results;
    for (int round = 0; round < options.rounds; ++round) {
        for (Operation op : operations)
            for (int clients : options.clients)
                for (const Target &t : options.targets) {
                    if (!measured(t, op))
                        continue;
                    Measurement m = measure(t, op, clients, options.seconds);
                    Summary &s = results[{op, clients, t.label}];
                    if (m.ok) {
                        s.latencies.push_back(m.median_latency_us);
                        s.p90_latencies.push_back(m.p90_latency_us);
                        s.throughputs.push_back(m.throughput);
                    } else {
                        s.error = m.error;
                    }
                    std::fprintf(stderr, "round %d %-5s %d client(s) %-10s %s\n", round + 1,
                                 operation_name(op), clients, t.label.c_str(),
                                 m.ok ? (std::to_string(m.median_latency_us) + " us").c_str()
                                      : ("failed: " + m.error).c_str());
                }
    }

    const std::string &reference = options.targets.front().label;
    std::printf("Device access: median latency per operation and throughput of all clients together\n"
                "(best of %d rounds of %.1f s each); each ratio is to the row's anchor: above 1 is slower\n",
                options.rounds, options.seconds);
    std::printf("%-6s %8s %-10s %-10s %12s %10s %12s %14s %14s\n", "op", "clients", "path", "anchor",
                "latency us", "p90 us", "ops/s", "latency ratio", "time/op ratio");
    for (Operation op : operations)
        for (int clients : options.clients)
            for (const Target &t : options.targets) {
                if (!measured(t, op))
                    continue;
                const Summary &s = results[{op, clients, t.label}];
                if (!s.error.empty() || s.latencies.empty()) {
                    std::printf("%-6s %8d %-10s failed: %s\n", operation_name(op), clients, t.label.c_str(),
                                s.error.c_str());
                    continue;
                }
                const Summary &anchor = results[{op, clients, t.anchor}];
                std::printf("%-6s %8d %-10s %-10s %12.1f %10.1f %12.0f %13.2fx %13.2fx\n", operation_name(op),
                            clients, t.label.c_str(), t.anchor.c_str(), s.latency(), s.p90_latency(),
                            s.throughput(), s.latency() / anchor.latency(), anchor.throughput() / s.throughput());
            }

    auto summary = [&](Operation op, int clients, const char *label) -> const Summary * {
        auto it = results.find({op, clients, label});
        return it == results.end() || !it->second.error.empty() || it->second.latencies.empty() ? nullptr
                                                                                                 : &it->second;
    };
    auto latency = [&](Operation op, int clients, const char *label) {
        const Summary *s = summary(op, clients, label);
        return s ? s->latency() : NAN;
    };
    auto throughput = [&](Operation op, int clients, const char *label) {
        const Summary *s = summary(op, clients, label);
        return s ? s->throughput() : NAN;
    };

    // Mensurex beside the three other ways to the same remote attribute.
    std::printf("\nSide by side: Mensurex (mensurex) against the direct access (%s), the forwarded attribute\n"
                "(forward) and the PyTango converter (pytango), by median latency and by throughput of all\n"
                "clients together; a ratio above 1 means Mensurex is slower\n",
                reference.c_str());
    std::printf("%-6s %8s %-6s %10s %10s %10s %10s %9s %9s %9s\n", "op", "clients", "figure", "direct", "mensurex",
                "forward", "pytango", "/direct", "/forward", "/pytango");
    for (Operation op : operations)
        for (int clients : options.clients)
            for (bool by_latency : {true, false}) {
                auto figure = [&](const std::string &label) {
                    return by_latency ? latency(op, clients, label.c_str()) : throughput(op, clients, label.c_str());
                };
                const double ours = figure("mensurex");
                auto ratio = [&](double other) { return by_latency ? ours / other : other / ours; };
                std::printf("%-6s %8d %-6s %10.1f %10.1f %10.1f %10.1f %8.2fx %8.2fx %8.2fx\n", operation_name(op),
                            clients, by_latency ? "us" : "ops/s", figure(reference), ours, figure("forward"),
                            figure("pytango"), ratio(figure(reference)), ratio(figure("forward")),
                            ratio(figure("pytango")));
            }

    // With several clients a request waits its turn at a serialised device,
    // and the median latency of a path that serves fewer requests than are
    // asked says little: there the time per operation of all clients together.
    std::printf("\nGoals (1 client: on the median latency; several: on the time per operation of all\n"
                "clients together, from the throughput)\n");
    for (int clients : options.clients) {
        auto cost = [&](Operation op, const char *label) {
            return clients == 1 ? latency(op, clients, label) : 1e6 / throughput(op, clients, label);
        };
        double direct_r = cost(Operation::READ, reference.c_str());
        double direct_w = cost(Operation::WRITE, reference.c_str());
        double ours_r = cost(Operation::READ, "mensurex");
        double ours_w = cost(Operation::WRITE, "mensurex");
        double fwd_r = cost(Operation::READ, "forward");
        double py_r = cost(Operation::READ, "pytango");
        double py_w = cost(Operation::WRITE, "pytango");
        double cache_r = cost(Operation::READ, "cache");
        std::printf(" %d client(s)\n", clients);
        print_goal("read Value / direct read <= 2.10x", ours_r / direct_r, ours_r / direct_r <= 2.10);
        print_goal("read Value / forwarded attribute read <= 1.00x", ours_r / fwd_r, ours_r <= fwd_r);
        print_goal("write Value / direct write <= 3.20x", ours_w / direct_w, ours_w / direct_w <= 3.20);
        print_goal("PyTango device read / read Value >= 2.00x", py_r / ours_r, py_r / ours_r >= 2.0);
        print_goal("PyTango device write / write Value >= 2.00x", py_w / ours_w, py_w / ours_w >= 2.0);
        if (std::isfinite(cache_r))
            print_goal("read Value from the polling cache / direct read <= 1.20x", cache_r / direct_r,
                       cache_r / direct_r <= 1.20);
    }
    return 0;
}
