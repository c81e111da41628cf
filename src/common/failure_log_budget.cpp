#include "common/failure_log_budget.h"

#include <algorithm>

namespace Mensurex_ns {

FailureLogBudget::Admission FailureLogBudget::admit_in(Kind &kind, Clock::time_point now)
{
    if (now - kind.logged < INTERVAL) {
        ++kind.left_out;
        return {};
    }
    Admission admission{true, kind.left_out};
    kind.logged = now;
    kind.left_out = 0;
    return admission;
}

FailureLogBudget::Admission FailureLogBudget::admit(FailedRequest request, const std::string &kind,
                                                    Clock::time_point now)
{
    if (!requests)
        requests = std::make_unique<std::array<Budgets, 3>>();
    Budgets &budgets = (*requests)[static_cast<std::size_t>(request)];
    const auto known = std::find_if(budgets.kinds.begin(), budgets.kinds.end(),
                                    [&](const Kind &entry) { return entry.name == kind; });
    if (known != budgets.kinds.end())
        return admit_in(*known, now);
    if (budgets.kinds.size() < KINDS_PER_REQUEST) {
        budgets.kinds.push_back(Kind{kind, now, 0});
        return {true, 0};
    }
    if (!budgets.beyond) {
        budgets.beyond = Kind{kind, now, 0};
        return {true, 0};
    }
    return admit_in(*budgets.beyond, now);
}

}  // namespace Mensurex_ns
