// Holds the callback that lazy_probe's constructor makes, so that a test can
// run code of its own while the dynamic loader is inside that constructor.
extern "C" {
void (*taliq_lazy_probe_hook)() = nullptr;
}
