#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>

#include "base/error.h"
#include "base/unique_fd.h"
#include "node/control_api_peer.h"

namespace ivra::node::control_api {
namespace {

Result<std::string> read_table(const char* path) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(fmt::format("{}: {}", path, last_os_error()));
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fmt::format("{}: {}", path, last_os_error()));
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// The table's form of an IPv4 address and port: the address's four bytes in
// memory order as one hexadecimal word, then the port.
std::string v4_address(const sockaddr_in& addr) {
  return fmt::format("{:08X}:{:04X}", addr.sin_addr.s_addr, ntohs(addr.sin_port));
}

// The same address as an IPv6 socket sees it (::ffff:a.b.c.d), for a peer
// that connected through a dual-stack socket.
std::string v4_mapped_address(const sockaddr_in& addr) {
  return fmt::format("0000000000000000{:08X}{:08X}:{:04X}", htonl(0xffff), addr.sin_addr.s_addr,
                     ntohs(addr.sin_port));
}

bool same_hex(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

template <typename T>
bool read_number(std::string_view text, T& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<TcpTableEntry> find_tcp_table_entry(std::string_view table, std::string_view local,
                                                  std::string_view remote) {
  while (!table.empty()) {
    const auto nl = table.find('\n');
    std::string_view line = table.substr(0, nl);
    table = nl == std::string_view::npos ? std::string_view() : table.substr(nl + 1);
    // sl, local address, remote address, state, queues, timer, retransmits, uid, timeout, inode.
    std::string_view fields[10];
    std::size_t count = 0;
    while (count < 10) {
      const auto start = line.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      const auto end = line.find(' ');
      fields[count++] = line.substr(0, end);
      line = end == std::string_view::npos ? std::string_view() : line.substr(end);
    }
    if (count < 10 || !same_hex(fields[1], local) || !same_hex(fields[2], remote)) continue;
    TcpTableEntry entry;
    if (!read_number(fields[7], entry.uid) || !read_number(fields[9], entry.inode)) continue;
    return entry;
  }
  return std::nullopt;
}

Result<bool> peer_is_this_user(int connection) {
  sockaddr_in peer{};
  sockaddr_in self{};
  socklen_t peer_len = sizeof peer;
  socklen_t self_len = sizeof self;
  if (::getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 ||
      ::getsockname(connection, reinterpret_cast<sockaddr*>(&self), &self_len) != 0) {
    return fail(last_os_error());
  }
  if (peer.sin_family != AF_INET || self.sin_family != AF_INET) return false;
  // The peer's socket is the entry whose local end is the peer's address.
  std::optional<TcpTableEntry> entry =
      find_tcp_table_entry(TRY(read_table("/proc/net/tcp")), v4_address(peer), v4_address(self));
  if (!entry) {
    auto table6 = read_table("/proc/net/tcp6");
    // A system without IPv6 has no such table, and then no such peer.
    if (table6) entry = find_tcp_table_entry(*table6, v4_mapped_address(peer), v4_mapped_address(self));
  }
  if (!entry) return false;
  // A socket in its closing wait that no program holds shows user 0, which
  // says nothing about who made it.
  const bool owner_known = entry->inode != 0 || entry->uid != 0;
  return owner_known && entry->uid == ::geteuid();
}

}  // namespace ivra::node::control_api
