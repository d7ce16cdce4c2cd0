// The leak checker's suppressions for every test program: the system's font
// configuration library, which Qt loads, keeps a cache that it never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
