#pragma once
// Start at log-on: brings the desktop's entry for this program in line with
// General "autoStart". The entry itself is the shell's (an XDG autostart
// file on Linux, the Run key on Windows) and is read afresh on every call;
// it is written only when it differs from the wanted state.

#include "app/app_fwd.hpp"

namespace quorvel::shell {

// Queries the entry, then enables it when wanted and it does not start this
// executable (missing, or naming an older copy elsewhere), or disables it
// when not wanted and an entry of the program's name exists, whatever it
// starts. Never fails towards its caller: a failed query ("查询开机自启状态失败:
// {}", nothing changed), enable ("开启开机自启失败: {}") or disable ("关闭开机自启失败:
// {}") is one WARN line under quorvel_lib. Main thread.
void sync_autostart(app::App& app, bool wanted);

}  // namespace quorvel::shell
