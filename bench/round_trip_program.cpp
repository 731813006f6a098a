// The program as the autosave round-trip benchmark drives it: the program's own context, setup and
// dispatch with its window handed to WebKitWebDriver, plus timing around the workspace store. The
// file-system calls of the store go through counters of their own, and each `store_workspace`
// call is stamped when the dispatch receives it and when its reply is handed back. The command
// "bench_store_timings" answers the figures of the last store and, each timed on its own
// afterwards on the bytes the store wrote, one validation and one SHA-256 of them. Never part of
// the shipped program.

#include "app/app_context.h"
#include "app/close_protocol.h"
#include "app/command_table.h"
#include "app/setup.h"
#include "automation.h"
#include "documents/validation.h"
#include "documents/workspace_store.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/memory.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "shell/updater.h"
#include "storage/file_store.h"

#include <boost/json.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace penwise::shell;

namespace {

// Wall-clock milliseconds, comparable with the page's performance.timeOrigin + performance.now().
double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct StoreTimings {
  double arrived = 0;
  double replied = 0;
  double first_call = 0;
  double last_call = 0;
  double fsync_ms = 0;
  double read_ms = 0;
  double write_ms = 0;
  double other_ms = 0;
  int fsyncs = 0;
  std::size_t bytes = 0;
};

std::mutex timings_mutex;
StoreTimings timings;

template <class Call>
auto timed(double StoreTimings::*total, Call call) {
  const double start = wall_ms();
  auto result = call();
  const double end = wall_ms();
  std::lock_guard lock(timings_mutex);
  if (timings.first_call == 0) timings.first_call = start;
  timings.last_call = end;
  timings.*total += end - start;
  return result;
}

// Every call of the store's read and write paths, timed and added to the current store's figures.
class TimedCalls : public penwise::platform::FileSystemCalls {
 public:
  int open(const char* path, int flags, mode_t mode) override {
    return timed(&StoreTimings::other_ms, [&] { return FileSystemCalls::open(path, flags, mode); });
  }
  int close(int fd) override {
    return timed(&StoreTimings::other_ms, [&] { return FileSystemCalls::close(fd); });
  }
  int lstat(const char* path, struct stat* info) override {
    return timed(&StoreTimings::other_ms, [&] { return FileSystemCalls::lstat(path, info); });
  }
  int fstat(int fd, struct stat* info) override {
    return timed(&StoreTimings::other_ms, [&] { return FileSystemCalls::fstat(fd, info); });
  }
  ssize_t read(int fd, void* buffer, std::size_t count) override {
    return timed(&StoreTimings::read_ms, [&] { return FileSystemCalls::read(fd, buffer, count); });
  }
  ssize_t write(int fd, const void* buffer, std::size_t count) override {
    return timed(&StoreTimings::write_ms, [&] { return FileSystemCalls::write(fd, buffer, count); });
  }
  int fsync(int fd) override {
    {
      std::lock_guard lock(timings_mutex);
      ++timings.fsyncs;
    }
    return timed(&StoreTimings::fsync_ms, [&] { return FileSystemCalls::fsync(fd); });
  }
  int rename(const char* from, const char* to) override {
    return timed(&StoreTimings::other_ms, [&] { return FileSystemCalls::rename(from, to); });
  }
  int unlink(const char* path) override {
    return timed(&StoreTimings::other_ms, [&] { return FileSystemCalls::unlink(path); });
  }
};

// One validation and one SHA-256 of the stored file, each timed alone.
boost::json::object measure_stored_file(const std::string& workspace_path) {
  boost::json::object out;
  const auto bytes = penwise::read_bounded(workspace_path, penwise::kMaxWorkspaceBytes);
  if (!bytes) return out;
  double start = wall_ms();
  const bool valid = penwise::validate_workspace(*bytes).ok();
  out["validation_ms"] = wall_ms() - start;
  out["valid"] = valid;
  start = wall_ms();
  penwise::platform::sha256(*bytes);
  out["sha256_ms"] = wall_ms() - start;
  return out;
}

bool dispatch(App& app, Invocation& call, const std::string& workspace_path) {
  if (call.command == "bench_store_timings") {
    StoreTimings last;
    {
      std::lock_guard lock(timings_mutex);
      last = timings;
    }
    boost::json::object out = measure_stored_file(workspace_path);
    out["arrived"] = last.arrived;
    out["replied"] = last.replied;
    out["first_call"] = last.first_call;
    out["last_call"] = last.last_call;
    out["fsync_ms"] = last.fsync_ms;
    out["fsyncs"] = last.fsyncs;
    out["read_ms"] = last.read_ms;
    out["write_ms"] = last.write_ms;
    out["other_ms"] = last.other_ms;
    out["bytes"] = last.bytes;
    call.responder.resolve(std::move(out));
    return true;
  }
  if (call.command == "store_workspace") {
    {
      std::lock_guard lock(timings_mutex);
      timings = StoreTimings{};
      timings.arrived = wall_ms();
      if (const auto* contents = call.args.if_contains("contents"); contents && contents->is_string()) {
        timings.bytes = contents->get_string().size();
      }
    }
    auto original = std::make_shared<Responder>(std::move(call.responder));
    call.responder = Responder([original](penwise::Result<boost::json::value> reply) {
      {
        std::lock_guard lock(timings_mutex);
        timings.replied = wall_ms();
      }
      original->respond(std::move(reply));
    });
  }
  return penwise::invoke_handler(app, call);
}

}  // namespace

int main() {
  penwise::platform::configure_allocator();
  static TimedCalls calls;
  penwise::platform::use_file_system_calls(&calls);
  const penwise::AppContext context = penwise::build_app_context();
  const auto profile = penwise::profile_directory(context);
  if (!profile) {
    std::fprintf(stderr, "round-trip program: %s\n", profile.error().c_str());
    return 101;
  }
  const std::string workspace_path = penwise::path_in(*profile, "workspace.json");
  std::vector<Grant> grants = penwise::shell_grants(context);
  grants.push_back({"bench_store_timings", "main", true});
  auto app = AppBuilder()
                 .identifier(context.identifier)
                 .assets(context.assets)
                 .content_security_policy(penwise::csp_text(context.csp))
                 .grants(std::move(grants))
                 .plugin(std::make_shared<DialogPlugin>())
                 .plugin(std::make_shared<UpdaterPlugin>())
                 .plugin_config(context.plugins)
                 .invoke_handler([workspace_path](App& app, Invocation& call) { return dispatch(app, call, workspace_path); })
                 .on_window_event(penwise::on_window_event)
                 .on_run_event(penwise::on_run_event)
                 .controlled_by_automation()
                 .setup([&context](App& app) {
                   penwise::e2e::hand_main_window_to_automation(app, "penwise-round-trip");
                   return penwise::setup_app(app, context);
                 })
                 .build();
  if (!app) {
    std::fprintf(stderr, "round-trip program: %s\n", app.error().c_str());
    return 101;
  }
  return (*app)->run();
}
