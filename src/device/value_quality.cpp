/*
 * Ranks qualities by number and keeps the higher: a remote WARNING (2) replaces Value's own VALID
 * (0), but not its ALARM (3).
 */
#include "device/value_quality.h"

namespace Mensurex_ns {

namespace {

int severity(Tango::AttrQuality quality)
{
    switch (quality) {
    case Tango::ATTR_VALID: return 0;
    case Tango::ATTR_CHANGING: return 1;
    case Tango::ATTR_WARNING: return 2;
    case Tango::ATTR_ALARM: return 3;
    default: return 4;  // ATTR_INVALID: no value at all
    }
}

}  // namespace

Tango::AttrQuality more_severe(Tango::AttrQuality a, Tango::AttrQuality b)
{
    return severity(a) >= severity(b) ? a : b;
}

void combine_quality(Tango::Attribute &attr, Tango::AttrQuality remote)
{
    // check_alarm throws when no limit is configured; its result is dropped because it leaves the
    // quality in attr.
    if (attr.is_alarmed().any())
        (void)attr.check_alarm();
    attr.set_quality(more_severe(attr.get_quality(), remote));
}

}  // namespace Mensurex_ns
