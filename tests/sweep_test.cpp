// Sweeps of the checked modules, whose undefined-behaviour checks trap:
// every element callback and every mouse handler of the four gauges is
// driven with the special doubles, with every boundary of the gauges'
// arithmetic and the doubles one step either side of it, and with 100,000
// random doubles, and the invariants are checked after each call:
// - no trap and no fault;
// - a text no longer than its element's character count, NUL-terminated
//   inside its buffer, the guard bytes after the buffer untouched;
// - an icon state a whole number below the icon's state count;
// - a needle value finite and inside its needle table;
// - every event value a handler sends (the throttle settings) within
//   -4096 to 16384, and every handler returning 0;
// - the x87 control word, MXCSR's control bits and an empty x87 stack as
//   they were before the call.
// Each sweep runs with the x87 unit in 53-bit and in 24-bit precision.
//
// The random doubles come from a seed that is printed; SWEEP_SEED=<seed>
// replays a run. The counts are printed as "sweep: N passed, M failed".
#include <gtest/gtest.h>

#include <float.h>
#include <windows.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "element_tree.h"
#include "errors.h"
#include "fpu_state.h"
#include "test_modules.h"

using host::GaugeHost;
using test::FpuState;

namespace {

constexpr int kRandomCases = 100000;
constexpr std::size_t kReportedFailures = 12;

// ---------------------------------------------------------------- values

double from_bits(std::uint64_t bits) {
    return std::bit_cast<double>(bits);
}

std::string bits_of(double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%.17g (0x%016llx)", value,
                  static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(value)));
    return text;
}

// The doubles every sweep starts from: NaNs of both signs, quiet and
// signalling, with payloads; the infinities; both zeros; the smallest
// denormal and normal; the largest double.
std::vector<double> special_doubles() {
    constexpr double inf = std::numeric_limits<double>::infinity();
    return {
        from_bits(0x7FF8000000000000), // quiet NaN
        from_bits(0xFFF8000000000000), // negative quiet NaN
        from_bits(0x7FF8000000000001), // quiet NaN with a payload
        from_bits(0xFFFFFFFFFFFFFFFF), // negative quiet NaN, every payload bit
        from_bits(0x7FF0000000000001), // signalling NaN
        from_bits(0xFFF4000000001234), // negative signalling NaN with a payload
        inf,
        -inf,
        0.0,
        -0.0,
        std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::denorm_min(),
        DBL_MIN,
        -DBL_MIN,
        DBL_MAX,
        -DBL_MAX,
    };
}

// Each boundary, its negative, and the doubles one step either side of both.
void add_boundaries(std::vector<double>& values, std::initializer_list<double> boundaries) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (double b : boundaries)
        for (double v : {b, -b})
            for (double w : {std::nextafter(v, -inf), v, std::nextafter(v, inf)})
                values.push_back(w);
}

// Where the gauges' arithmetic changes course. Every value is a boundary
// of the variable as the host gives it.
std::vector<double> boundary_doubles() {
    std::vector<double> values = special_doubles();
    // Conversions to 32-bit integers and exact integers in a double.
    add_boundaries(values, {1.0, 0.5, 2147483647.0, 2147483648.0, 4294967296.0, 9007199254740992.0,
                            9223372036854775808.0});
    // Barometric window, token 348 in sixteenths of a millibar: text in
    // millibars of five characters (-9999 to 99999 mb), inches of two whole
    // digits (below 10 and 100 inches), the 32-bit limits of the millibar
    // and inch conversions and of whole x 100, and the overflow of x x 2992.
    const double mb_per_inch = 101320.0 / 2992.0;
    add_boundaries(values,
                   {16.0, 16212.0, 10000.0 * 16, 100000.0 * 16, 10.0 * mb_per_inch * 16,
                    100.0 * mb_per_inch * 16, 2147483648.0 * 16, 2147483648.0 * mb_per_inch * 16,
                    21474836.48 * mb_per_inch * 16, DBL_MAX / 2992.0 * 16});
    // Token 75, compared with the setting: 1013.25 mb and its neighbours.
    add_boundaries(values, {1013.25, 1013.2});
    // EPR: needle and readout bounds 0.8 and 2.4 (8125 and 24375).
    add_boundaries(values, {8125.0, 24375.0, 0.8, 2.4, 80.0, 240.0});
    // Low oil pressure: 11000.
    add_boundaries(values, {11000.0});
    // Quadrant: gear up and down, the middle between them, spoiler armed,
    // the throttle range.
    add_boundaries(values, {16383.0, 8191.5, 4800.0, 8192.0, 16384.0, 4096.0});
    return values;
}

// Half the draws take any of the 2^64 bit patterns (every exponent; NaNs
// and infinities included); the other half keep a random sign and mantissa
// with an exponent from 2^-8 to 2^40, where the gauges' thresholds lie.
double random_double(std::mt19937_64& rng) {
    const std::uint64_t bits = rng();
    if (rng() & 1)
        return from_bits(bits);
    const std::uint64_t exponent = 1023 - 8 + rng() % 49;
    return from_bits((bits & 0x800FFFFFFFFFFFFF) | (exponent << 52));
}

std::uint64_t sweep_seed() {
    static const std::uint64_t seed = [] {
        if (const char* text = std::getenv("SWEEP_SEED"))
            return std::strtoull(text, nullptr, 0);
        return (std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}();
    }();
    return seed;
}

// ---------------------------------------------------------------- tally

struct Tally {
    std::uint64_t passed = 0;
    std::uint64_t traps = 0;      // faults and undefined-behaviour traps
    std::uint64_t violations = 0; // cases without a trap that broke an invariant
    std::vector<std::string> reported;

    std::uint64_t failed() const { return traps + violations; }
    void add(const Tally& other) {
        passed += other.passed;
        traps += other.traps;
        violations += other.violations;
    }
};

Tally& overall() {
    static Tally tally;
    return tally;
}

// Runs module code for one case and checks the state the call left behind.
// `check` returns an empty text when the invariants hold; `describe` names
// the case, for the report.
class CaseRunner {
  public:
    CaseRunner(GaugeHost& host, Tally& tally) : host_(host), tally_(tally) {}

    template <class Call, class Check, class Describe>
    void run(Call&& call, Check&& check, Describe&& describe) {
        const FpuState before = FpuState::read();
        std::string fault;
        try {
            host_.run_module_code(call);
        } catch (const host::ModuleFault& error) {
            fault = error.what();
        }
        const FpuState after = FpuState::read();
        std::string broken;
        if (after != before) {
            broken = "left " + after.describe() + " instead of " + before.describe();
            before.restore();
        }
        if (fault.empty() && broken.empty())
            broken = check();
        if (fault.empty() && broken.empty()) {
            ++tally_.passed;
            return;
        }
        (fault.empty() ? tally_.violations : tally_.traps) += 1;
        if (tally_.reported.size() < kReportedFailures)
            tally_.reported.push_back(describe() + ": " + (fault.empty() ? broken : fault));
    }

  private:
    GaugeHost& host_;
    Tally& tally_;
};

// ---------------------------------------------------------------- targets

// A value the sweep sets before a call: a field of the element's record, or
// a host variable that the module looks up itself.
struct Input {
    panel::ModuleVar* var = nullptr; // written directly
    std::uint32_t host_token = 0;    // or set in the host
    void set(GaugeHost& host, double value) const {
        if (var)
            var->value = value;
        else
            host.set_variable(host_token, value);
    }
};

// One element callback with the values it reads.
struct CallbackTarget {
    std::string name;
    panel::ElementHeader* element;
    std::vector<Input> inputs; // the first is what the host hands the callback
    std::function<double()> call;
    std::function<std::string(double)> check; // on the result
};

class TextBufferOf {
  public:
    static constexpr std::size_t kGuard = 64;
    static constexpr unsigned char kGuardByte = 0xA5;
    static constexpr unsigned char kFill = 0x5A; // not NUL: the callback must end its text

    explicit TextBufferOf(panel::StringElement& element)
        : element_(element), capacity_(element.character_count + 1), bytes_(capacity_ + kGuard) {}

    void lend() {
        std::fill_n(bytes_.begin(), capacity_, kFill);
        std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(capacity_), bytes_.end(),
                  kGuardByte);
        element_.text = reinterpret_cast<char*>(bytes_.data());
    }

    std::string check() const {
        for (std::size_t i = capacity_; i < bytes_.size(); ++i)
            if (bytes_[i] != kGuardByte)
                return "wrote past its " + std::to_string(capacity_) + "-byte text buffer";
        const auto* text = reinterpret_cast<const char*>(bytes_.data());
        const std::size_t length = strnlen(text, capacity_);
        if (length == capacity_)
            return "left no NUL inside its " + std::to_string(capacity_) + "-byte text buffer";
        if (length > element_.character_count)
            return "wrote " + std::to_string(length) + " characters";
        return {};
    }

    std::string text() const {
        const auto* text = reinterpret_cast<const char*>(bytes_.data());
        return {text, strnlen(text, capacity_)};
    }

  private:
    panel::StringElement& element_;
    std::size_t capacity_;
    std::vector<unsigned char> bytes_;
};

std::string check_icon_state(double state, std::uint32_t count) {
    if (state >= 0 && state < count && state == std::trunc(state))
        return {};
    return "icon state " + bits_of(state) + " outside 0 to " + std::to_string(count - 1);
}

std::string check_needle_value(double value, const panel::NeedleElement& needle) {
    if (!std::isfinite(value))
        return "needle value " + bits_of(value);
    if (needle.row_count > 0) {
        const double first = needle.table[0].value;
        const double last = needle.table[needle.row_count - 1].value;
        if (value < std::min(first, last) || value > std::max(first, last))
            return "needle value " + bits_of(value) + " outside its table";
    }
    return {};
}

std::string check_events(const std::vector<host::SentEvent>& events, std::size_t from) {
    for (std::size_t i = from; i < events.size(); ++i)
        if (events[i].value < -4096 || events[i].value > 16384)
            return "sent event " + std::to_string(events[i].event_id) + " with " +
                   std::to_string(events[i].value);
    return {};
}

// The module's own variables: those it prepares with var_initialize at
// install and looks up itself later.
std::vector<Input> module_variables(const GaugeHost& host) {
    std::vector<Input> inputs;
    for (const host::HostCall& call : host.calls())
        if (call.operation == host::Operation::var_initialize)
            inputs.push_back(
                {.host_token = reinterpret_cast<panel::ModuleVar*>(call.arguments.at(0))->token});
    return inputs;
}

// Every element callback of the installed gauge, found by walking its tree.
std::vector<CallbackTarget> callback_targets(test::LoadedGauge& gauge,
                                             const std::vector<Input>& own,
                                             std::vector<std::unique_ptr<TextBufferOf>>& buffers) {
    std::vector<CallbackTarget> targets;
    auto add = [&](panel::ElementHeader* element, std::vector<panel::ModuleVar*> vars,
                   std::function<double()> call, std::function<std::string(double)> check) {
        CallbackTarget target{
            host::describe_element(*element), element, {}, std::move(call), std::move(check)};
        for (panel::ModuleVar* var : vars)
            if (var->token != 0 || var == vars.front())
                target.inputs.push_back({.var = var});
        target.inputs.insert(target.inputs.end(), own.begin(), own.end());
        targets.push_back(std::move(target));
    };
    for (const host::TreeNode& node :
         host::walk_element_tree(gauge.module, &gauge.module.root()->header)) {
        panel::ElementHeader* element = node.element;
        switch (element->kind) {
        case panel::kNeedle: {
            auto& needle = host::element_as<panel::NeedleElement>(element);
            if (needle.callback)
                add(
                    element, {&needle.var}, [&needle] { return needle.callback(&needle.var); },
                    [&needle](double value) { return check_needle_value(value, needle); });
            break;
        }
        case panel::kIcon: {
            auto& icon = host::element_as<panel::IconElement>(element);
            if (icon.callback)
                add(
                    element, {&icon.var}, [&icon] { return icon.callback(&icon.var); },
                    [&icon](double state) { return check_icon_state(state, icon.state_count); });
            break;
        }
        case panel::kSlider: {
            auto& slider = host::element_as<panel::SliderElement>(element);
            for (panel::SliderAxis* axis : {&slider.x, &slider.y})
                if (axis->callback)
                    add(
                        element, {&axis->var}, [axis] { return axis->callback(&axis->var); },
                        [](double) { return std::string(); });
            break;
        }
        case panel::kString: {
            auto& text = host::element_as<panel::StringElement>(element);
            if (!text.callback)
                break;
            TextBufferOf* buffer = buffers.emplace_back(new TextBufferOf(text)).get();
            add(
                element, {&text.vars[0], &text.vars[1], &text.vars[2]},
                [&text, buffer] {
                    buffer->lend();
                    return text.callback(text.vars[0].value);
                },
                [buffer](double) { return buffer->check(); });
            break;
        }
        default:
            break;
        }
    }
    return targets;
}

// Every ModuleVar of the tree, for the handlers that read one.
std::vector<panel::ModuleVar*> tree_variables(test::LoadedGauge& gauge) {
    std::vector<panel::ModuleVar*> vars;
    for (const host::TreeNode& node :
         host::walk_element_tree(gauge.module, &gauge.module.root()->header)) {
        panel::ElementHeader* e = node.element;
        if (e->kind == panel::kNeedle)
            vars.push_back(&host::element_as<panel::NeedleElement>(e).var);
        if (e->kind == panel::kIcon)
            vars.push_back(&host::element_as<panel::IconElement>(e).var);
        if (e->kind == panel::kSlider) {
            vars.push_back(&host::element_as<panel::SliderElement>(e).x.var);
            vars.push_back(&host::element_as<panel::SliderElement>(e).y.var);
        }
        if (e->kind == panel::kString)
            for (auto& var : host::element_as<panel::StringElement>(e).vars)
                vars.push_back(&var);
    }
    return vars;
}

// ---------------------------------------------------------------- sweeps

enum class Precision { double53, single24 };

struct SweepParam {
    const char* file;
    Precision precision;
};

std::string param_name(const testing::TestParamInfo<SweepParam>& info) {
    std::string name = info.param.file;
    name = name.substr(0, name.find(".gau"));
    std::replace(name.begin(), name.end(), '.', '_');
    return name + (info.param.precision == Precision::double53 ? "_x87_53bit" : "_x87_24bit");
}

class Sweep : public testing::TestWithParam<SweepParam> {
  protected:
    Sweep() : gauge(test::module_file(GetParam().file, test::Build::checked)) {}

    void SetUp() override {
        if (GetParam().precision == Precision::single24) {
            const std::string unlike = test::x87_single_precision_unlike_hardware();
            if (!unlike.empty())
                GTEST_SKIP() << unlike;
        }
        saved_control_ = _controlfp(0, 0);
        _controlfp(GetParam().precision == Precision::double53 ? _PC_53 : _PC_24, _MCW_PC);
        gauge.host.install();
        own_variables = module_variables(gauge.host);
    }
    void TearDown() override {
        if (saved_control_)
            _controlfp(*saved_control_, _MCW_PC);
    }

    void sweep_callback(const CallbackTarget& target, Tally& tally, std::uint64_t seed);
    void sweep_handler(const panel::MouseRect& row, Tally& tally, std::uint64_t seed);
    void sweep_updates(Tally& tally);

    test::LoadedGauge gauge;
    std::vector<Input> own_variables; // read from the install's calls
    std::optional<unsigned> saved_control_;
};

void Sweep::sweep_callback(const CallbackTarget& target, Tally& tally, std::uint64_t seed) {
    GaugeHost& h = gauge.host;
    CaseRunner runner(h, tally);
    std::vector<double> values(target.inputs.size());
    double result = 0;
    auto one_case = [&] {
        for (std::size_t i = 0; i < values.size(); ++i)
            target.inputs[i].set(h, values[i]);
        runner.run([&] { result = target.call(); }, [&] { return target.check(result); },
                   [&] {
                       std::string text = target.name + " given";
                       for (double v : values)
                           text += " " + bits_of(v);
                       return text;
                   });
    };
    // Boundaries: the first input over all of them with the others at 0,
    // then each other input over all of them crossed with the first.
    const std::vector<double> boundaries = boundary_doubles();
    for (double v : boundaries) {
        std::fill(values.begin(), values.end(), 0.0);
        values[0] = v;
        one_case();
    }
    for (std::size_t other = 1; other < values.size(); ++other)
        for (double first : boundaries)
            for (double v : boundaries) {
                std::fill(values.begin(), values.end(), 0.0);
                values[0] = first;
                values[other] = v;
                one_case();
            }
    // Random doubles; the other inputs take a boundary or a random double.
    std::mt19937_64 rng(seed);
    for (int i = 0; i < kRandomCases; ++i) {
        values[0] = random_double(rng);
        for (std::size_t other = 1; other < values.size(); ++other)
            values[other] = rng() & 1 ? boundaries[rng() % boundaries.size()] : random_double(rng);
        one_case();
    }
}

// Positions across the 32-bit range: the ends, zero, the idle row A of the
// height and the rows where (A - y) x 16384 leaves 32 bits.
std::vector<std::int32_t> interesting_rows(std::int32_t height) {
    constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    const std::int64_t idle = static_cast<std::int64_t>(0.8 * height);
    std::vector<std::int32_t> rows;
    for (std::int64_t base : {std::int64_t{0}, idle, std::int64_t{height}, kMin, kMax})
        for (std::int64_t step : {0, 1, -1, 131071, 131072, 131073, -131071, -131072, -131073})
            rows.push_back(static_cast<std::int32_t>(std::clamp(base + step, kMin, kMax)));
    return rows;
}

void Sweep::sweep_handler(const panel::MouseRect& row, Tally& tally, std::uint64_t seed) {
    GaugeHost& h = gauge.host;
    CaseRunner runner(h, tally);
    panel::Point* size = h.mouse_size_point();
    ASSERT_NE(size, nullptr);
    const std::vector<panel::ModuleVar*> vars = tree_variables(gauge);
    panel::MousePosition position{};
    std::int32_t height = 0;
    double value = 0;
    std::int32_t result = 0;
    auto one_case = [&] {
        size->y = height;
        for (panel::ModuleVar* var : vars)
            var->value = value;
        const std::size_t first_event = h.events().size();
        runner.run([&] { result = row.handler(&position, row.mouse_flags); },
                   [&]() -> std::string {
                       if (result != 0)
                           return "returned " + std::to_string(result);
                       return check_events(h.events(), first_event);
                   },
                   [&] {
                       return "handler of mouse row " + std::to_string(&row - h.mouse_list()) +
                              " at (" + std::to_string(position.x) + ", " +
                              std::to_string(position.y) + ") with height " +
                              std::to_string(height) + " and variables at " + bits_of(value);
                   });
        h.clear_log();
    };
    const std::vector<double> boundaries = boundary_doubles();
    const std::int32_t kMinInt = std::numeric_limits<std::int32_t>::min();
    const std::int32_t kMaxInt = std::numeric_limits<std::int32_t>::max();
    const std::int32_t heights[] = {-2,
                                    -1,
                                    0,
                                    1,
                                    2,
                                    3,
                                    4,
                                    5,
                                    250,
                                    329,
                                    658,
                                    163840,
                                    1 << 24,
                                    1 << 30,
                                    kMaxInt - 1,
                                    kMaxInt,
                                    kMaxInt / 2 + 1,
                                    (1 << 24) + 1};
    std::size_t next_value = 0;
    for (std::int32_t h_value : heights)
        for (std::int32_t y : interesting_rows(h_value))
            for (std::int32_t x : {kMinInt, -1, 0, 1, kMaxInt}) {
                height = h_value;
                position = {x, y};
                value = boundaries[next_value++ % boundaries.size()];
                one_case();
            }
    // Every boundary of the variables at an ordinary position and height.
    for (double v : boundaries) {
        height = 329;
        position = {20, 100};
        value = v;
        one_case();
    }
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<std::int32_t> any_height(-2, kMaxInt);
    for (int i = 0; i < kRandomCases; ++i) {
        // A quarter of the heights near the face's own, where settings are whole.
        height = rng() % 4 ? any_height(rng) : static_cast<std::int32_t>(rng() % 1000) - 2;
        position = {static_cast<std::int32_t>(rng()), static_cast<std::int32_t>(rng())};
        if (rng() % 2) // rows near the idle row
            position.y = static_cast<std::int32_t>(0.8 * std::max(height, 0)) -
                         static_cast<std::int32_t>(rng() % 262144) + 131072;
        value = random_double(rng);
        one_case();
    }
}

// The whole update, as the host runs it, with every variable at one value.
void Sweep::sweep_updates(Tally& tally) {
    GaugeHost& h = gauge.host;
    CaseRunner runner(h, tally);
    std::vector<std::uint32_t> tokens;
    for (panel::ModuleVar* var : tree_variables(gauge))
        if (var->token)
            tokens.push_back(var->token);
    for (const Input& input : own_variables)
        tokens.push_back(input.host_token);
    const auto nodes = host::walk_element_tree(gauge.module, &gauge.module.root()->header);
    for (double v : boundary_doubles()) {
        for (std::uint32_t token : tokens)
            h.set_variable(token, v);
        runner.run(
            [&] { h.update(); },
            [&]() -> std::string {
                for (const host::TreeNode& node : nodes) {
                    const host::ElementState* state = h.state(node.element);
                    std::string broken;
                    if (node.element->kind == panel::kIcon)
                        broken = check_icon_state(
                            state->value,
                            host::element_as<panel::IconElement>(node.element).state_count);
                    if (node.element->kind == panel::kNeedle)
                        broken = check_needle_value(
                            state->value, host::element_as<panel::NeedleElement>(node.element));
                    if (node.element->kind == panel::kString &&
                        state->text.size() >
                            host::element_as<panel::StringElement>(node.element).character_count)
                        broken = "text \"" + state->text + "\" too long";
                    if (!broken.empty())
                        return host::describe_element(*node.element) + ": " + broken;
                }
                return std::string();
            },
            [&] { return "update with every variable at " + bits_of(v); });
        h.clear_log();
    }
}

TEST_P(Sweep, EveryCallbackAndHandlerKeepsTheInvariants) {
    const std::uint64_t seed = sweep_seed();
    std::printf("sweep seed: %llu (SWEEP_SEED=%llu replays it)\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
    Tally tally;
    const auto started = std::chrono::steady_clock::now();
    auto lap = [&, last = started](const std::string& what, std::uint64_t cases) mutable {
        const auto now = std::chrono::steady_clock::now();
        std::printf("  %-48s %7llu cases %8.2f s\n", what.c_str(),
                    static_cast<unsigned long long>(cases),
                    std::chrono::duration<double>(now - last).count());
        last = now;
    };
    auto cases = [&] { return tally.passed + tally.failed(); };

    std::uint64_t before = cases();
    sweep_updates(tally);
    lap("whole updates", cases() - before);

    std::vector<std::unique_ptr<TextBufferOf>> buffers;
    const std::vector<CallbackTarget> targets = callback_targets(gauge, own_variables, buffers);
    ASSERT_FALSE(targets.empty());
    std::uint64_t index = 0;
    for (const CallbackTarget& target : targets) {
        before = cases();
        sweep_callback(target, tally, seed + ++index);
        lap(target.name, cases() - before);
    }
    int handlers = 0;
    if (panel::MouseRect* list = gauge.host.mouse_list())
        for (panel::MouseRect* row = list; row->kind != panel::kMouseEnd; ++row)
            if (row->handler) {
                before = cases();
                sweep_handler(*row, tally, seed + ++index);
                lap("handler of mouse row " + std::to_string(row - list), cases() - before);
                ++handlers;
            }
    gauge.host.kill();

    std::printf("sweep %s (%d callbacks, %d handlers): %llu passed, %llu failed "
                "(%llu traps or faults, %llu violations)\n",
                param_name({GetParam(), 0}).c_str(), static_cast<int>(targets.size()), handlers,
                static_cast<unsigned long long>(tally.passed),
                static_cast<unsigned long long>(tally.failed()),
                static_cast<unsigned long long>(tally.traps),
                static_cast<unsigned long long>(tally.violations));
    for (const std::string& failure : tally.reported)
        ADD_FAILURE() << failure;
    overall().add(tally);
    EXPECT_EQ(tally.failed(), 0u) << "seed " << seed;
}

INSTANTIATE_TEST_SUITE_P(CheckedModules, Sweep,
                         testing::ValuesIn(std::vector<SweepParam>{
                             {"ORV.Barowin.gau", Precision::double53},
                             {"vd_epr.gau", Precision::double53},
                             {"vd_low_oil_press.gau", Precision::double53},
                             {"kestrum.gau", Precision::double53},
                             {"ORV.Barowin.gau", Precision::single24},
                             {"vd_epr.gau", Precision::single24},
                             {"vd_low_oil_press.gau", Precision::single24},
                             {"kestrum.gau", Precision::single24},
                         }),
                         param_name);

// The counts of the whole run, on one line.
class SweepTotals : public testing::Environment {
  public:
    void TearDown() override {
        std::printf("sweep: %llu passed, %llu failed\n",
                    static_cast<unsigned long long>(overall().passed),
                    static_cast<unsigned long long>(overall().failed()));
    }
};
const testing::Environment* const totals = testing::AddGlobalTestEnvironment(new SweepTotals);

} // namespace
