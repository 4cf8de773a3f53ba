#pragma once
// The operating system's secret store: entries named by a service and a user
// name, each holding one secret text. A missing entry is reported apart from
// every other failure, so callers can treat it as empty on reading and as done
// on deleting. Implementations never write a secret anywhere else (no plain
// file fallback) and bound every call in time: a store that waits on an unlock
// prompt fails the call instead of holding the caller without end.
#include <expected>
#include <memory>
#include <string_view>

#include "core/wiped.h"

namespace orvane::platform {

enum class SecretFault {
  missing,  // no such entry (reading, deleting)
  failed,   // any other failure: no store, locked, timed out, undecodable text
};

template <class T>
using SecretResult = std::expected<T, SecretFault>;

class SecretEntry {
 public:
  virtual ~SecretEntry() = default;
  // Sets the secret text, replacing an earlier one.
  [[nodiscard]] virtual SecretResult<void> set(std::string_view secret) = 0;
  // The secret text; `missing` when there is none.
  [[nodiscard]] virtual SecretResult<WipedText> read() = 0;
  // Deletes the entry; `missing` when there was none.
  [[nodiscard]] virtual SecretResult<void> remove() = 0;
};

class Secrets {
 public:
  virtual ~Secrets() = default;
  // Opens the entry of (service, user); fails when the store cannot be reached.
  [[nodiscard]] virtual SecretResult<std::unique_ptr<SecretEntry>> open(std::string_view service,
                                                                         std::string_view user) = 0;
};

// The system's store (on Linux the Secret Service, bounded per call).
std::unique_ptr<Secrets> make_secrets();

}  // namespace orvane::platform
