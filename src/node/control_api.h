#pragma once
// The local control API: a small HTTP/1.1 server on 127.0.0.1 port 18723 for
// programs on this machine (ping, token, group state, group toggle) and the
// route through which the hotkey helper reports key presses. Connections are
// served side by side, at most 32 at once; each must deliver its request head
// within 3 seconds of being accepted.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"
#include "node/control_api_request.h"
#include "node/groups.h"

namespace ivra::node::control_api {

inline constexpr std::uint16_t kDefaultPort = 18723;
inline constexpr std::size_t kMaxConnections = 32;

// The script runs of the toggle and state routes, which default to the
// script host: run_group switches a group's nodes to the new state and
// returns the script's output; resolve_connected answers the state reply's
// flag. Tests put their own in.
struct ScriptSeam {
  std::function<Result<std::string>(const GroupFull& group, bool new_state)> run_group;
  std::function<bool()> resolve_connected;
};

// Binds the listener in up to three attempts, 200 ms apart, and starts the
// listener thread. Returns whether the listener is now serving.
bool start_http_server(NodeToggle& nt);
// Closes the listener, ends its thread and waits until every open connection
// has been answered. The object's destructor calls it.
void stop_http_server(NodeToggle& nt);
// Whether the listener is serving.
bool is_serving(NodeToggle& nt);
// The port the listener uses (18723 unless the object was made with another).
std::uint16_t port(NodeToggle& nt);
// How many connections are being served now.
std::size_t open_connections(NodeToggle& nt);

// Reads one request head from the connection (3 seconds from now at most),
// writes one reply, closes it.
void handle_http_request(NodeToggle& nt, UniqueFd connection);
// Writes the reply and closes the connection; the first write error, if any.
Result<void> respond_json(UniqueFd connection, std::uint16_t status, std::string_view body);

// The token in force: from "api_token" when that is a regular file of this
// user with mode 0600 holding 16 bytes or more after trimming; else a new one
// that replaces it. An error when the file cannot be opened or read.
Result<std::string> ensure_token(NodeToggle& nt);

}  // namespace ivra::node::control_api
