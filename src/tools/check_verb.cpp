// check: whether a write expression undoes a read expression over a range of
// raw values, evaluated exactly as a device evaluates them.
#include <cmath>
#include <optional>
#include <ostream>
#include <sstream>

#include "common/remote_types.h"
#include "gnuplot.h"
#include "round_trip.h"
#include "tool.h"

namespace mensurex::tool {

// Checks by sampling that one expression undoes another. The request parsed from the arguments
// drives a loop in which each evenly spaced raw value goes through a RoundTripPair, and the
// resulting sample feeds the running summary and, when asked for, a CSV row and a line of plot
// data. The summary is printed once the loop ends, and its count of samples outside the tolerance
// decides the exit status. The verb is declared ahead of its definition because the usage errors
// take its address, while the definition at the end needs run_check.
extern const Verb CHECK_VERB;

namespace {

constexpr long DEFAULT_STEPS = 1000;
constexpr long MAX_STEPS = 1000000;
// The whole numbers an integer --type checks, at most.
constexpr double MAX_INTEGERS = 10000000;
constexpr double DEFAULT_TOLERANCE = 1e-9;
// Ranges of raw values without a value are listed up to this many.
constexpr int MAX_RANGES_SHOWN = 20;

struct CheckRequest {
    std::string read_text;
    std::string write_text;
    std::string variable;
    double from = 0.0;
    double to = 0.0;
    long steps = DEFAULT_STEPS;
    double tolerance = DEFAULT_TOLERANCE;
    bool csv = false;
    std::string plot_path;
    // The remote's data type, when given: write-backs are converted to it as
    // a device converts them, and an integer type checks every whole number
    // of the range instead of evenly spaced values.
    std::optional<remote::Type> type;
    bool have_steps = false;
    bool have_tolerance = false;

    bool integer_type() const { return type && remote::is_integer(*type); }
};

std::string type_names() {
    std::string names;
    for (remote::Type type : remote::all_types())
        names += std::string(names.empty() ? "" : ", ") + remote::type_name(type);
    return names;
}

int check_usage(const std::string &message, std::ostream &err) { return usage_error(&CHECK_VERB, message, err); }

bool parse_steps(const std::string &text, long &steps) {
    double value = 0.0;
    // The number is read as a double, so whole numbers are recognised by comparing with floor: 2.5
    // becomes 2 and is refused. NaN fails that comparison too, and infinity fails the upper limit,
    // so the cast below sees only values that fit a long. On failure steps keeps its value.
    if (!parse_number_argument(text, value) || value != std::floor(value) || value < 1 || value > MAX_STEPS)
        return false;
    steps = static_cast<long>(value);
    return true;
}

// Reads `READ WRITE VAR` and the options, in any order ("--name VALUE" or
// "--name=VALUE"); from `literal_from` on, every argument is positional (an
// expression may begin with "--", as a double negation prints). Returns an
// exit status; EXIT_VALID to go on.
int read_request(const std::vector<std::string> &arguments, size_t literal_from, CheckRequest &request,
                 std::ostream &err) {
    std::vector<std::string> positional;
    bool have_from = false, have_to = false;
    for (size_t i = 0; i < arguments.size();) {
        const size_t index = i++;
        const std::string &argument = arguments[index];
        if (index >= literal_from || argument.rfind("--", 0) != 0) {
            positional.push_back(argument);
            continue;
        }
        const size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        if (name == "--csv" && equals == std::string::npos) {
            request.csv = true;
            continue;
        }
        if (name != "--from" && name != "--to" && name != "--steps" && name != "--tolerance" && name != "--plot" &&
            name != "--type")
            return check_usage("unknown option '" + argument + "'", err);
        std::string value;
        if (!take_option_value(arguments, i, argument, value)) return check_usage(name + " needs a value", err);
        if (name == "--type") {
            request.type = remote::type_of_name(value);
            if (!request.type) return check_usage("--type needs one of " + type_names() + ", not '" + value + "'", err);
        } else if (name == "--plot") {
            if (value.empty()) return check_usage("--plot needs a file name", err);
            request.plot_path = value;
        } else if (name == "--steps") {
            request.have_steps = true;
            if (!parse_steps(value, request.steps))
                return check_usage("--steps needs a whole number from 1 to " + std::to_string(MAX_STEPS) +
                                       ", not '" + value + "'", err);
        } else {
            double number = 0.0;
            const bool ok = parse_number_argument(value, number) && std::isfinite(number);
            if (!ok) return check_usage(name + " needs a finite number, not '" + value + "'", err);
            if (name == "--from") {
                request.from = number;
                have_from = true;
            } else if (name == "--to") {
                request.to = number;
                have_to = true;
            } else if (number < 0) {
                return check_usage("--tolerance cannot be negative", err);
            } else {
                request.tolerance = number;
                request.have_tolerance = true;
            }
        }
    }
    if (positional.size() != 3) return check_usage("check needs READ, WRITE and VAR", err);
    request.read_text = positional[0];
    request.write_text = positional[1];
    request.variable = positional[2];
    if (request.variable.empty()) return check_usage("VAR cannot be empty", err);
    if (!have_from || !have_to) return check_usage("check needs --from and --to", err);
    if (request.from > request.to) return check_usage("--from must not be above --to", err);
    if (request.integer_type()) {
        const std::string type = remote::type_name(*request.type);
        if (request.have_steps || request.have_tolerance)
            return check_usage("--steps and --tolerance do not apply to " + type +
                                   ": every whole number of the range is checked, and must come back exactly", err);
        if (std::ceil(request.from) > std::floor(request.to))
            return check_usage("the range holds no whole number to check for " + type, err);
        if (std::floor(request.to) - std::ceil(request.from) >= MAX_INTEGERS)
            return check_usage("the range holds more than " + number_text(MAX_INTEGERS) + " whole numbers", err);
        const remote::Conversion low = remote::convert_for_remote(std::ceil(request.from), *request.type);
        const remote::Conversion high = remote::convert_for_remote(std::floor(request.to), *request.type);
        if (low.refusal != remote::Refusal::none || high.refusal != remote::Refusal::none ||
            low.sent != std::ceil(request.from) || high.sent != std::floor(request.to))
            return check_usage("the range goes beyond what a " + type + " holds", err);
        request.tolerance = 0.0;
    }
    return EXIT_VALID;
}

// The i-th of steps + 1 evenly spaced values, from and to included exactly.
// (from * (steps - i) + to * i) / steps rounds only once for round ends
// (-0.2, not -1 + 0.8 = -0.19999999999999996); where the products would
// overflow, the weighted mean of the ends serves.
double raw_at(const CheckRequest &request, long i) {
    const double n = static_cast<double>(request.steps);
    const double k = static_cast<double>(i);
    // From -1 to 1 in 10 steps, i = 4 gives -1 * 6 + 1 * 4 = -2, and -2 / 10 = -0.2.
    const double sum = request.from * (n - k) + request.to * k;
    // The test catches infinities and also NaN. From -1e308 to 1e308 in 1000 steps, i = 500 adds
    // minus and plus infinity, which is NaN; the weighted mean below gives 0.
    if (std::isfinite(sum)) return sum / n;
    const double t = k / n;
    return (1.0 - t) * request.from + t * request.to;
}

// Consecutive samples for which one expression gave no value.
struct Run {
    // Both ends are values that were sampled, so the true edge of the gap lies somewhere between
    // an end and the neighbouring sample. A lone sample has first equal to last.
    double first = 0.0;
    double last = 0.0;
    long count = 0;
};

// Groups samples into runs. It must be told of every sample in order, those with a value included,
// because they are what closes a run: missing at 1 and 2, present at 3 and missing at 4 gives the
// runs 1 to 2 and 4 to 4.
class RunList {
public:
    // One sample: whether it is without a value.
    void add(bool without_value, double raw) {
        if (!without_value) {
            open_ = false;
            return;
        }
        // The count starts at 0 because the lines below count this sample as they do every later
        // one of the run.
        if (!open_) runs_.push_back({raw, raw, 0});
        open_ = true;
        runs_.back().last = raw;
        ++runs_.back().count;
    }
    const std::vector<Run> &runs() const { return runs_; }

private:
    std::vector<Run> runs_;
    bool open_ = false;
};

struct Summary {
    long samples = 0;
    long outside = 0;  // beyond the tolerance or without a value
    bool have_error = false;
    RoundTripSample worst_absolute, worst_relative;
    bool have_relative = false;
    RunList read_missing, write_missing, refused;
    // Whole numbers that come back as others from an integer remote.
    std::vector<RoundTripSample> moved;
    long moved_count = 0;

    void add(const RoundTripSample &s, double tolerance, bool was_refused) {
        ++samples;
        if (!s.within(tolerance)) ++outside;
        read_missing.add(!s.read_ok, s.raw);
        write_missing.add(s.read_ok && !s.write_ok && !was_refused, s.raw);
        refused.add(was_refused, s.raw);
        if (s.write_ok && s.back != s.raw) {
            ++moved_count;
            if (moved.size() < MAX_RANGES_SHOWN) moved.push_back(s);
        }
        if (!s.write_ok) return;
        if (!have_error || s.absolute_error() > worst_absolute.absolute_error()) worst_absolute = s;
        have_error = true;
        // The relative error says nothing at raw 0.
        if (s.raw != 0.0 && (!have_relative || s.relative_error() > worst_relative.relative_error())) {
            worst_relative = s;
            have_relative = true;
        }
    }
};

std::string csv_field(bool ok, double value) { return ok ? number_text(value) : std::string(); }

void write_csv_row(const RoundTripSample &s, std::ostream &out) {
    // At raw 0 the last field stays empty even though a value came back, as the summary also
    // leaves that sample out of the relative error.
    const bool relative = s.write_ok && s.raw != 0.0;
    out << number_text(s.raw) << ',' << csv_field(s.read_ok, s.read) << ',' << csv_field(s.write_ok, s.back)
        << ',' << csv_field(s.write_ok, s.absolute_error()) << ',' << csv_field(relative, s.relative_error())
        << '\n';
}

// A line of gnuplot data: raw, read, signed round-trip error (NaN where
// there is none, which gnuplot leaves out of the curve).
void append_plot_row(const RoundTripSample &s, std::string &data) {
    data += number_text(s.raw);
    data += ' ';
    data += s.read_ok ? number_text(s.read) : "NaN";
    data += ' ';
    data += s.write_ok ? number_text(s.back - s.raw) : "NaN";
    data += '\n';
}

std::string plot_script(const CheckRequest &request, const std::string &data) {
    const std::string &v = request.variable;
    std::ostringstream script;
    // The samples travel inside the script as a named data block, which both plots read: columns 1
    // and 2 for the read curve, 1 and 3 for the error. Each row ends in a newline, so the closing
    // EOD stands on a line of its own. With noenhanced, characters such as _ and ^ in the
    // expressions are drawn as they are instead of as subscripts and superscripts.
    script << "set terminal svg size 900,700 dynamic noenhanced font 'sans,11' background '#ffffff'\n"
           << "$samples << EOD\n" << data << "EOD\n"
           << "set multiplot layout 2,1 title "
           << gnuplot_quoted("round trip of " + request.read_text + " and " + request.write_text) << "\n"
           << "set grid\nset key top left\nset xlabel " << gnuplot_quoted("raw value " + v) << "\n"
           << "set ylabel 'read'\n"
           << "plot $samples using 1:2 with lines linewidth 2 title "
           << gnuplot_quoted("read: " + request.read_text) << "\n"
           << "set ylabel 'round-trip error'\n"
           << "plot $samples using 1:3 with lines linewidth 2 title "
           << gnuplot_quoted("write(read(" + v + ")) - " + v) << "\n"
           << "unset multiplot\n";
    return script.str();
}

// Each run as "WHAT for V in [...]", then how many more there are: "... and
// N more ranges MORE".
void write_runs(const std::string &what, const std::string &more, const std::string &v, const RunList &list,
                std::ostream &out) {
    const std::vector<Run> &runs = list.runs();
    for (size_t i = 0; i < runs.size() && i < MAX_RANGES_SHOWN; ++i) {
        const Run &run = runs[i];
        out << what << " for " << v;
        if (run.count == 1)
            out << " = " << number_text(run.first) << '\n';
        else
            out << " in [" << number_text(run.first) << ", " << number_text(run.last) << "] (" << run.count
                << " values)\n";
    }
    if (runs.size() > MAX_RANGES_SHOWN)
        out << "... and " << runs.size() - MAX_RANGES_SHOWN << " more ranges " << more << "\n";
}

void write_summary(const CheckRequest &request, const Summary &summary, std::ostream &out) {
    const std::string &v = request.variable;
    out << "checked write(read(" << v << ")) at " << summary.samples << " values of " << v << " from "
        << number_text(request.from) << " to " << number_text(request.to) << '\n';
    if (summary.have_error) {
        out << "largest absolute error: " << number_text(summary.worst_absolute.absolute_error()) << " at " << v
            << " = " << number_text(summary.worst_absolute.raw) << '\n';
    } else {
        out << "largest absolute error: none (no value came back)\n";
    }
    if (summary.have_relative) {
        out << "largest relative error: " << number_text(summary.worst_relative.relative_error()) << " at " << v
            << " = " << number_text(summary.worst_relative.raw) << '\n';
    } else {
        out << "largest relative error: none\n";
    }
    write_runs("no value from the read expression", "without a value from the read expression", v,
               summary.read_missing, out);
    write_runs("no value from the write expression", "without a value from the write expression", v,
               summary.write_missing, out);
    if (request.type) {
        const std::string type = remote::type_name(*request.type);
        write_runs("the write-back is refused by a " + type, "where a " + type + " refuses the write-back", v,
                   summary.refused, out);
    }
    if (request.integer_type()) {
        const std::string type = remote::type_name(*request.type);
        for (const RoundTripSample &s : summary.moved)
            out << "the write-back moves " << v << " = " << number_text(s.raw) << " to " << number_text(s.back)
                << '\n';
        if (summary.moved_count > static_cast<long>(summary.moved.size()))
            out << "... and " << summary.moved_count - static_cast<long>(summary.moved.size())
                << " more whole numbers moved\n";
        if (summary.outside == 0)
            out << "every write-back to a " << type << " gives the raw value back\n";
        else
            out << "the write-back to a " << type << " does not give the raw value back: " << summary.outside
                << " of " << summary.samples << " values (" << summary.moved_count << " moved)\n";
        return;
    }
    if (summary.outside == 0) {
        out << "within the tolerance " << number_text(request.tolerance) << " at every value\n";
    } else {
        out << "outside the tolerance " << number_text(request.tolerance) << ": " << summary.outside << " of "
            << summary.samples << " values\n";
    }
}

// What the remote receives for the write-back, as the device converts it;
// true, with the sample left without a write-back, when the device refuses
// to send it.
bool convert_write_back(RoundTripSample &s, remote::Type type) {
    if (!s.write_ok) return false;
    const remote::Conversion sent = remote::convert_for_remote(s.back, type);
    if (sent.refusal != remote::Refusal::none) {
        s.write_ok = false;
        return true;
    }
    s.back = sent.sent;
    return false;
}

int report_invalid(const char *direction, const std::string &text, const Expression &expression,
                   const std::string &variable, std::ostream &err) {
    err << "mensurex-expr: the " << direction << " expression '" << text << "' is not valid\n";
    // The device declares only the variable.
    Names device_names;
    device_names.declare_variable(variable, 0.0);
    return invalid_expression_status(text, expression, device_names, err);
}

int run_check(Context &context, const std::vector<std::string> &arguments, std::ostream &out,
              std::ostream &err) {
    CheckRequest request;
    const int status = read_request(arguments, context.literal_from, request, err);
    if (status != EXIT_VALID) return status;
    if (!context.after_declarations.empty())
        return check_usage("check parses as the device does, with no functions: --func does not apply", err);

    RoundTripPair pair(request.read_text, request.write_text, request.variable);
    Names device_names;  // as the device parses: the one variable
    device_names.declare_variable(request.variable, 0.0);
    warn_about(context, "the read expression", request.read_text, device_names, err);
    warn_about(context, "the write expression", request.write_text, device_names, err);
    if (pair.read_expression().has_error())
        return report_invalid("read", request.read_text, pair.read_expression(), request.variable, err);
    if (pair.write_expression().has_error())
        return report_invalid("write", request.write_text, pair.write_expression(), request.variable, err);

    // With --csv the samples alone go to standard output, so that it can be
    // read as one table; the summary then goes to standard error.
    std::ostream &report = request.csv ? err : out;
    if (request.csv) out << "raw,read,round_trip,absolute_error,relative_error\n";
    Summary summary;
    std::string plot_data;
    const double first_integer = std::ceil(request.from);
    const long count = request.integer_type() ? static_cast<long>(std::floor(request.to) - first_integer) + 1
                       : request.from == request.to ? 1
                                                    : request.steps + 1;
    for (long i = 0; i < count; ++i) {
        const double raw = request.integer_type() ? first_integer + static_cast<double>(i) : raw_at(request, i);
        RoundTripSample s = pair.sample(raw);
        const bool was_refused = request.type && convert_write_back(s, *request.type);
        summary.add(s, request.tolerance, was_refused);
        if (request.csv) write_csv_row(s, out);
        if (!request.plot_path.empty()) append_plot_row(s, plot_data);
    }
    write_summary(request, summary, report);
    out.flush();
    if (!request.plot_path.empty() && !run_gnuplot(plot_script(request, plot_data), request.plot_path, err))
        return EXIT_USAGE;
    return summary.outside == 0 ? EXIT_VALID : EXIT_INVALID;
}

}  // namespace

extern const Verb CHECK_VERB = {
    "check",
    "READ WRITE VAR --from A --to B [--steps N] [--tolerance T] [--type TYPE] [--csv] [--plot FILE.svg]",
    "checks that WRITE undoes READ for every raw value of VAR from A to B",
    "Parses READ and WRITE as a device does with Expression_read, Expression_write\n"
    "and Variable_name VAR (one variable, no functions), and for N+1 evenly spaced raw\n"
    "values of VAR from A to B (N is 1000 unless --steps says otherwise) computes\n"
    "what a client gets back by writing the value it read: write(read(VAR)). Prints\n"
    "the largest absolute and relative error of that round trip with the raw value\n"
    "where it occurs, and the raw values for which either expression gives no value\n"
    "(the device would refuse such a write). A value is within the tolerance T\n"
    "(1e-09 unless --tolerance says otherwise) when its error is at most T, or at\n"
    "most T times |VAR| where |VAR| is above 1.\n"
    "  --type TYPE    converts each write-back to the remote data type TYPE as a\n"
    "                 device does before sending it (DevBoolean, DevShort, DevUShort,\n"
    "                 DevLong, DevULong, DevLong64, DevULong64, DevUChar, DevFloat,\n"
    "                 DevDouble). For an integer type, checks every whole number\n"
    "                 from A to B instead (no --steps or --tolerance): each must\n"
    "                 come back exactly; the ones a write-back moves are listed\n"
    "  --csv          prints the samples as CSV (raw,read,round_trip,absolute_error,\n"
    "                 relative_error; empty where there is no value) on standard\n"
    "                 output, and the summary on standard error\n"
    "  --plot FILE    draws the read curve and the round-trip error with gnuplot\n"
    "                 into the SVG file FILE\n"
    "Example: check '2*x+1' '(x-1)/2' x --from -10 --to 10\n"
    "Exit status: 0 when every value is within the tolerance, 1 when one is not or\n"
    "has no value, or when an expression is invalid, 2 on a usage error or when the\n"
    "plot cannot be drawn.\n",
    run_check,
};

}  // namespace mensurex::tool
