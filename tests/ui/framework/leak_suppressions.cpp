// The leak checker's suppressions for the framework's test program: the
// system's font configuration library keeps a cache that it never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
