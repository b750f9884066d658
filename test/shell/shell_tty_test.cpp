// The shell at a terminal: banner, prompts, continuation prompt and the
// history file, driven through a pseudo-terminal.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Runs the shell in a child process on a pseudo-terminal and talks to it as a user would. start()
// must come first; then send() types, waitFor() gathers output in seen_, and wait() collects the
// exit code. A fresh directory serves as the child's working directory and HOME, which keeps its
// history file apart from the user's.
class ShellTty : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/brimla_tty_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // Still positive when a failed assertion ended the test before wait(); the child is then
    // killed and reaped before its directory goes.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  void start() {
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    ASSERT_GE(pid_, 0);
    // The child must leave through _exit(), or it would carry on as a second copy of the test
    // program.
    if (pid_ == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(126);
      setenv("HOME", dir_.c_str(), 1);
      setenv("TERM", "dumb", 1);
      execl(BRIMLA_SHELL_PATH, "brimla", (char *)nullptr);
      _exit(127);
    }
  }

  // Reads until `want` appears in everything read so far (or 10 s pass).
  bool waitFor(const std::string &want) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // seen_ is not trimmed between calls, so text that already appeared satisfies a later wait at
    // once.
    while (seen_.find(want) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{master_, POLLIN, 0};
      // The short timeout lets the deadline be checked even when the child stays silent.
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[1024];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return seen_.find(want) != std::string::npos;
      seen_.append(buf, (size_t)n);
    }
    return true;
  }
  void send(const std::string &text) {
    ASSERT_EQ((ssize_t)text.size(), write(master_, text.data(), text.size()));
  }
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    // Keeps TearDown() from signalling a process id that is already reaped.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string dir_;
  pid_t pid_ = -1;
  int master_ = -1;
  std::string seen_;
};

TEST_F(ShellTty, PromptsAndHistory) {
  start();
  ASSERT_TRUE(waitFor("Brimla version 3.5.6")) << seen_;
  ASSERT_TRUE(waitFor("Enter \".help\" for instructions")) << seen_;
  ASSERT_TRUE(waitFor("brimla> ")) << seen_;
  send("select 6*7\r");
  ASSERT_TRUE(waitFor("   ...> ")) << seen_;
  send(";\r");
  // The typed text does not contain 42, so its echo cannot satisfy this wait.
  ASSERT_TRUE(waitFor("42")) << seen_;
  send(".quit\r");
  EXPECT_EQ(0, wait());

  std::ifstream history(dir_ + "/.brimla_history");
  std::stringstream text;
  text << history.rdbuf();
  // The history file's format may encode the blank as an octal escape.
  std::string lines = text.str();
  EXPECT_TRUE(lines.find("select 6*7") != std::string::npos ||
              lines.find("select\\0406*7") != std::string::npos)
      << lines;
}

}  // namespace
