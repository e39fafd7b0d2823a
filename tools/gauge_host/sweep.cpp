#include "sweep.h"

#include <cstdio>
#include <string>
#include <vector>

#include "gif_animation.h"
#include "render.h"
#include "warnings.h"

namespace gauge_tool {

namespace {

// 6 hundredths of a second a frame: close to the simulator's 18 frames a second.
constexpr int kFrameDelayCentiseconds = 6;
constexpr int kDefaultFrames = 36;
constexpr int kMostFrames = 1000;

} // namespace

Sweep parse_sweep(std::string_view text) {
    const auto equals = text.find('=');
    const auto colon = text.find(':', equals == std::string_view::npos ? 0 : equals);
    if (equals == std::string_view::npos || colon == std::string_view::npos)
        throw UsageError("malformed --vary \"" + std::string(text) + "\": expected TOKEN=FROM:TO");
    try {
        return {parse_token(text.substr(0, equals)),
                parse_value(text.substr(equals + 1, colon - equals - 1)),
                parse_value(text.substr(colon + 1))};
    } catch (const UsageError& error) {
        throw UsageError("malformed --vary \"" + std::string(text) + "\": " + error.what());
    }
}

int run_sweep(const Arguments& arguments) {
    const std::filesystem::path output = path_of(*arguments.output);
    std::vector<Sweep> sweeps;
    for (const std::string& text : arguments.vary)
        sweeps.push_back(parse_sweep(text));
    const int frames = arguments.frames.value_or(kDefaultFrames);
    if (frames < 2 || frames > kMostFrames)
        throw UsageError("--frames must be from 2 to " + std::to_string(kMostFrames));
    host::LoadedGauge gauge(path_of(arguments.positional[0]));
    start_gauge(gauge.host, arguments.settings);
    std::vector<host::Picture> pictures;
    for (int i = 0; i < frames; ++i) {
        for (const Sweep& sweep : sweeps) {
            const double value = sweep.from + (sweep.to - sweep.from) * i / (frames - 1);
            gauge.host.set_variable(sweep.token, i == frames - 1 ? sweep.to : value);
        }
        gauge.host.update();
        gauge.host.draw();
        pictures.push_back(host::render_gauge(gauge.host, {.scale = arguments.scale}).picture);
    }
    gauge.host.kill();
    host::save_gif_animation(pictures, kFrameDelayCentiseconds, output);
    std::printf("%s: %d frames of %d x %d\n", display_path(output).c_str(), frames,
                pictures[0].width(), pictures[0].height());
    print_warnings({&gauge.host});
    return 0;
}

} // namespace gauge_tool
