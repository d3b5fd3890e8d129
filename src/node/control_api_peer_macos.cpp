#include "node/control_api_peer.h"

namespace ivra::node::control_api {

Result<bool> peer_is_this_user(int) { return true; }

std::optional<TcpTableEntry> find_tcp_table_entry(std::string_view, std::string_view, std::string_view) {
  return std::nullopt;
}

}  // namespace ivra::node::control_api
