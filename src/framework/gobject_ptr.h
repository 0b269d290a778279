#pragma once
// Owning smart pointers for GLib/GObject values (framework only). Each holds
// exactly one reference or allocation and releases it on destruction.
#include <glib-object.h>

#include <memory>

namespace qv::fw {

struct GObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};
// One reference of a GObject. A floating reference (a new GtkWidget, say)
// must be sunk with g_object_ref_sink() before it is adopted, or the pointer
// would own a reference nobody gave it.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

// Takes ownership of a new (full) reference.
template <class T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

// Adds a reference and owns it; for borrowed pointers that must outlive the lender.
template <class T>
GObjectPtr<T> retain_ref(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GStrvDeleter {
  void operator()(gchar** strv) const { g_strfreev(strv); }
};
using GStrvPtr = std::unique_ptr<gchar*, GStrvDeleter>;

struct GBytesDeleter {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

struct GVariantDeleter {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

struct GUriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using GUriPtr = std::unique_ptr<GUri, GUriDeleter>;

// An attached source: destroyed (removed from its context) and released.
struct GSourceDeleter {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using GSourcePtr = std::unique_ptr<GSource, GSourceDeleter>;

// Fills a GError** and hands it back owned: `GErrorPtr e; f(..., out(e));`.
class GErrorOut {
 public:
  explicit GErrorOut(GErrorPtr& target) : target_(target) {}
  ~GErrorOut() { target_.reset(raw_); }
  GErrorOut(const GErrorOut&) = delete;
  GErrorOut& operator=(const GErrorOut&) = delete;
  operator GError**() { return &raw_; }

 private:
  GErrorPtr& target_;
  GError* raw_ = nullptr;
};
inline GErrorOut out(GErrorPtr& target) { return GErrorOut(target); }

}  // namespace qv::fw
