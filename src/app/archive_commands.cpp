// The store image commands of the page's command table. Both run as tasks:
// their archive reads, decoding and digests block a task worker while they last.
#include "app/app.h"
#include "app/command.h"
#include "archive/store_icons.h"
#include "archive/store_previews.h"

namespace orvane {

void register_archive_commands(CommandTable& table) {
  table.add("store_icons", Runs::task, [](CommandEnv& env, const Args& args) -> Answer {
    const std::vector<IconRequest> requests = TRY(args.record<std::vector<IconRequest>>("requests", read_icon_requests));
    return resolve_json(store_icons(env.ctx, requests));
  });
  table.add("store_previews", Runs::task, [](CommandEnv& env, const Args& args) -> Answer {
    const std::vector<std::string> skus = TRY(args.record<std::vector<std::string>>("skus", read_skus_argument));
    return resolve_json(store_previews(env.ctx, skus));
  });
}

}  // namespace orvane
