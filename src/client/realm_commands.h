#pragma once
// The realm commands: show what the launcher would set in the client
// (realm_plan), set it with a backup and a restore journal (write_realmlist),
// and put the client's files back as they were (restore_realmlist). The
// address never comes from the page: only from the signed description or the
// built-in host; the client folder only from client.json.
#include <optional>
#include <string>
#include <string_view>

#include "client/realm_manifest.h"
#include "client/restore_journal.h"
#include "core/context.h"
#include "core/json.h"
#include "core/result.h"

namespace orvane {

struct RealmPlan {
  RealmTarget target;
  std::optional<std::string> current;  // as read, not lower-cased
  std::string file;
  bool will_change = false;
  bool can_restore = false;
};
Json realm_plan_to_json(const RealmPlan& plan);

struct RealmlistWriteResult {
  std::string file;
  std::optional<std::string> backup;  // none when nothing was written
  bool changed = false;
};
Json realmlist_write_result_to_json(const RealmlistWriteResult& result);

// The text of a failed write of the realm file or of its backup, from the
// system's reason: the player's rights or a full disk are named (no retry
// mends the one, space freed mends the other); any other reason gives `code`.
std::string realm_write_failure(std::string_view reason, std::string_view code);

Result<RealmPlan> realm_plan(const Context& ctx);
Result<RealmlistWriteResult> write_realmlist(const Context& ctx);
// The Russian message for the page.
Result<std::string> restore_realmlist(const Context& ctx);

enum class JournalledFile { config_wtf, realm_file };

// Puts the backup named in the journal back into `file` when the journal,
// the backup and the file still agree, then deletes the journal.
Status restore_file_from_journal(const fs::path& file, const RealmlistRestore& journal, const fs::path& journal_path,
                                 JournalledFile kind);

}  // namespace orvane
