#include "app/app.h"

namespace orvane {

// One line per module that answers page commands.
void register_all_commands(Dispatcher& dispatcher) {
  CommandTable table;
  register_app_commands(table);
  register_client_commands(table);
  register_patch_commands(table);
  register_link_commands(table);
  register_analytics_commands(table);
  register_archive_commands(table);
  dispatcher.add(table);
}

}  // namespace orvane
