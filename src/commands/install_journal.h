#pragma once
// The journal of installs in progress: one small JSON record per add-on in
// the data folder's "install-journal" folder, written durably before an
// install's first file lands in Resolve's folders and removed once its
// outcome is in the manifest. A record still there when no live page holds
// it is an install that was interrupted; a page finishes or undoes it. What a
// record holds is the front-end's, except its "lease"; the back-end keeps it
// whole.
//
// Leases: who may act on a record.
//   open     A page asks for a lease when an install starts (before its
//            backup and its journal), naming its window and the add-on, and
//            for one when a recovery starts, naming its window. The lease is
//            a random id known to this process; it lives until that window
//            starts loading a page (a reload, a crash of its web process) or
//            goes.
//   write    write_install_journal stores the record with the caller's lease
//            in its "lease" field. Over an existing record it succeeds only
//            for the lease that record names: an install never begins over
//            the record of another transaction, live or interrupted.
//   list     list_install_journals, for a recovery, answers one by one:
//            every record whose lease is not live in this process is first
//            written again naming the caller's lease (so the transaction it
//            came from, were it still running, is refused from then on) and
//            then given to the caller; a record held by a live lease is
//            left to it and not listed; a record that cannot be read, is
//            damaged, or names a path outside the install roots is named in
//            the refused list and left in place, and the others still come.
//            The answer also names the add-ons whose installs hold a live
//            lease: their records, their backups and their starts in the
//            manifest are theirs, not the recovery's.
//   remove   remove_install_journal succeeds for the lease the record names
//            (and for no record at all); an install's lease then ends.
// A lease is never live in a later process, so every start, and every page
// that loads after the one that held a record, recovers it; as many reloads
// as there are cannot lose one, since a record goes only when its holder
// removes it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/json_record.h"
#include "base/result.h"

namespace ivra::commands {

// The journal folder of the identifier's data folder (not created).
std::filesystem::path install_journal_dir(std::string_view identifier);

// A new lease held by the page of the window, for the install of the add-on
// (empty: for a recovery).
std::string open_install_lease(std::string_view window, std::string_view plugin_id);
// Every lease of the window's page ends: it loads another page or is gone.
void end_install_leases_of(std::string_view window);

// Stores the record (one JSON object) of the plug-in's install in progress
// for the lease, replacing an earlier one of the same lease.
Result<void> write_install_journal(std::string_view identifier, std::string_view plugin_id, std::string_view entry,
                                   std::string_view lease);

struct InstallJournals {
  // The texts of the records now held by the caller's lease, in the order
  // of their file names.
  std::vector<std::string> journals;
  // One line per record left in place: its path and why.
  std::vector<std::string> refused;
  // The add-ons whose installs hold a live lease of another page or
  // transaction, sorted.
  std::vector<std::string> live;
};
constexpr auto json_description(std::type_identity<InstallJournals>) {
  return json_record("InstallJournals", json_member("journals", &InstallJournals::journals),
                     json_member("refused", &InstallJournals::refused), json_member("live", &InstallJournals::live));
}
void to_json(OrderedJson& out, const InstallJournals& journals);

// The records no live lease holds, now held by the caller's lease, and those
// refused (see the protocol above).
Result<InstallJournals> list_install_journals(std::string_view identifier, std::string_view lease);

// Removes the plug-in's record held by the lease; no record is success.
Result<void> remove_install_journal(std::string_view identifier, std::string_view plugin_id, std::string_view lease);

}  // namespace ivra::commands
