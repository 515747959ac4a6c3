// Replacing a file clears the temporaries of writers that were killed before their rename, and only
// those: a live writer's temporary and other files stay.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "core/temp_dir.h"
#include "platform/system/file_replace.h"

namespace velmor {
namespace {

pid_t deadProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST(FileReplace, RemovesOnlyTemporariesOfWritersThatNoLongerExist) {
    coretest::TempDir dir;
    const std::string dead = std::to_string(deadProcess());
    const std::string live = std::to_string(::getppid());
    const char* kept[] = {"game.ini.tmp.", "other.ini.tmp.0.0", "game.ini.tmp.x.1", "game.ini.bak"};
    for (const std::string& name : {"game.ini.tmp." + dead + ".0", "game.ini.tmp." + dead + ".17"})
        std::ofstream(dir / name) << "half";
    const std::string liveTemporary = "game.ini.tmp." + live + ".2";
    const std::string otherDead = "other.ini.tmp." + dead + ".0";
    for (const std::string& name : {liveTemporary, otherDead}) std::ofstream(dir / name) << "half";
    for (const char* name : kept) std::ofstream(dir / name) << "keep";

    ASSERT_TRUE(replaceFileContents(dir / "game.ini", "new\n"));

    EXPECT_FALSE(std::filesystem::exists(dir / ("game.ini.tmp." + dead + ".0")));
    EXPECT_FALSE(std::filesystem::exists(dir / ("game.ini.tmp." + dead + ".17")));
    EXPECT_TRUE(std::filesystem::exists(dir / liveTemporary));
    EXPECT_TRUE(std::filesystem::exists(dir / otherDead));  // another file's temporaries are its own writer's business
    for (const char* name : kept) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
    EXPECT_EQ(coretest::readText(dir / "game.ini"), "new\n");
}

// A failed replacement says why, leaves nothing behind, and a later success clears the reason.
TEST(FileReplace, FailureGivesTheSystemsReason) {
    coretest::TempDir dir;
    std::filesystem::create_directory(dir / "taken");
    const struct {
        std::filesystem::path target;
        std::errc reason;
    } cases[] = {
        {dir / "missing" / "game.ini", std::errc::no_such_file_or_directory},
        {dir / "taken", std::errc::is_a_directory},  // the rename over a directory fails
    };
    for (const auto& c : cases) {
        std::error_code error;
        EXPECT_FALSE(replaceFileContents(c.target, "new\n", &error)) << c.target;
        EXPECT_EQ(error, c.reason) << c.target << ": " << error.message();
    }
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1);  // the directory in the way; no temporary
    EXPECT_TRUE(std::filesystem::is_empty(dir / "taken"));

    std::error_code error = std::make_error_code(std::errc::io_error);
    EXPECT_TRUE(replaceFileContents(dir / "game.ini", "new\n", &error));
    EXPECT_FALSE(error);
}

}  // namespace
}  // namespace velmor
