#include "shell/embedded_assets.h"

#include <cstdio>

int main() {
  for (const auto& asset : penwise::shell::embedded_assets()) {
    if (!penwise::shell::decompress_asset(asset)) {
      std::fprintf(stderr, "Penwise: gömülü sayfa dosyası bozuk: %.*s\n", static_cast<int>(asset.name.size()),
                   asset.name.data());
      return 101;
    }
  }
  return 0;
}
