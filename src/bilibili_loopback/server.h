#pragma once
// The loopback HTTP server: one request per connection, GET and HEAD of
// "/media/<id>?token=<token>" with a single byte range, OPTIONS answered with
// a fixed CORS reply.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"
#include "bilibili_loopback/request_head.h"

namespace ivra::bilibili_loopback {

struct Inner;

// The connections served at once. Further connections wait in the listener's
// queue until one ends.
inline constexpr size_t MAX_CONNECTIONS = 64;
// The whole request head must arrive within this time of the accept.
inline constexpr std::chrono::seconds HEAD_DEADLINE{3};
// When every connection has been held this long with none ending, the
// connections still waiting are closed instead of queued.
inline constexpr std::chrono::seconds FULL_STALL_LIMIT{5};

// The reply texts.
std::string error_reply(uint16_t status, std::string_view reason);
std::string range_error_reply(uint64_t total);
std::string media_reply_head(bool partial, std::string_view content_type, uint64_t body_length, ByteRange range,
                             uint64_t total);
extern const std::string_view PREFLIGHT_REPLY;

// The line a test build writes to standard error for each request it answers:
// method, path, Range and status. The query, which carries the token, is left
// out; bytes other than printable ASCII are written as \xNN.
std::string request_log_line(const RequestHead& head, uint16_t status);


// The listener thread's loop and each connection thread's body.
void serve(UniqueFd listener, std::shared_ptr<Inner> inner);
void handle_connection(UniqueFd connection, std::shared_ptr<Inner> inner,
                       std::chrono::steady_clock::time_point accepted_at = std::chrono::steady_clock::now());

// Starts a detached thread with a name (cut to the platform's limit).
Result<void> spawn_named_thread(const char* name, std::function<void()> body);

}  // namespace ivra::bilibili_loopback
