#include "shell/autostart.hpp"

#include "app/app.hpp"
#include "app/logging.hpp"

namespace quorvel::shell {

void sync_autostart(app::App& app, bool wanted) {
    platform::WindowShell& shell = *app.platform().shell;
    auto in_place = shell.autostart_is_enabled();
    if (!in_place) {
        app::log_warn(app::kTargetLib, "查询开机自启状态失败: {}", in_place.error());
        return;
    }
    if (wanted) {
        if (*in_place) return;
        // Also corrects an entry of ours that starts an older copy elsewhere.
        if (Status st = shell.autostart_enable(); !st) app::log_warn(app::kTargetLib, "开启开机自启失败: {}", st.error());
        return;
    }
    // The entry is ours by its name: it goes whatever it starts, or an older
    // copy it names would still start at log-on.
    auto present = *in_place ? Result<bool>(true) : shell.autostart_entry_exists();
    if (!present) {
        app::log_warn(app::kTargetLib, "查询开机自启状态失败: {}", present.error());
        return;
    }
    if (!*present) return;
    if (Status st = shell.autostart_disable(); !st) app::log_warn(app::kTargetLib, "关闭开机自启失败: {}", st.error());
}

}  // namespace quorvel::shell
