#pragma once

// Hand-off to the main thread, where every GTK and WebKit call must run.

#include "base/runtime.h"

#include <functional>

typedef struct _GMainContext GMainContext;

namespace penwise::shell {

class MainThread {
 public:
  virtual ~MainThread() = default;
  // Queues `job` to run once on the main thread, after jobs queued before it.
  virtual void post(std::function<void()> job) = 0;
};

// Queues jobs on a GLib main context (the default one when none is given). Jobs always wait for
// the context's loop, even when posted from the main thread itself.
class GlibMainThread final : public MainThread {
 public:
  explicit GlibMainThread(GMainContext* context = nullptr);
  ~GlibMainThread() override;
  GlibMainThread(const GlibMainThread&) = delete;
  GlibMainThread& operator=(const GlibMainThread&) = delete;

  void post(std::function<void()> job) override;

 private:
  GMainContext* context_;
};

// Runs `f` on the main thread and resumes the awaiting task with its result.
template <class F>
auto run_on_main(MainThread& main, F f) -> base::Task<std::invoke_result_t<F&>> {
  return base::detail::run_via([&main](std::function<void()> job) { main.post(std::move(job)); }, std::move(f));
}

}  // namespace penwise::shell
