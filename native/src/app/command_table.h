#pragma once

// Every call of the page arrives here. The commands form one table, a row each: its name, whether
// it is answered at once or by a task, the managed state it needs, its argument reader and its
// handler. What is the same for every command is written once: the state and the arguments are
// taken first (their refusals are the shell's), then the window guard runs, then the handler, and
// its value or sentence is the answer.

#include "shell/app.h"

namespace penwise {

// The command callback of the application builder. False, without answering, for a name that
// is not in the table; otherwise the call is taken over and answered (now or by its task).
bool invoke_handler(shell::App& app, shell::Invocation& call);

}  // namespace penwise
