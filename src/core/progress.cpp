/*
 * Serialises a ProgressReport as a compact object {"step","done","total"} and sends it as one
 * "progress" event through the application handle.
 */
#include "core/progress.hpp"

#include "core/json_writer.hpp"

namespace skyvane {

std::string progress_report_json(const ProgressReport& report) {
    JsonWriter w(64);
    w.begin_object()
        .member("step", report.step)
        .member("done", report.done)
        .member("total", report.total)
        .end_object();
    return w.take();
}

bool emit_progress(const AppHandle& app, const ProgressReport& report) {
    // With no handle nothing is sent and the result is false.
    if (!app) return false;
    return app->emit_event("progress", progress_report_json(report));
}

}  // namespace skyvane
