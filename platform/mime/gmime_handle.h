// Ownership of GMime (GObject) objects: a unique_ptr that unrefs, and the
// one-time library initialisation.
#pragma once

#include <gmime/gmime.h>

#include <memory>

namespace pw::mime {

struct GObjectUnref {
  void operator()(void *object) const {
    if (object) g_object_unref(object);
  }
};

template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// Initialises GMime once per process (safe from any thread).
void EnsureGMime();

}  // namespace pw::mime
