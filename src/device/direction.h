// One direction of the device, reading or writing: the remote attribute and
// the expression between it and Value.
#pragma once

#include <tango.h>

#include <cstdint>
#include <memory>
#include <string>

#include "device/remote/guard.h"
#include "device/remote/remote_description.h"
#include "expr/expression.h"

namespace Mensurex_ns {

struct Direction {
    // `attribute_name` and `expression_text` are the device's properties,
    // which every initialisation fetches again.
    Direction(const std::string &attribute_name, const std::string &expression_text, const char *purpose,
              const char *expression_property)
        : purpose(purpose), expression_property(expression_property), attribute_name(attribute_name),
          expression_text(expression_text)
    {
    }
    Direction(const Direction &) = delete;
    Direction &operator=(const Direction &) = delete;

    // "reading" or "writing", as the console says it.
    const char *purpose;
    // The property of the expression, as warnings name it.
    const char *expression_property;
    const std::string &attribute_name;
    const std::string &expression_text;

    // Shared with a remote call that may outlive its request (see
    // RemoteGuard); one guard serves both directions when they are on the
    // same remote device.
    std::shared_ptr<Tango::AttributeProxy> proxy;
    std::shared_ptr<RemoteGuard> guard;
    // In service: connected, and its expression built.
    bool enabled = false;

    // What a request took for its remote round trip, which it makes without
    // the device's monitor: the request owns these copies meanwhile. Once it
    // holds the monitor again, the direction still serves as the request
    // found it only if it is in service with the same proxy and guard (a
    // lost remote, a reconnection or an Init replaces them; the copies keep
    // the old ones alive, so a new one never has an old one's address).
    struct InUse {
        std::shared_ptr<Tango::AttributeProxy> proxy;
        std::shared_ptr<RemoteGuard> guard;
    };
    InUse in_use() const { return {proxy, guard}; }
    bool same_connection(const InUse &used) const { return proxy == used.proxy && guard == used.guard; }
    bool still_serves(const InUse &used) const { return enabled && same_connection(used); }

    // What the remote attribute was at the last connection, or when it was
    // last learnt again; `described_name` is the attribute name it was
    // learnt for (an Init may name another attribute). Kept when the
    // direction is released, so that the next connection is compared with
    // what the device served.
    RemoteDescription description;
    std::string described_name;
    // The guard's connection_breaks() when the description was learnt: once
    // it moved, the remote may have restarted, and the description is
    // learnt again before the next request uses it. `relearn` asks the same
    // when a reading showed another type.
    std::uint64_t learnt_at_breaks = 0;
    bool relearn = false;

    bool description_due() const { return relearn || (guard && guard->connection_breaks() != learnt_at_breaks); }

    // The expression refers to its variable, and the variable to `input`:
    // members are destroyed in reverse order, so the expression goes first.
    double input = 0.0;
    std::unique_ptr<mensurex::Variable> variable;
    std::unique_ptr<mensurex::Expression> expression;

    void disconnect()
    {
        proxy.reset();
        guard.reset();
    }
    // Out of service, with nothing built; the expression goes before its
    // variable.
    void release()
    {
        enabled = false;
        expression.reset();
        variable.reset();
        disconnect();
    }
};

}  // namespace Mensurex_ns
