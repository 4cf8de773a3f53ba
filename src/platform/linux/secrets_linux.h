#pragma once
// The secret store on Linux: the desktop's Secret Service (GNOME Keyring,
// KeePassXC, ...) over D-Bus through libsecret. There is no fallback: without
// a Secret Service on the session bus every call fails at once.
#include <chrono>
#include <memory>

#include "platform/secrets.h"

namespace orvane::platform {

// How long one call to the Secret Service may take before it is cancelled. A
// keyring that shows an unlock prompt keeps the call waiting for the player;
// the page gives up on a stored token after 15 s, and a lookup is one call, so
// 10 s leaves time to type a keyring password and still answers the page in
// time. The launcher's window does not repaint while a call waits.
inline constexpr std::chrono::milliseconds kSecretCallBound{10'000};

std::unique_ptr<Secrets> make_libsecret_store(std::chrono::milliseconds bound = kSecretCallBound);

}  // namespace orvane::platform
