/*
 * Runs a Python script as a background process and deals with it through files in a directory made
 * for each object. The constructor waits for the pid file to appear, control() for its command
 * file to vanish, and stop() for the pid file to vanish. A pid_ above 0 stands for a started
 * server, and ok(), control() and stop() go by it.
 */
#include "tests/support/files.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

namespace veltor::testing {
namespace fs = std::filesystem;

namespace {

fs::path fresh_dir(const std::string& address) {
  std::random_device rd;
  fs::path dir =
      fs::temp_directory_path() / ("veltor-test-server-" + address + "-" + std::to_string(rd()));
  fs::create_directories(dir);
  return dir;
}

// Waits until exists(path) equals want, for at most limit.
bool wait_for(const fs::path& path, bool want, std::chrono::milliseconds limit) {
  // The path is checked before the time, so a change during the last 5 ms sleep still counts.
  auto end = std::chrono::steady_clock::now() + limit;
  while (fs::exists(path) != want) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// This process's id, from the process file system (so no system header is
// needed): the server watches it and goes when the test goes, however the
// test ends.
std::string own_pid() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self", ec);
  return ec ? std::string("0") : self.filename().string();
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

using veltor::testing::read_file;

// ASSERT_NE needs a void function and leaves only this one: the caller goes on after a failure.
void write_file(const fs::path& p, const std::string& text) {
  std::FILE* f = std::fopen(p.c_str(), "w");
  ASSERT_NE(f, nullptr) << p;
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

void signal_pid(int pid, const char* sig) {
  std::string cmd = std::string("kill -") + sig + " " + std::to_string(pid) + " 2>/dev/null";
  (void)std::system(cmd.c_str());
}

}  // namespace

test_server::test_server(const std::string& address, const std::string& options)
    : dir_(fresh_dir(address)) {
  fs::path script = source_path("tools/ntp_test_server.py");
  std::string cmd = "python3 " + quoted(script) + " --address " + address + " --pidfile " +
                    quoted(dir_ / "pid") + " --log " + quoted(dir_ / "log") + " --control " +
                    quoted(dir_ / "ctl") + " --lifetime 120 --watch-pid " + own_pid() + " " +
                    options + " < /dev/null > " + quoted(dir_ / "stderr") + " 2>&1 &";
  // With the trailing & the shell returns at once, whatever becomes of python3, so the pid file is
  // the proof of a start.
  if (std::system(cmd.c_str()) != 0 || !wait_for(dir_ / "pid", true, std::chrono::seconds(10))) {
    ADD_FAILURE() << "test server on " << address << " did not start:\n"
                  << read_file(dir_ / "stderr");
    return;
  }
  pid_ = std::atoi(read_file(dir_ / "pid").c_str());
  if (pid_ <= 0) ADD_FAILURE() << "test server on " << address << ": no pid";
}

// The server must stop before its directory goes, because stop() watches the pid file in there.
test_server::~test_server() {
  stop();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void test_server::control(const std::string& commands) {
  ASSERT_TRUE(ok());
  fs::path tmp = dir_ / "ctl.tmp";
  write_file(tmp, commands + "\n");
  fs::rename(tmp, dir_ / "ctl");  // appears whole
  EXPECT_TRUE(wait_for(dir_ / "ctl", false, std::chrono::seconds(5)))
      << "test server did not take its commands";
}

std::vector<std::string> test_server::log_lines() const {
  std::vector<std::string> lines;
  std::string text = read_file(dir_ / "log");
  // Only lines ended by a newline are returned, so one still being written is left out: "a\nb"
  // gives just "a".
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

void test_server::stop() {
  if (pid_ <= 0) return;
  signal_pid(pid_, "TERM");
  // The server removes its pid file as the last thing before it exits.
  if (!wait_for(dir_ / "pid", false, std::chrono::seconds(5))) signal_pid(pid_, "KILL");
  // Makes a second stop() do nothing, such as the destructor's after a test's own call.
  pid_ = 0;
}

}  // namespace veltor::testing
