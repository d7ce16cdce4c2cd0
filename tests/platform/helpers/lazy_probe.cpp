// A library whose constructor calls back into the program that loads it
// (through taliq_lazy_probe_hook), as a library constructor that reaches one
// of the program's forwarders does.
extern "C" {
extern void (*taliq_lazy_probe_hook)();

int taliq_lazy_probe_value() { return 42; }
}

namespace {

[[gnu::constructor]] void CallHookWhileLoading() {
  if (taliq_lazy_probe_hook != nullptr) taliq_lazy_probe_hook();
}

}  // namespace
