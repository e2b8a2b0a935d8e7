/*
 * Checks service::local_device_id against a FakeSystem and temporary data directories. When the
 * machine reports an id, the result is 64 lowercase hex digits that differ from the raw id, stay
 * the same across calls, and change with either the machine id or the data directory, and no file
 * is written. When the id is absent or blank, a random id is stored in the directory's device-id
 * file and reused. A damaged file is replaced and leaves no other files behind.
 */
#include "service/device_id.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "platform/fake/system.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quorvel;
using quorvel::testing::TempDir;

namespace {

// Whole-string match of exactly 64 lowercase hex digits, so an uppercase digit or a trailing
// newline fails.
bool is_hex64(const std::string& s) { return std::regex_match(s, std::regex("[0-9a-f]{64}")); }

// The same machine id and folder always give the same id; changing either one gives another id.
TEST(LocalDeviceId, StablePerMachineAndDataDirectoryAndNeverTheRawId) {
    TempDir a, b;
    const std::string raw = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    platform::fake::FakeSystem sys, other;
    sys.set_machine_id(raw);
    other.set_machine_id("fedcba9876543210fedcba9876543210");

    const std::string id = service::local_device_id(sys, a.path());
    EXPECT_TRUE(is_hex64(id)) << id;
    // The raw machine id is itself 64 lowercase hex digits, so passing is_hex64 alone would not
    // show that it was transformed.
    EXPECT_NE(id, raw);
    EXPECT_EQ(service::local_device_id(sys, a.path()), id);
    EXPECT_EQ(service::local_device_id(sys, a.path() / ""), id);  // a trailing separator is the same folder
    EXPECT_NE(service::local_device_id(sys, b.path()), id);
    EXPECT_NE(service::local_device_id(other, a.path()), id);
    EXPECT_FALSE(fs::exists(a.path() / "device-id"));  // nothing stored while the machine has an id
}

// An absent id and a whitespace-only id are both expected to take the stored-random-id path.
TEST(LocalDeviceId, WithoutAMachineIdARandomIdIsKeptInTheDataDirectory) {
    TempDir a, b;
    for (auto machine : {std::optional<std::string>{}, std::optional<std::string>{"  \n"}}) {
        platform::fake::FakeSystem sys;
        sys.set_machine_id(machine);
        const std::string id = service::local_device_id(sys, a.path());
        EXPECT_TRUE(is_hex64(id)) << id;
        EXPECT_EQ(service::local_device_id(sys, a.path()), id);
        // The operator>> read takes the first whitespace-delimited token, so a trailing newline in
        // the file does not affect the comparison.
        std::ifstream in(a.path() / "device-id");
        std::string stored;
        in >> stored;
        EXPECT_EQ(stored, id);
        // Each data directory keeps its own file, so the second folder gets an unrelated random
        // id.
        EXPECT_NE(service::local_device_id(sys, b.path()), id);
    }
}

TEST(LocalDeviceId, ADamagedIdFileIsReplaced) {
    TempDir a;
    // Content that is not 64 hex digits must be treated as no stored id.
    std::ofstream(a.path() / "device-id") << "not an id";
    platform::fake::FakeSystem sys;
    sys.set_machine_id(std::nullopt);
    const std::string id = service::local_device_id(sys, a.path());
    EXPECT_TRUE(is_hex64(id));
    // Getting the same value again shows the replacement was written to the file and is not
    // regenerated on every call.
    EXPECT_EQ(service::local_device_id(sys, a.path()), id);
    // Only the id file is left: no temporary files.
    EXPECT_EQ(std::distance(fs::directory_iterator(a.path()), fs::directory_iterator()), 1);
}

}  // namespace
