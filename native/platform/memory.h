#pragma once

namespace penwise::platform {

// Sets the process's allocator up for the workspace store's large texts. Call first in main,
// before any thread starts.
void configure_allocator();

}  // namespace penwise::platform
