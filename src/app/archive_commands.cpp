// The store image commands of the page's command table. Both run as tasks:
// their reads of the local data folder, decoding and digests block a task
// worker while they last; every read of the client folder runs on the
// blocking pool, and a task waits for it at most one bounded wait.
#include "app/app.h"
#include "app/command.h"
#include "archive/store_icons.h"
#include "archive/store_previews.h"

namespace orvane {

void register_archive_commands(CommandTable& table) {
  table.add("store_icons", Runs::task, [](CommandEnv& env, const Args& args) -> Answer {
    const std::vector<IconRequest> requests = TRY(args.record<std::vector<IconRequest>>("requests", read_icon_requests));
    // A folder or file that stops answering holds no task worker.
    return resolve_json(store_icons(env.ctx, requests, [&blocking = env.blocking](std::function<void()> job) {
      blocking.run(std::move(job));
    }));
  });
  table.add("store_previews", Runs::task, [](CommandEnv& env, const Args& args) -> Answer {
    const std::vector<std::string> skus = TRY(args.record<std::vector<std::string>>("skus", read_skus_argument));
    return resolve_json(store_previews(env.ctx, skus, [&blocking = env.blocking](std::function<void()> job) {
      blocking.run(std::move(job));
    }));
  });
}

}  // namespace orvane
