#include "device/events/shared_subscriptions.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <utility>
#include <vector>

#include "device/events/event_catch_up.h"

namespace Mensurex_ns {

// One device in one subscription. `closed` is set while holding the device
// (on leaving) and read while holding it too, so a task that holds the
// device sees a left member as left. The catch-up rule and the wake
// generation are used by the member's lane only, one task at a time (or by
// the waiting thread that finishes a task while the lane is suspended).
struct SharedSubscriptions::Member {
    WaitingThreads *waiting = nullptr;
    // The registry's count of members waited for on waiting threads.
    std::atomic<int> *waiting_holds = nullptr;
    StartParking *parking = nullptr;
    std::shared_ptr<ForwardingPool::Lane> lane;
    std::shared_ptr<TargetAnchor> anchor;
    std::atomic<bool> closed{false};
    SubscriptionCatchUp catch_up;
    std::uint64_t wake_generation = 0;
    // A reading came through the channel since the member joined.
    bool channel_delivered = false;
    // For the watch and renewals: the registry and the member's entry.
    SharedSubscriptions *registry = nullptr;
    std::weak_ptr<Entry> entry;
    // Joined while the subscription failed for now, and not told yet that it
    // is made. Under the entry's mutex.
    bool awaits_subscription = false;
};

struct SharedSubscriptions::Entry {
    std::string key;
    // The name the subscription was made with.
    std::string attribute_name;
    std::mutex mutex;
    std::vector<std::shared_ptr<Member>> members;
    std::unique_ptr<EventSource> source;
    // Set while a subscription is being made (on a waiting thread: the
    // first one, a retry, a renewal), without the mutex; a join waits on
    // `settled` for its outcome, within the join's bound.
    bool subscribing = false;
    std::condition_variable settled;
    // Set once the last member left: the entry goes, and its key is free
    // once its source is unsubscribed.
    bool dropping = false;
    // The library reported an error of the subscription since it was last
    // made; the last watch found the remote failing; a renewal is asked for
    // or running.
    bool stale = false;
    bool remote_failing = false;
    bool renewal_pending = false;
    // The subscription failed for a reason that may pass, and is made again
    // after a back-off on `retry_lane`'s timer, `failed_tries` being its
    // failures in a row.
    bool retrying = false;
    int failed_tries = 0;
    // The last attempt was refused for what the attribute is.
    bool refused = false;
    std::shared_ptr<ForwardingPool::Lane> retry_lane;
    // When the last event with a reading came through the subscription,
    // and when it was last renewed.
    std::chrono::steady_clock::time_point last_reading_event{};
    std::chrono::steady_clock::time_point last_renewal{};
};

namespace {

ArrivingEvent arriving(const RemoteEvent &event)
{
    ArrivingEvent seen;
    seen.from_read = event.from_read;
    seen.timed = event.timed;
    seen.time_us = static_cast<std::int64_t>(event.reading.time.tv_sec) * 1000000 + event.reading.time.tv_usec;
    seen.raw = event.reading.raw;
    seen.quality = static_cast<int>(event.reading.quality);
    seen.arrival = event.arrival;
    return seen;
}

}  // namespace

SharedSubscriptions::SharedSubscriptions(ForwardingPool &pool, WaitingThreads &waiting, SourceFactory make_source)
    : pool(pool), waiting(waiting), make_source(std::move(make_source))
{
}

SharedSubscriptions::~SharedSubscriptions() = default;

std::chrono::milliseconds SharedSubscriptions::retry_delay(int failures)
{
    constexpr std::chrono::milliseconds first{1000};
    constexpr std::chrono::milliseconds longest{4000};
    return failures >= 2 ? longest : first * (1 << failures);
}

std::size_t SharedSubscriptions::subscription_count() const
{
    std::lock_guard<std::mutex> hold(mutex);
    return entries.size();
}

std::unique_ptr<SharedSubscriptions::Membership> SharedSubscriptions::join(const std::string &key,
                                                                           const std::string &attribute_name,
                                                                           std::shared_ptr<TargetAnchor> anchor,
                                                                           std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        std::shared_ptr<Entry> entry;
        {
            std::unique_lock<std::mutex> hold(mutex);
            if (closed)
                return nullptr;
            auto found = entries.find(key);
            if (found == entries.end()) {
                entry = std::make_shared<Entry>();
                entry->key = key;
                entry->attribute_name = attribute_name;
                entries.emplace(key, entry);
            } else {
                entry = found->second;
            }
        }
        std::unique_lock<std::mutex> hold_entry(entry->mutex);
        if (entry->dropping) {
            // The last member just left: its subscription must be gone
            // before another one to the same attribute is made.
            hold_entry.unlock();
            std::unique_lock<std::mutex> hold(mutex);
            dropped.wait(hold, [&] {
                auto found = entries.find(key);
                return found == entries.end() || found->second != entry;
            });
            continue;
        }
        if (entry->source == nullptr && !entry->retrying && !entry->subscribing) {
            entry->subscribing = true;
            entry->refused = false;
            waiting.run([this, entry] { make_subscription(entry); });
        }
        if (entry->subscribing) {
            // This device's attempt, or another's: its outcome is this
            // one's too, if it comes within the bound; otherwise the device
            // awaits it, as after a failure for now.
            entry->settled.wait_until(hold_entry, deadline, [&] { return !entry->subscribing; });
            if (entry->dropping)
                continue;
            if (!entry->subscribing && entry->refused) {
                // Members left from a subscription refused after they
                // joined stay as they are, with the entry.
                if (!entry->members.empty())
                    return nullptr;
                entry->dropping = true;
                hold_entry.unlock();
                drop_entry(key, entry);
                return nullptr;
            }
            // A renewal that failed left no subscription: one is made anew.
            if (!entry->subscribing && entry->source == nullptr && !entry->retrying)
                continue;
        }
        // close_all() takes the members of each entry under its mutex once
        // `closed` is set: a member added after that would be missed.
        if (closed) {
            std::unique_ptr<EventSource> unused;
            bool drop = false;
            if (entry->members.empty() && !entry->dropping) {
                entry->dropping = true;
                // An attempt in progress drops the entry once it is over.
                drop = !entry->subscribing;
                if (drop)
                    unused = std::move(entry->source);
            }
            hold_entry.unlock();
            if (unused != nullptr)
                unused->unsubscribe();
            unused.reset();
            if (drop)
                drop_entry(key, entry);
            return nullptr;
        }
        const bool awaiting = entry->source == nullptr;
        auto member = std::make_shared<Member>();
        member->waiting = &waiting;
        member->waiting_holds = &waiting_holds;
        member->parking = &parking;
        member->lane = pool.make_lane();
        member->anchor = std::move(anchor);
        member->registry = this;
        member->entry = entry;
        member->awaits_subscription = awaiting;
        entry->members.push_back(member);
        if (!awaiting)
            start_member(member);
        return std::make_unique<Membership>(*this, entry, member, awaiting);
    }
}

// On the member's lane: its reading, its confirming one and its watch.
void SharedSubscriptions::start_member(const std::shared_ptr<Member> &member)
{
    member->lane->post([member] { read(member, false); });
    member->lane->post_at(ForwardingPool::Clock::now() + confirm_delay, [member] { read(member, true); });
    member->lane->post_at(ForwardingPool::Clock::now() + watch_period, [member] { watch(member); });
}

// Under the entry's mutex, once its subscription is made: each member that
// awaited it is told, then starts as one that joined now.
void SharedSubscriptions::begin_awaiting_members(Entry &entry)
{
    entry.failed_tries = 0;
    for (const std::shared_ptr<Member> &member : entry.members) {
        if (!member->awaits_subscription)
            continue;
        member->awaits_subscription = false;
        member->lane->post([member] {
            with_device(member, [](ForwardingTarget &target) { target.subscription_made(); });
        });
        start_member(member);
    }
}

// Under the entry's mutex: the next attempt after the back-off, made on a
// waiting thread (it may wait for the remote as long as a subscription
// does); the lane only keeps the time.
void SharedSubscriptions::retry_later(const std::shared_ptr<Entry> &entry)
{
    entry->retrying = true;
    const auto delay = retry_delay(entry->failed_tries);
    ++entry->failed_tries;
    if (entry->retry_lane == nullptr)
        entry->retry_lane = pool.make_lane();
    std::weak_ptr<Entry> weak = entry;
    entry->retry_lane->post_at(ForwardingPool::Clock::now() + delay, [this, weak] {
        if (const std::shared_ptr<Entry> live = weak.lock())
            waiting.run([this, live] { retry(live); });
    });
}

// On a waiting thread, while no one else subscribes to the entry's
// attribute: joins and renewals leave a retrying entry to this.
void SharedSubscriptions::retry(const std::shared_ptr<Entry> &entry)
{
    {
        std::lock_guard<std::mutex> hold(entry->mutex);
        if (entry->dropping || !entry->retrying || entry->subscribing)
            return;
        if (closed) {
            // The devices go: their members leave, and the entry with them.
            entry->retrying = false;
            return;
        }
        entry->subscribing = true;
        entry->refused = false;
    }
    make_subscription(entry);
}

// On a waiting thread, the entry marked as subscribing by the caller (a
// join or a retry): the one attempt at a time for its attribute, and what
// its outcome means for the members.
void SharedSubscriptions::make_subscription(const std::shared_ptr<Entry> &entry)
{
    std::unique_ptr<EventSource> source;
    const SubscribeOutcome outcome = subscribe_source(entry, source);
    std::unique_lock<std::mutex> hold(entry->mutex);
    entry->subscribing = false;
    entry->settled.notify_all();
    if (entry->dropping) {
        hold.unlock();
        if (outcome == SubscribeOutcome::subscribed)
            source->unsubscribe();
        source.reset();
        drop_entry(entry->key, entry);
        return;
    }
    if (outcome == SubscribeOutcome::failed_for_now) {
        retry_later(entry);
        return;
    }
    entry->retrying = false;
    if (outcome == SubscribeOutcome::subscribed) {
        entry->source = std::move(source);
        begin_awaiting_members(*entry);
    } else {
        // Refused: the members that awaited it forward nothing, as devices
        // whose join was refused, until they join again.
        entry->refused = true;
        entry->failed_tries = 0;
    }
}

// With no mutex held.
SubscribeOutcome SharedSubscriptions::subscribe_source(const std::shared_ptr<Entry> &entry,
                                                       std::unique_ptr<EventSource> &source)
{
    source = make_source(entry->attribute_name);
    std::weak_ptr<Entry> weak = entry;
    return source->subscribe([this, weak](RemoteEvent event) {
        if (const std::shared_ptr<Entry> live = weak.lock())
            fan_out(*live, event, Delivery::here_when_free);
    });
}

bool SharedSubscriptions::remote_was_gone(const RemoteAbsence &absence,
                                          std::chrono::steady_clock::time_point last_reading_event)
{
    return absence.refused && last_reading_event < absence.since;
}

// The remote answered again after a failure (a member's device's request,
// or the watch's ping), or after the library reported the subscription in
// error: a remote that restarted knows no subscriber, but one whose events
// still come did not restart (a connection of its that failed and was made
// again at once, over a lossy link for instance; events the library missed),
// and renewing would lose the events published meanwhile. A remote that
// was gone is subscribed to at once; otherwise the renewal waits for the
// remote's events. The entry's lane only keeps the time.
void SharedSubscriptions::renew_unless_events_come(const std::shared_ptr<Entry> &entry,
                                                   const RemoteAbsence &absence)
{
    const auto asked = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> hold(entry->mutex);
    if (entry->dropping)
        return;
    if (remote_was_gone(absence, entry->last_reading_event)) {
        hold.unlock();
        renew_later(entry);
        return;
    }
    if (entry->retry_lane == nullptr)
        entry->retry_lane = pool.make_lane();
    std::weak_ptr<Entry> weak = entry;
    entry->retry_lane->post_at(ForwardingPool::Clock::now() + renewal_grace, [this, weak, asked] {
        const std::shared_ptr<Entry> live = weak.lock();
        if (live == nullptr)
            return;
        {
            std::lock_guard<std::mutex> hold_live(live->mutex);
            if (live->last_reading_event > asked) {
                // Alive, whatever the library reported of it.
                live->stale = false;
                return;
            }
            if (live->last_renewal > asked)
                return;
        }
        renew_later(live);
    });
}

void SharedSubscriptions::renew_later(const std::shared_ptr<Entry> &entry)
{
    {
        std::lock_guard<std::mutex> hold(entry->mutex);
        if (entry->renewal_pending || entry->dropping)
            return;
        entry->renewal_pending = true;
    }
    waiting.run([this, entry] { renew(entry); });
}

// On a waiting thread. The entry is marked as subscribing meanwhile, so
// that a device joining waits for the outcome, and one leaving last leaves
// the dropping of the entry to this.
void SharedSubscriptions::renew(const std::shared_ptr<Entry> &entry)
{
    std::unique_ptr<EventSource> old;
    {
        std::lock_guard<std::mutex> hold(entry->mutex);
        entry->renewal_pending = false;
        // A retrying entry has no subscription to renew, and makes one soon.
        if (entry->dropping || entry->subscribing || entry->retrying || entry->members.empty())
            return;
        entry->subscribing = true;
        entry->refused = false;
        entry->stale = false;
        entry->last_renewal = std::chrono::steady_clock::now();
        old = std::move(entry->source);
    }
    if (old != nullptr)
        old->unsubscribe();
    old.reset();
    std::unique_ptr<EventSource> source;
    const bool subscribed = subscribe_source(entry, source) == SubscribeOutcome::subscribed;
    std::unique_lock<std::mutex> hold(entry->mutex);
    entry->subscribing = false;
    entry->settled.notify_all();
    if (entry->dropping) {
        hold.unlock();
        if (subscribed)
            source->unsubscribe();
        source.reset();
        drop_entry(entry->key, entry);
        return;
    }
    if (subscribed)
        entry->source = std::move(source);
    else
        entry->stale = true;
    // Events may have been missed meanwhile: each member reads the remote
    // again, through its catch-up rule. After a failed renewal, that reading
    // is an error event, and the watch renews again once the remote answers.
    for (const std::shared_ptr<Member> &member : entry->members) {
        if (member->awaits_subscription)
            continue;
        member->lane->post([member] {
            member->channel_delivered = false;
            read(member, false);
        });
        if (subscribed)
            member->lane->post_at(ForwardingPool::Clock::now() + confirm_delay, [member] { read(member, true); });
    }
    if (subscribed)
        begin_awaiting_members(*entry);
}

void SharedSubscriptions::close_all()
{
    std::vector<std::shared_ptr<Entry>> open_entries;
    {
        std::lock_guard<std::mutex> hold(mutex);
        closed = true;
        for (const auto &named : entries)
            open_entries.push_back(named.second);
    }
    std::vector<std::shared_ptr<TargetAnchor>> anchors;
    for (const std::shared_ptr<Entry> &entry : open_entries) {
        std::lock_guard<std::mutex> hold(entry->mutex);
        for (const std::shared_ptr<Member> &member : entry->members)
            anchors.push_back(member->anchor);
    }
    // A use in progress holds its device and may take the registry's or an
    // entry's mutex: none is held while waiting for it.
    for (const std::shared_ptr<TargetAnchor> &anchor : anchors)
        anchor->detach();
}

void SharedSubscriptions::reopen()
{
    std::lock_guard<std::mutex> hold(mutex);
    closed = false;
}

void SharedSubscriptions::fan_out(Entry &entry, const RemoteEvent &event, Delivery delivery)
{
    // The members whose lanes this thread took the turn of; the others get
    // one copy of the event for all of them, posted to their lanes. The list
    // is each thread's, kept empty from one event to the next with its
    // capacity: a fresh one cost an allocation at every event.
    static thread_local std::vector<std::shared_ptr<Member>> spare;
    std::vector<std::shared_ptr<Member>> here;
    here.swap(spare);
    std::shared_ptr<const RemoteEvent> shared;
    {
        std::lock_guard<std::mutex> hold(entry.mutex);
        // An error without the remote's time is the library's (the keep-alive
        // lost the remote) or the watch's: the subscription may be stale.
        if (event.failed && !event.timed)
            entry.stale = true;
        if (!event.failed)
            entry.last_reading_event = event.arrival;
        for (const std::shared_ptr<Member> &member : entry.members) {
            if (member->awaits_subscription)
                continue;
            if (delivery == Delivery::here_when_free && member->lane->take_turn()) {
                here.push_back(member);
                continue;
            }
            if (shared == nullptr)
                shared = std::make_shared<const RemoteEvent>(event);
            member->lane->post([member, shared = shared] { deliver(member, shared); });
        }
    }
    // Without the entry's mutex: the device's monitor comes before it in the
    // lock order (the watch takes it while holding its device).
    for (const std::shared_ptr<Member> &member : here) {
        deliver_here(member, event);
        member->lane->end_turn();
    }
    here.clear();
    spare.swap(here);
}

void SharedSubscriptions::leave(const std::shared_ptr<Entry> &entry, const std::shared_ptr<Member> &member)
{
    member->closed = true;
    member->lane->close();
    std::unique_ptr<EventSource> source;
    {
        std::lock_guard<std::mutex> hold(entry->mutex);
        auto &members = entry->members;
        for (auto it = members.begin(); it != members.end(); ++it) {
            if (*it == member) {
                members.erase(it);
                break;
            }
        }
        if (!members.empty() || entry->dropping)
            return;
        entry->dropping = true;
        // A renewal in progress drops the entry once it is done.
        if (entry->subscribing)
            return;
        source = std::move(entry->source);
    }
    if (source != nullptr)
        source->unsubscribe();
    source.reset();
    drop_entry(entry->key, entry);
}

void SharedSubscriptions::drop_entry(const std::string &key, const std::shared_ptr<Entry> &entry)
{
    {
        std::lock_guard<std::mutex> hold(entry->mutex);
        if (entry->retry_lane != nullptr)
            entry->retry_lane->close();
    }
    {
        std::lock_guard<std::mutex> hold(mutex);
        auto found = entries.find(key);
        if (found != entries.end() && found->second == entry)
            entries.erase(found);
    }
    dropped.notify_all();
}

// On the member's lane: runs `work` while holding the member's device. A
// device that a request holds is tried again a little later, each time
// later, the lane's later tasks waiting behind: the forwarding threads go on
// serving the other devices meanwhile. A device still held after
// `busy_retries` tries (a long request) is waited for on a waiting thread,
// the lane suspended until then, by at most `max_waiting_holds` threads at a
// time: a server that starts holds its devices while they initialise, and a
// thread for each made a thread per device again. (A request that takes the
// device between the look and the hold is still waited for here.)
template <typename Work>
void SharedSubscriptions::with_device(const std::shared_ptr<Member> &member, Work work, int tries)
{
    Member *const waiting_member = member.get();
    auto abandoned = [waiting_member] { return waiting_member->closed.load(); };
    const TargetAnchor::Outcome outcome = member->anchor->with_free_target(abandoned, std::ref(work));
    after_try(member, outcome, std::move(work), tries);
}

// On the member's lane, after a try to run `work` while holding the device:
// a device that was not free gets `work` later, as with_device says.
template <typename Work>
void SharedSubscriptions::after_try(const std::shared_ptr<Member> &member, TargetAnchor::Outcome outcome, Work work,
                                    int tries)
{
    if (outcome == TargetAnchor::Outcome::held_by_start) {
        // Not waited for on a waiting thread either: they would all wait
        // for the end of the start.
        member->parking->park(member->lane, [member, work, tries] { with_device(member, work, tries); });
        return;
    }
    // Only a device held once the start is over ends it: some are free
    // while the start still holds the others.
    if (outcome == TargetAnchor::Outcome::ran && member->parking->has_parked() &&
        !member->anchor->start_in_progress())
        member->parking->over();
    if (outcome != TargetAnchor::Outcome::busy)
        return;
    std::atomic<int> &holds = *member->waiting_holds;
    if (tries < busy_retries || holds.fetch_add(1) >= max_waiting_holds) {
        if (tries >= busy_retries)
            --holds;
        const auto delay = std::min(busy_retry_delay * (1 << std::min(tries, 5)), busy_retry_delay_max);
        member->lane->retry_at(ForwardingPool::Clock::now() + delay,
                               [member, work, tries] { with_device(member, work, tries + 1); });
        return;
    }
    Member *const waiting_member = member.get();
    auto abandoned = [waiting_member] { return waiting_member->closed.load(); };
    member->lane->suspend();
    member->waiting->run([member, abandoned, work = std::move(work)]() mutable {
        member->anchor->with_held_target(abandoned, std::ref(work));
        --*member->waiting_holds;
        member->lane->resume();
    });
}

// On the member's lane.
void SharedSubscriptions::deliver(const std::shared_ptr<Member> &member,
                                  const std::shared_ptr<const RemoteEvent> &event)
{
    if (member->closed || !member->catch_up.admit(arriving(*event)))
        return;
    // An error of the connection is the library's own, not the remote's.
    if (!event->failed)
        member->channel_delivered = true;

    with_device(member, [member, event](ForwardingTarget &target) { schedule_wake(member, target.deliver(*event)); });
}

// On the thread the event came on, holding the member's lane's turn: the
// event reaches a free device at once, with no copy and no hand-off; a device
// that is not free gets a copy of its own, later, as a posted event would.
void SharedSubscriptions::deliver_here(const std::shared_ptr<Member> &member, const RemoteEvent &event)
{
    if (member->closed || !member->catch_up.admit(arriving(event)))
        return;
    if (!event.failed)
        member->channel_delivered = true;
    Member *const waiting_member = member.get();
    auto abandoned = [waiting_member] { return waiting_member->closed.load(); };
    auto now = [&member, &event](ForwardingTarget &target) { schedule_wake(member, target.deliver(event)); };
    const TargetAnchor::Outcome outcome = member->anchor->with_free_target(abandoned, now);
    if (outcome == TargetAnchor::Outcome::busy || outcome == TargetAnchor::Outcome::held_by_start) {
        auto copy = std::make_shared<const RemoteEvent>(event);
        after_try(member, outcome,
                  [member, copy](ForwardingTarget &target) { schedule_wake(member, target.deliver(*copy)); }, 0);
        return;
    }
    // As after_try: only a device held once the start is over ends it.
    if (outcome == TargetAnchor::Outcome::ran && member->parking->has_parked() &&
        !member->anchor->start_in_progress())
        member->parking->over();
}

// On the member's lane: the first reading of a member, or its confirming
// one. A failed confirming reading changes nothing: the subscription
// reports a remote that is down by itself.
void SharedSubscriptions::read(const std::shared_ptr<Member> &member, bool confirming)
{
    // Once an event came through, the remote has taken the subscription in;
    // a reading now could only overtake the member's events still queued
    // (its device busy), and the catch-up rule would drop them as stale.
    if (confirming && member->channel_delivered)
        return;
    with_device(member, [member, confirming](ForwardingTarget &target) {
        RemoteEvent event;
        event.from_read = true;
        try {
            event.reading = target.read_once();
            event.timed = true;
        } catch (Tango::DevFailed &e) {
            if (confirming)
                return;
            event.failed = true;
            event.errors = e.errors;
        }
        event.arrival = ForwardingPool::Clock::now();
        if (!member->catch_up.admit(arriving(event)))
            return;
        schedule_wake(member, target.deliver(event));
    });
}

// On the member's lane.
void SharedSubscriptions::wake(const std::shared_ptr<Member> &member, std::uint64_t generation)
{
    if (generation != member->wake_generation)
        return;
    with_device(member, [member](ForwardingTarget &target) { schedule_wake(member, target.wake()); });
}

// On the member's lane, every `watch_period`: the first member of an entry
// pings the remote through its device. A failure after an answer is an error
// event for every member (the library's keep-alive would tell only after
// about 10 s); an answer after a failure, or after the library reported the
// subscription in error, renews the subscription.
void SharedSubscriptions::watch(const std::shared_ptr<Member> &member)
{
    if (member->closed)
        return;
    member->lane->post_at(ForwardingPool::Clock::now() + watch_period, [member] { watch(member); });
    const std::shared_ptr<Entry> entry = member->entry.lock();
    if (entry == nullptr)
        return;
    {
        // The first member that forwards watches.
        std::lock_guard<std::mutex> hold(entry->mutex);
        const auto watcher = std::find_if(entry->members.begin(), entry->members.end(),
                                          [](const std::shared_ptr<Member> &m) { return !m->awaits_subscription; });
        if (watcher == entry->members.end() || *watcher != member || entry->subscribing)
            return;
    }
    with_device(member, [member, entry](ForwardingTarget &target) {
        RemoteEvent failure;
        try {
            target.ping();
        } catch (Tango::DevFailed &e) {
            failure.failed = true;
            failure.errors = e.errors;
            failure.arrival = ForwardingPool::Clock::now();
        }
        bool renew = false;
        bool tell = false;
        {
            std::lock_guard<std::mutex> hold(entry->mutex);
            if (failure.failed) {
                tell = !entry->remote_failing;
            } else {
                renew = entry->stale || entry->remote_failing;
            }
            entry->remote_failing = failure.failed;
        }
        if (tell)
            member->registry->fan_out(*entry, failure, Delivery::posted);
        // What the failures showed is the device's to tell: its guard saw
        // them, and its answered ping asks for the renewal at once when the
        // remote was gone (Membership::renew). This one waits for events.
        if (renew)
            member->registry->renew_unless_events_come(entry, RemoteAbsence{});
    });
}

// On the member's lane: the latest wish replaces the earlier ones.
void SharedSubscriptions::schedule_wake(const std::shared_ptr<Member> &member, ForwardingTarget::Wake when)
{
    const std::uint64_t generation = ++member->wake_generation;
    if (!when)
        return;
    member->lane->post_at(ForwardingPool::Clock::now() + *when,
                          [member, generation] { wake(member, generation); });
}

SharedSubscriptions::Membership::Membership(SharedSubscriptions &registry, std::shared_ptr<Entry> entry,
                                            std::shared_ptr<Member> member, bool awaiting)
    : registry(registry), entry(std::move(entry)), member(std::move(member)), awaiting(awaiting)
{
}

void SharedSubscriptions::Membership::renew(const RemoteAbsence &absence)
{
    registry.renew_unless_events_come(entry, absence);
}

SharedSubscriptions::Membership::~Membership()
{
    registry.leave(entry, member);
}

}  // namespace Mensurex_ns
