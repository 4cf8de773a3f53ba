#pragma once
// A Context over temporary folders for the client tests: configuration
// folder, local data folder, the launcher's own folder and a fake clock.
#include <filesystem>

#include "core/context.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "test_signing.h"

namespace orvane::test {

struct ClientEnv {
  TempDir dir;
  FakeClock clock;
  Context ctx;
  std::filesystem::path root = std::filesystem::canonical(dir.path());
  std::filesystem::path config = root / "config";
  std::filesystem::path launcher_dir = root / "launcher";
  std::filesystem::path client = root / "Games" / "Client";

  ClientEnv() {
    ctx.folders.config_dir = config;
    ctx.folders.local_data_dir = root / "local";
    ctx.folders.exe_path = launcher_dir / "orvane-kell";
    ctx.clock = &clock;
    ctx.product.realm_host = "logon.orvane-kell.test";
    ctx.product.public_key = test_public_key();
  }
};

}  // namespace orvane::test
