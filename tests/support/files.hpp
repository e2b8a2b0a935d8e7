#pragma once
// A whole file as text; empty when it can't be read.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quorvel::testing {

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace quorvel::testing
