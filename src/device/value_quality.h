// The quality of "Value": the remote reading's, or worse by Value's own limits.
#pragma once

#include <tango.h>

namespace Mensurex_ns {

// The more severe of two qualities of a reading that holds a value, in the
// order VALID, CHANGING, WARNING, ALARM: a moving value beyond an alarm limit
// is an alarm, an alarm stays one while it moves.
Tango::AttrQuality more_severe(Tango::AttrQuality a, Tango::AttrQuality b);

// Gives `attr`, whose value, time and quality VALID were just set, the
// quality `remote` or the one its own alarm, warning and read-versus-set-point
// limits give, whichever is more severe. Tango checks an attribute's limits
// only while its quality is VALID, so both are settled here.
void combine_quality(Tango::Attribute &attr, Tango::AttrQuality remote);

}  // namespace Mensurex_ns
