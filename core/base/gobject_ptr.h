#pragma once
// An owning reference to a GObject for class members, where g_autoptr cannot go.
#include <glib-object.h>

#include <memory>

namespace kelvora {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a new reference (sinking a floating one) and owns it.
template <class T>
GObjectPtr<T> retainObject(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref_sink(object)));
}

}  // namespace kelvora
