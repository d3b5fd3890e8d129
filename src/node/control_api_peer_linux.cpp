#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "base/error.h"
#include "base/unique_fd.h"
#include "node/control_api_peer.h"

namespace ivra::node::control_api {
namespace {

Result<std::string> read_table(const char* path) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return failf("{}: {}", path, last_os_error());
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failf("{}: {}", path, last_os_error());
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

// The kernel's socket diagnostics answer for the one socket whose local end
// is `local` and whose remote end is `remote`, without walking every socket
// as the text tables do. Nothing when there is no such socket; an error when
// the kernel cannot be asked.
Result<std::optional<TcpTableEntry>> ask_socket_diag(int family, const in6_addr& local, std::uint16_t local_port,
                                                     const in6_addr& remote, std::uint16_t remote_port) {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd) return fail(last_os_error());
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = static_cast<std::uint8_t>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0U;
  message.request.id.idiag_sport = htons(local_port);
  message.request.id.idiag_dport = htons(remote_port);
  std::memcpy(message.request.id.idiag_src, &local, family == AF_INET ? 4 : 16);
  std::memcpy(message.request.id.idiag_dst, &remote, family == AF_INET ? 4 : 16);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
    return fail(last_os_error());
  }
  alignas(nlmsghdr) char buffer[8192];
  ssize_t n;
  do {
    n = ::recv(fd.get(), buffer, sizeof buffer, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return fail(last_os_error());
  auto length = static_cast<std::uint32_t>(n);
  for (auto* reply = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(reply, length); reply = NLMSG_NEXT(reply, length)) {
    if (reply->nlmsg_type == NLMSG_ERROR) {
      const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(reply))->error;
      if (error == ENOENT) return std::nullopt;
      return fail(os_error(error));
    }
    if (reply->nlmsg_type == SOCK_DIAG_BY_FAMILY && reply->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
      return TcpTableEntry{.uid = found->idiag_uid, .inode = found->idiag_inode};
    }
  }
  return fail("no answer from the kernel's socket diagnostics");
}

in6_addr v4_mapped(const in_addr& addr) {
  in6_addr mapped{};
  mapped.s6_addr[10] = 0xff;
  mapped.s6_addr[11] = 0xff;
  std::memcpy(&mapped.s6_addr[12], &addr, 4);
  return mapped;
}

in6_addr v4_in_first_word(const in_addr& addr) {
  in6_addr out{};
  std::memcpy(&out, &addr, 4);
  return out;
}

// The peer's socket from the kernel's socket diagnostics, as an IPv4 socket
// or, for a dual-stack client, as an IPv6 one.
Result<std::optional<TcpTableEntry>> diag_entry(const sockaddr_in& peer, const sockaddr_in& self) {
  auto entry = TRY(ask_socket_diag(AF_INET, v4_in_first_word(peer.sin_addr), ntohs(peer.sin_port),
                                   v4_in_first_word(self.sin_addr), ntohs(self.sin_port)));
  if (entry) return entry;
  auto mapped = ask_socket_diag(AF_INET6, v4_mapped(peer.sin_addr), ntohs(peer.sin_port), v4_mapped(self.sin_addr),
                                ntohs(self.sin_port));
  // A system without IPv6 has no such socket.
  return mapped ? *mapped : std::nullopt;
}

// The same from the text tables, which every Linux system has.
Result<std::optional<TcpTableEntry>> table_entry(const sockaddr_in& peer, const sockaddr_in& self) {
  std::optional<TcpTableEntry> entry =
      find_tcp_table_entry(TRY(read_table("/proc/net/tcp")), v4_address(peer), v4_address(self));
  if (!entry) {
    auto table6 = read_table("/proc/net/tcp6");
    if (table6) entry = find_tcp_table_entry(*table6, v4_mapped_address(peer), v4_mapped_address(self));
  }
  return entry;
}

}  // namespace

std::optional<TcpTableEntry> find_tcp_table_entry(std::string_view table, std::string_view local,
                                                  std::string_view remote) {
  while (!table.empty()) {
    const auto nl = table.find('\n');
    std::string_view line = table.substr(0, nl);
    table = nl == std::string_view::npos ? std::string_view() : table.substr(nl + 1);
    // sl, local address, remote address, state, queues, timer, retransmits,
    // uid, timeout, inode.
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
  // The peer's socket is the one whose local end is the peer's address.
  auto entry = diag_entry(peer, self);
  if (!entry) entry = TRY(table_entry(peer, self));
  if (!*entry) return false;
  // A socket in its closing wait that no program holds shows user 0, which
  // says nothing about who made it.
  const TcpTableEntry& found = **entry;
  const bool owner_known = found.inode != 0 || found.uid != 0;
  return owner_known && found.uid == ::geteuid();
}

}  // namespace ivra::node::control_api
