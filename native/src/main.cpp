#include "shell/app.h"
#include "shell/assets.h"
#include "shell/embedded_assets.h"

#include <cstdio>

int main() {
  using namespace penwise::shell;
  auto app = AppBuilder()
                 .identifier("penwise")
                 .assets(embedded_assets())
                 .content_security_policy(
                     "default-src 'self'; script-src 'self'; worker-src 'self'; style-src 'self' 'unsafe-inline'; "
                     "img-src 'self' data:; connect-src 'none'; font-src 'self' data:; object-src 'none'; "
                     "frame-src 'none'; base-uri 'none'; form-action 'none'")
                 .setup([](App& app) {
                   return WindowBuilder("main", app_url("index.html"))
                       .title("Morvane")
                       .inner_size(1440, 960)
                       .min_inner_size(800, 600)
                       .build(app);
                 })
                 .build();
  if (!app) {
    std::fprintf(stderr, "Penwise başlatılamadı: %s\n", app.error().c_str());
    return 101;
  }
  return (*app)->run();
}
