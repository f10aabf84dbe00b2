// A plugin package whose entry point returns no module, as a broken package may: the tests load
// it to see that zorva refuses it with a message.
#include "cli/module.h"

extern "C" const cli::plugins::Module* zorva_plugin_module() { return nullptr; }
