// Loads the plugin given on the command line and calls it; prints what it
// answered. Usage: load_plugin PLUGIN.so
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    using Evaluate = int (*)(const char*, double, double*);
    const auto evaluate = reinterpret_cast<Evaluate>(dlsym(plugin, "plugin_evaluate"));
    if (evaluate == nullptr) return 1;
    const char* texts[] = {"x*x + 1", "(x", "1/(x-x)"};
    for (const char* text : texts) {
        double value = 0;
        if (evaluate(text, 3, &value) == 0)
            std::printf("%s = %g\n", text, value);
        else
            std::printf("%s: no value\n", text);
    }
    dlclose(plugin);
    return 0;
}
