// Entries are Secret Service items of our own schema with two attributes,
// "service" and "user"; the secret is stored as text/plain. Every call runs
// under a deadline that cancels it (a cancelled prompt is dismissed). A store
// opens the service once and its entries share it (see SharedService).
#include "platform/linux/secrets_linux.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/linux/glib_ref.h"

namespace orvane::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "local.orvanekell.launcher.Secret",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
      }};
  return &kSchema;
}

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct TableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;

// Cancels one call when its bound passes before it ends.
class Deadline {
 public:
  Deadline(std::chrono::milliseconds bound)
      : cancellable_(GRef<GCancellable>::adopt(g_cancellable_new())),
        watch_([this, bound] {
          std::unique_lock lock(mutex_);
          if (!ended_.wait_for(lock, bound, [this] { return done_; })) g_cancellable_cancel(cancellable_.get());
        }) {}
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    ended_.notify_one();
    watch_.join();
  }
  GCancellable* cancellable() const { return cancellable_.get(); }

 private:
  GRef<GCancellable> cancellable_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread watch_;
};

// Runs `call(cancellable, &error)` under a deadline. Any error, a timeout
// included, is a plain failure; nothing of it is kept (a message could quote
// what the store received).
template <class Call>
auto bounded(std::chrono::milliseconds bound, Call call) -> std::expected<decltype(call(nullptr, nullptr)), SecretFault> {
  try {
    Deadline deadline(bound);
    GError* raw = nullptr;
    auto result = call(deadline.cancellable(), &raw);
    GErrorOwner error(raw);
    if (error) return std::unexpected(SecretFault::failed);
    return result;
  } catch (...) {
    return std::unexpected(SecretFault::failed);
  }
}

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kBusName[] = "org.freedesktop.secrets";

milliseconds left_until(Clock::time_point end) {
  return std::chrono::duration_cast<milliseconds>(end - Clock::now());
}

// The unique bus name that owns the Secret Service now; empty when none does.
std::string name_owner(SecretService* service, milliseconds bound) {
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), "org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", kBusName), G_VARIANT_TYPE("(s)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(bound.count()), nullptr, &raw);
  GErrorOwner error(raw);
  if (!reply) return {};
  const char* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string result = owner;
  g_variant_unref(reply);
  return result;
}

// One opened service (a proxy with its encrypted transfer session) that all
// entries of a store share: opening one costs a key exchange with the
// daemon, which would otherwise be paid on every call. It is kept while the
// daemon that opened it owns the bus name and its calls succeed.
class SharedService {
 public:
  struct Lease {
    GRef<SecretService> service;
    bool fresh = false;  // opened for this lease, not taken from the cache
  };

  // The cached service when its daemon still owns the name, else a new one;
  // fails as opening always did when no Secret Service answers.
  SecretResult<Lease> acquire(milliseconds bound) {
    auto end = Clock::now() + bound;
    auto [cached, owner] = cached_with_owner();
    if (cached && !owner.empty() && name_owner(cached.get(), bound) == owner) return Lease{std::move(cached), false};
    if (cached) drop(cached.get());
    return open_new(left_until(end));
  }

  // A new service, cached for later leases.
  SecretResult<Lease> open_new(milliseconds bound) {
    if (bound <= milliseconds::zero()) return std::unexpected(SecretFault::failed);
    auto end = Clock::now() + bound;
    auto opened = bounded(bound, [](GCancellable* cancellable, GError** error) {
      return GRef<SecretService>::adopt(
          secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable, error));
    });
    if (!opened || !*opened) return std::unexpected(SecretFault::failed);
    std::string owner = name_owner(opened->get(), std::max(left_until(end), milliseconds(1)));
    std::lock_guard lock(mutex_);
    service_ = GRef<SecretService>::share(opened->get());
    owner_ = std::move(owner);
    return Lease{std::move(*opened), true};
  }

  // Forgets `broken` if it is still the cached service (a newer one stays).
  void drop(SecretService* broken) {
    std::lock_guard lock(mutex_);
    if (service_.get() == broken) {
      service_ = {};
      owner_.clear();
    }
  }

 private:
  std::pair<GRef<SecretService>, std::string> cached_with_owner() {
    std::lock_guard lock(mutex_);
    return {GRef<SecretService>::share(service_.get()), owner_};
  }

  std::mutex mutex_;
  GRef<SecretService> service_;
  std::string owner_;  // the daemon that opened service_
};

// One entry; used from one thread at a time.
class LibsecretEntry final : public SecretEntry {
 public:
  LibsecretEntry(std::shared_ptr<SharedService> shared, SharedService::Lease lease, std::string_view service_name,
                 std::string_view user, milliseconds bound)
      : shared_(std::move(shared)),
        service_(std::move(lease.service)),
        fresh_(lease.fresh),
        service_name_(service_name),
        user_(user),
        bound_(bound) {}

  SecretResult<void> set(std::string_view secret) override {
    TablePtr attributes(this->attributes());
    std::string label = service_name_ + " (" + user_ + ")";
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    auto stored = run([&](SecretService* service, GCancellable* cancellable, GError** error) {
      return secret_service_store_sync(service, schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                       value.get(), cancellable, error);
    });
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::unexpected(SecretFault::failed);
    return {};
  }

  SecretResult<WipedText> read() override {
    TablePtr attributes(this->attributes());
    auto found = run([&](SecretService* service, GCancellable* cancellable, GError** error) {
      return ValuePtr(secret_service_lookup_sync(service, schema(), attributes.get(), cancellable, error));
    });
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(SecretFault::missing);
    const char* text = secret_value_get_text(found->get());  // null unless valid UTF-8 text
    if (!text) return std::unexpected(SecretFault::failed);
    return WipedText(text);
  }

  SecretResult<void> remove() override {
    TablePtr attributes(this->attributes());
    auto cleared = run([&](SecretService* service, GCancellable* cancellable, GError** error) {
      return secret_service_clear_sync(service, schema(), attributes.get(), cancellable, error);
    });
    if (!cleared) return std::unexpected(cleared.error());
    if (!*cleared) return std::unexpected(SecretFault::missing);  // nothing matched
    return {};
  }

 private:
  GHashTable* attributes() const {
    return secret_attributes_build(schema(), "service", service_name_.c_str(), "user", user_.c_str(), nullptr);
  }

  // Runs `call` on the entry's service within one bound. A failed service is
  // dropped from the cache; when it had already served (the daemon may have
  // restarted since), the call is tried once more on a new one in what is
  // left of the bound, so a restart never reaches the player as a failure.
  template <class Call>
  auto run(Call call) -> std::expected<decltype(call(nullptr, nullptr, nullptr)), SecretFault> {
    auto end = Clock::now() + bound_;
    auto on = [&](SecretService* service) {
      return [&call, service](GCancellable* cancellable, GError** error) { return call(service, cancellable, error); };
    };
    auto result = bounded(bound_, on(service_.get()));
    bool retry = !result && !fresh_;
    fresh_ = false;
    if (result) return result;
    shared_->drop(service_.get());
    if (!retry) return result;
    auto lease = shared_->open_new(left_until(end));
    if (!lease) return result;
    service_ = std::move(lease->service);
    auto left = left_until(end);
    if (left <= milliseconds::zero()) return result;
    result = bounded(left, on(service_.get()));
    if (!result) shared_->drop(service_.get());
    return result;
  }

  std::shared_ptr<SharedService> shared_;
  GRef<SecretService> service_;
  bool fresh_;
  std::string service_name_;
  std::string user_;
  milliseconds bound_;
};

class LibsecretStore final : public Secrets {
 public:
  explicit LibsecretStore(milliseconds bound) : shared_(std::make_shared<SharedService>()), bound_(bound) {}

  // Reuses the store's opened service while its daemon runs; a missing
  // Secret Service shows here.
  SecretResult<std::unique_ptr<SecretEntry>> open(std::string_view service, std::string_view user) override {
    try {
      auto lease = shared_->acquire(bound_);
      if (!lease) return std::unexpected(lease.error());
      return std::make_unique<LibsecretEntry>(shared_, std::move(*lease), service, user, bound_);
    } catch (...) {
      return std::unexpected(SecretFault::failed);
    }
  }

 private:
  std::shared_ptr<SharedService> shared_;
  milliseconds bound_;
};

}  // namespace

std::unique_ptr<Secrets> make_libsecret_store(std::chrono::milliseconds bound) {
  return std::make_unique<LibsecretStore>(bound);
}

std::unique_ptr<Secrets> make_secrets() { return make_libsecret_store(); }

}  // namespace orvane::platform
