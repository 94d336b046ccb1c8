#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "app/window_module.h"

namespace app {

namespace {

// The folder of the running program, from the kernel's link to it.
std::filesystem::path programFolder() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path(".") : self.parent_path();
}

}  // namespace

const WindowModule* loadWindowModule(std::string* why) {
  static const WindowModule* loaded = nullptr;
  if (loaded) return loaded;
  const std::string path = (programFolder() / kWindowModuleFile).string();
  // Every symbol is bound now, so a module that does not fit the program is refused here with
  // the symbol's name rather than failing in the middle of a run.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (why) *why = std::string("cannot load the window part: ") + dlerror();
    return nullptr;
  }
  using Entry = const WindowModule* (*)();
  auto entry = reinterpret_cast<Entry>(dlsym(handle, kWindowModuleEntry));
  if (!entry) {
    if (why) *why = "the window part " + path + " has no entry " + kWindowModuleEntry;
    dlclose(handle);
    return nullptr;
  }
  loaded = entry();
  return loaded;
}

}  // namespace app
