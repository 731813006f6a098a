#pragma once

// A copy of the program in the middle of a PDF export, as a forked child: its scratch directory
// in `base` holds the whole printed document until the child is killed.

#include "export/pdf_temp_directory.h"
#include "tests/fakes/child_process.h"
#include "tests/fakes/temp_dir.h"

#include <string>

namespace penwise::testing {

inline fakes::HoldingChild exporting_copy(const std::string& base) {
  return fakes::HoldingChild([&base] {
    auto directory = PdfTempDirectory::create(base);
    if (directory) fakes::write_file(directory->file(), "%PDF-1.5 the whole printed document");
    return directory;
  });
}

}  // namespace penwise::testing
