#pragma once
// The seven patch commands, added to the page's command table by the app
// (app/command_modules.cpp calls register_patch_commands).
namespace orvane {

class CommandTable;
void register_patch_commands(CommandTable& table);

}  // namespace orvane
