// skyvane: the application's window.
#include <cstdio>
#include <cstdlib>

#include "window/window_shell.hpp"

int main() {
    const int status = skyvane::gtk::run_window_app(skyvane::embedded_page_files());
    std::fflush(nullptr);
    // Nothing is flushed or saved at exit: running commands are cut off where they stand.
    std::_Exit(status);
}
