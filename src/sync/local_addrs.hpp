#pragma once
// Which of this computer's addresses go into pairing texts, and in what order.
//
// Pure: the caller gathers the adapter list from the platform and, when the
// result is empty, falls back to the route's local address on its own.

#include <span>
#include <string>
#include <vector>

#include "platform/network.hpp"

namespace quorvel::sync {

// One unicast address as an adapter list reports it.
struct AdapterAddress {
    std::string ip;         // numeric text; only dotted IPv4 is ever kept
    bool preferred = true;  // address checks finished, neither tentative nor deprecated
};

// Keeps, in the given order, the preferred IPv4 addresses that are not
// loopback (127/8), not 0.0.0.0 and not link-local (169.254/16); interface
// state plays no part. Then moves addresses beginning with "10." to the front
// (stable within both groups) and drops an address equal to the one directly
// before it. Texts that are not a strict dotted IPv4 address are left out.
std::vector<std::string> order_local_ipv4(std::span<const AdapterAddress> addresses);

// The platform's list as adapter addresses, each keeping the address state
// the platform reported.
std::vector<AdapterAddress> adapter_addresses(std::span<const platform::LocalAddress> addresses);

}  // namespace quorvel::sync
