/*
 * Parses dotted IPv4 text, full and compressed IPv6 text, and socket addresses of the forms
 * a.b.c.d:port and [ipv6%scope]:port with a backtracking cursor. It also formats IPv4 and converts
 * a parsed address to the platform's host-and-port form. The public parsers require the cursor to
 * reach the end of the text, so trailing characters fail them.
 */
#include "sync/address.hpp"

#include <algorithm>
#include <span>

namespace quorvel::sync {

namespace {

// A cursor over the text. Each read either consumes what it matched or leaves
// the position where it was, so alternatives can be tried in turn.
class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}

    bool at_end() const { return pos_ == s_.size(); }

    bool read_char(char c) {
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // Digits of `radix` (10 or 16) into a value no larger than `max`; at most
    // `max_digits` digits when non-zero; "0" followed by more digits refused
    // unless `zero_prefix`. On failure nothing is consumed.
    std::optional<uint64_t> read_number(unsigned radix, uint64_t max, size_t max_digits,
                                        bool zero_prefix) {
        const size_t start = pos_;
        uint64_t value = 0;
        size_t digits = 0;
        while (pos_ < s_.size()) {
            const int d = digit(s_[pos_], radix);
            if (d < 0) break;
            ++pos_;
            ++digits;
            // Overflow is checked before multiplying: value*radix + d stays within max exactly
            // when value ≤ (max - d) / radix. With radix 10 and max 255, "256" fails at the 6,
            // because 25 > (255 - 6) / 10 = 24.
            if ((max_digits != 0 && digits > max_digits) || value > (max - d) / radix) {
                pos_ = start;
                return std::nullopt;
            }
            value = value * radix + static_cast<unsigned>(d);
        }
        // Without zero_prefix, "0" passes but "01" is refused. IPv4 octets use this rule; hex
        // groups and ports do not.
        if (digits == 0 || (!zero_prefix && digits > 1 && s_[start] == '0')) {
            pos_ = start;
            return std::nullopt;
        }
        return value;
    }

    std::optional<Ipv4> read_ipv4() {
        const size_t start = pos_;
        Ipv4 out{};
        for (size_t i = 0; i < out.size(); ++i) {
            std::optional<uint64_t> part;
            // Each part after the first must follow a dot; a missing dot leaves the part empty and
            // fails the whole address.
            if (i == 0 || read_char('.')) part = read_number(10, 255, 3, false);
            if (!part) {
                pos_ = start;
                return std::nullopt;
            }
            out[i] = static_cast<uint8_t>(*part);
        }
        return out;
    }

    std::optional<Ipv6> read_ipv6() {
        const size_t start = pos_;
        std::array<uint16_t, 8> head{};
        const auto [head_size, head_v4] = read_groups(head);
        // All eight groups were read without "::", which includes the case where a trailing IPv4
        // filled the last two.
        if (head_size == 8) return to_bytes(head);
        // An embedded IPv4 address can only end the address.
        if (head_v4 || !read_char(':') || !read_char(':')) {
            pos_ = start;
            return std::nullopt;
        }
        // "::" stands for at least one group, so at most 7 - head_size remain.
        std::array<uint16_t, 7> tail{};
        // For "1:2::3", head_size is 2, so the tail may hold 5 groups, leaving at least one zero
        // group for the "::".
        const size_t limit = 8 - (head_size + 1);
        const auto [tail_size, tail_v4] = read_groups(std::span<uint16_t>(tail.data(), limit));
        (void)tail_v4;
        // Tail groups are right-aligned and the gap stays zero, so "1::2" gives the groups
        // 1,0,0,0,0,0,0,2.
        std::copy_n(tail.begin(), tail_size, head.begin() + (8 - tail_size));
        return to_bytes(head);
    }

private:
    std::string_view s_;
    size_t pos_ = 0;

    static int digit(char c, unsigned radix) {
        if (c >= '0' && c <= '9') return c - '0';
        if (radix == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (radix == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Colon-separated groups into `groups`, with an optional trailing IPv4
    // address taking two groups. Returns how many groups were filled and
    // whether the IPv4 form ended them.
    std::pair<size_t, bool> read_groups(std::span<uint16_t> groups) {
        const size_t limit = groups.size();
        for (size_t i = 0; i < limit; ++i) {
            // An IPv4 form is tried first, and only where two slots remain. If it fails, the
            // position is restored and the same place is read as a hex group.
            if (i + 1 < limit) {
                const size_t before = pos_;
                if (i == 0 || read_char(':')) {
                    if (auto v4 = read_ipv4()) {
                        groups[i] = static_cast<uint16_t>((*v4)[0] << 8 | (*v4)[1]);
                        groups[i + 1] = static_cast<uint16_t>((*v4)[2] << 8 | (*v4)[3]);
                        return {i + 2, true};
                    }
                }
                pos_ = before;
            }
            const size_t before = pos_;
            std::optional<uint64_t> group;
            // Hex groups allow leading zeros but at most four digits, so "00ff" is read and
            // "00fff" is not.
            if (i == 0 || read_char(':')) group = read_number(16, 0xFFFF, 4, true);
            if (!group) {
                // Restoring the position to before the colon lets read_ipv6 then see the "::". The
                // count returned is the number of groups filled so far.
                pos_ = before;
                return {i, false};
            }
            groups[i] = static_cast<uint16_t>(*group);
        }
        return {limit, false};
    }

    static Ipv6 to_bytes(const std::array<uint16_t, 8>& groups) {
        Ipv6 out{};
        for (size_t i = 0; i < groups.size(); ++i) {
            out[2 * i] = static_cast<uint8_t>(groups[i] >> 8);
            out[2 * i + 1] = static_cast<uint8_t>(groups[i]);
        }
        return out;
    }
};

}  // namespace

std::optional<Ipv4> parse_ipv4(std::string_view text) {
    Reader r(text);
    auto ip = r.read_ipv4();
    if (!ip || !r.at_end()) return std::nullopt;
    return ip;
}

std::optional<Ipv6> parse_ipv6(std::string_view text) {
    Reader r(text);
    auto ip = r.read_ipv6();
    if (!ip || !r.at_end()) return std::nullopt;
    return ip;
}

Result<SocketAddress> parse_socket_address(std::string_view text) {
    const auto invalid = [&] { return err("地址无效: " + std::string(text)); };
    SocketAddress out;
    {
        Reader r(text);
        // The IPv4 form is tried first with a cursor of its own. Any miss falls through to the
        // bracketed IPv6 form, read from the start.
        if (auto v4 = r.read_ipv4(); v4 && r.read_char(':')) {
            if (auto port = r.read_number(10, 0xFFFF, 0, true); port && r.at_end()) {
                out.family = SocketAddress::Family::ipv4;
                std::copy(v4->begin(), v4->end(), out.ip.begin());
                out.port = static_cast<uint16_t>(*port);
                // The text before the last colon is exactly the IPv4 part.
                out.host = std::string(text.substr(0, text.rfind(':')));
                return out;
            }
        }
    }
    Reader r(text);
    if (!r.read_char('[')) return invalid();
    auto v6 = r.read_ipv6();
    if (!v6) return invalid();
    if (r.read_char('%')) {
        // The scope is a decimal number of up to 32 bits, and leading zeros are accepted.
        auto scope = r.read_number(10, 0xFFFFFFFF, 0, true);
        if (!scope) return invalid();
        out.scope_id = static_cast<uint32_t>(*scope);
    }
    if (!r.read_char(']') || !r.read_char(':')) return invalid();
    auto port = r.read_number(10, 0xFFFF, 0, true);
    if (!port || !r.at_end()) return invalid();
    out.family = SocketAddress::Family::ipv6;
    out.ip = *v6;
    out.port = static_cast<uint16_t>(*port);
    const size_t close = text.rfind(']');
    // The host is everything between the brackets, scope included: "[fe80::1%2]:80" gives host
    // "fe80::1%2", scope_id 2 and port 80.
    out.host = std::string(text.substr(1, close - 1));
    return out;
}

platform::SocketAddress to_platform(const SocketAddress& address) {
    // Only the host text and the port are passed on; the family, bytes and scope_id are dropped.
    return platform::SocketAddress{address.host, address.port};
}

std::string format_ipv4(const Ipv4& ip) {
    return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) +
           "." + std::to_string(ip[3]);
}

}  // namespace quorvel::sync
