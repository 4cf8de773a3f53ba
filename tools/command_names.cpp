// Writes the names of the commands the product registers, from the same table
// the dispatcher is filled from, as a JSON array: the page's test bridge
// answers only these, as the real window does.
//   orvane-command-names <output.json>
#include <cstdio>
#include <fstream>

#include "app/app.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: orvane-command-names <output.json>\n");
    return 2;
  }
  orvane::Json names = orvane::Json::array();
  const orvane::CommandTable table = orvane::all_commands();
  for (const orvane::CommandEntry& entry : table.entries()) {
    if (!orvane::is_known_command(entry.name)) {
      std::fprintf(stderr, "not a command of the page protocol: %.*s\n", static_cast<int>(entry.name.size()),
                   entry.name.data());
      return 1;
    }
    names.push_back(std::string(entry.name));
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << names.dump(1, '\t') << "\n";
  return out.good() ? 0 : 1;
}
