// A test build of the program whose application identifier is the first argument: it assembles
// the application as the process entry does and runs the real setup. When setup fails it reports
// which states were registered before the failing step.

#include "ai/ai.h"
#include "app/app_context.h"
#include "app/command_table.h"
#include "app/setup.h"
#include "documents/workspace_store.h"
#include "shell/app.h"
#include "shell/updater.h"

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
  using namespace penwise;
  if (argc != 2) return 2;
  static AppContext context = build_app_context();
  context.identifier = argv[1];
  auto app = shell::AppBuilder()
                 .identifier(context.identifier)
                 .assets(context.assets)
                 .content_security_policy(csp_text(context.csp))
                 .plugin(std::make_shared<shell::UpdaterPlugin>())
                 .plugin_config(context.plugins)
                 .invoke_handler(invoke_handler)
                 .setup([](shell::App& built) {
                   auto done = setup_app(built, context);
                   if (!done) {
                     std::fprintf(stderr, "registered: Backend %d, AiBackend %d\n", built.state<Backend>() != nullptr,
                                  built.state<AiBackend>() != nullptr);
                   }
                   return done;
                 })
                 .build();
  if (!app) return 3;
  return app.value()->run();
}
