/*
 * Opening an entry hands out an object bound to one service and user, which works on the map of
 * the store that made it. Faults sit in a set in the same store and are looked up at the moment of
 * a call, so one added after an entry was opened still affects that entry. Entries hold a
 * reference to the store, so it must outlive them.
 */
#pragma once
// An in-memory secret store for tests: entries by (service, user), every
// operation countable and able to fail for one service.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "platform/secrets.h"

namespace orvane::test {

class FakeSecrets final : public platform::Secrets {
 public:
  enum class Op { open, set, read, remove };

  std::map<std::pair<std::string, std::string>, std::string> entries;
  std::set<std::pair<std::string, Op>> failing;  // (service, operation) that fails

  // The fault covers every user of the service and stays until it is taken out of `failing`.
  void fail(const std::string& service, Op op) { failing.insert({service, op}); }
  const std::string* find(const std::string& service, const std::string& user) const {
    auto it = entries.find({service, user});
    return it == entries.end() ? nullptr : &it->second;
  }

  platform::SecretResult<std::unique_ptr<platform::SecretEntry>> open(std::string_view service,
                                                                       std::string_view user) override {
    // Opening does not look for the secret: a pair without one still opens, and read or remove
    // then reports it missing.
    if (failing.contains({std::string(service), Op::open})) return std::unexpected(platform::SecretFault::failed);
    return std::make_unique<Entry>(*this, std::string(service), std::string(user));
  }

 private:
  class Entry final : public platform::SecretEntry {
   public:
    Entry(FakeSecrets& store, std::string service, std::string user)
        : store_(store), key_(std::move(service), std::move(user)) {}
    platform::SecretResult<void> set(std::string_view secret) override {
      if (failing(Op::set)) return std::unexpected(platform::SecretFault::failed);
      store_.entries[key_] = std::string(secret);
      return {};
    }
    platform::SecretResult<WipedText> read() override {
      // The fault is checked before the lookup, so a failing service answers failed even where the
      // secret is missing.
      if (failing(Op::read)) return std::unexpected(platform::SecretFault::failed);
      auto it = store_.entries.find(key_);
      if (it == store_.entries.end()) return std::unexpected(platform::SecretFault::missing);
      return WipedText(it->second);
    }
    platform::SecretResult<void> remove() override {
      if (failing(Op::remove)) return std::unexpected(platform::SecretFault::failed);
      // erase returns how many entries went, so removing the same secret twice gives missing the
      // second time.
      if (!store_.entries.erase(key_)) return std::unexpected(platform::SecretFault::missing);
      return {};
    }

   private:
    bool failing(Op op) const { return store_.failing.contains({key_.first, op}); }
    FakeSecrets& store_;
    std::pair<std::string, std::string> key_;
  };
};

}  // namespace orvane::test
