#pragma once
// Which user runs the program at the other end of an accepted loopback
// connection. On Linux the kernel names the owner of the peer's socket: its
// socket diagnostics answer for the one socket, and the TCP socket tables
// (/proc/net/tcp and /proc/net/tcp6) are read when those cannot be asked.
// macOS has no such table here, and every peer counts as this user's.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ivra::node::control_api {

// Whether the peer of the connected socket belongs to this process's user.
// False when its socket cannot be found; an error when the kernel can be
// asked neither way.
Result<bool> peer_is_this_user(int connection);

struct TcpTableEntry {
  uid_t uid = 0;
  unsigned long inode = 0;  // 0 once no program holds the socket open
};
// The entry of a /proc/net/tcp or /proc/net/tcp6 table whose local and remote
// addresses are these, written as the table writes them ("0100007F:4753").
std::optional<TcpTableEntry> find_tcp_table_entry(std::string_view table, std::string_view local,
                                                  std::string_view remote);

}  // namespace ivra::node::control_api
