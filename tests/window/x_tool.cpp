// skyvane-xtool: what the window tests ask of the X server.
//
//   skyvane-xtool close WINDOW        asks the window to close as a window manager does
//                                     (WM_PROTOCOLS / WM_DELETE_WINDOW client message)
//   skyvane-xtool pixel X Y           prints the root window's pixel at X,Y as rrggbb
//   skyvane-xtool first-paint X Y MS [RRGGBB...]
//                                     waits up to MS ms for the pixel at X,Y to be none of
//                                     black, white and the colours given; prints the
//                                     milliseconds waited (and the colour on the error output)
//   skyvane-xtool change X Y MS       waits up to MS ms for the pixel at X,Y to differ from what
//                                     it is now; prints the milliseconds waited
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>

namespace {

unsigned long root_pixel(Display* display, int x, int y) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFFul;
    XDestroyImage(image);
    return pixel;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: skyvane-xtool close WINDOW | pixel X Y | first-paint X Y MS | change X Y MS\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "skyvane-xtool: cannot open the display\n");
        return 1;
    }
    const std::string command = argv[1];
    if (command == "close") {
        const Window window = std::strtoul(argv[2], nullptr, 0);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XSync(display, False);
    } else if (command == "pixel" && argc == 4) {
        std::printf("%06lx\n", root_pixel(display, std::atoi(argv[2]), std::atoi(argv[3])));
    } else if ((command == "first-paint" && argc >= 5) || (command == "change" && argc == 5)) {
        std::vector<unsigned long> ignored;
        if (command == "change") {
            ignored.push_back(root_pixel(display, std::atoi(argv[2]), std::atoi(argv[3])));
        } else {
            ignored = {0, 0xFFFFFFul};
            for (int i = 5; i < argc; ++i) ignored.push_back(std::strtoul(argv[i], nullptr, 16));
        }
        const auto start = std::chrono::steady_clock::now();
        const auto limit = std::chrono::milliseconds(std::atoi(argv[4]));
        for (;;) {
            const unsigned long pixel = root_pixel(display, std::atoi(argv[2]), std::atoi(argv[3]));
            const auto waited = std::chrono::steady_clock::now() - start;
            if (std::find(ignored.begin(), ignored.end(), pixel) == ignored.end()) {
                std::fprintf(stderr, "%06lx\n", pixel);
                std::printf("%lld\n", static_cast<long long>(
                                          std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
                break;
            }
            if (waited > limit) {
                XCloseDisplay(display);
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    } else {
        XCloseDisplay(display);
        return 2;
    }
    XCloseDisplay(display);
    return 0;
}
