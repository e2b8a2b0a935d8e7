/*
 * Brings the shell's autostart setting in line with `wanted`, changing it only when the queried
 * state differs; every failure is logged as a warning and never returned.
 */
#include "lib/shell/autostart.hpp"

#include "lib/app.hpp"
#include "lib/logging.hpp"

namespace quorvel::lib {

void sync_autostart(App& app, bool wanted) {
    platform::WindowShell& shell = *app.platform().shell;
    auto in_place = shell.autostart_is_enabled();
    // Without the current state no change is tried.
    if (!in_place) {
        log_warn(kTargetLib, "查询开机自启状态失败: {}", in_place.error());
        return;
    }
    if (wanted && !*in_place) {
        if (Status st = shell.autostart_enable(); !st) log_warn(kTargetLib, "开启开机自启失败: {}", st.error());
    } else if (!wanted && *in_place) {
        if (Status st = shell.autostart_disable(); !st) log_warn(kTargetLib, "关闭开机自启失败: {}", st.error());
    }
}

}  // namespace quorvel::lib
