// The command table's rows for video loopback.

#include "app/command_table.h"
#include "bilibili_loopback/loopback.h"

namespace ivra::app {

std::vector<CommandRow> video_command_rows() {
  std::vector<CommandRow> rows;
  // Asynchronous: network waits never hold the caller.
  rows.push_back(row(
      "prepare_bilibili_video", std::array<std::string_view, 1>{"videoUrl"},
      [](CommandServices& services, std::string video_url) -> Result<std::string> {
        if (!services.loopback) return fail("video loopback is not running");
        return services.loopback->prepare(video_url);
      },
      /*asynchronous=*/true));
  return rows;
}

}  // namespace ivra::app
