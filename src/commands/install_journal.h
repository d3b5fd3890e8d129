#pragma once
// The journal of installs in progress: one small JSON record per add-on in
// the data folder's "install-journal" folder, written durably before an
// install's first file lands in Resolve's folders and removed once its
// outcome is in the manifest. A record still there at the next start is an
// install that was interrupted; the front-end finishes or undoes it. What a
// record holds is the front-end's; the back-end only keeps it whole.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ivra::commands {

// The journal folder of the identifier's data folder (not created).
std::filesystem::path install_journal_dir(std::string_view identifier);

// Stores the record (one JSON object) of the plug-in's install in progress,
// replacing an earlier one of the same plug-in.
Result<void> write_install_journal(std::string_view identifier, std::string_view plugin_id, std::string_view entry);
// The texts of every record, in the order of their file names; a file that
// is not one whole JSON object (never ours) is skipped.
Result<std::vector<std::string>> list_install_journals(std::string_view identifier);
// True for the first caller in this process and false after, so that the
// recovery of interrupted installs runs once per start of the program
// whichever window loads first and however often a page reloads.
bool claim_startup_recovery();

// Removes the plug-in's record; no record is success.
Result<void> remove_install_journal(std::string_view identifier, std::string_view plugin_id);

}  // namespace ivra::commands
