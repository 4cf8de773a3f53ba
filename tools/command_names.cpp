// Writes the names of the commands the product registers, from the same table
// the dispatcher is filled from, as a JSON array: the page's test bridge
// answers only these, as the real window does. With a contract, also checks
// that the contract (src/app/command-contract.json: what each command
// answers) describes exactly the registered commands and copies it beside
// the names, for the fake bridge to check scripted answers against.
//   orvane-command-names <output.json> [<contract.json> <contract-output.json>]
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "app/app.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: orvane-command-names <output.json> [<contract.json> <contract-output.json>]\n");
    return 2;
  }
  orvane::Json names = orvane::Json::array();
  std::set<std::string> registered;
  const orvane::CommandTable table = orvane::all_commands();
  for (const orvane::CommandEntry& entry : table.entries()) {
    if (!orvane::is_known_command(entry.name)) {
      std::fprintf(stderr, "not a command of the page protocol: %.*s\n", static_cast<int>(entry.name.size()),
                   entry.name.data());
      return 1;
    }
    names.push_back(std::string(entry.name));
    registered.insert(std::string(entry.name));
  }
  if (argc == 4) {
    std::ifstream in(argv[2], std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto contract = orvane::parse_json_strict(text);
    if (!in || !contract || !contract->is_object() || !contract->contains("commands") ||
        !(*contract)["commands"].is_object()) {
      std::fprintf(stderr, "%s: not a command contract%s%s\n", argv[2], contract ? "" : ": ",
                   contract ? "" : contract.error().c_str());
      return 1;
    }
    bool complete = true;
    for (const std::string& name : registered) {
      if (!(*contract)["commands"].contains(name)) {
        std::fprintf(stderr, "%s: no description of the command %s\n", argv[2], name.c_str());
        complete = false;
      }
    }
    for (const auto& [name, entry] : (*contract)["commands"].items()) {
      if (!registered.contains(name)) {
        std::fprintf(stderr, "%s: describes %s, which is not registered\n", argv[2], name.c_str());
        complete = false;
      }
      if (!entry.is_object() || !entry.contains("answer")) {
        std::fprintf(stderr, "%s: %s has no answer description\n", argv[2], name.c_str());
        complete = false;
      }
    }
    if (!complete) return 1;
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << contract->dump(1, '\t') << "\n";
    if (!out.good()) return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << names.dump(1, '\t') << "\n";
  return out.good() ? 0 : 1;
}
