/*
 * Spawns real child processes through ChildProcess, mostly /bin/sh scripts run in a temporary
 * directory that each test makes and removes. The script writes what the child sees into files:
 * its arguments, environment, directory, process group and open descriptors. The test reads those
 * files once waitFor reports the exit. Further cases check the error from a missing program, kill
 * before and after the child is reaped, and that destroying a running ChildProcess ends it.
 */
#include "platform/system/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace velmor::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ChildProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmor-child-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, which is why the string's own buffer is passed and
        // copied to dir_ only afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(dir_, ignored);
    }
    std::string read(const fs::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ChildProcess shell(const std::string& script, std::vector<std::string> environment = {}) {
        ChildProcessRequest request;
        request.program = "/bin/sh";
        request.arguments = {"sh", "-c", script};
        request.environment = std::move(environment);
        request.workingDirectory = dir_;
        return ChildProcess::spawn(request);
    }
    fs::path dir_;
};

TEST_F(ChildProcessTest, ChildSeesItsOwnArgumentsEnvironmentDirectoryAndGroup) {
    // An open descriptor without close-on-exec must not reach the child either.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    // With sh -c, $0 is the first argument after the script; field 5 of /proc/$$/stat is the
    // shell's process group.
    const std::string script = "printf '%s|%s|%s' \"$0\" \"$ONLY_IN_CHILD\" \"$(pwd)\" > out.txt; "
                               "cut -d' ' -f5 /proc/$$/stat > pgid.txt; ls /proc/$$/fd > fds.txt";
    ChildProcessRequest request;
    request.program = "/bin/sh";
    request.arguments = {"sh", "-c", script, "first-arg"};
    request.environment = environmentWith("ONLY_IN_CHILD", "value with spaces");
    request.workingDirectory = dir_;
    ChildProcess child = ChildProcess::spawn(request);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.waitFor(5000ms));
    ::close(leaked);
    EXPECT_TRUE(WIFEXITED(child.rawStatus()));
    EXPECT_EQ(read(dir_ / "out.txt"), "first-arg|value with spaces|" + fs::canonical(dir_).string());
    // The variable was given only to the child; building its environment left the test's own
    // environment untouched.
    EXPECT_EQ(std::getenv("ONLY_IN_CHILD"), nullptr);
    // A process group id equal to the child's pid means the child leads a group of its own.
    EXPECT_EQ(read(dir_ / "pgid.txt"), std::to_string(child.pid()) + "\n");
    // ls itself holds one descriptor for the directory it lists; the child passed on only 0..2.
    const std::string fds = read(dir_ / "fds.txt");
    EXPECT_EQ(fds.find(std::to_string(leaked) + "\n"), std::string::npos) << fds;
}

TEST_F(ChildProcessTest, EnvironmentWithReplacesEveryEarlierEntry) {
    ::setenv("VELMOR_CHILD_TEST_VAR", "old", 1);
    const std::vector<std::string> entries = environmentWith("VELMOR_CHILD_TEST_VAR", "new");
    ::unsetenv("VELMOR_CHILD_TEST_VAR");
    int found = 0;
    for (const std::string& entry : entries)
        if (entry.rfind("VELMOR_CHILD_TEST_VAR=", 0) == 0) {
            ++found;
            EXPECT_EQ(entry, "VELMOR_CHILD_TEST_VAR=new");
        }
    EXPECT_EQ(found, 1);
}

TEST_F(ChildProcessTest, MissingProgramReportsTheError) {
    ChildProcessRequest request;
    request.program = dir_ / "no-such-program";
    request.arguments = {"no-such-program"};
    int error = 0;
    ChildProcess child = ChildProcess::spawn(request, &error);
    EXPECT_FALSE(child.started());
    EXPECT_EQ(error, ENOENT);
}

TEST_F(ChildProcessTest, KillEndsARunningChildAndNeverSignalsAReapedOne) {
    ChildProcess sleeper = shell("sleep 30");
    ASSERT_TRUE(sleeper.started());
    // waitFor returns false while the child still runs after the timeout.
    EXPECT_FALSE(sleeper.waitFor(50ms));
    sleeper.kill();
    ASSERT_TRUE(sleeper.waitFor(2000ms));
    EXPECT_TRUE(WIFSIGNALED(sleeper.rawStatus()));

    ChildProcess quick = shell("exit 7");
    ASSERT_TRUE(quick.waitFor(5000ms));
    EXPECT_EQ(WEXITSTATUS(quick.rawStatus()), 7);
    // Once reaped the id is free for reuse; kill must not reach whoever holds it now.
    quick.kill();
    quick.kill();
    EXPECT_TRUE(quick.exited());
}

TEST_F(ChildProcessTest, DestroyingARunningChildEndsIt) {
    pid_t pid = 0;
    {
        ChildProcess child = shell("sleep 30");
        ASSERT_TRUE(child.started());
        pid = child.pid();
    }
    // kill with signal 0 only probes, and it succeeds even for an unreaped zombie, so failure
    // means the destructor both ended and reaped the child.
    EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
}  // namespace velmor::platform
