#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <filesystem>
#include <mutex>

#include "support/temp_dir.hpp"
#include "platform/gtk/single_instance.hpp"

namespace quorvel::platform::gtk {
namespace {

namespace fs = std::filesystem;

using quorvel::testing::TempDir;

TEST(LaunchMessage, RoundTripsAndRefusesDamage) {
    const LaunchInfo launch{{"--a", "", "拾 墨"}, "/home/u"};
    const std::string wire = encode_launch(launch);
    auto back = decode_launch(wire);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->args, launch.args);
    EXPECT_EQ(back->working_dir, launch.working_dir);

    EXPECT_FALSE(decode_launch(""));
    EXPECT_FALSE(decode_launch("XXXX" + wire.substr(4)));
    EXPECT_FALSE(decode_launch(wire.substr(0, wire.size() - 1)));
    EXPECT_FALSE(decode_launch(wire + "x"));
    std::string huge_count = wire;
    huge_count[4] = '\x7f';
    EXPECT_FALSE(decode_launch(huge_count));
}

TEST(InstanceDir, IsPrivateAndRefusesWhatItCannotTrust) {
    TempDir tmp;
    auto dir = instance_dir("com.ravisk.quorvel", tmp.path().string(), "/nonexistent", ::getuid());
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, tmp.path() / "com.ravisk.quorvel");
    struct stat st {};
    ASSERT_EQ(::stat(dir->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // An existing folder that others could enter is closed again.
    ::chmod(dir->c_str(), 0755);
    ASSERT_TRUE(instance_dir("com.ravisk.quorvel", tmp.path().string(), "/nonexistent", ::getuid()));
    ASSERT_EQ(::stat(dir->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Without a runtime folder: one of this user under the temporary folder.
    auto fallback = instance_dir("app", std::nullopt, tmp.path(), ::getuid());
    ASSERT_TRUE(fallback);
    EXPECT_EQ(*fallback, tmp.path() / ("app-" + std::to_string(::getuid())));

    // A symbolic link in its place, another owner, or a name that walks out.
    fs::create_directory(tmp.path() / "elsewhere");
    fs::create_directory_symlink(tmp.path() / "elsewhere", tmp.path() / "linked");
    EXPECT_FALSE(instance_dir("linked", tmp.path().string(), "/tmp", ::getuid()));
    EXPECT_FALSE(instance_dir("com.ravisk.quorvel", tmp.path().string(), "/tmp", ::getuid() + 1));
    for (const char* bad : {"", "..", "a/b", "a b"}) EXPECT_FALSE(instance_dir(bad, tmp.path().string(), "/tmp", 0)) << bad;
}

TEST(SingleInstance, ALaterLaunchHandsOverAndIsConfirmed) {
    TempDir tmp;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<LaunchInfo> received;

    SingleInstance first(system_clock());
    auto role = first.acquire(tmp.path(), LaunchInfo{{}, "/"}, [&](LaunchInfo l) {
        std::lock_guard lock(mu);
        received.push_back(std::move(l));
        cv.notify_all();
    });
    ASSERT_TRUE(role) << role.error();
    EXPECT_EQ(*role, InstanceRole::Primary);

    // flock() locks belong to an open file, so a second object in the same
    // process meets the lock as another process would.
    SingleInstance second(system_clock());
    auto second_role = second.acquire(tmp.path(), LaunchInfo{{"--x", "拾"}, "/work"}, [](LaunchInfo) {
        ADD_FAILURE() << "a secondary never receives launches";
    });
    ASSERT_TRUE(second_role) << second_role.error();
    EXPECT_EQ(*second_role, InstanceRole::Secondary);

    // The secondary returned only after the primary confirmed, and the
    // primary hands the launch on right after confirming.
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !received.empty(); }));
    EXPECT_EQ(received[0].args, (std::vector<std::string>{"--x", "拾"}));
    EXPECT_EQ(received[0].working_dir, "/work");
}

TEST(SingleInstance, AStaleSocketOfADeadInstanceIsReplaced) {
    TempDir tmp;
    // A socket file with nobody behind it and no lock held.
    std::ofstream(tmp.path() / "instance.sock") << "";
    SingleInstance first(system_clock());
    auto role = first.acquire(tmp.path(), LaunchInfo{}, [](LaunchInfo) {});
    ASSERT_TRUE(role) << role.error();
    EXPECT_EQ(*role, InstanceRole::Primary);
}

}  // namespace
}  // namespace quorvel::platform::gtk
