// Evaluation cost of the engine beside muParser and beside the same
// expression compiled as C++, on the same changing variable values; and the
// cost of turning text into a ready-to-run tree.
//
// Before timing anything, the program checks that the three agree on every
// value and that evaluation allocates nothing; it refuses to report figures
// for code that computes something else.

#include <benchmark/benchmark.h>
#include <muParser.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <iostream>
#include <string>
#include <vector>

#include "allocation_count.h"
#include "expr/builders.h"
#include "expr/expression.h"

namespace {

using mensurex::Expression;
using mensurex::Variable;

// ---------------------------------------------------------------------------
// The suite. Each expression in the engine's syntax, in muParser's, and in C++.

constexpr const char POLYNOMIAL[] =
    "1.23456789+0.47*x+0.84*x^2+0.32*x^3+0.69*x^4+0.17*x^5+0.54*x^6+0.91*x^7+0.39*x^8+0.76*x^9+"
    "0.24*x^10+0.61*x^11+0.98*x^12+0.46*x^13+0.83*x^14+0.31*x^15+0.68*x^16+0.16*x^17+0.53*x^18+"
    "0.90*x^19+0.38*x^20+0.75*x^21+0.23*x^22+0.60*x^23+0.97*x^24+0.45*x^25+0.82*x^26+0.30*x^27+"
    "0.67*x^28+0.15*x^29+0.52*x^30+0.89*x^31+0.37*x^32+0.74*x^33+0.22*x^34+0.59*x^35+0.96*x^36+"
    "0.44*x^37+0.81*x^38+0.29*x^39+0.66*x^40+0.14*x^41+0.51*x^42+0.88*x^43+0.36*x^44+0.73*x^45+"
    "0.21*x^46+0.58*x^47+0.95*x^48+0.43*x^49+0.80*x^50";
static_assert(sizeof(POLYNOMIAL) - 1 == 499, "the long expression is 499 characters");

constexpr const char MIXED_100[] =
    "sqrt(abs(x))*exp(-x/10)+log(x+2)+sin(x)^2-cos(x)/3+((x+1)*(x-1))/(x^2+1)+atan(x, 2)+3#x+1.5E2-0.25*x";
static_assert(sizeof(MIXED_100) - 1 == 100, "the short expression is 100 characters");
constexpr const char MIXED_100_MUPARSER[] =
    "sqrt(abs(x))*exp(-x/10)+log(x+2)+sin(x)^2-cos(x)/3+((x+1)*(x-1))/(x^2+1)+atan2(x, 2)+x^(1/3)+1.5E2-0.25*x";

double native_linear(double x) { return 2 * x + 1; }
double native_quadratic(double x) { return x * x - 3 * x + 2; }
double native_trig(double x) { return std::pow(std::sin(x), 2) + std::pow(std::cos(x), 2); }
double native_mixed(double x) { return std::sqrt(std::fabs(x)) * std::exp(-x / 10) + std::log(x + 2); }
double native_rational(double x) { return ((x + 1) * (x - 1)) / (std::pow(x, 2) + 1); }
double native_atan2(double x) { return std::atan2(x, 2.0); }
double native_root(double x) { return std::pow(x, 1.0 / 3) + 1.5e2; }
double native_table(double x) { return x < 1.5 ? 25 * x : 37.5 + 24 * (x - 1.5) + 0.1 * std::pow(x - 1.5, 2); }
double native_clamp(double x) { return std::min(std::max(x * 100, 50.0), 250.0); }
double native_polynomial(double x) {
    using std::pow;
    return 1.23456789 + 0.47 * x + 0.84 * pow(x, 2) + 0.32 * pow(x, 3) + 0.69 * pow(x, 4) +
           0.17 * pow(x, 5) + 0.54 * pow(x, 6) + 0.91 * pow(x, 7) + 0.39 * pow(x, 8) +
           0.76 * pow(x, 9) + 0.24 * pow(x, 10) + 0.61 * pow(x, 11) + 0.98 * pow(x, 12) +
           0.46 * pow(x, 13) + 0.83 * pow(x, 14) + 0.31 * pow(x, 15) + 0.68 * pow(x, 16) +
           0.16 * pow(x, 17) + 0.53 * pow(x, 18) + 0.90 * pow(x, 19) + 0.38 * pow(x, 20) +
           0.75 * pow(x, 21) + 0.23 * pow(x, 22) + 0.60 * pow(x, 23) + 0.97 * pow(x, 24) +
           0.45 * pow(x, 25) + 0.82 * pow(x, 26) + 0.30 * pow(x, 27) + 0.67 * pow(x, 28) +
           0.15 * pow(x, 29) + 0.52 * pow(x, 30) + 0.89 * pow(x, 31) + 0.37 * pow(x, 32) +
           0.74 * pow(x, 33) + 0.22 * pow(x, 34) + 0.59 * pow(x, 35) + 0.96 * pow(x, 36) +
           0.44 * pow(x, 37) + 0.81 * pow(x, 38) + 0.29 * pow(x, 39) + 0.66 * pow(x, 40) +
           0.14 * pow(x, 41) + 0.51 * pow(x, 42) + 0.88 * pow(x, 43) + 0.36 * pow(x, 44) +
           0.73 * pow(x, 45) + 0.21 * pow(x, 46) + 0.58 * pow(x, 47) + 0.95 * pow(x, 48) +
           0.43 * pow(x, 49) + 0.80 * pow(x, 50);
}

// The native function is a template argument so that the compiler inlines it,
// as it would in a program that hard-codes the expression.
template <double (*F)(double)>
void bm_native(benchmark::State &state);

struct Case {
    const char *label;     // short name in the table
    const char *text;      // engine syntax
    const char *muparser;  // the same in muParser's syntax
    double (*native)(double);
    void (*native_bench)(benchmark::State &);
};

const Case SUITE[] = {
    {"2*x+1", "2*x+1", "2*x+1", native_linear, bm_native<native_linear>},
    {"x*x-3*x+2", "x*x-3*x+2", "x*x-3*x+2", native_quadratic, bm_native<native_quadratic>},
    {"sin(x)^2+cos(x)^2", "sin(x)^2+cos(x)^2", "sin(x)^2+cos(x)^2", native_trig, bm_native<native_trig>},
    {"sqrt(abs(x))*exp(-x/10)+log(x+2)", "sqrt(abs(x))*exp(-x/10)+log(x+2)",
     "sqrt(abs(x))*exp(-x/10)+log(x+2)", native_mixed, bm_native<native_mixed>},
    {"((x+1)*(x-1))/(x^2+1)", "((x+1)*(x-1))/(x^2+1)", "((x+1)*(x-1))/(x^2+1)", native_rational, bm_native<native_rational>},
    {"atan(x, 2)", "atan(x, 2)", "atan2(x, 2)", native_atan2, bm_native<native_atan2>},
    {"3#x+1.5E2", "3#x+1.5E2", "x^(1/3)+1.5E2", native_root, bm_native<native_root>},
    {"polynomial (499 chars)", POLYNOMIAL, POLYNOMIAL, native_polynomial, bm_native<native_polynomial>},
    // A table in two segments (the values fall on both sides of the break)
    // and a clamp.
    {"if(x < 1.5, 25*x, ...)", "if(x < 1.5, 25*x, 37.5 + 24*(x-1.5) + 0.1*(x-1.5)^2)",
     "x < 1.5 ? 25*x : 37.5 + 24*(x-1.5) + 0.1*(x-1.5)^2", native_table, bm_native<native_table>},
    {"min(max(x*100, 50), 250)", "min(max(x*100, 50), 250)", "min(max(x*100, 50), 250)", native_clamp,
     bm_native<native_clamp>},
};
constexpr int SUITE_SIZE = sizeof(SUITE) / sizeof(SUITE[0]);

// The variable takes a new value before every evaluation, cycling through a
// fixed table inside the domain of every expression of the suite (x > 0 keeps
// the cube root real for muParser too).
constexpr std::size_t VALUE_COUNT = 1024;
std::vector<double> make_values() {
    std::vector<double> values(VALUE_COUNT);
    for (std::size_t i = 0; i < VALUE_COUNT; ++i) {
        double frac = std::fmod(0.6180339887498949 * static_cast<double>(i + 1), 1.0);
        values[i] = 0.1 + 2.9 * frac;
    }
    return values;
}
const std::vector<double> VALUES = make_values();

// A tree with its own variable: the tree refers to the variable, which refers
// to the double, so all three live together.
struct EngineUnderTest {
    double x = 0;
    Variable variable{"x", &x};
    Variable *variables[1] = {&variable};
    Expression expression;
    explicit EngineUnderTest(const char *text) : expression(text, 1, variables, 0, nullptr) {}
};

struct MuParserUnderTest {
    double x = 0;
    mu::Parser parser;
    explicit MuParserUnderTest(const char *text) {
        parser.DefineVar("x", &x);
        parser.SetExpr(text);
        parser.Eval();  // muParser compiles on the first evaluation
    }
};

// ---------------------------------------------------------------------------
// Agreement and allocation checks, run once before any timing.

bool close_enough(double a, double b) {
    return std::fabs(a - b) <= 1e-12 * std::max(1.0, std::max(std::fabs(a), std::fabs(b)));
}

bool check_suite() {
    bool ok = true;
    for (const Case &c : SUITE) {
        EngineUnderTest engine(c.text);
        MuParserUnderTest reference(c.muparser);
        if (engine.expression.has_error()) {
            std::fprintf(stderr, "check: '%s' does not parse\n", c.label);
            ok = false;
            continue;
        }
        int disagreements = 0;
        for (double v : VALUES) {
            engine.x = v;
            reference.x = v;
            double ours = engine.expression.evaluate();
            double theirs = reference.parser.Eval();
            double native = c.native(v);
            if (ours == mensurex::ERROR_VALUE || !close_enough(ours, native) ||
                !close_enough(theirs, native)) {
                if (disagreements++ == 0)
                    std::fprintf(stderr, "check: '%s' at x=%.17g: engine %.17g, muParser %.17g, C++ %.17g\n",
                                 c.label, v, ours, theirs, native);
            }
        }
        if (disagreements) ok = false;

        long before = allocation_count();
        for (double v : VALUES) {
            engine.x = v;
            benchmark::DoNotOptimize(engine.expression.evaluate());
        }
        long allocations = allocation_count() - before;
        if (allocations != 0) {
            std::fprintf(stderr, "check: '%s' allocated %ld times in %zu evaluations\n", c.label,
                         allocations, VALUES.size());
            ok = false;
        }
    }
    return ok;
}

// ---------------------------------------------------------------------------
// Timed loops. Each iteration stores the next value in the variable and
// evaluates once, in all three contenders alike.

void bm_engine(benchmark::State &state, const Case *c) {
    EngineUnderTest engine(c->text);
    std::size_t i = 0;
    for (auto _ : state) {
        engine.x = VALUES[i++ & (VALUE_COUNT - 1)];
        benchmark::DoNotOptimize(engine.expression.evaluate());
    }
}

void bm_muparser(benchmark::State &state, const Case *c) {
    MuParserUnderTest reference(c->muparser);
    std::size_t i = 0;
    for (auto _ : state) {
        reference.x = VALUES[i++ & (VALUE_COUNT - 1)];
        benchmark::DoNotOptimize(reference.parser.Eval());
    }
}

// Hides a value from the optimiser, so that the native code cannot be
// computed ahead for the known table of values. (benchmark::DoNotOptimize on
// a local double lets GCC 12 drop the load that fills it: the native code
// then ran on whatever the stack held.)
inline void opaque(double &x) { asm volatile("" : "+x"(x)); }

template <double (*F)(double)>
void bm_native(benchmark::State &state) {
    std::size_t i = 0;
    for (auto _ : state) {
        double x = VALUES[i++ & (VALUE_COUNT - 1)];
        opaque(x);
        double result = F(x);
        opaque(result);
    }
}

void bm_engine_parse(benchmark::State &state, const char *text) {
    double x = 0.5;
    Variable variable("x", &x);
    Variable *variables[1] = {&variable};
    for (auto _ : state) {
        Expression e(text, 1, variables, 0, nullptr);
        benchmark::DoNotOptimize(e.code.get());
    }
}

// Building with the operators, the way a program composes a tree term by
// term: every step copies the operand it keeps and moves the result in.
constexpr int SUM_TERMS = 500;

void bm_engine_build_sum(benchmark::State &state) {
    double x = 0.5;
    Variable variable("x", &x);
    Expression term(&variable);
    for (auto _ : state) {
        Expression sum(0.0);
        for (int i = 0; i < SUM_TERMS; ++i) sum = sum + term;
        benchmark::DoNotOptimize(sum.code.get());
    }
}

void bm_engine_derivative(benchmark::State &state) {
    double x = 0.5;
    Variable variable("x", &x);
    Variable *variables[1] = {&variable};
    Expression polynomial(POLYNOMIAL, 1, variables, 0, nullptr);
    for (auto _ : state) {
        Expression d = polynomial.derivative(variable);
        benchmark::DoNotOptimize(d.code.get());
    }
}

void bm_muparser_parse(benchmark::State &state, const char *text) {
    double x = 0.5;
    for (auto _ : state) {
        mu::Parser parser;
        parser.DefineVar("x", &x);
        parser.SetExpr(text);
        benchmark::DoNotOptimize(parser.Eval());
    }
}

// Many short repetitions, run in a random order among all benchmarks, and the
// fastest of each kept: on a shared machine other work only ever adds time,
// and interleaving keeps a busy spell from falling on one contender only.
constexpr int REPETITIONS = 9;
constexpr double REPETITION_SECONDS = 0.05;

void register_all() {
    for (const Case &c : SUITE) {
        benchmark::RegisterBenchmark((std::string("eval/mensurex/") + c.label).c_str(), bm_engine, &c)
            ->Repetitions(REPETITIONS)->MinTime(REPETITION_SECONDS);
        benchmark::RegisterBenchmark((std::string("eval/muparser/") + c.label).c_str(), bm_muparser, &c)
            ->Repetitions(REPETITIONS)->MinTime(REPETITION_SECONDS);
        benchmark::RegisterBenchmark((std::string("eval/native/") + c.label).c_str(), c.native_bench)
            ->Repetitions(REPETITIONS)->MinTime(REPETITION_SECONDS);
    }
    const auto us = benchmark::kMicrosecond;
    benchmark::RegisterBenchmark("parse/mensurex/100", bm_engine_parse, MIXED_100)
        ->Repetitions(REPETITIONS)->MinTime(REPETITION_SECONDS)->Unit(us);
    benchmark::RegisterBenchmark("parse/muparser/100", bm_muparser_parse, MIXED_100_MUPARSER)
        ->Repetitions(REPETITIONS)->MinTime(REPETITION_SECONDS)->Unit(us);
    benchmark::RegisterBenchmark("parse/mensurex/499", bm_engine_parse, POLYNOMIAL)
        ->Repetitions(REPETITIONS)->MinTime(REPETITION_SECONDS)->Unit(us);
    benchmark::RegisterBenchmark("parse/muparser/499", bm_muparser_parse, POLYNOMIAL)
        ->Repetitions(REPETITIONS)->MinTime(REPETITION_SECONDS)->Unit(us);
    benchmark::RegisterBenchmark("build/sum", bm_engine_build_sum)
        ->Repetitions(REPETITIONS)->MinTime(REPETITION_SECONDS)->Unit(us);
    benchmark::RegisterBenchmark("build/derivative", bm_engine_derivative)
        ->Repetitions(REPETITIONS)->MinTime(REPETITION_SECONDS)->Unit(us);
}

// Keeps the time of every repetition of every benchmark, in seconds, and
// passes everything on to the usual console output.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::vector<double>> seconds;

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            seconds[run.run_name.function_name].push_back(
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit));
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The fastest repetition; NaN when the benchmark did not run (filtered
    // out).
    double fastest(const std::string &name) const {
        auto it = seconds.find(name);
        if (it == seconds.end() || it->second.empty()) return NAN;
        return *std::min_element(it->second.begin(), it->second.end());
    }
};

void print_tables(const CollectingReporter &r) {
    std::printf("\nEngine evaluation, ns per evaluation (fastest of %d interleaved repetitions)\n",
                REPETITIONS);
    std::printf("%-34s %10s %10s %10s %12s %12s\n", "expression", "Mensurex", "muParser", "C++",
                "vs muParser", "vs C++");
    double log_sum_mu = 0, log_sum_native = 0;
    int counted = 0;
    for (const Case &c : SUITE) {
        double ours = r.fastest(std::string("eval/mensurex/") + c.label) * 1e9;
        double theirs = r.fastest(std::string("eval/muparser/") + c.label) * 1e9;
        double native = r.fastest(std::string("eval/native/") + c.label) * 1e9;
        std::printf("%-34s %10.2f %10.2f %10.2f %11.2fx %11.2fx\n", c.label, ours, theirs, native,
                    ours / theirs, ours / native);
        if (std::isfinite(ours / theirs) && std::isfinite(ours / native)) {
            log_sum_mu += std::log(ours / theirs);
            log_sum_native += std::log(ours / native);
            ++counted;
        }
    }
    double gm_mu = counted ? std::exp(log_sum_mu / counted) : NAN;
    double gm_native = counted ? std::exp(log_sum_native / counted) : NAN;
    std::printf("%-34s %10s %10s %10s %11.2fx %11.2fx\n", "geometric mean", "", "", "", gm_mu, gm_native);

    double p100 = r.fastest("parse/mensurex/100") * 1e6;
    double p499 = r.fastest("parse/mensurex/499") * 1e6;
    double m100 = r.fastest("parse/muparser/100") * 1e6;
    double m499 = r.fastest("parse/muparser/499") * 1e6;
    std::printf("\nParse + compile, us per expression (fastest of %d interleaved repetitions)\n",
                REPETITIONS);
    std::printf("%-34s %10s %10s\n", "text", "Mensurex", "muParser");
    std::printf("%-34s %10.1f %10.1f\n", "100 characters", p100, m100);
    std::printf("%-34s %10.1f %10.1f\n", "499 characters", p499, m499);

    std::printf("\nBuilding, ms per tree (fastest of %d interleaved repetitions)\n", REPETITIONS);
    std::printf("%-34s %10.2f\n", "sum of 500 terms with +", r.fastest("build/sum") * 1e3);
    std::printf("%-34s %10.2f\n", "derivative of the polynomial", r.fastest("build/derivative") * 1e3);

    std::printf("\nGoals\n");
    std::printf("  evaluation, geometric mean vs muParser <= 0.80x: %.2fx  %s\n", gm_mu,
                gm_mu <= 0.80 ? "met" : "NOT MET");
    std::printf("  parse + compile of 499 characters <= 5 ms:     %.3f ms  %s\n", p499 / 1000,
                p499 <= 5000 ? "met" : "NOT MET");
    std::printf("  allocations during evaluation:                  none (checked before timing)\n");
}

}  // namespace

int main(int argc, char **argv) {
    // Interleaving is the default here; a later flag on the command line
    // still overrides it.
    std::vector<char *> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    argc = static_cast<int>(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    if (!check_suite()) {
        std::fprintf(stderr, "the engine, muParser and C++ disagree, or evaluation allocates: no figures\n");
        return 1;
    }
    std::printf("Check: engine, muParser and C++ agree on %zu values per expression; "
                "evaluation allocated nothing\n", VALUES.size());
    register_all();
    CollectingReporter reporter;
    // The raw per-run lines go to standard error, the summary to standard output.
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    print_tables(reporter);
    benchmark::Shutdown();
    return 0;
}
