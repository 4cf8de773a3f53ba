// open_store_url: outside pages through the link allow-list.
#include "app/app.h"
#include "app/command.h"
#include "archive/link_allow_list.h"

namespace orvane {

void register_link_commands(CommandTable& table) {
  // Waits up to a second for the opener's verdict: on the blocking pool, so
  // the window keeps drawing and answering meanwhile.
  table.add("open_store_url", Runs::waiting_task, [](CommandEnv& env, const Args& args) -> Answer {
    std::string url = TRY(args.required_text("url"));
    return resolve_unit_result(open_store_url(env.ctx, url));
  });
}

}  // namespace orvane
