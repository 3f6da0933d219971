#pragma once
// The "progress" event and the callback long operations report through.
#include <cstdint>
#include <string>

#include "core/app_host.hpp"

namespace skyvane {

struct ProgressReport {
    std::string step;  // "download", "erase", "check", "restart", "drive", "copy", "verify"
    std::uint32_t done = 0;
    std::uint32_t total = 0;
};

std::string progress_report_json(const ProgressReport& report);

// Sends one "progress" event; the result is advisory and every caller may ignore it.
bool emit_progress(const AppHandle& app, const ProgressReport& report);

class ProgressSink {
public:
    explicit ProgressSink(AppHandle app) : app_(std::move(app)) {}
    void report(const ProgressReport& r) const { (void)emit_progress(app_, r); }
    void operator()(const ProgressReport& r) const { report(r); }

private:
    AppHandle app_;
};

}  // namespace skyvane
