#pragma once
// Owners of GLib memory and GObject references. Each drops what it holds
// exactly once, on every way out of the C callbacks that fill them.
#include <glib-object.h>

#include <memory>
#include <utility>

namespace orvane::platform {

template <auto Release>
struct GReleaser {
  template <class T>
  void operator()(T* value) const {
    Release(value);
  }
};

// A value that GLib (or a library on it) allocated and `Release` frees:
// GText for strings, GErrorOwner for errors, or a boxed type with its unref.
template <class T, auto Release>
using GOwned = std::unique_ptr<T, GReleaser<Release>>;
using GText = GOwned<gchar, g_free>;
using GErrorOwner = GOwned<GError, g_error_free>;

// One reference to a GObject.
template <class T>
class GRef {
 public:
  GRef() = default;
  // Takes over the reference the caller owns (what a *_new function returns).
  static GRef adopt(T* object) { return GRef(object); }
  // Adds a reference of its own to an object someone else holds.
  static GRef share(T* object) { return GRef(object ? static_cast<T*>(g_object_ref(object)) : nullptr); }

  T* get() const { return object_.get(); }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  explicit GRef(T* object) : object_(object) {}
  GOwned<T, g_object_unref> object_;
};

}  // namespace orvane::platform
