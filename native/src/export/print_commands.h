#pragma once

// Printing and PDF export of the open document: the page hands over its print HTML, the back end
// checks its envelope, adds its own content security policy and runs the off-screen print job,
// either with the print dialog or silently into a temporary PDF that is read back, checked and
// saved where the user chooses.

#include "base/result.h"
#include "base/runtime.h"
#include "documents/workspace_store.h"
#include "shell/app.h"

#include <boost/json/value.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace penwise {

inline constexpr std::string_view kPrintFailed = "Yazdırma veya PDF hazırlama tamamlanamadı.";
inline constexpr std::string_view kPrintNotReady = "Yazdırma görünümü hazırlama süresi doldu.";
inline constexpr std::string_view kPdfTempUnavailable = "PDF için geçici alan hazırlanamadı.";
inline constexpr std::string_view kPdfNotMade = "PDF oluşturulamadı.";
inline constexpr std::size_t kMaxPrintHtmlBytes = 32'000'000;

// The policy of the print page, the same one the page writes into its own head.
inline constexpr std::string_view kPrintCspTag =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'none'; style-src "
    "'unsafe-inline'; img-src 'none'; font-src 'none'; media-src 'none'; connect-src 'none'; object-src 'none'; "
    "frame-src 'none'; base-uri 'none'; form-action 'none'\">";
static_assert(kPrintCspTag.size() == 263);

// What the page of the main window hears while a print or PDF export goes on: the name of the
// stage begun, "dialog" (the print dialog opens), "pages" (the pages are being drawn), "check" (the
// PDF is read back, its fonts cut and checked) or "choose" (the save dialog opens).
inline constexpr std::string_view kPrintProgressEvent = "penwise:print-progress";

// How often the wait for a silent PDF job looks for a close request.
inline constexpr std::chrono::milliseconds kClosePoll{100};

// `html` with the policy tag inserted at byte `position`, a character boundary.
std::string insert_print_csp(std::string_view html, std::size_t position);

// The page's envelope checked, then the policy tag inserted right after its <head>.
Result<std::string> check_print_html(std::string_view html);

// `output_print_document` after the window guard: prints when `suggested_name` is none, else
// exports a PDF named after it.
base::Task<Result<boost::json::value>> output_print_document(shell::App& app, Backend backend, std::string html,
                                                             std::optional<std::string> suggested_name);

}  // namespace penwise
