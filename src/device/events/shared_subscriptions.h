// One subscription per remote attribute, shared by every device of the
// process that forwards it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "device/events/event_source.h"
#include "device/remote/remote_absence.h"
#include "device/events/start_parking.h"
#include "device/threads/forwarding_pool.h"
#include "device/events/target_anchor.h"
#include "device/threads/waiting_threads.h"

namespace Mensurex_ns {

// A process-wide registry of subscriptions to remote change events, keyed by
// the remote attribute's canonical name (see remote_attribute_key.h). Each
// event of a subscription goes to every member, in the remote's order, each
// on a lane of its own in the pool: a member's events reach its device one
// at a time and in order, and a member whose device is busy delays no other.
// An event from the library is run at once on its event thread, for each
// member whose lane has nothing waiting and whose device is free (held
// without waiting: that thread never waits for a device); only the others'
// go through the pool. Handing every event to a pool thread cost a wake-up
// and a switch per event, the forwarding's largest cost.
//
// libtango 9.3.4 keeps one channel per remote event in a process: when two
// subscriptions to one attribute exist and one is dropped and made again,
// the other receives nothing more. So the subscription is made with the
// first member and dropped with the last, and a new one for the same
// attribute is made only once the old one is gone.
//
// Each member starts with a reading of its own, read through its device as
// soon as it joins, and reads once more `confirm_delay` later, forwarding
// that reading only when it shows a change: the remote's publisher drops the
// events of a subscription it has not taken in yet, and on a loaded machine
// took it in after answering the first reading, so the last change of a
// stream never came; unless an event came through meanwhile, which shows the
// subscription taken in. Each member's readings and events go through a catch-up
// rule of its own (event_catch_up.h), so that Value never goes back in time.
//
// A subscription is renewed when a member's device learns that the remote
// is back after a failure (Membership::renew), and by the subscription's
// watch: every `watch_period` its first member (of those that do not await
// it) pings the remote through its device; a failure is an error event for
// every member, and an answer after a failure, or after the library
// reported the subscription in error, renews it. A remote that restarted
// knows no subscriber, and the library's keep-alive finds out only after
// about 10 s. A remote that was gone (it refused connections and sent no
// event since it began failing) is subscribed to at once. Otherwise either
// renewal waits `renewal_grace` and is dropped when the subscription's
// events came through meanwhile, or when a renewal was made since: a remote
// that kept sending did not restart, and a renewal loses the events
// published while it is made (14 to 19 in a row at 40 a second, over a link
// 20 ms away).
//
// A subscription that failed for a reason that may pass (a time-out, a
// connection lost, the remote out of reach: see SubscribeOutcome) is made
// again by the registry itself, on a waiting thread, after a back-off of 1,
// 2, then 4 s, as often as it takes, holding no device; a refusal ends the
// retries (the next join asks again). The first attempt is made on a waiting
// thread too, and a join waits for its outcome only within the bound it is
// given: an attempt still running then (a remote frozen or cut off in the
// middle of it) goes on by itself, and the device awaits it.
// The devices that joined meanwhile are members that await it: they get no
// reading and no event, and their devices do not forward, until it is made;
// then each is told (ForwardingTarget::subscription_made) and starts as a
// member that joined then. A subscription that fails to come up at start-up
// over a lossy link was otherwise never made again before an Init. Only one
// attempt at a time exists for an attribute, so the rule of one channel per
// remote event holds.
//
// Lock rules: the registry's mutex guards the map of entries; an entry's
// mutex guards its members, its source and its state (being subscribed,
// being dropped, being made again after a failure). The registry's mutex is never held while an entry's is
// taken. Events are handed to the members' lanes, or the lanes' turns
// taken for the event thread, under the entry's mutex (which keeps their
// order and keeps them from a member that left); the pool's mutex is taken
// inside it, never the other way round. The event thread runs the turns it
// took after releasing the entry's mutex, holding one device at a time. A source is
// subscribed and unsubscribed with no mutex held: the library calls sinks
// from its event thread while holding locks of its own that subscribing and
// unsubscribing take, and unsubscribing waits for a sink call in progress.
class SharedSubscriptions {
public:
    using SourceFactory = std::function<std::unique_ptr<EventSource>(const std::string &attribute_name)>;
    static constexpr std::chrono::milliseconds confirm_delay{500};
    // How often the remote of a subscription is pinged (see watch()).
    static constexpr std::chrono::milliseconds watch_period{1000};
    // How long a renewal that a member's device asks for waits for an event
    // that shows the subscription alive.
    static constexpr std::chrono::milliseconds renewal_grace{1000};
    // Whether a remote that answers again after `absence` was gone, and so
    // knows no subscriber: it refused connections at once, and no event came
    // since it began failing. One whose events kept coming, or whose
    // connection only broke or timed out, may not have restarted.
    static bool remote_was_gone(const RemoteAbsence &absence,
                                std::chrono::steady_clock::time_point last_reading_event);
    // How long after its `failures`-th failure in a row (from 0) a
    // subscription that may pass is made again: 1, 2, then 4 s.
    static std::chrono::milliseconds retry_delay(int failures);

    class Membership;

    // A member's device that a request holds is waited for on `waiting`.
    SharedSubscriptions(ForwardingPool &pool, WaitingThreads &waiting, SourceFactory make_source);
    ~SharedSubscriptions();
    SharedSubscriptions(const SharedSubscriptions &) = delete;
    SharedSubscriptions &operator=(const SharedSubscriptions &) = delete;

    // Makes the device of `anchor` a member of the subscription to the
    // attribute `attribute_name`, whose canonical name is `key`, subscribing
    // with this name when there is no subscription yet. The subscription is
    // made on a waiting thread, and the join waits for it at most `bound`
    // (the device's Remote_timeout): the library's calls inside it, to the
    // remote, its admin device and the database, have bounds of their own
    // that no device chooses. Null when the remote refused the subscription
    // (it offers no change events); a membership that awaits the
    // subscription when it failed for now or was not made within `bound`.
    // To be called while holding the device.
    std::unique_ptr<Membership> join(const std::string &key, const std::string &attribute_name,
                                     std::shared_ptr<TargetAnchor> anchor, std::chrono::milliseconds bound);

    // Every device of the process is about to be deleted (a RestartServer,
    // a shutdown): returns once no forwarding task uses a member's device,
    // and none will again; joins give no membership until reopen(). Tango
    // deletes the devices one after the other, and a forwarding thread
    // pushing an event of one while another is deleted races with the
    // library. To be called holding no device.
    void close_all();
    // The devices of a new start may join.
    void reopen();

    // The number of subscriptions in place.
    std::size_t subscription_count() const;

private:
    struct Member;
    struct Entry;

    // How fan_out hands an event to a member: posted to its lane, or, from
    // the library's event thread, run there when the member's lane has
    // nothing waiting and its device is free (see deliver_here).
    enum class Delivery { posted, here_when_free };
    void fan_out(Entry &entry, const RemoteEvent &event, Delivery delivery);
    void renew(const std::shared_ptr<Entry> &entry);
    void renew_later(const std::shared_ptr<Entry> &entry);
    void renew_unless_events_come(const std::shared_ptr<Entry> &entry, const RemoteAbsence &absence);
    SubscribeOutcome subscribe_source(const std::shared_ptr<Entry> &entry, std::unique_ptr<EventSource> &source);
    // Under the entry's mutex.
    void retry_later(const std::shared_ptr<Entry> &entry);
    void retry(const std::shared_ptr<Entry> &entry);
    void make_subscription(const std::shared_ptr<Entry> &entry);
    static void begin_awaiting_members(Entry &entry);
    static void start_member(const std::shared_ptr<Member> &member);
    void leave(const std::shared_ptr<Entry> &entry, const std::shared_ptr<Member> &member);
    void drop_entry(const std::string &key, const std::shared_ptr<Entry> &entry);

    static constexpr int busy_retries = 10;
    static constexpr std::chrono::milliseconds busy_retry_delay{2};
    static constexpr std::chrono::milliseconds busy_retry_delay_max{50};
    static constexpr int max_waiting_holds = 4;

    template <typename Work>
    static void with_device(const std::shared_ptr<Member> &member, Work work, int tries = 0);
    template <typename Work>
    static void after_try(const std::shared_ptr<Member> &member, TargetAnchor::Outcome outcome, Work work, int tries);
    static void deliver(const std::shared_ptr<Member> &member, const std::shared_ptr<const RemoteEvent> &event);
    static void deliver_here(const std::shared_ptr<Member> &member, const RemoteEvent &event);
    static void read(const std::shared_ptr<Member> &member, bool confirming);
    static void wake(const std::shared_ptr<Member> &member, std::uint64_t generation);
    static void watch(const std::shared_ptr<Member> &member);
    static void schedule_wake(const std::shared_ptr<Member> &member, ForwardingTarget::Wake when);

    ForwardingPool &pool;
    WaitingThreads &waiting;
    std::atomic<int> waiting_holds{0};
    StartParking parking;
    SourceFactory make_source;
    mutable std::mutex mutex;
    std::condition_variable dropped;
    std::map<std::string, std::shared_ptr<Entry>> entries;
    // Set under the registry's mutex; read under it or an entry's.
    std::atomic<bool> closed{false};
};

// A device's place in a subscription: leaves it when destroyed (the last
// member drops the subscription). The device's events queued and still to
// come are dropped; an event being handed to the device when it leaves was
// handed over before. Destroyed while holding the device; never waits for a
// forwarding thread.
class SharedSubscriptions::Membership {
public:
    Membership(SharedSubscriptions &registry, std::shared_ptr<Entry> entry, std::shared_ptr<Member> member,
               bool awaiting);
    ~Membership();
    Membership(const Membership &) = delete;
    Membership &operator=(const Membership &) = delete;

    // Makes the subscription again, for every member, on a waiting thread:
    // at once when `absence` shows the remote was gone, and otherwise
    // unless an event comes through it within `renewal_grace`. The remote
    // is back after a failure, and the library's subscription may be stale
    // (a remote restarted knows no subscriber; the library's keep-alive
    // finds out within about 10 s). The old one is dropped
    // before the new one is made, the library keeping one channel per
    // remote event in a process; each member then starts again with a
    // reading of its own, as when it joined. Nothing while a renewal or a
    // first subscription is being made.
    void renew(const RemoteAbsence &absence = {});

    // Whether the subscription had failed for now when the device joined:
    // its device is told once it is made, and until then gets nothing.
    bool awaits_subscription() const { return awaiting; }

private:
    SharedSubscriptions &registry;
    std::shared_ptr<Entry> entry;
    std::shared_ptr<Member> member;
    bool awaiting;
};

}  // namespace Mensurex_ns
