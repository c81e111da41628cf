#include "restart_thread.h"

#include <omnithread.h>

#include <condition_variable>
#include <mutex>

namespace Mensurex_ns {

namespace {

std::mutex restart_mutex;
std::condition_variable restart_ended;
// Both under restart_mutex.
bool restarting = false;
bool first_start = true;

bool in_progress()
{
    return restarting || first_start;
}

// `phase` (restarting or first_start) is over: whoever waits is told.
void end(bool &phase)
{
    {
        std::lock_guard<std::mutex> lock(restart_mutex);
        phase = false;
    }
    restart_ended.notify_all();
}

// Stored in the restart thread's values: deleted when that thread exits.
class EndOfRestart : public omni_thread::value_t {
public:
    ~EndOfRestart() override { end(restarting); }
};

omni_thread::key_t end_key()
{
    static const omni_thread::key_t key = omni_thread::allocate_key();
    return key;
}

}  // namespace

void first_start_ended()
{
    end(first_start);
}

void restart_requested()
{
    std::lock_guard<std::mutex> lock(restart_mutex);
    restarting = true;
}

void restart_not_started()
{
    end(restarting);
}

void restart_thread_started()
{
    omni_thread *self = omni_thread::self();
    if (self == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(restart_mutex);
        if (!restarting)
            return;
    }
    // One marker per thread: setting another would delete the first, and
    // its deletion says that the restart ended.
    if (self->get_value(end_key()) == nullptr)
        self->set_value(end_key(), new EndOfRestart());
}

bool restart_in_progress()
{
    std::lock_guard<std::mutex> lock(restart_mutex);
    return in_progress();
}

bool wait_for_restart_end(std::chrono::milliseconds bound)
{
    std::unique_lock<std::mutex> lock(restart_mutex);
    return restart_ended.wait_for(lock, bound, [] { return !in_progress(); });
}

}  // namespace Mensurex_ns
