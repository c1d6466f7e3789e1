/*
 * Opens the plug-in and looks up its entry point; a constructor that throws gets no destructor
 * call, so the handle is closed by hand before the second throw.
 */
#include "library.h"

#include <dlfcn.h>

#include "start_error.h"

namespace runner {

Library::Library(const std::string& path) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw StartError(std::string("cannot load plug-in: ") + dlerror());
  get_providers_ = reinterpret_cast<GetProvidersFn>(dlsym(handle_, "get_providers"));
  if (get_providers_ == nullptr) {
    dlclose(handle_);
    throw StartError("plug-in " + path + " has no get_providers");
  }
}

Library::~Library() { dlclose(handle_); }

}  // namespace runner
