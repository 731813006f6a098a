// Process entry: refuses the reserved arguments, builds the application context on a thread of
// its own, assembles the application and hands the main thread to the shell's event loop.

#include "app/app_context.h"
#include "app/close_protocol.h"
#include "app/command_table.h"
#include "app/setup.h"
#include "platform/memory.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "shell/updater.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Turns the command line into a running desktop application or an exit code. The arguments are
// examined before the context is built, so a refused start does no more than configure the
// allocator. The context then comes from a joined helper thread, is moved into main and feeds the
// builder, whose setup callback borrows it. Start-up failures go to stderr and end in code 101, a
// reserved argument in code 1.
constexpr std::string_view kReservedPrefix = "--qa-";

// Byte for byte and case-sensitive, the program's own path included.
bool has_reserved_argument(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with(kReservedPrefix)) return true;
  }
  return false;
}

// Both texts are printed with an explicit length because a string_view need not end in a null
// byte.
[[noreturn]] void fatal(std::string_view message, std::string_view detail) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(message.size()), message.data(),
               static_cast<int>(detail.size()), detail.data());
  std::exit(101);
}

struct ContextJob {
  std::optional<penwise::AppContext> context;
  std::string failure;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  // An exception leaving a thread's start routine would end the process, so each one becomes text
  // in the job, which the caller reads after the join.
  try {
    job->context = penwise::build_app_context();
  } catch (const std::exception& error) {
    job->failure = error.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

// The context is built once, on a thread with a fixed 8 MiB stack, and joined.
penwise::AppContext build_context_on_own_thread() {
  // The new thread writes into this stack object, so the function must not return before
  // pthread_join.
  ContextJob job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, build_context, &job);
  pthread_attr_destroy(&attributes);
  // pthread functions return the error number instead of setting errno, hence strerror of the
  // result.
  if (created != 0) fatal("unable to create thread with 8MiB stack", std::strerror(created));
  pthread_setname_np(thread, "gen-app-context");
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "app context thread failed: %s\n", job.failure.c_str());
    std::fputs("the generated application context panicked during its creation\n", stderr);
    std::exit(101);
  }
  return std::move(*job.context);
}

}  // namespace

int main(int argc, char** argv) {
  penwise::platform::configure_allocator();
  if (has_reserved_argument(argc, argv)) {
    std::fputs("QA kökü bu derlemede kullanılamaz.\n", stderr);
    return 1;
  }
  // Declared before the application so that it is destroyed after it: the setup callback holds a
  // reference to it.
  const penwise::AppContext context = build_context_on_own_thread();

  auto app = penwise::shell::AppBuilder()
                 .identifier(context.identifier)
                 .assets(context.assets)
                 .content_security_policy(penwise::csp_text(context.csp))
                 .grants(penwise::shell_grants(context))
                 .plugin(std::make_shared<penwise::shell::DialogPlugin>())
                 .plugin(std::make_shared<penwise::shell::UpdaterPlugin>())
                 .plugin_config(context.plugins)
                 .invoke_handler(penwise::invoke_handler)
                 .setup([&context](penwise::shell::App& built) { return penwise::setup_app(built, context); })
                 .on_window_event(penwise::on_window_event)
                 .on_run_event(penwise::on_run_event)
                 .build();
  if (!app) fatal("Morvane masaüstü uygulaması başlatılamadı.", app.error());
  return app.value()->run();
}
