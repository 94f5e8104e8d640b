#include "port/host_info.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/private_namespace.h"

namespace lumbra::port {
namespace {

std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

bool isDottedIPv4(const std::string& text) {
  in_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

TEST(HostInfoTest, ProgramFolderHoldsTheRunningExecutable) {
  std::string folder = programFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(std::filesystem::exists(folder + "/port_tests"));
  EXPECT_NE(folder.back(), '/');
}

TEST(HostInfoTest, LogonNameAndComputerNameMatchTheSystem) {
  EXPECT_EQ(logonUserName(), commandOutput("id -un"));
  EXPECT_EQ(computerName(), commandOutput("hostname"));
}

TEST(HostInfoTest, LocalAddressIsDottedOrEmpty) {
  std::string address = localIPv4Address();
  EXPECT_TRUE(address.empty() || isDottedIPv4(address)) << address;
}

// What localIPv4Address() says in a new, empty network namespace after the setup commands.
std::optional<std::string> addressInPrivateNetwork(const std::string& setup) {
  return testing::inPrivateNetwork([] { return localIPv4Address(); }, setup);
}

std::string resolvedHostName() {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(commandOutput("hostname").c_str(), nullptr, &hints, &found) != 0) return "";
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
  freeaddrinfo(found);
  return text;
}

TEST(HostInfoTest, FallbackOrderInPrivateNetworks) {
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  const std::string pair =
      "ip link set lo up && ip link add va type veth peer name vb && ip link set va up && "
      "ip link set vb up && ip addr add 10.213.0.5/24 dev va";
  const std::string both = pair + " && ip addr add 10.213.1.7/24 dev vb";
  // Only loopback: the host name's own resolution is all there is.
  EXPECT_EQ(addressInPrivateNetwork("ip link set lo up"), resolvedHostName());
  // An interface up but no default route: its address, not the host name's.
  EXPECT_EQ(addressInPrivateNetwork(pair), "10.213.0.5");
  // A default route: the address of the interface that carries it wins, whichever interface
  // the system lists first.
  EXPECT_EQ(addressInPrivateNetwork(both + " && ip route add default dev va"), "10.213.0.5");
  EXPECT_EQ(addressInPrivateNetwork(both + " && ip route add default dev vb"), "10.213.1.7");
}

}  // namespace
}  // namespace lumbra::port
