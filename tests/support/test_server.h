// The scriptable NTP test server (tools/ntp_test_server.py) as an object of a
// C++ test: started on a loopback address when made, stopped by its process id
// when it goes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace veltor::testing {

class test_server {
 public:
  // Starts a server on address (port 123 unless options say otherwise), with
  // further command-line options of the server, and waits until its socket
  // is bound. A server that does not come up is a test failure; ok() tells.
  explicit test_server(const std::string& address, const std::string& options = "");
  ~test_server();
  test_server(const test_server&) = delete;
  test_server& operator=(const test_server&) = delete;

  bool ok() const { return pid_ > 0; }
  int pid() const { return pid_; }

  // Hands the server control commands, one per line, and waits until it has
  // taken them.
  void control(const std::string& commands);

  // The server's log: one line per datagram it received.
  std::vector<std::string> log_lines() const;

  // Stops the server by its pid and waits until it is gone.
  void stop();

 private:
  std::filesystem::path dir_;
  int pid_ = 0;
};

}  // namespace veltor::testing
