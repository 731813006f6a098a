#pragma once

// The PDF export's scratch directory: "penwise-pdf-" and six random characters in the system's
// temporary directory, where the print job writes the whole document. Its lock file stays locked
// for as long as it lives, so that a later start tells the directory of a running copy from one
// that a crash left behind, and removes only the latter.

#include "platform/fs.h"

#include <optional>
#include <string>
#include <string_view>

namespace penwise {

inline constexpr std::string_view kPdfTempPrefix = "penwise-pdf-";
inline constexpr std::string_view kPdfTempName = "document.pdf";
inline constexpr std::string_view kPdfTempLockName = "lock";

// The system's temporary directory ($TMPDIR, else /tmp); none when it is not a directory.
std::optional<std::string> system_temp_directory();

class PdfTempDirectory {
 public:
  // A new directory in `base` with its lock taken; none on failure.
  static std::optional<PdfTempDirectory> create(const std::string& base);
  PdfTempDirectory(PdfTempDirectory&& other) noexcept;
  PdfTempDirectory& operator=(PdfTempDirectory&&) = delete;
  PdfTempDirectory(const PdfTempDirectory&) = delete;
  PdfTempDirectory& operator=(const PdfTempDirectory&) = delete;
  // Removes the directory with all it holds, and only then lets go of its lock.
  ~PdfTempDirectory();

  // Where the print job writes the document.
  std::string file() const;

 private:
  explicit PdfTempDirectory(std::string path);
  std::string path_;
  platform::UniqueFd lock_;
};

// Removes from `base`, with all they hold, the PDF directories that exports ended by a crash left:
// real directories of this user whose lock file no running copy holds. Links are never followed
// and nothing else is touched; what cannot be removed stays.
void remove_stale_pdf_directories(const std::string& base);

}  // namespace penwise
