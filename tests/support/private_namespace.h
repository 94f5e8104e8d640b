#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace lumbra::testing {

// Runs body in a child process inside new namespaces of its own (unshare flags, such as
// CLONE_NEWNET or CLONE_NEWNS) and returns what body returned. setup is a shell command run
// first in them. nullopt when the namespaces cannot be made (not root) or setup fails.
inline std::optional<std::string> inPrivateNamespaces(int namespaces,
                                                      const std::function<std::string()>& body,
                                                      const std::string& setup = "") {
  if (geteuid() != 0) return std::nullopt;
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    close(fds[0]);
    if (unshare(namespaces) != 0) _exit(3);
    if (!setup.empty() && std::system(setup.c_str()) != 0) _exit(4);
    std::string result;
    try {
      result = "=" + body();
    } catch (const std::exception& error) {
      result = "=exception: " + std::string(error.what());
    }
    for (size_t done = 0; done < result.size();) {
      ssize_t n = write(fds[1], result.data() + done, result.size() - done);
      if (n <= 0) _exit(5);
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty()) return std::nullopt;
  return out.substr(1);
}

// body in a new network namespace where only the loopback interface exists (up, and carrying
// the default route unless setup says otherwise). Tests that send real broadcasts or bind the
// real ports run there, so nothing they do can reach any other network or collide with a
// program running on this machine.
inline std::optional<std::string> inPrivateNetwork(
    const std::function<std::string()>& body,
    const std::string& setup = "ip link set lo up && ip route add default dev lo") {
  return inPrivateNamespaces(CLONE_NEWNET, body, setup);
}

// body in a new mount namespace whose mounts propagate nowhere: what body mounts (a read-only
// folder, a small file system) vanishes with it and is never seen outside.
inline std::optional<std::string> inPrivateMounts(const std::function<std::string()>& body) {
  return inPrivateNamespaces(CLONE_NEWNS, [&]() -> std::string {
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return "cannot make the mounts private";
    }
    return body();
  });
}

}  // namespace lumbra::testing
