// Replacing a file clears the temporaries of writers that were killed before their rename, and only
// those: a live writer's temporary and other files stay.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace
}  // namespace velmor
