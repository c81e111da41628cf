// What the devices of one start of the server share while the class builds
// them, and only then: something found once for them all (the access
// control service, the remote devices that answered) in place of once per
// device. Outside a start nothing is kept: an Init later asks again, as what
// it asks about may have changed since.
#pragma once

#include <mutex>
#include <utility>

namespace Mensurex_ns {

// The face of a StartKept that a start's scope sees.
class StartKeeping {
public:
    // Empties what is kept; from then on a start is in progress, or not.
    virtual void empty_for(bool starting) = 0;

protected:
    ~StartKeeping() = default;
};

// While it lives, a start is in progress for `kept`: what it keeps is
// emptied when the scope begins and when it ends. Made by the class's device
// factory around the building of its devices, on that thread. Starts do not
// nest: a second scope empties the first one's values, and the first end ends
// the start for both.
class StartScope {
public:
    explicit StartScope(StartKeeping &kept) : kept(kept) { kept.empty_for(true); }
    ~StartScope() { kept.empty_for(false); }
    StartScope(const StartScope &) = delete;
    StartScope &operator=(const StartScope &) = delete;

private:
    StartKeeping &kept;
};

// A value of type `Kept` (default-constructed: empty) kept while a start
// lasts. Any thread.
//
// Lock rule: `mutex` guards `starting` and `kept`, and is a leaf. The `use`
// given to during_start runs under it, so it only reads, copies or changes
// the value: it never asks a remote or the database, and takes no other
// lock of this server's. What a start empties is destroyed after the mutex
// is let go (a device proxy's destructor reaches into the library); a `use`
// that drops a part moves it out to its caller to the same end.
template <typename Kept>
class StartKept final : public StartKeeping {
public:
    // While a start is in progress, calls `use(kept)` under the mutex and
    // returns true; otherwise returns false and `use` is not called.
    template <typename Use>
    bool during_start(Use &&use)
    {
        std::lock_guard<std::mutex> hold(mutex);
        if (!starting)
            return false;
        use(kept);
        return true;
    }

    void empty_for(bool now_starting) override
    {
        Kept dropped{};
        std::lock_guard<std::mutex> hold(mutex);
        starting = now_starting;
        std::swap(dropped, kept);
    }

private:
    std::mutex mutex;
    bool starting = false;
    Kept kept{};
};

}  // namespace Mensurex_ns
