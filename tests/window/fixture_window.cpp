// skyvane-fixture-window: the application's window showing the bridge fixture page instead of
// the product's page, for the window tests. Same shell, same policy, same commands.
#include <cstdio>
#include <cstdlib>

#include "window/window_shell.hpp"

namespace skyvane {
const PageFileTable& fixture_page_files();
}

int main() {
    const int status = skyvane::gtk::run_window_app(skyvane::fixture_page_files());
    std::fflush(nullptr);
    std::_Exit(status);
}
