#pragma once
// The page's patch commands: install, remove, check and repair a server patch
// from a signed local folder, switch server patches off and on, and compare a
// folder with a checksum manifest. All of them run synchronously; the client
// folder is always the remembered one, never a folder from the page (only
// hash_install takes one, and it only reads).
//
// The commands that change a client take the process-wide patch lock and
// refuse at once while another patch operation holds it, and refuse while the
// game runs.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "patch/client_gate.h"
#include "patch/manifest.h"
#include "patch/patch_files.h"

namespace orvane {

inline constexpr std::string_view kGameHoldsFilesText = "Не удалось заменить файл — закрой игру и попробуй снова";

// What the commands reach outside the context; tests put in their own.
struct PatchDeps {
  ClientGate client;
  PatchFiles* files = &system_patch_files();
};
PatchDeps system_patch_deps(const Context& ctx);

Result<Json> patch_status(const Context& ctx);
Result<Json> install_patch(const Context& ctx, std::string_view source);
Result<std::uint64_t> uninstall_patch(const Context& ctx);
// {"damaged": [paths], "unreadable": [paths]}, each in journal order.
Result<Json> verify_patch(const Context& ctx);
Result<std::uint64_t> repair_patch(const Context& ctx, std::string_view source);
Result<std::uint64_t> server_patches_set(const Context& ctx, bool enabled);
// hash_install (manifest.h) is the seventh: it needs nothing of the context.

Result<Json> install_patch(const Context& ctx, const PatchDeps& deps, std::string_view source);
Result<std::uint64_t> uninstall_patch(const Context& ctx, const PatchDeps& deps);
Result<std::uint64_t> repair_patch(const Context& ctx, const PatchDeps& deps, std::string_view source);
Result<std::uint64_t> server_patches_set(const Context& ctx, const PatchDeps& deps, bool enabled);

// "Нужен клиент 3.3.5a (сборка 12340), а найден {}" for the executable gate's
// "unsupported client version" text, the other gate failures as one sentence.
std::string client_gate_refusal(std::string_view gate_error);

}  // namespace orvane
