// Entries are Secret Service items of our own schema with two attributes,
// "service" and "user"; the secret is stored as text/plain. Every call runs
// under a deadline that cancels it (a cancelled prompt is dismissed).
#include "platform/linux/secrets_linux.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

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

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct TableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

// Cancels one call when its bound passes before it ends.
class Deadline {
 public:
  Deadline(std::chrono::milliseconds bound)
      : cancellable_(g_cancellable_new()),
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
  GObjectPtr<GCancellable> cancellable_;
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
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (error) return std::unexpected(SecretFault::failed);
    return result;
  } catch (...) {
    return std::unexpected(SecretFault::failed);
  }
}

class LibsecretEntry final : public SecretEntry {
 public:
  LibsecretEntry(GObjectPtr<SecretService> service, std::string_view service_name, std::string_view user,
                 std::chrono::milliseconds bound)
      : service_(std::move(service)), service_name_(service_name), user_(user), bound_(bound) {}

  SecretResult<void> set(std::string_view secret) override {
    TablePtr attributes(this->attributes());
    std::string label = service_name_ + " (" + user_ + ")";
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    auto stored = bounded(bound_, [&](GCancellable* cancellable, GError** error) {
      return secret_service_store_sync(service_.get(), schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                       label.c_str(), value.get(), cancellable, error);
    });
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::unexpected(SecretFault::failed);
    return {};
  }

  SecretResult<WipedText> read() override {
    TablePtr attributes(this->attributes());
    auto found = bounded(bound_, [&](GCancellable* cancellable, GError** error) {
      return ValuePtr(secret_service_lookup_sync(service_.get(), schema(), attributes.get(), cancellable, error));
    });
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(SecretFault::missing);
    const char* text = secret_value_get_text(found->get());  // null unless valid UTF-8 text
    if (!text) return std::unexpected(SecretFault::failed);
    return WipedText(text);
  }

  SecretResult<void> remove() override {
    TablePtr attributes(this->attributes());
    auto cleared = bounded(bound_, [&](GCancellable* cancellable, GError** error) {
      return secret_service_clear_sync(service_.get(), schema(), attributes.get(), cancellable, error);
    });
    if (!cleared) return std::unexpected(cleared.error());
    if (!*cleared) return std::unexpected(SecretFault::missing);  // nothing matched
    return {};
  }

 private:
  GHashTable* attributes() const {
    return secret_attributes_build(schema(), "service", service_name_.c_str(), "user", user_.c_str(), nullptr);
  }

  GObjectPtr<SecretService> service_;
  std::string service_name_;
  std::string user_;
  std::chrono::milliseconds bound_;
};

class LibsecretStore final : public Secrets {
 public:
  explicit LibsecretStore(std::chrono::milliseconds bound) : bound_(bound) {}

  // A private connection to the service with an open transfer session: this
  // is where a missing Secret Service shows.
  SecretResult<std::unique_ptr<SecretEntry>> open(std::string_view service, std::string_view user) override {
    auto opened = bounded(bound_, [](GCancellable* cancellable, GError** error) {
      return GObjectPtr<SecretService>(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                                SECRET_SERVICE_OPEN_SESSION, cancellable, error));
    });
    if (!opened || !*opened) return std::unexpected(SecretFault::failed);
    try {
      return std::make_unique<LibsecretEntry>(std::move(*opened), service, user, bound_);
    } catch (...) {
      return std::unexpected(SecretFault::failed);
    }
  }

 private:
  std::chrono::milliseconds bound_;
};

}  // namespace

std::unique_ptr<Secrets> make_libsecret_store(std::chrono::milliseconds bound) {
  return std::make_unique<LibsecretStore>(bound);
}

std::unique_ptr<Secrets> make_secrets() { return make_libsecret_store(); }

}  // namespace orvane::platform
