// The desktop client's program entry.
#include "app.linux/AppDelegate.h"
#include "app.linux/ToolkitLeakSuppressions.h"

// LeakSanitizer finds this hook by its exact name, so it needs C linkage.
extern "C" const char* __lsan_default_suppressions() { return ToolkitLeakSuppressions(); }

int main(int argc, char** argv) { return AppDelegate::Main(argc, argv); }
