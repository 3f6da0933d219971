#pragma once
// The desktop shell on GTK 3 and WebKitGTK: one window showing the embedded page from the
// scheme skyvane://app/, the bridge to the commands, events, and file dialogs.
#include "app/page_files.hpp"

namespace skyvane::gtk {

// Runs the application with these page files and returns its exit status.
int run_window_app(const PageFileTable& pages);

}  // namespace skyvane::gtk
