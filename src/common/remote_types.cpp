#include "common/remote_types.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>

namespace mensurex::remote {

namespace {

struct TypeInfo {
    Type type;
    const char *name;
    bool integer;
    // [lowest, beyond): every whole number a remote integer of the type holds.
    double lowest;
    double beyond;
    // The range as a refusal states it; null for a type that refuses no
    // finite value.
    std::string (*range)();
};

template <typename T>
std::string integer_range()
{
    // From the limits themselves: 2^64 - 1 has no double.
    return "[" + std::to_string(std::numeric_limits<T>::min()) + ", " +
           std::to_string(std::numeric_limits<T>::max()) + "]";
}

std::string float_range()
{
    std::ostringstream limit;
    limit.precision(17);
    limit << FLT_MAX;
    return "[-" + limit.str() + ", " + limit.str() + "]";
}

template <typename T>
constexpr TypeInfo integer_type(Type type, const char *name)
{
    // max() + 1 is a power of two, exact as a double even for 64 bits.
    return {type, name, true, static_cast<double>(std::numeric_limits<T>::min()),
            2.0 * static_cast<double>(std::numeric_limits<T>::max() / 2 + 1), &integer_range<T>};
}

constexpr TypeInfo TYPES[] = {
    {Type::Boolean, "DevBoolean", true, 0.0, 2.0, nullptr},
    integer_type<std::int16_t>(Type::Short, "DevShort"),
    integer_type<std::uint16_t>(Type::UShort, "DevUShort"),
    integer_type<std::int32_t>(Type::Long, "DevLong"),
    integer_type<std::uint32_t>(Type::ULong, "DevULong"),
    integer_type<std::int64_t>(Type::Long64, "DevLong64"),
    integer_type<std::uint64_t>(Type::ULong64, "DevULong64"),
    integer_type<std::uint8_t>(Type::UChar, "DevUChar"),
    {Type::Float, "DevFloat", false, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX), &float_range},
    {Type::Double, "DevDouble", false, -DBL_MAX, DBL_MAX, nullptr},
};

const TypeInfo &info(Type type)
{
    return TYPES[static_cast<int>(type)];
}

}  // namespace

const char *type_name(Type type)
{
    return info(type).name;
}

std::optional<Type> type_of_name(const std::string &name)
{
    for (const TypeInfo &entry : TYPES)
        if (name == entry.name)
            return entry.type;
    return std::nullopt;
}

std::vector<Type> all_types()
{
    std::vector<Type> types;
    for (const TypeInfo &entry : TYPES)
        types.push_back(entry.type);
    return types;
}

bool is_integer(Type type)
{
    return info(type).integer;
}

std::string range_text(Type type)
{
    const TypeInfo &entry = info(type);
    return entry.range != nullptr ? entry.range() : std::string();
}

double integer_to_send(double value)
{
    const double nearest = std::round(value);
    const double magnitude = std::fabs(nearest);
    // One unit in the last place at the whole number; beyond 2^52 every
    // double is whole already and nearest == value.
    const double ulp = std::nextafter(magnitude, INFINITY) - magnitude;
    if (std::fabs(value - nearest) <= INTEGER_SNAP_ULPS * ulp)
        return nearest;
    return std::trunc(value);
}

Conversion convert_for_remote(double value, Type type)
{
    Conversion result;
    if (!std::isfinite(value)) {
        result.refusal = Refusal::not_finite;
        return result;
    }
    const TypeInfo &entry = info(type);
    switch (type) {
    case Type::Boolean: result.sent = value != 0.0 ? 1.0 : 0.0; return result;
    case Type::Double: result.sent = value; return result;
    case Type::Float:
        if (std::fabs(value) > FLT_MAX)
            result.refusal = Refusal::out_of_range;
        else
            result.sent = static_cast<double>(static_cast<float>(value));
        return result;
    default: break;
    }
    const double whole = integer_to_send(value);
    if (!(whole >= entry.lowest && whole < entry.beyond))
        result.refusal = Refusal::out_of_range;
    else
        result.sent = whole == 0.0 ? 0.0 : whole;  // no -0 for "truncated -0.5"
    return result;
}

}  // namespace mensurex::remote
