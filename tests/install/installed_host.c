/* A host built only from what `cmake --install` puts under a prefix: the
   header found through pkg-config, the module through its "module"
   variable. It opens an instance and closes it again. */
#include <dlfcn.h>
#include <stdio.h>

#include <postwright/edbextmodule.h>

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  void *module = dlopen(argv[1], RTLD_NOW);
  if (!module) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  uint8_t (*open)(EDBModuleHandle *) = (uint8_t (*)(EDBModuleHandle *))dlsym(module, "OpenEDBModule");
  uint8_t (*close)(EDBModuleHandle) = (uint8_t (*)(EDBModuleHandle))dlsym(module, "CloseEDBModule");
  EDBModuleHandle handle = 0;
  if (!open || !close || !open(&handle) || !close(handle)) {
    fprintf(stderr, "the module did not open and close an instance\n");
    return 1;
  }
  puts("opened and closed an instance");
  return 0;
}
