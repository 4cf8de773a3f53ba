#pragma once
// A buffer for secrets (passwords, tokens, the remembered-account text):
// every byte it ever held is overwritten with zeros before the memory goes
// back to the allocator, on destruction and on every reallocation. It has no
// small-string buffer and cannot be copied by accident, so the only copies of
// a secret are the ones made on purpose with `copy()`.
#include <openssl/crypto.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    OPENSSL_cleanse(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

template <class Char>
class Wiped {
 public:
  using View = std::basic_string_view<Char>;

  Wiped() = default;
  explicit Wiped(View text) : bytes_(text.begin(), text.end()) {}
  Wiped(Wiped&&) noexcept = default;
  Wiped& operator=(Wiped&&) noexcept = default;
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;

  Wiped copy() const { return Wiped(view()); }

  View view() const { return View(bytes_.data(), bytes_.size()); }
  const Char* data() const { return bytes_.data(); }
  Char* data() { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

  void reserve(std::size_t n) { bytes_.reserve(n); }
  void push_back(Char c) { bytes_.push_back(c); }
  void append(View text) { bytes_.insert(bytes_.end(), text.begin(), text.end()); }
  // Zeros the content at once and leaves the buffer empty.
  void wipe() {
    OPENSSL_cleanse(bytes_.data(), bytes_.size() * sizeof(Char));
    bytes_.clear();
  }

  friend bool operator==(const Wiped& a, const Wiped& b) { return a.view() == b.view(); }

 private:
  std::vector<Char, WipingAllocator<Char>> bytes_;
};

using WipedText = Wiped<char>;       // UTF-8 text
using WipedUtf16 = Wiped<char16_t>;  // UTF-16 code units

// Overwrites a string's whole buffer (its small-string area included) with
// zeros and empties it; for the copies a library hands us as std::string.
inline void wipe_string(std::string& text) {
  OPENSSL_cleanse(text.data(), text.capacity());
  text.clear();
}

}  // namespace orvane
