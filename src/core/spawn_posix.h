#pragma once
// posix_spawn's file actions and attributes, released on every way out, with
// what every program the launcher starts shares: no descriptor from 3 up
// inherited, default signal handling and nothing blocked.
#include <signal.h>
#include <spawn.h>

namespace orvane {

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Adds the shared settings; `flags` are further POSIX_SPAWN_* flags the
  // caller set attributes for. The first error number, 0 when all were taken.
  int share_defaults(short flags = 0) {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    int steps[] = {
        posix_spawn_file_actions_addclosefrom_np(&actions, 3),
        posix_spawnattr_setsigmask(&attributes, &none),
        posix_spawnattr_setsigdefault(&attributes, &all),
        posix_spawnattr_setflags(&attributes, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)),
    };
    for (int rc : steps)
      if (rc != 0) return rc;
    return 0;
  }
};

}  // namespace orvane
