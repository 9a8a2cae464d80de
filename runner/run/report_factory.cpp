/*
 * Maps the chosen format, and whether this is a listing, to one new writer that the caller owns.
 * Leaving the switch means the pretty writer, which so serves both its own format and junit
 * listings.
 */
#include "runner/run/report_factory.h"

#include "runner/report/json_report.h"
#include "runner/report/junit_report.h"
#include "runner/terminal/console.h"
#include "runner/terminal/palette.h"
#include "runner/report/pretty_report.h"
#include "runner/report/terse_report.h"

namespace nk {

std::unique_ptr<ReportWriter> make_report_writer(const RunSettings& settings, bool multi_worker, bool listing,
                                                 OutputStream& out) {
    // Listings are never coloured.
    auto palette = [&] {
        if (listing) return Palette();
        return Palette::from_environment(settings.color, settings.capture, stdout_is_terminal());
    };
    // Only the pretty and terse writers call palette(), so json output and a junit run skip the
    // environment and terminal checks.
    switch (settings.format) {
        case Format::pretty:
            break;
        case Format::terse:
            return std::make_unique<TerseReport>(out, palette(), multi_worker, settings.show_output);
        case Format::json:
            return std::make_unique<JsonReport>(out, settings.show_output);
        case Format::junit:
            if (!listing) return std::make_unique<JunitReport>(out, settings.show_output);
            break;
    }
    return std::make_unique<PrettyReport>(out, palette(), multi_worker, settings.time_options, settings.show_output);
}

}  // namespace nk
