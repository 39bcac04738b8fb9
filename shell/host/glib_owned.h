// Owned GLib objects where g_autoptr cannot hold them: a member, an object
// handed from the call that made it to the callback that ends it, or a list
// whose items are owned too.
#pragma once

#include <glib-object.h>

#include <memory>

namespace ostrakon::host {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Takes over a reference the holder already owns (transfer full).
template <typename T>
using GObjectRef = std::unique_ptr<T, GObjectUnref>;

struct GStringListFree {
  void operator()(GSList* list) const { g_slist_free_full(list, g_free); }
};

// A list of strings given with its strings (transfer full).
using GStringList = std::unique_ptr<GSList, GStringListFree>;

}  // namespace ostrakon::host
