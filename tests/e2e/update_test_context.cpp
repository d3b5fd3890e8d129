// The configuration of the update test build: the built-in context with the
// feed on a local port and the test signing key (update_test_config.h, made
// in the build folder), and plain http allowed for that local feed. Linked
// into a second program from the same libraries; the release never has it.

#include "update_test_config.h"

#include "config/app_context.cpp"
#include "desktop/updater.h"

namespace {

[[maybe_unused]] const bool kLocalFeedAllowed = (ivra::desktop::allow_loopback_http_for_testing(true), true);

}  // namespace
