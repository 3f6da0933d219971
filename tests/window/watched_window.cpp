// skyvane-watched-window: the application's window showing the product's page with
// page_watcher.js added, which shows what has the keyboard focus in a corner of the page, for the
// window tests. Same shell, same policy, same commands.
#include <cstdio>
#include <cstdlib>

#include "window/window_shell.hpp"

namespace skyvane {
const PageFileTable& watched_page_files();
}

int main() {
    const int status = skyvane::gtk::run_window_app(skyvane::watched_page_files());
    std::fflush(nullptr);
    std::_Exit(status);
}
