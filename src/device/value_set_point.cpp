// Value's set-point (its w_value, what Taurus and Jive show as the
// set-point): the remote write attribute's set-point, converted through the
// read expression. The read expression turns the remote's units into
// Value's, and the write expression undoes it (mensurex-expr check checks
// exactly that), so a raw set-point S is shown as the Value v that was or
// would be written to give S, whichever attribute is read. Value is not
// memorized: nothing is written to a remote at start-up, and after a
// restart Value shows the remote's set-point, not one Tango stored.
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "common/lower_case.h"
#include "device/events/proxy_key.h"
#include "device/mensurex.h"

namespace Mensurex_ns {

namespace {

constexpr double NO_SET_POINT = std::numeric_limits<double>::quiet_NaN();

// The same number, telling -0 from 0 and taking any NaN for NO_SET_POINT.
bool same_number(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

// What a reading of Value sends as its set-point is the attribute's last
// written value, which copy_data stores. WAttribute::set_write_value would
// check it as a client's write first, and refuse NaN and any value outside
// Value's limits: but this is no write, and the remote's set-point is shown
// as it is, whatever limits a client set on Value.
void store_set_point(Tango::WAttribute &attr, double set_point)
{
    // Every forwarded event shows the set-point again, mostly the one stored
    // already: that one costs no sequence, no Any and no copy.
    const Tango::DevVarDoubleArray &stored = *attr.get_last_written_db();
    if (stored.length() == 1 && same_number(stored[0], set_point))
        return;
    Tango::DevVarDoubleArray values(1);
    values.length(1);
    values[0] = set_point;
    CORBA::Any any;
    any <<= values;
    attr.copy_data(any);
}

}  // namespace

// Called once the proxies are there. The keys cost no remote call, but may
// ask the name service: one name given twice, as most devices have it, is
// known without.
void Mensurex::choose_set_point_source()
{
    write_set_point.reset();
    clients_set_point_shown = false;
    set_point_source = SetPointSource::none;
    Tango::AttributeProxy *const read = read_direction.proxy.get();
    Tango::AttributeProxy *const write = write_direction.proxy.get();
    // Without a read direction, Value's readings hold no value, and Tango
    // sends no set-point with them.
    if (write == nullptr || read == nullptr)
        return;
    if (lower_case(properties.attribute_read) == lower_case(properties.attribute_write) ||
        attribute_key(*read) == attribute_key(*write)) {
        set_point_source = SetPointSource::reading;
        return;
    }
    const bool same_device = device_key(*read) == device_key(*write);
    set_point_source = same_device ? SetPointSource::read_along : SetPointSource::initialisation;
    // A remote that does not answer now leaves the set-point unknown; the
    // device serves all the same.
    try {
        Tango::DeviceAttribute reading = write_direction.guard->run_repeatable(
            "a read of the set-point", "", [proxy = write_direction.proxy] { return proxy->read(); });
        write_set_point = set_point_of(reading);
    } catch (Tango::DevFailed &) {
    }
}

// The read attribute and the write attribute, another attribute of the same
// device, in one request: the set-point costs no round trip of its own.
RemoteReading Mensurex::read_remote_value_and_set_point(RoundTrip trip)
{
    const Direction::InUse used = read_direction.in_use();
    const Direction::InUse set_point_used = write_direction.in_use();
    const std::vector<std::string> names{used.proxy->name(), set_point_used.proxy->name()};
    std::vector<Tango::DeviceAttribute> readings = round_trip(trip, [&used, &names] {
        return used.guard->run_repeatable("a read", "", [proxy = used.proxy, names] {
            std::vector<std::string> asked = names;
            std::unique_ptr<std::vector<Tango::DeviceAttribute>> answer(
                proxy->get_device_proxy()->read_attributes(asked));
            return std::move(*answer);
        });
    });
    require_still_serving(read_direction, used);
    // The write direction may be out of service with its connection there
    // (its expression was refused): its set-point is read all the same.
    if (!write_direction.same_connection(set_point_used))
        throw DirectionReplaced{};
    if (reading_differs(readings.at(0), read_direction.description))
        read_direction.relearn = true;
    write_set_point = set_point_of(readings.at(1));
    clients_set_point_shown = false;
    return take_reading(readings.at(0), used.guard->attribute_name());
}

// NaN where no remote gives a set-point, or the read expression gives no
// value for it: never a number that no remote gave.
void Mensurex::show_set_point(const RemoteReading &reading)
{
    std::optional<double> raw;
    switch (set_point_source) {
    case SetPointSource::none: break;
    case SetPointSource::reading: raw = reading.set_point; break;
    case SetPointSource::read_along:
    case SetPointSource::initialisation:
        if (clients_set_point_shown)
            return;
        raw = write_set_point;
        break;
    }
    double shown = NO_SET_POINT;
    if (raw) {
        read_direction.input = *raw;
        shown = read_direction.expression->evaluate();
        if (mensurex::is_error_value(shown) || !std::isfinite(shown))
            shown = NO_SET_POINT;
    }
    if (value_set_point == nullptr)
        value_set_point = &get_device_attr()->get_w_attr_by_name("Value");
    store_set_point(*value_set_point, shown);
}

}  // namespace Mensurex_ns
