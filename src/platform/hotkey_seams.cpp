// The replaceable platform services behind global hotkeys.

#include "platform/accessibility.h"
#include "platform/frontmost_app.h"
#include "platform/key_monitor.h"
#include "platform/process_match.h"
#include "platform/replaceable.h"

namespace ivra::platform {

KeyMonitor& system_key_monitor();
FrontmostApp& system_frontmost_app();
Accessibility& system_accessibility();
ProcessMatcher& system_process_matcher();

namespace {
Replaceable<KeyMonitor, system_key_monitor> g_key_monitor;
Replaceable<FrontmostApp, system_frontmost_app> g_frontmost;
Replaceable<Accessibility, system_accessibility> g_accessibility;
Replaceable<ProcessMatcher, system_process_matcher> g_matcher;
}  // namespace

KeyMonitor& key_monitor() { return g_key_monitor.get(); }
void set_key_monitor_for_testing(KeyMonitor* monitor) { g_key_monitor.replace(monitor); }

FrontmostApp& frontmost_app() { return g_frontmost.get(); }
void set_frontmost_app_for_testing(FrontmostApp* app) { g_frontmost.replace(app); }

Accessibility& accessibility() { return g_accessibility.get(); }
void set_accessibility_for_testing(Accessibility* value) { g_accessibility.replace(value); }

ProcessMatcher& process_matcher() { return g_matcher.get(); }
void set_process_matcher_for_testing(ProcessMatcher* matcher) { g_matcher.replace(matcher); }

}  // namespace ivra::platform
