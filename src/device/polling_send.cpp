#include "device/polling_send.h"

namespace Mensurex_ns {

bool PollingSend::on_polling_thread() const
{
    omni_thread *self = omni_thread::self();
    if (self == nullptr)
        return false;
    // 0 when no polling thread serves the device: no thread of Tango's
    // polling has that number.
    const int poller = Tango::Util::instance()->get_polling_thread_id_by_name(device.get_name().c_str());
    return poller != 0 && self->id() == poller;
}

std::optional<double> PollingSend::last_stored() const
{
    Tango::AutoTangoMonitor polling(&device.get_poll_monitor());
    try {
        return (*device.get_polled_obj_by_type_name(Tango::POLL_ATTR, attribute))->get_last_insert_date();
    } catch (Tango::DevFailed &) {
        return std::nullopt;
    }
}

void PollingSend::reading()
{
    in_flight = Reading{last_stored(), std::chrono::steady_clock::now()};
}

bool PollingSend::sending()
{
    if (!in_flight)
        return false;
    const bool expired = std::chrono::steady_clock::now() - in_flight->since > bound;
    const std::optional<double> stored = expired ? std::nullopt : last_stored();
    if (expired || !stored || stored != in_flight->stored_before) {
        in_flight.reset();
        return false;
    }
    return true;
}

}  // namespace Mensurex_ns
