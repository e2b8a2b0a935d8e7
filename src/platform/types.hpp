#pragma once
// Small value types shared by the platform interfaces.

#include <cstdint>

namespace quorvel::platform {

// A native top-level window of any program (an X11 window id, an HWND); 0 means
// none. Only compared and handed back to the platform, never dereferenced.
using NativeWindow = intptr_t;

// Positions and sizes in physical (device) pixels.
struct Point {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    int32_t width = 0;
    int32_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// Right and bottom are exclusive, as in a Win32 RECT.
struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// A size in logical pixels: physical pixels divided by the window's scale
// factor. Window definitions are written in these.
struct LogicalSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

}  // namespace quorvel::platform
