#include "shell/main_thread.h"

#include <glib.h>

#include <memory>

namespace penwise::shell {

GlibMainThread::GlibMainThread(GMainContext* context)
    : context_(g_main_context_ref(context ? context : g_main_context_default())) {}

GlibMainThread::~GlibMainThread() { g_main_context_unref(context_); }

void GlibMainThread::post(std::function<void()> job) {
  // An idle source rather than g_main_context_invoke: invoke runs the job at once on the calling
  // thread whenever it can acquire the context, which would put GTK calls on a worker thread.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, context_);
  g_source_unref(source);
}

}  // namespace penwise::shell
