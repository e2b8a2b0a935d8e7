/*
 * Finds the XDG autostart folder from environment values, builds a Desktop Entry that starts one
 * executable, and lets Autostart check, write or remove that file. desktop_exec_quote and
 * parse_desktop_exec are inverse layers: quoting and then string escaping on the way out,
 * unescaping and then unquoting on the way back. is_enabled reads the keys of the [Desktop Entry]
 * group, parses the Exec value and compares it with the one expected argument. enable writes a
 * temporary file beside the target, syncs it and renames it into place.
 */
#include "platform/gtk/autostart.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace quorvel::platform::gtk {
namespace {

namespace fs = std::filesystem;

// Turns an errno value into readable text through the generic error category.
std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

std::optional<fs::path> absolute_value(const std::optional<std::string>& v) {
    // Only a non-empty value beginning with '/' counts, so "" and "relative/dir" both give
    // nullopt.
    if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
    return fs::path(*v);
}

// Undoes the escapes of a string value: \s \n \t \r \\.
std::string unescape_string_value(std::string_view v) {
    // An escape that is not listed is kept as written, so "\x" stays "\x". A backslash at the very
    // end is also kept.
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            const char n = v[++i];
            switch (n) {
                case 's': out.push_back(' '); break;
                case 'n': out.push_back('\n'); break;
                case 't': out.push_back('\t'); break;
                case 'r': out.push_back('\r'); break;
                case '\\': out.push_back('\\'); break;
                default:
                    out.push_back('\\');
                    out.push_back(n);
            }
        } else {
            out.push_back(v[i]);
        }
    }
    return out;
}

bool reserved_outside_quotes(char c) {
    // These characters are rejected by parse_desktop_exec unless they appear inside double quotes.
    return std::strchr("\"'\\><~|&;$*?#()`", c) != nullptr;
}

// The keys of the [Desktop Entry] group, raw values.
struct EntryKeys {
    std::optional<std::string> exec;
    std::optional<std::string> hidden;
    std::optional<std::string> gnome_enabled;
};

// Only the first value of each key is kept, and only inside [Desktop Entry] groups. Any other
// header leaves the group, and a later [Desktop Entry] header enters it again. Comment lines and
// lines without '=' are skipped, and a CR before the line end is dropped.
EntryKeys read_entry_keys(const std::string& text) {
    EntryKeys keys;
    std::istringstream in(text);
    std::string line;
    bool in_group = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            in_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_group) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        // Spaces around '=' are trimmed, but not tabs.
        size_t vstart = eq + 1;
        while (vstart < line.size() && line[vstart] == ' ') ++vstart;
        std::string value = line.substr(vstart);
        if (key == "Exec" && !keys.exec) keys.exec = value;
        if (key == "Hidden" && !keys.hidden) keys.hidden = value;
        if (key == "X-GNOME-Autostart-enabled" && !keys.gnome_enabled) keys.gnome_enabled = value;
    }
    return keys;
}

}  // namespace

std::optional<fs::path> autostart_dir(const std::optional<std::string>& xdg_config_home,
                                      const std::optional<std::string>& home) {
    // XDG_CONFIG_HOME takes precedence over HOME.
    if (auto config = absolute_value(xdg_config_home)) return *config / "autostart";
    if (auto h = absolute_value(home)) return *h / ".config" / "autostart";
    return std::nullopt;
}

std::string desktop_exec_quote(std::string_view argument) {
    // Example: the argument /a b/$x first becomes "/a b/\$x", and then the second layer doubles
    // the backslash, giving "/a b/\\$x". parse_desktop_exec undoes both layers in reverse order.
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    std::string out;
    for (char c : quoted) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            // The quoting parser reads "%%" back as '%'. A single '%' would count as a field code
            // and be rejected.
            case '%': out += "%%"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

Result<std::vector<std::string>> parse_desktop_exec(std::string_view value) {
    // String escapes are undone before quoting is resolved, matching the two layers written by
    // desktop_exec_quote.
    const std::string v = unescape_string_value(value);
    std::vector<std::string> args;
    std::string cur;
    bool have = false;
    for (size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        // An unquoted run of whitespace yields no empty arguments, because `have` is set only by
        // content. A quoted "" sets `have` and so yields one empty argument.
        if (c == ' ' || c == '\t' || c == '\n') {
            if (have) args.push_back(std::move(cur));
            cur.clear();
            have = false;
            continue;
        }
        if (c == '"') {
            have = true;
            ++i;
            for (;; ++i) {
                if (i >= v.size()) return err("unterminated quote in Exec");
                if (v[i] == '"') break;
                // Inside quotes a backslash escapes only '"', '`', '$' and '\'. Before any other
                // character it is kept as a literal backslash.
                if (v[i] == '\\' && i + 1 < v.size() && std::strchr("\"`$\\", v[i + 1])) ++i;
                if (v[i] == '%') {
                    if (i + 1 < v.size() && v[i + 1] == '%') {
                        ++i;
                    } else {
                        return err("field code in Exec");
                    }
                }
                cur.push_back(v[i]);
            }
            continue;
        }
        if (c == '%') {
            if (i + 1 < v.size() && v[i + 1] == '%') {
                cur.push_back('%');
                ++i;
                have = true;
                continue;
            }
            return err("field code in Exec");
        }
        if (reserved_outside_quotes(c)) return err("reserved character outside quotes in Exec");
        cur.push_back(c);
        have = true;
    }
    if (have) args.push_back(std::move(cur));
    return args;
}

std::string autostart_entry_text(std::string_view app_name, const fs::path& executable) {
    std::string t;
    t += "[Desktop Entry]\n";
    t += "Type=Application\n";
    t += "Name=";
    t += app_name;
    t += "\n";
    // The path is quoted so that one containing spaces or reserved characters stays a single
    // argument.
    t += "Exec=" + desktop_exec_quote(executable.string()) + "\n";
    t += "Terminal=false\n";
    t += "X-GNOME-Autostart-enabled=true\n";
    return t;
}

Autostart::Autostart(fs::path file, std::string app_name, fs::path executable)
    : file_(std::move(file)), app_name_(std::move(app_name)), executable_(std::move(executable)) {}

Result<bool> Autostart::exists() const {
    std::error_code ec;
    // symlink_status treats a dangling symlink as existing. not_found is checked before ec because
    // a missing file also sets ec.
    const fs::file_status st = fs::symlink_status(file_, ec);
    if (st.type() == fs::file_type::not_found) return false;
    if (ec) return err(file_.string() + ": " + ec.message());
    return true;
}

Result<bool> Autostart::is_enabled() const {
    auto there = exists();
    // A missing file gives false, and an error from exists() is passed through unchanged.
    if (!there || !*there) return there;
    std::ifstream in(file_, std::ios::binary);
    if (!in) return err(file_.string() + ": " + errno_text(errno));
    std::ostringstream buf;
    buf << in.rdbuf();
    const EntryKeys keys = read_entry_keys(buf.str());
    // The comparisons are exact: only "true" for Hidden and only "false" for the GNOME key disable
    // the entry.
    if (keys.hidden && *keys.hidden == "true") return false;
    if (keys.gnome_enabled && *keys.gnome_enabled == "false") return false;
    if (!keys.exec) return false;
    auto args = parse_desktop_exec(*keys.exec);
    // An Exec value that cannot be parsed counts as not enabled rather than as an error.
    if (!args) return false;
    // For example, Exec="/opt/q" "--x" gives two arguments and therefore false.
    return args->size() == 1 && (*args)[0] == executable_.string();
}

Status Autostart::enable() const {
    // A relative or empty path is refused before anything is written.
    if (executable_.empty() || !executable_.is_absolute()) return err("no absolute executable path");
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    if (ec) return err(file_.parent_path().string() + ": " + ec.message());

    const std::string text = autostart_entry_text(app_name_, executable_);
    // The temporary file sits in the same folder as the target, so the rename stays on one file
    // system and swaps the entry in a single step.
    const fs::path tmp = file_.string() + ".tmp";
    // O_NOFOLLOW makes open fail when the temporary name is a symlink. O_TRUNC clears anything
    // left over from an earlier attempt.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return err(tmp.string() + ": " + errno_text(errno));
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            // An interrupted write is retried, and a short write continues from `done`.
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return err(tmp.string() + ": " + errno_text(e));
        }
        done += static_cast<size_t>(n);
    }
    // The data is synced before the rename so that the new name never points to contents that are
    // not yet on disk. errno is saved before unlink can change it.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        return err(tmp.string() + ": " + errno_text(e));
    }
    if (::rename(tmp.c_str(), file_.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        return err(file_.string() + ": " + errno_text(e));
    }
    return {};
}

Status Autostart::disable() const {
    // A missing file (ENOENT) counts as success. Any other unlink failure is reported.
    if (::unlink(file_.c_str()) != 0 && errno != ENOENT) return err(file_.string() + ": " + errno_text(errno));
    return {};
}

}  // namespace quorvel::platform::gtk
