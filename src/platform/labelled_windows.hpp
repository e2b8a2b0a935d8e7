#pragma once
// The calls of WindowShell that name one window by its label, answered the
// same way by every backend: the backend finds the window (or answers its
// own error for a missing one) and the call goes on to that window.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/shell.hpp"

namespace quorvel::platform {

// One window of a backend, as those calls reach it once it is found.
class ShellWindow {
public:
    virtual ~ShellWindow() = default;
    virtual Status show() = 0;
    virtual Status hide() = 0;
    virtual Status set_focus() = 0;
    virtual Status set_outer_position(Point position) = 0;
    virtual Result<Size> outer_size() = 0;
    virtual Result<bool> is_visible() = 0;
    virtual Result<bool> is_focused() = 0;
    virtual Status set_always_on_top(bool on_top) = 0;
    virtual Result<double> scale_factor() = 0;
    virtual Result<NativeWindow> native_handle() = 0;
    virtual Status close() = 0;
};

// What a call says about itself: the interface method, the label, and the
// rest of its arguments as text (", 10, 20"), for a backend that keeps a
// record of the calls.
struct WindowCall {
    const char* method;
    const std::string& label;
    std::string arguments{};
};

using WindowOperation = std::function<Status(ShellWindow&)>;

class LabelledWindowShell : public WindowShell {
public:
    Status show(const std::string& label) final { return on({"show", label}, &ShellWindow::show); }
    Status hide(const std::string& label) final { return on({"hide", label}, &ShellWindow::hide); }
    Status set_focus(const std::string& label) final { return on({"set_focus", label}, &ShellWindow::set_focus); }
    Status set_outer_position(const std::string& label, Point position) final {
        const std::string at = ", " + std::to_string(position.x) + ", " + std::to_string(position.y);
        return with_window({"set_outer_position", label, at},
                           [position](ShellWindow& w) { return w.set_outer_position(position); });
    }
    Result<Size> outer_size(const std::string& label) final {
        return ask({"outer_size", label}, &ShellWindow::outer_size);
    }
    Result<bool> is_visible(const std::string& label) final {
        return ask({"is_visible", label}, &ShellWindow::is_visible);
    }
    Result<bool> is_focused(const std::string& label) final {
        return ask({"is_focused", label}, &ShellWindow::is_focused);
    }
    Status set_always_on_top(const std::string& label, bool on_top) final {
        return with_window({"set_always_on_top", label, on_top ? ", true" : ", false"},
                           [on_top](ShellWindow& w) { return w.set_always_on_top(on_top); });
    }
    Result<double> scale_factor(const std::string& label) final {
        return ask({"scale_factor", label}, &ShellWindow::scale_factor);
    }
    Result<NativeWindow> native_handle(const std::string& label) final {
        return ask({"native_handle", label}, &ShellWindow::native_handle);
    }
    Status close(const std::string& label) final { return on({"close", label}, &ShellWindow::close); }

protected:
    // Finds the window labelled `call.label` and returns what `operation`
    // answers for it, or the backend's error when there is none (or when
    // the backend refuses the call before looking).
    virtual Status with_window(const WindowCall& call, const WindowOperation& operation) = 0;

private:
    Status on(const WindowCall& call, Status (ShellWindow::*operation)()) {
        return with_window(call, [operation](ShellWindow& w) { return (w.*operation)(); });
    }

    template <typename T>
    Result<T> ask(const WindowCall& call, Result<T> (ShellWindow::*query)()) {
        std::optional<Result<T>> answer;
        Status found = with_window(call, [&](ShellWindow& w) {
            answer.emplace((w.*query)());
            return Status{};
        });
        if (!found) return err(found.error());
        return std::move(*answer);
    }
};

}  // namespace quorvel::platform
