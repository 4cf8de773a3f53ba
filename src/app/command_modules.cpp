/*
 * Builds one command table by letting each module append its entries, then hands it to the
 * dispatcher, which stops fatally on a name outside the protocol or registered twice.
 */
#include "app/app.h"

namespace orvane {

// One line per module that answers page commands.
CommandTable all_commands() {
  CommandTable table;
  register_app_commands(table);
  register_client_commands(table);
  register_login_commands(table);
  register_patch_commands(table);
  register_profile_commands(table);
  register_link_commands(table);
  register_analytics_commands(table);
  register_archive_commands(table);
  register_update_commands(table);
  register_update_online_commands(table);
  return table;
}

void register_all_commands(Dispatcher& dispatcher) { dispatcher.add(all_commands()); }

}  // namespace orvane
