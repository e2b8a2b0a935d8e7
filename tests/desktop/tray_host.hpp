#pragma once
// A small system tray for tests: owns the screen's tray selection and docks
// every icon that asks into a window of its own at a known place on the
// screen, so a test can click the icon like a user would. It speaks just
// enough of the tray and embedding protocols for GTK's status icons, on a
// connection and thread of its own.

#include <atomic>
#include <cstdint>
#include <thread>

namespace quorvel::desktop_test {

class TrayHost {
public:
    static constexpr int kIconSize = 24;

    TrayHost() = default;
    ~TrayHost();
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    // Takes the selection and announces itself; false when another tray
    // already owns it or there is no display.
    bool start();
    // Icons docked now.
    int docked() const { return docked_.load(); }
    // Root coordinates of the middle of the n-th docked icon (from 0): the
    // icons sit side by side from the top left corner.
    static int icon_x(int n) { return n * kIconSize + kIconSize / 2; }
    static int icon_y() { return kIconSize / 2; }

private:
    void run();

    void* display_ = nullptr;  // Display*, kept out of this header
    unsigned long manager_ = 0;
    std::atomic<int> docked_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace quorvel::desktop_test
