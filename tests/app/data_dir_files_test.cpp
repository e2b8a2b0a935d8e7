/*
 * Tests how the data directory is found and created, through a TestSystem that supplies the
 * executable path, roaming folder, temp folder and user id. A file named like the portable marker
 * beside the executable puts the data in "data" there. Otherwise it goes under the roaming folder.
 * With only a temp folder it goes there, but only when the base and store folders are owned by the
 * user, are not links and grant write to no group or other user. Each test works in a fresh
 * TempDir whose "bin" folder holds a dummy executable.
 */
#include "app/data_dir.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "app/support.hpp"

namespace fs = std::filesystem;
using namespace quorvel;
using namespace quorvel::app;
using quorvel::testing::TempDir;
using quorvel::testing::TestSystem;

namespace {

// lstat reports a link's own mode, not its target's. The mask keeps the permission bits with the
// set-id and sticky bits.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

class DataDirTest : public ::testing::Test {
protected:
    TempDir tmp;
    TestSystem sys;
    fs::path bin() const { return tmp.path() / "bin"; }
    void SetUp() override {
        fs::create_directory(bin());
        sys.exe = bin() / "quorvel";
        // The executable must exist as a file, and sys.exe points at it, so the marker is looked
        // for in bin().
        std::ofstream(bin() / "quorvel") << "x";
    }
};

TEST_F(DataDirTest, PortableOnlyWithAFileNamedLikeTheMarker) {
    // absent
    EXPECT_EQ(probe_portable_root(sys), std::nullopt);
    // a folder of that name
    fs::create_directory(bin() / kPortableMarker);
    EXPECT_EQ(probe_portable_root(sys), std::nullopt);
    fs::remove(bin() / kPortableMarker);
    // a link to a folder
    fs::create_directory_symlink(tmp.path(), bin() / kPortableMarker);
    EXPECT_EQ(probe_portable_root(sys), std::nullopt);
    fs::remove(bin() / kPortableMarker);
    // an empty file counts
    std::ofstream(bin() / kPortableMarker).close();
    EXPECT_EQ(probe_portable_root(sys), bin());
    fs::remove(bin() / kPortableMarker);
    // a link to a file counts
    std::ofstream(tmp.path() / "marker").close();
    // A link to a regular file counts, so the marker check follows links; the earlier link to a
    // folder did not count.
    fs::create_symlink(tmp.path() / "marker", bin() / kPortableMarker);
    EXPECT_EQ(probe_portable_root(sys), bin());
    // no executable path, or one without a folder
    sys.exe.reset();
    EXPECT_EQ(probe_portable_root(sys), std::nullopt);
    // A bare name has no folder to look in, so there is no portable root.
    sys.exe = "quorvel";
    EXPECT_EQ(probe_portable_root(sys), std::nullopt);
}

TEST_F(DataDirTest, PortableDataDirIsTheFolderDataBesideTheExecutable) {
    sys.roaming = tmp.path() / "roaming";  // not used in portable mode
    const fs::path dir = data_dir_for(bin(), sys);
    EXPECT_EQ(dir, bin() / "data");
    EXPECT_TRUE(fs::is_directory(dir));
    // A folder made here is private to the user, 0700.
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_FALSE(fs::exists(tmp.path() / "roaming"));
}

TEST_F(DataDirTest, InstalledDataDirIsUnderRoamingAppDataAndIsRecreated) {
    sys.roaming = tmp.path() / "home" / ".local" / "share";
    const mode_t old = ::umask(0277);  // the modes must not depend on the umask
    const fs::path dir = data_dir_for(std::nullopt, sys);
    ::umask(old);
    // The installed path is the roaming folder, then the application's folder, then "store".
    EXPECT_EQ(dir, *sys.roaming / "com.ravisk.quorvel" / "store");
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir.parent_path()), 0700u);
    // Every parent created on the way, up to "home", also gets 0700.
    EXPECT_EQ(mode_of(tmp.path() / "home"), 0700u);

    // Once the folder is removed, resolve_data_dir on an App built from the same system makes it
    // again and gives the same path.
    fs::remove_all(dir);
    auto app = quorvel::testing::make_app(sys, std::make_shared<FakeClock>());
    EXPECT_EQ(resolve_data_dir(*app), dir);
    EXPECT_TRUE(fs::is_directory(dir));
}

TEST_F(DataDirTest, AnExistingDataDirKeepsItsModeAndAFailureStillGivesThePath) {
    sys.roaming = tmp.path() / "share";
    fs::create_directories(*sys.roaming / "com.ravisk.quorvel" / "store");
    // A folder that already exists is not made private: its 0750 stays as it is.
    fs::permissions(*sys.roaming / "com.ravisk.quorvel" / "store", fs::perms(0750));
    EXPECT_EQ(mode_of(data_dir_for(std::nullopt, sys)), 0750u);

    // A file where a parent should be: nothing can be created, the path comes back.
    sys.roaming = tmp.path() / "file";
    std::ofstream(tmp.path() / "file") << "x";
    EXPECT_EQ(data_dir_for(std::nullopt, sys), tmp.path() / "file" / "com.ravisk.quorvel" / "store");
}

TEST_F(DataDirTest, TemporaryFallbackIsPrivateToTheUser) {
    sys.temp = tmp.path() / "tmp";
    fs::create_directory(sys.temp);
    const fs::path dir = data_dir_for(std::nullopt, sys);
    EXPECT_EQ(dir, sys.temp / "Quorvel" / "store");
    EXPECT_EQ(mode_of(sys.temp / "Quorvel"), 0700u);
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(data_dir_for(std::nullopt, sys), dir);  // a second call accepts what it made
}

TEST_F(DataDirTest, TemporaryFallbackIsRefusedWhenSomeoneElseCouldControlIt) {
    sys.temp = tmp.path() / "tmp";
    fs::create_directory(sys.temp);
    const fs::path base = sys.temp / "Quorvel";

    fs::create_directory(base);
    fs::permissions(base, fs::perms(0777));
    // A base folder that others can write is refused with an empty path, and nothing is created
    // under it.
    EXPECT_EQ(data_dir_for(std::nullopt, sys), fs::path());
    EXPECT_FALSE(fs::exists(base / "store"));

    fs::permissions(base, fs::perms(0700));
    fs::create_directory(base / "store");
    fs::permissions(base / "store", fs::perms(0720));
    // The store folder is checked too: group write alone refuses it, and setting it back to 0700
    // makes it accepted.
    EXPECT_EQ(data_dir_for(std::nullopt, sys), fs::path());
    fs::permissions(base / "store", fs::perms(0700));
    EXPECT_EQ(data_dir_for(std::nullopt, sys), base / "store");

    sys.uid = sys.uid + 4242;  // owned by another user
    EXPECT_EQ(data_dir_for(std::nullopt, sys), fs::path());
    sys.uid -= 4242;

    fs::remove_all(base);
    fs::create_directory(tmp.path() / "elsewhere");
    fs::permissions(tmp.path() / "elsewhere", fs::perms(0700));
    fs::create_directory_symlink(tmp.path() / "elsewhere", base);
    // A base that is a link is refused even though its target is private.
    EXPECT_EQ(data_dir_for(std::nullopt, sys), fs::path());
}

TEST_F(DataDirTest, PortableAnswerAndStartupDirAreFixedOnce) {
    std::ofstream(bin() / kPortableMarker).close();
    // detect_portable_mode keeps its first answer. With the marker gone and a different system,
    // the same root still comes back.
    const auto first = detect_portable_mode(sys);
    EXPECT_EQ(first, bin());
    fs::remove(bin() / kPortableMarker);
    TestSystem other;
    EXPECT_EQ(detect_portable_mode(other), first);

    // The startup data directory can be set only once. The second call returns false and leaves
    // the first path.
    EXPECT_TRUE(set_startup_data_dir(tmp.path() / "a"));
    EXPECT_FALSE(set_startup_data_dir(tmp.path() / "b"));
    EXPECT_EQ(startup_data_dir(), tmp.path() / "a");
}

}  // namespace
