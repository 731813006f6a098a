/*
 * Opens, binds, saves and exports the user's documents. The open, save and export commands begin a
 * file operation, wait for a panel when they need a path, and hand the disk work to the blocking
 * pool as a step that owns its inputs. Opening a native file leaves its path and digest under a
 * token in store.pending; binding moves that record to store.bound under the document id; a later
 * plain Save compares the digest with the disk before it writes. A step releases the store lock
 * when it returns, so no lock is held while a panel is open.
 */
#include "documents/document_commands.h"

#include "app/window_guard.h"
#include "documents/validation.h"
#include "export/docx_storage.h"
#include "export/instagram_jpeg.h"
#include "export/pdf_storage.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/utf16.h"
#include "storage/file_store.h"

#include <boost/json/object.hpp>

#include <array>
#include <utility>

namespace penwise {

namespace json = boost::json;

namespace {

using Reply = Result<json::value>;

// Counted in code points, not bytes: a name of 255 two-byte letters takes 510 bytes and is still
// shown whole.
constexpr std::size_t kMaxShownNameCharacters = 255;

// The extension of the final component in ASCII lower case; empty when there is none or it is not
// UTF-8 (no kind has an empty extension).
std::string lower_extension(const std::string& path) {
  const auto name = file_name_of(path);
  if (!name) return {};
  const auto extension = extension_of(*name);
  // "Report.PDF" gives "pdf". An empty answer matches no accepted kind, so open_document_file
  // refuses such a file as unsupported.
  if (!extension || !platform::is_valid_utf8(*extension)) return {};
  return platform::ascii_lower(*extension);
}

// The final component as the page shows it: UTF-8, at most 255 characters.
Result<std::string> shown_name(const std::string& path) {
  const auto name = file_name_of(path);
  if (!name || !platform::is_valid_utf8(*name)) return fail(kUnreadableFileName);
  return std::string(platform::first_code_points(*name, kMaxShownNameCharacters));
}

// True when resolving the chosen path changed its name (an extension was added or replaced): the
// user never chose a file of that name, so an existing one must not be replaced.
bool name_was_completed(const std::string& chosen, const std::string& target) {
  // Only the final components are compared: "notes" resolved to "notes.pdf" counts as completed,
  // while a change in the directory part alone does not.
  return file_name_of(chosen) != file_name_of(target);
}

bool is_unsafe_file_name_character(char32_t c) {
  // The C0 controls, then DEL together with the C1 controls.
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  return c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
}

// Keeps three outcomes apart: a failure when no answer came or the place is not local, an empty
// optional when the user cancelled, and otherwise the path. Callers must test the result first and
// the optional second, because cancelling is not an error.
Result<std::optional<std::string>> panel_path(std::optional<shell::PanelAnswer> answer, std::string_view not_local) {
  if (!answer) return fail(kNoPanelAnswer);
  if (answer->cancelled) return std::optional<std::string>();
  const auto path = answer->local_path();
  if (!path) return fail(not_local);
  return std::optional<std::string>(path->string());
}

// One row for each format of save_document. An empty extension marks an unused slot; the first one
// must be filled, since the default file name is built from it.
struct SaveFormat {
  std::string_view format;
  std::string_view title;
  std::string_view filter;
  std::array<std::string_view, 2> extensions;
};

constexpr SaveFormat kSaveFormats[] = {
    {"penwise", "Belgeyi kaydet", "Penwise belgesi (.penw)", {"penw", "penwise"}},
    {"txt", "Belgeyi kaydet", "Düz metin", {"txt", ""}},
    {"html", "HTML olarak dışa aktar", "HTML belgesi", {"html", ""}},
};

// The request has passed `validate_save_request`, so its format is one of the three.
shell::SavePanel save_panel_for(const SaveRequest& request) {
  for (const auto& format : kSaveFormats) {
    if (format.format != request.format) continue;
    shell::SavePanel panel{std::string(format.title), {std::string(format.filter), {}}, {}};
    for (const auto extension : format.extensions) {
      if (!extension.empty()) panel.filter.extensions.emplace_back(extension);
    }
    // The panel proposes the first extension: a penwise document suggested as "Plan" is offered as
    // "Plan.penw", though the filter lists "penwise" too.
    panel.default_name = default_file_name(request.suggested_name) + "." + panel.filter.extensions.front();
    return panel;
  }
  return {};
}

// The shared shape of the PDF and DOCX saves: checked bytes, a ".previous" copy and a change check.
Result<std::string> save_checked_export(SharedWorkspaceStore& shared, std::uint64_t operation,
                                        const std::string& chosen, std::string_view bytes, std::string_view wanted,
                                        std::uint64_t limit, const Validator& validator, std::string_view mismatch) {
  // Held until the function returns, so the currency check, the validation and the write form one
  // unit for everything else that takes this lock.
  auto store = shared.lock();
  if (!store) return fail(kLocalStoreUnavailable);
  if (!is_current_operation(**store, operation)) return fail(kFileOperationCanceled);
  // The bytes are validated before the path is resolved, so a bad export fails without looking at
  // the target.
  if (auto valid = validator(bytes); !valid) return valid.failure();
  auto target = resolve_save_path(chosen, wanted, mismatch);
  if (!target) return target;
  if (name_was_completed(chosen, *target)) {
    if (auto fresh = check_save_target(*target, true); !fresh) return fresh.failure();
  }
  return write_with_backup(*target, bytes, wanted, limit, validator, mismatch);
}

}  // namespace

DocumentCommandContext document_context(shell::App& app, Backend backend) {
  // The context keeps the runtime by reference, so a task that holds it must not outlive the
  // application's runtime.
  return DocumentCommandContext{app.runtime(), std::move(backend), app.plugin<shell::DialogPlugin>(),
                                std::string(kMainWindowLabel)};
}

json::value serialize_saved_file(const SavedFile& saved) {
  json::object out;
  out["canceled"] = saved.canceled;
  if (saved.path) out["path"] = platform::to_valid_utf8(*saved.path);
  return out;
}

// The text is made valid UTF-8 first, so the walk meets whole code points. The limit counts code
// points read, and a replaced one counts like a kept one: "a:b" with a limit of 2 gives "a-".
std::string sanitize_file_name(std::string_view text, std::size_t limit) {
  const std::string valid = platform::to_valid_utf8(text);
  std::string out;
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < limit && at < valid.size(); ++taken) {
    const std::size_t start = at;
    // next_code_point moves `at` past the character, so start to at is the exact byte range to
    // copy when the character is kept.
    if (is_unsafe_file_name_character(platform::next_code_point(valid, at))) {
      out += '-';
    } else {
      out.append(valid, start, at - start);
    }
  }
  return out;
}

// "Plan: 2..." becomes "Plan- 2" here, and the panel then adds the extension. A name made of dots
// or white space alone falls back to the untitled name.
std::string default_file_name(std::string_view suggested_name) {
  const std::string sanitized = sanitize_file_name(suggested_name, kFileNameStemLimit);
  std::string_view stem = platform::trim_white_space(sanitized);
  while (stem.ends_with('.')) stem.remove_suffix(1);
  if (stem.empty()) return std::string(kUntitledDocument);
  return std::string(stem);
}

namespace {

// A file the page converts itself: its name and its bytes, read from the path as chosen, so that a
// symbolic link is refused by the read.
Result<json::value> open_binary_file(const WorkspaceStore& store, const std::string& chosen_path,
                                     std::uint64_t operation) {
  auto name = shown_name(chosen_path);
  if (!name) return name.failure();
  auto bytes = read_bounded(chosen_path, kMaxDocumentFileBytes);
  if (!bytes) return bytes.failure();
  // Checked again after the read, so an operation that is no longer current gets no contents.
  if (!is_current_operation(store, operation)) return fail(kFileOperationCanceled);
  json::array values;
  values.reserve(bytes->size());
  // The page receives one number from 0 to 255 for each byte. Without the cast, a platform with
  // signed char would send byte 0xE2 as -30 instead of 226.
  for (const char byte : *bytes) values.emplace_back(static_cast<std::uint8_t>(byte));
  json::object opened;
  opened["name"] = std::move(name).value();
  opened["bytes"] = std::move(values);
  return json::value(std::move(opened));
}

}  // namespace

// The kind is chosen by extension alone: PDF and DOCX go out as raw bytes, the others as text.
// Native and JSON files must also pass validate_document_file, while Markdown and plain text need
// only be UTF-8.
Result<json::value> open_document_file(WorkspaceStore& store, const std::string& chosen_path, std::uint64_t operation) {
  if (!is_current_operation(store, operation)) return fail(kFileOperationCanceled);
  const std::string extension = lower_extension(chosen_path);
  if (extension == "pdf" || extension == "docx") return open_binary_file(store, chosen_path, operation);
  const bool native = is_native_extension(extension);
  if (!native && extension != "json" && extension != "markdown" && extension != "md" && extension != "txt") {
    return fail(kUnsupportedFileKind);
  }
  // Text files are read through the resolved path, and the same path goes into the binding. A
  // document opened through a symbolic link is therefore later saved to the real file, not over
  // the link.
  const auto canonical = platform::file_system_calls().realpath(chosen_path.c_str());
  if (!canonical) return fail(kFileAccessError);
  auto text = read_bounded(*canonical, kMaxDocumentFileBytes);
  if (!text) return text.failure();
  if (!platform::is_valid_utf8(*text)) return fail(kNotUtf8Text);
  if (native || extension == "json") {
    if (auto valid = validate_document_file(*text); !valid) return valid.failure();
  }
  if (!is_current_operation(store, operation)) return fail(kFileOperationCanceled);
  // The name before the token: a token must not be spent on an answer the page never gets.
  auto name = shown_name(*canonical);
  if (!name) return name.failure();

  std::optional<std::string> token;
  if (native) {
    // Tokens that are never bound stay in the map, so the limit keeps it from growing with each
    // file opened. The check comes before the insert, which keeps the size at or below the limit.
    if (store.pending.size() >= kMaxPendingTokens) return fail(kTooManyPendingFiles);
    token = platform::uuid_v4();
    // The digest is of the bytes just read and must be taken before text is moved into the answer
    // below. save_document_file compares it with the disk on a bound save.
    store.pending[*token] = FileBinding{*canonical, platform::sha256(*text)};
  }
  json::object opened;
  opened["contents"] = std::move(text).value();
  opened["name"] = std::move(name).value();
  if (token) opened["token"] = std::move(*token);
  return json::value(std::move(opened));
}

// A bad document id or a closing store is refused before the token is looked up, so the token
// stays pending. Once found, it is erased at once and cannot bind a second document.
Result<void> bind_document_token(WorkspaceStore& store, std::string_view token, std::string_view document_id) {
  if (!is_document_id(document_id)) return fail(kInvalidBinding);
  if (store.close_request.pending || store.closing) return fail(kInvalidBinding);
  const auto found = store.pending.find(std::string(token));
  if (found == store.pending.end()) return fail(kSpentToken);
  FileBinding binding = std::move(found->second);
  store.pending.erase(found);
  const std::string id(document_id);
  // Binding an id that is already bound replaces its entry and adds none, so it is allowed even
  // when the map is full.
  if (store.bound.size() >= kMaxBoundDocuments && !store.bound.contains(id)) return fail(kTooManyDocuments);
  store.bound[id] = std::move(binding);
  return {};
}

std::optional<std::string> bound_path_for(const WorkspaceStore& store, std::string_view document_id,
                                          std::string_view format, bool save_as) {
  // Text and HTML saves ask for a path each time, as does Save As; only a plain native Save may
  // reuse the bound file.
  if (format != "penwise" || save_as) return std::nullopt;
  const auto found = store.bound.find(std::string(document_id));
  if (found == store.bound.end()) return std::nullopt;
  return found->second.path;
}

bool extension_matches(bool native, std::string_view format, std::string_view extension) {
  // Either native extension is accepted, so a file opened under one keeps its name and is not
  // forced to the other.
  if (native) return is_native_extension(extension);
  return platform::ascii_lower(extension) == platform::ascii_lower(format);
}

Result<void> check_existing_document_file(bool native, std::string_view bytes) {
  if (!native) return {};
  if (!platform::is_valid_utf8(bytes)) return fail(kNotUtf8Text);
  return validate_document_file(bytes);
}

// The order matters: the old copy is checked, the existing bytes are written to it, the target is
// read again, and only then is the target replaced. A failure at any step before the last leaves
// the target as it was.
Result<void> replace_checked(const std::string& target, std::string_view bytes, std::optional<std::string_view> existing,
                             bool native) {
  const std::string copy = previous_path(target);
  auto previous = read_optional(copy, kMaxDocumentFileBytes);
  if (!previous) return previous.failure();
  // The copy's path may already hold a file. For a native save it must be a valid document too, or
  // the save stops before overwriting it.
  if (native && *previous) {
    if (!platform::is_valid_utf8(**previous)) return fail(kNotUtf8Text);
    if (auto valid = validate_document_file(**previous); !valid) return valid.failure();
  }
  if (existing && !write_atomically(copy, *existing)) return fail(kFileAccessError);
  auto again = read_optional(target, kMaxDocumentFileBytes);
  if (!again) return again.failure();
  // With existing bytes, the target must still be there and equal to them; without any, it must
  // still be absent. A file that appeared, vanished or changed since the first read stops the
  // save.
  const bool unchanged = existing ? (*again && **again == *existing) : !*again;
  if (!unchanged) return fail(kChangedByAnotherProcess);
  if (!write_atomically(target, bytes)) return fail(kFileAccessError);
  return {};
}

// HTML is a one-way export: it is written directly, with no ".previous" copy and no binding. The
// native and text formats go through canonical_target, the check of what is already there and
// replace_checked.
Result<std::string> save_document_file(WorkspaceStore& store, const std::string& chosen_path,
                                       std::string_view contents, std::string_view format,
                                       std::string_view document_id, std::uint64_t operation, bool bound_save) {
  if (!is_current_operation(store, operation)) return fail(kFileOperationCanceled);
  if (auto valid = validate_save_request(contents, format, document_id); !valid) return valid.failure();

  if (format == "html") {
    auto target = resolve_save_path(chosen_path, "html", kHtmlExtension);
    if (!target) return target;
    if (auto usable = check_save_target(*target, name_was_completed(chosen_path, *target)); !usable) {
      return usable.failure();
    }
    if (!write_atomically(*target, contents)) return fail(kFileAccessError);
    return target;
  }

  auto target = canonical_target(chosen_path);
  if (!target) return target;
  const bool native = format == "penwise";
  const std::string name = *file_name_of(*target);
  // A different extension is refused rather than corrected: "plan.txt" fails for a native save. A
  // name with none gets one, so "plan" becomes "plan.penw" or "plan.txt".
  if (const auto extension = extension_of(name)) {
    if (!platform::is_valid_utf8(*extension) || !extension_matches(native, format, *extension)) {
      return fail(kSaveExtensionMismatch);
    }
  } else {
    *target += native ? ".penw" : ".txt";
    if (native) {
      if (auto fresh = check_save_target(*target, true); !fresh) return fresh.failure();
    }
  }

  auto existing = read_optional(*target, kMaxDocumentFileBytes);
  if (!existing) return existing.failure();
  // A bound save shows no panel, so nobody has agreed to replace newer contents. The file must
  // still have the digest recorded at the last open or save, and a bound file that was deleted
  // counts as changed. If the binding is gone by now, the target must not exist.
  if (bound_save) {
    const auto binding = store.bound.find(std::string(document_id));
    const bool unchanged = binding != store.bound.end()
                               ? (*existing && platform::sha256(**existing) == binding->second.digest)
                               : !*existing;
    if (!unchanged) return fail(kChangedOutside);
  }
  if (*existing) {
    if (auto valid = check_existing_document_file(native, **existing); !valid) return valid.failure();
  }
  // A view into `existing`, which must stay alive and unmodified until replace_checked returns.
  const std::optional<std::string_view> replaced =
      *existing ? std::optional<std::string_view>(**existing) : std::nullopt;
  if (auto replaced_ok = replace_checked(*target, contents, replaced, native); !replaced_ok) {
    return replaced_ok.failure();
  }
  // Records the digest of what was just written, so the next plain Save compares against this
  // version and not the one first opened. After a Save As it also moves the document to its new
  // path.
  if (native) store.bound[std::string(document_id)] = FileBinding{*target, platform::sha256(contents)};
  return target;
}

Result<std::string> read_operation_output(SharedWorkspaceStore& shared, std::uint64_t operation,
                                          const std::string& path) {
  auto store = shared.lock();
  if (!store) return fail(kLocalStoreUnavailable);
  // A result left by an operation that is no longer current is refused before the file is opened.
  if (!is_current_operation(**store, operation)) return fail(kFileOperationCanceled);
  return read_bounded(path, kMaxOperationOutputBytes);
}

Result<std::string> save_pdf_file(SharedWorkspaceStore& store, std::uint64_t operation, const std::string& chosen_path,
                                  std::string_view bytes) {
  // PDF and DOCX differ only in the extension, size limit, validator and mismatch sentence handed
  // to the shared helper.
  return save_checked_export(store, operation, chosen_path, bytes, "pdf", kMaxPdfBytes, validate_pdf_output,
                             kPdfExtension);
}

Result<std::string> save_docx_file(SharedWorkspaceStore& store, std::uint64_t operation,
                                   const std::string& chosen_path, std::string_view bytes) {
  return save_checked_export(store, operation, chosen_path, bytes, "docx", kMaxDocxBytes, check_docx_archive,
                             kDocxExtension);
}

// Unlike the PDF and DOCX saves, this one writes the image in place of the old file without
// keeping a ".previous" copy.
Result<std::string> save_instagram_image_file(SharedWorkspaceStore& shared, std::uint64_t operation,
                                              const std::string& chosen_path, std::string_view bytes) {
  auto store = shared.lock();
  if (!store) return fail(kLocalStoreUnavailable);
  if (!is_current_operation(**store, operation)) return fail(kFileOperationCanceled);
  if (auto valid = check_instagram_jpeg(bytes); !valid) return valid.failure();
  // Both spellings are accepted: "photo.JPEG" asks for "jpeg", and any other name, including one
  // with no extension, asks for "jpg".
  const std::string_view wanted = lower_extension(chosen_path) == "jpeg" ? "jpeg" : "jpg";
  auto target = resolve_save_path(chosen_path, wanted, kJpegExtension);
  if (!target) return target;
  if (auto usable = check_save_target(*target, name_was_completed(chosen_path, *target)); !usable) {
    return usable.failure();
  }
  if (!write_atomically(*target, bytes)) return fail(kFileAccessError);
  return target;
}

base::Task<Result<std::optional<std::string>>> choose_save_path(std::shared_ptr<shell::DialogPlugin> dialogs,
                                                                 std::string window, shell::SavePanel panel) {
  // Without a dialog plugin the command fails at once rather than wait for an answer that cannot
  // come.
  if (!dialogs) co_return fail(kNoPanelAnswer);
  auto receiver = dialogs->save_panel(window, std::move(panel));
  auto receiving = receiver.receive();
  auto answer = co_await std::move(receiving);
  co_return panel_path(std::move(answer), kSaveNotLocal);
}

Result<std::string> export_bytes_argument(const shell::Invocation& call) {
  const json::value* bytes = call.args.if_contains("bytes");
  // A missing argument and one of the wrong type get the same refusal, as does text that fails to
  // decode.
  if (bytes == nullptr || !bytes->is_string()) return fail(shell::argument_error("bytes"));
  auto decoded = platform::decode_base64_standard(bytes->get_string());
  if (!decoded) return fail(shell::argument_error("bytes"));
  return std::move(*decoded);
}

// The operation begins before the panel opens, and its id travels with the bytes to `write`, which
// compares it again under the lock. However long the panel stays open, the write is tied to the
// operation it started with.
base::Task<Result<json::value>> save_export(DocumentCommandContext context, shell::SavePanel panel, std::string bytes,
                                            ExportWrite write) {
  auto beginning = begin_file_operation(context.runtime, context.backend);
  auto operation = co_await std::move(beginning);
  if (!operation) co_return operation.failure();
  auto choosing = choose_save_path(context.dialogs, context.window, std::move(panel));
  auto chosen = co_await std::move(choosing);
  if (!chosen) co_return chosen.failure();
  // Cancelling is a successful answer with canceled set, not a failure, and `write` is never
  // called.
  if (!*chosen) co_return serialize_saved_file(SavedFile{true, std::nullopt});

  // The step owns the path and the bytes and keeps its own handle on the store, so it borrows
  // nothing from this coroutine while it runs on another thread.
  auto step = [store = context.backend.store, path = std::move(**chosen), bytes = std::move(bytes), id = operation->id(),
               write]() { return write(*store, id, path, bytes); };
  auto saving = run_file_step(context.runtime, std::move(step));
  auto written = co_await std::move(saving);
  if (!written) co_return written.failure();
  co_return serialize_saved_file(SavedFile{false, std::move(written).value()});
}

base::Task<Reply> open_document(DocumentCommandContext context) {
  auto beginning = begin_file_operation(context.runtime, context.backend);
  auto operation = co_await std::move(beginning);
  if (!operation) co_return operation.failure();
  if (!context.dialogs) co_return fail(kNoPanelAnswer);

  // These are the kinds open_document_file accepts. The two lists must change together, or the
  // panel would offer a file that is then refused.
  shell::OpenPanel panel{"Belge aç",
                         {"Penwise, Word, PDF ve metin belgeleri",
                          {"penw", "penwise", "txt", "md", "markdown", "json", "docx", "pdf"}}};
  auto receiver = context.dialogs->open_panel(context.window, std::move(panel));
  auto receiving = receiver.receive();
  auto answer = co_await std::move(receiving);
  auto chosen = panel_path(std::move(answer), kOpenNotLocal);
  if (!chosen) co_return chosen.failure();
  // A cancelled open answers null, unlike a cancelled save, which answers an object with
  // "canceled" set to true.
  if (!*chosen) co_return json::value(nullptr);

  auto step = [store = context.backend.store, path = std::move(**chosen), id = operation->id()]() -> Reply {
    // Taken only now, after the panel has closed, and held while the file is read and its token
    // stored.
    auto locked = store->lock();
    if (!locked) return fail(kLocalStoreUnavailable);
    return open_document_file(**locked, path, id);
  };
  auto job = run_file_step(context.runtime, std::move(step));
  auto opened = co_await std::move(job);
  co_return opened;
}

// No panel and no file operation are involved: the token stands for the earlier choice, and
// bind_document_token itself refuses while the store is closing. Success answers null.
base::Task<Reply> bind_document(base::Runtime& runtime, Backend backend, std::string token, std::string document_id) {
  // An oversized token is turned away before a job is queued or the store locked.
  if (token.size() > kMaxTokenBytes) co_return fail(kInvalidToken);
  auto step = [store = backend.store, token = std::move(token), document_id = std::move(document_id)]() -> Reply {
    auto locked = store->lock();
    if (!locked) return fail(kLocalStoreUnavailable);
    if (auto bound = bind_document_token(**locked, token, document_id); !bound) return bound.failure();
    return json::value(nullptr);
  };
  auto job = run_file_step(runtime, std::move(step));
  auto answer = co_await std::move(job);
  co_return answer;
}

namespace {

struct SaveTarget {
  std::optional<std::string> path;  // none: the user cancelled the panel
  // Tells save_document_file to compare the file with the recorded digest. It stays false for a
  // path from the panel.
  bool bound = false;
};

// The bound file of a plain native Save, or the path chosen in the save panel.
base::Task<Result<SaveTarget>> save_target(const DocumentCommandContext& context, const SaveRequest& request) {
  // The lookup locks the store for this one question and copies the path out. The binding can
  // change before the write, which is why save_document_file looks it up again.
  auto lookup = [store = context.backend.store, document_id = request.document_id, format = request.format,
                 save_as = request.save_as]() -> Result<std::optional<std::string>> {
    auto locked = store->lock();
    if (!locked) return fail(kLocalStoreUnavailable);
    return bound_path_for(**locked, document_id, format, save_as);
  };
  auto looking_up = run_file_step(context.runtime, std::move(lookup));
  auto bound = co_await std::move(looking_up);
  if (!bound) co_return bound.failure();
  if (*bound) co_return SaveTarget{std::move(*bound).value(), true};

  // Reached when the document has no bound file, for Save As, and for the text and HTML formats.
  auto choosing = choose_save_path(context.dialogs, context.window, save_panel_for(request));
  auto chosen = co_await std::move(choosing);
  if (!chosen) co_return chosen.failure();
  co_return SaveTarget{std::move(chosen).value(), false};
}

}  // namespace

base::Task<Reply> save_document(DocumentCommandContext context, SaveRequest request) {
  // Refused before a file operation begins or a panel appears, so the user is not asked for a
  // place for contents that cannot be saved. save_document_file repeats the check under the lock.
  if (auto valid = validate_save_request(request.contents, request.format, request.document_id); !valid) {
    co_return valid.failure();
  }
  // Measured in UTF-16 units, so a character outside the basic plane counts twice: 100 emoji of
  // one code point each make 200 units and pass, 101 make 202 and fail.
  if (platform::utf16_length(request.suggested_name) > kMaxSuggestedNameUnits) co_return fail(kFileNameTooLong);
  auto beginning = begin_file_operation(context.runtime, context.backend);
  auto operation = co_await std::move(beginning);
  if (!operation) co_return operation.failure();

  auto targeting = save_target(context, request);
  auto target = co_await std::move(targeting);
  if (!target) co_return target.failure();
  if (!target->path) co_return serialize_saved_file(SavedFile{true, std::nullopt});
  const bool bound_save = target->bound;
  std::string path = std::move(*target->path);

  // From here on the request belongs to the step, so nothing below may read it. The operation id
  // goes along because the panel may have been open for a long time.
  auto step = [store = context.backend.store, path = std::move(path), request = std::move(request), bound_save,
               id = operation->id()]() -> Result<std::string> {
    auto locked = store->lock();
    if (!locked) return fail(kLocalStoreUnavailable);
    return save_document_file(**locked, path, request.contents, request.format, request.document_id, id, bound_save);
  };
  auto saving = run_file_step(context.runtime, std::move(step));
  auto written = co_await std::move(saving);
  if (!written) co_return written.failure();
  // The page gets the path really written, which can differ from the chosen one when an extension
  // was added or the path was resolved.
  co_return serialize_saved_file(SavedFile{false, std::move(written).value()});
}

}  // namespace penwise
