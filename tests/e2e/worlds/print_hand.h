#pragma once

// The user's hand in GTK's print dialog, for the test build: with PENWISE_E2E_PRINT_DIALOG set to
// "cancel", every print dialog that appears is closed as its Cancel button does.

namespace penwise::e2e {

void install_print_dialog_hand();

}  // namespace penwise::e2e
