/*
 * Plans the settings of every frame first, then draws the frames one after another in a single
 * gauge session and writes the pictures as one GIF. The plan comes from linear sweeps or from a
 * replay file, and the drawing loop treats both alike. Because planning ends before the session
 * starts, a malformed sweep is reported without a gauge being started.
 */
#include "sweep.h"

#include <cstdio>
#include <string>
#include <vector>

#include "gauge_session.h"
#include "gif_animation.h"
#include "render.h"
#include "sweep_replay.h"

namespace gauge_tool {

namespace {

// Needs arguments.frames to be 2 or more, as swept_settings divides by frames - 1. The delay is
// fixed, so more frames make a longer GIF: 36 frames at 6 hundredths play for 2.16 s.
FramePlan vary_plan(const Arguments& arguments) {
    std::vector<Sweep> sweeps;
    for (const std::string& text : arguments.vary)
        sweeps.push_back(parse_sweep(text));
    const int frames = arguments.frames;
    FramePlan plan{{}, kFrameDelayCentiseconds};
    for (int i = 0; i < frames; ++i)
        plan.frames.push_back(swept_settings(sweeps, i, frames));
    return plan;
}

FramePlan frame_plan(const Arguments& arguments) {
    if (arguments.replay && !arguments.vary.empty())
        throw UsageError("--vary and --replay do not go together");
    if (!arguments.replay) {
        if (arguments.vary.empty())
            throw UsageError("sweep needs --vary TOKEN=FROM:TO or --replay FILE.csv");
        return vary_plan(arguments);
    }
    const std::filesystem::path file = path_of(*arguments.replay);
    return replay_plan(host::read_replay_file(file),
                       arguments.has("--frames") ? std::optional(arguments.frames) : std::nullopt,
                       display_path(file));
}

} // namespace

Sweep parse_sweep(std::string_view text) {
    const auto equals = text.find('=');
    // The search starts at the equals sign, so a colon in the token does not split the range:
    // "A:B=0:5" is cut into "A:B", "0" and "5".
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
    const FramePlan plan = frame_plan(arguments);
    const int frames = static_cast<int>(plan.frames.size());
    const std::string subject = display_path(path_of(arguments.positional[0]));
    GaugeSession session(subject, arguments.isolation);
    session.start(path_of(arguments.positional[0]), arguments.settings);
    std::vector<host::Picture> pictures;
    for (int i = 0; i < frames; ++i) {
        try {
            const GaugeSession::Frame& frame = session.frame(
                plan.frames[static_cast<std::size_t>(i)], true, host::RenderOptions{});
            // Thrown inside the try, so that a missing picture also saves the earlier frames.
            if (!frame.picture)
                throw host::HostError("the worker drew no picture");
            // The list needs pictures of its own, as they are used only once later frames have
            // been drawn.
            pictures.push_back(frame.picture->copy());
        } catch (const host::HostError& error) {
            // The frames drawn so far are kept: they show what led up to it.
            std::string kept;
            if (!pictures.empty()) {
                host::save_gif_animation(pictures, plan.delay_centiseconds, output);
                kept = "; the " + std::to_string(pictures.size()) + " frame" +
                       (pictures.size() == 1 ? "" : "s") + " before it are in " +
                       display_path(output);
            }
            // Frames are counted from 1 here: a failure at i = 4 of 18 reads "frame 5 of 18", with
            // 4 frames kept.
            throw host::ModuleFault("frame " + std::to_string(i + 1) + " of " +
                                    std::to_string(frames) + ": " + error.what() + kept);
        }
    }
    session.kill();
    session.finish();
    host::save_gif_animation(pictures, plan.delay_centiseconds, output);
    std::printf("%s: %d frame%s of %d x %d\n", display_path(output).c_str(), frames,
                frames == 1 ? "" : "s", pictures[0].width(), pictures[0].height());
    session.print_warnings();
    return 0;
}

} // namespace gauge_tool
