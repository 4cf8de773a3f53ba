#pragma once
// A Context over temporary folders for the client tests: configuration
// folder, local data folder, the launcher's own folder and a fake clock.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/context.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/signing.h"

namespace orvane::test {

struct ClientEnv {
  TempDir dir;
  FakeClock clock;
  Context ctx;
  std::filesystem::path root = std::filesystem::canonical(dir.path());
  std::filesystem::path config = root / "config";
  std::filesystem::path launcher_dir = root / "launcher";
  std::filesystem::path client = root / "Games" / "Client";

  // The launcher log's lines without their time stamps.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(root / "local" / "logs" / "launcher.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
  }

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
