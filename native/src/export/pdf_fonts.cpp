#include "export/pdf_fonts.h"

#include <hb-subset.h>
#include <hb.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstddef>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace penwise {

namespace {

// The glyph of a two-byte code of an Identity-encoded composite font is the code itself.
constexpr std::size_t kGlyphNumbers = 65536;

// Tables a PDF reader never uses: glyphs are placed by the file, not shaped by the reader. Left
// in, their closure would also keep alternates the page never drew.
constexpr std::string_view kLayoutTables[] = {"GSUB", "GPOS", "GDEF", "BASE", "JSTF", "MATH", "kern", "morx", "kerx"};

// One embedded TrueType program and the glyphs drawn with it. It is left whole when any font uses
// it through codes that are not glyph numbers.
struct FontProgram {
  QPDFObjectHandle stream;
  std::vector<bool> glyphs = std::vector<bool>(kGlyphNumbers);
  bool whole = false;
};

// Thrown when text is shown in a way whose glyphs cannot be told: the file is then left as it was.
struct UnknownGlyphs {};

bool is_name(QPDFObjectHandle object, std::string_view name) { return object.isName() && object.getName() == name; }

QPDFObjectHandle font_file(QPDFObjectHandle font) {
  QPDFObjectHandle descriptor = font.getKey("/FontDescriptor");
  if (!descriptor.isDictionary()) return QPDFObjectHandle::newNull();
  QPDFObjectHandle file = descriptor.getKey("/FontFile2");
  return file.isStream() ? file : QPDFObjectHandle::newNull();
}

class FontPrograms {
 public:
  // Every font of the file: which programs are drawn by glyph number and which are not.
  explicit FontPrograms(QPDF& pdf) {
    for (QPDFObjectHandle object : pdf.getAllObjects()) {
      if (object.isDictionary() && is_name(object.getKey("/Type"), "/Font")) note_font(object);
    }
  }

  // The program whose glyph numbers are the two-byte codes shown with `font`, or null for a font
  // without an embedded TrueType program.
  FontProgram* drawn_by(QPDFObjectHandle font) {
    if (!font.isDictionary()) throw UnknownGlyphs{};
    QPDFObjectHandle descendant = identity_descendant(font);
    if (descendant.isNull()) return nullptr;
    QPDFObjectHandle file = font_file(descendant);
    if (file.isNull()) return nullptr;
    return &program(file);
  }

  std::map<QPDFObjGen, FontProgram>& all() { return programs_; }

 private:
  // The descendant of an Identity-encoded composite TrueType font that maps codes to glyphs
  // unchanged; null for any other font.
  static QPDFObjectHandle identity_descendant(QPDFObjectHandle font) {
    if (!is_name(font.getKey("/Subtype"), "/Type0")) return QPDFObjectHandle::newNull();
    QPDFObjectHandle encoding = font.getKey("/Encoding");
    if (!is_name(encoding, "/Identity-H") && !is_name(encoding, "/Identity-V")) return QPDFObjectHandle::newNull();
    QPDFObjectHandle descendants = font.getKey("/DescendantFonts");
    if (!descendants.isArray() || descendants.getArrayNItems() != 1) return QPDFObjectHandle::newNull();
    QPDFObjectHandle descendant = descendants.getArrayItem(0);
    if (!descendant.isDictionary() || !is_name(descendant.getKey("/Subtype"), "/CIDFontType2")) {
      return QPDFObjectHandle::newNull();
    }
    QPDFObjectHandle map = descendant.getKey("/CIDToGIDMap");
    if (!map.isNull() && !is_name(map, "/Identity")) return QPDFObjectHandle::newNull();
    return descendant;
  }

  void note_font(QPDFObjectHandle font) {
    if (is_name(font.getKey("/Subtype"), "/Type0")) {
      QPDFObjectHandle descendant = identity_descendant(font);
      if (!descendant.isNull()) {
        if (QPDFObjectHandle file = font_file(descendant); !file.isNull()) program(file);
        return;
      }
      QPDFObjectHandle descendants = font.getKey("/DescendantFonts");
      if (!descendants.isArray()) return;
      for (QPDFObjectHandle other : descendants.getArrayAsVector()) {
        if (other.isDictionary()) mark_whole(font_file(other));
      }
      return;
    }
    // A descendant reached on its own is judged with its parent; any other font with a TrueType
    // program draws it through a code table of its own.
    if (is_name(font.getKey("/Subtype"), "/CIDFontType2")) {
      QPDFObjectHandle map = font.getKey("/CIDToGIDMap");
      if (map.isNull() || is_name(map, "/Identity")) return;
    }
    mark_whole(font_file(font));
  }

  void mark_whole(QPDFObjectHandle file) {
    if (!file.isNull()) program(file).whole = true;
  }

  FontProgram& program(QPDFObjectHandle file) {
    auto [entry, added] = programs_.try_emplace(file.getObjGen());
    if (added) entry->second.stream = file;
    return entry->second;
  }

  std::map<QPDFObjGen, FontProgram> programs_;
};

std::string stream_text(QPDFObjectHandle stream) {
  const std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_generalized);
  return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

bool is_white(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

bool is_delimiter(char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}

bool is_regular(char c) { return !is_white(c) && !is_delimiter(c); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The operands a text or form operator needs; numbers and other objects are only counted.
struct Operand {
  enum class Kind { kName, kString, kOther };
  Kind kind;
  std::string text;
};

// Reads content streams and notes the glyphs each text operator shows, following forms where
// they are drawn (a form inherits the font in effect there). A page of text holds one operator
// per glyph, so this reads the bytes itself rather than building an object for every token.
class GlyphCollector {
 public:
  explicit GlyphCollector(FontPrograms& fonts) : fonts_(fonts) {}

  void walk_page(QPDFPageObjectHelper page) {
    QPDFObjectHandle resources = page.getAttribute("/Resources", false);
    QPDFObjectHandle contents = page.getObjectHandle().getKey("/Contents");
    std::string text;
    if (contents.isStream()) {
      text = stream_text(contents);
    } else if (contents.isArray()) {
      for (QPDFObjectHandle part : contents.getArrayAsVector()) {
        if (!part.isStream()) throw UnknownGlyphs{};
        text += stream_text(part);
        text += '\n';
      }
    } else if (!contents.isNull()) {
      throw UnknownGlyphs{};
    }
    walk(text, resources, std::nullopt);
    QPDFObjectHandle annotations = page.getObjectHandle().getKey("/Annots");
    if (!annotations.isArray()) return;
    for (QPDFObjectHandle annotation : annotations.getArrayAsVector()) {
      if (!annotation.isDictionary()) continue;
      QPDFObjectHandle appearances = annotation.getKey("/AP");
      if (!appearances.isDictionary()) continue;
      for (const char* key : {"/N", "/R", "/D"}) walk_appearance(appearances.getKey(key), resources);
    }
  }

 private:
  // The font in effect: none set yet (nullopt), a font without a program (null), or a program.
  using Current = std::optional<FontProgram*>;

  static QPDFObjectHandle resource(QPDFObjectHandle resources, const char* kind, const std::string& name) {
    if (!resources.isDictionary()) return QPDFObjectHandle::newNull();
    QPDFObjectHandle group = resources.getKey(kind);
    return group.isDictionary() ? group.getKey(name) : QPDFObjectHandle::newNull();
  }

  static void show(const Current& current, const std::string& bytes) {
    if (!current) throw UnknownGlyphs{};
    FontProgram* program = *current;
    if (program == nullptr) return;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      program->glyphs[static_cast<unsigned char>(bytes[i]) * 256U + static_cast<unsigned char>(bytes[i + 1])] = true;
    }
  }

  void walk(std::string_view content, QPDFObjectHandle resources, Current current) {
    std::vector<Current> saved;
    std::vector<Operand> operands;
    std::size_t at = 0;
    const std::size_t end = content.size();
    while (at < end) {
      const char c = content[at];
      if (is_white(c)) {
        ++at;
      } else if (c == '%') {
        while (at < end && content[at] != '\n' && content[at] != '\r') ++at;
      } else if (c == '/') {
        operands.push_back({Operand::Kind::kName, read_name(content, at)});
      } else if (c == '(') {
        operands.push_back({Operand::Kind::kString, read_literal(content, at)});
      } else if (c == '<' && at + 1 < end && content[at + 1] != '<') {
        operands.push_back({Operand::Kind::kString, read_hex(content, at)});
      } else if (c == '<' || c == '>') {
        if (at + 1 >= end || content[at + 1] != c) throw UnknownGlyphs{};
        at += 2;
        operands.push_back({Operand::Kind::kOther, {}});
      } else if (c == '[' || c == ']' || c == '{' || c == '}') {
        ++at;
        operands.push_back({Operand::Kind::kOther, {}});
      } else if (c == ')') {
        throw UnknownGlyphs{};
      } else {
        const std::size_t start = at;
        while (at < end && is_regular(content[at])) ++at;
        const std::string_view token = content.substr(start, at - start);
        if ((token[0] >= '0' && token[0] <= '9') || token[0] == '-' || token[0] == '+' || token[0] == '.') {
          operands.push_back({Operand::Kind::kOther, {}});
          continue;
        }
        if (token == "q") {
          saved.push_back(current);
        } else if (token == "Q") {
          if (!saved.empty()) {
            current = saved.back();
            saved.pop_back();
          }
        } else if (token == "Tf") {
          if (operands.size() != 2 || operands[0].kind != Operand::Kind::kName) throw UnknownGlyphs{};
          current = fonts_.drawn_by(resource(resources, "/Font", operands[0].text));
        } else if (token == "Tj" || token == "'" || token == "\"" || token == "TJ") {
          bool shown = false;
          for (const Operand& operand : operands) {
            if (operand.kind != Operand::Kind::kString) continue;
            show(current, operand.text);
            shown = true;
          }
          if (!shown && token != "TJ") throw UnknownGlyphs{};
        } else if (token == "Do") {
          if (operands.size() != 1 || operands[0].kind != Operand::Kind::kName) throw UnknownGlyphs{};
          walk_form(resource(resources, "/XObject", operands[0].text), resources, current);
        } else if (token == "ID") {
          skip_image_data(content, at);
        }
        operands.clear();
      }
    }
  }

  // A name with its slash, "#xx" escapes decoded, as qpdf's dictionaries key it.
  static std::string read_name(std::string_view content, std::size_t& at) {
    std::string name = "/";
    ++at;
    while (at < content.size() && is_regular(content[at])) {
      if (content[at] == '#' && at + 2 < content.size() && hex_value(content[at + 1]) >= 0 &&
          hex_value(content[at + 2]) >= 0) {
        name += static_cast<char>(hex_value(content[at + 1]) * 16 + hex_value(content[at + 2]));
        at += 3;
      } else {
        name += content[at++];
      }
    }
    return name;
  }

  static std::string read_hex(std::string_view content, std::size_t& at) {
    std::string bytes;
    int high = -1;
    for (++at; at < content.size(); ++at) {
      const char c = content[at];
      if (c == '>') {
        ++at;
        if (high >= 0) bytes += static_cast<char>(high * 16);
        return bytes;
      }
      if (is_white(c)) continue;
      const int value = hex_value(c);
      if (value < 0) throw UnknownGlyphs{};
      if (high < 0) {
        high = value;
      } else {
        bytes += static_cast<char>(high * 16 + value);
        high = -1;
      }
    }
    throw UnknownGlyphs{};
  }

  static std::string read_literal(std::string_view content, std::size_t& at) {
    std::string bytes;
    int depth = 1;
    for (++at; at < content.size(); ++at) {
      char c = content[at];
      if (c == '\\') {
        if (++at >= content.size()) break;
        c = content[at];
        switch (c) {
          case 'n': bytes += '\n'; break;
          case 'r': bytes += '\r'; break;
          case 't': bytes += '\t'; break;
          case 'b': bytes += '\b'; break;
          case 'f': bytes += '\f'; break;
          case '\r':
            if (at + 1 < content.size() && content[at + 1] == '\n') ++at;
            break;
          case '\n':
            break;
          default:
            if (c >= '0' && c <= '7') {
              int value = 0;
              for (int digits = 0; digits < 3 && at < content.size() && content[at] >= '0' && content[at] <= '7';
                   ++digits, ++at) {
                value = value * 8 + (content[at] - '0');
              }
              --at;
              bytes += static_cast<char>(value & 0xff);
            } else {
              bytes += c;
            }
        }
        continue;
      }
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) {
        ++at;
        return bytes;
      }
      bytes += c;
    }
    throw UnknownGlyphs{};
  }

  // An inline image's data runs from one white-space byte after "ID" to "EI" between white space.
  static void skip_image_data(std::string_view content, std::size_t& at) {
    ++at;
    for (; at + 2 <= content.size(); ++at) {
      if (content.compare(at, 2, "EI") == 0 && is_white(content[at - 1]) &&
          (at + 2 == content.size() || is_white(content[at + 2]))) {
        at += 2;
        return;
      }
    }
    throw UnknownGlyphs{};
  }

  void walk_form(QPDFObjectHandle form, QPDFObjectHandle outer_resources, Current current) {
    if (!form.isStream() || !is_name(form.getDict().getKey("/Subtype"), "/Form")) return;
    if (!visited_.insert({form.getObjGen(), current}).second) return;
    QPDFObjectHandle resources = form.getDict().getKey("/Resources");
    walk(stream_text(form), resources.isDictionary() ? resources : outer_resources, current);
  }

  void walk_appearance(QPDFObjectHandle appearance, QPDFObjectHandle page_resources) {
    if (appearance.isStream()) {
      walk_form(appearance, page_resources, std::nullopt);
      return;
    }
    if (!appearance.isDictionary()) return;
    for (const std::string& state : appearance.getKeys()) walk_form(appearance.getKey(state), page_resources, std::nullopt);
  }

  FontPrograms& fonts_;
  std::set<std::pair<QPDFObjGen, Current>> visited_;
};

struct HbDeleter {
  void operator()(hb_blob_t* blob) const { hb_blob_destroy(blob); }
  void operator()(hb_face_t* face) const { hb_face_destroy(face); }
  void operator()(hb_font_t* font) const { hb_font_destroy(font); }
  void operator()(hb_set_t* set) const { hb_set_destroy(set); }
  void operator()(hb_subset_input_t* input) const { hb_subset_input_destroy(input); }
};
template <typename T>
using HbPointer = std::unique_ptr<T, HbDeleter>;

// The program with only `glyphs` (and glyph 0) left, every glyph keeping its number; the
// characters that map to them stay in its character map. Nothing when it cannot be cut.
std::optional<std::string> cut_program(const std::string& program, const std::vector<bool>& glyphs) {
  // A font collection would need the index of its face, which the file does not carry.
  if (program.size() < 12 || program.starts_with("ttcf")) return std::nullopt;
  HbPointer<hb_blob_t> blob(
      hb_blob_create(program.data(), static_cast<unsigned>(program.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr));
  HbPointer<hb_face_t> face(hb_face_create(blob.get(), 0));
  if (hb_face_get_glyph_count(face.get()) == 0) return std::nullopt;
  HbPointer<hb_subset_input_t> input(hb_subset_input_create_or_fail());
  if (!input) return std::nullopt;

  hb_set_t* kept_glyphs = hb_subset_input_glyph_set(input.get());
  for (std::size_t glyph = 0; glyph < glyphs.size(); ++glyph) {
    if (glyphs[glyph]) hb_set_add(kept_glyphs, static_cast<hb_codepoint_t>(glyph));
  }
  HbPointer<hb_font_t> font(hb_font_create(face.get()));
  HbPointer<hb_set_t> characters(hb_set_create());
  hb_face_collect_unicodes(face.get(), characters.get());
  hb_set_t* kept_characters = hb_subset_input_unicode_set(input.get());
  for (hb_codepoint_t character = HB_SET_VALUE_INVALID; hb_set_next(characters.get(), &character);) {
    hb_codepoint_t glyph = 0;
    if (hb_font_get_nominal_glyph(font.get(), character, &glyph) && glyph < glyphs.size() && glyphs[glyph]) {
      hb_set_add(kept_characters, character);
    }
  }
  hb_set_t* dropped = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
  for (const std::string_view tag : kLayoutTables) hb_set_add(dropped, hb_tag_from_string(tag.data(), 4));
  // PDF readers draw outlines unhinted (poppler, pdf.js and others ignore the instructions), so
  // the hinting programs are left out with the unused glyphs.
  hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING);

  HbPointer<hb_face_t> cut(hb_subset_or_fail(face.get(), input.get()));
  if (!cut) return std::nullopt;
  HbPointer<hb_blob_t> bytes(hb_face_reference_blob(cut.get()));
  unsigned length = 0;
  const char* data = hb_blob_get_data(bytes.get(), &length);
  if (data == nullptr || length == 0 || length >= program.size()) return std::nullopt;
  return std::string(data, length);
}

}  // namespace

std::string subset_pdf_fonts(std::string pdf) {
  try {
    QPDF document;
    document.setSuppressWarnings(true);
    document.setAttemptRecovery(false);
    document.processMemoryFile("PDF", pdf.data(), pdf.size());

    FontPrograms fonts(document);
    if (fonts.all().empty()) return pdf;
    GlyphCollector collector(fonts);
    for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(document).getAllPages()) collector.walk_page(page);

    bool changed = false;
    for (auto& [id, program] : fonts.all()) {
      if (program.whole) continue;
      auto cut = cut_program(stream_text(program.stream), program.glyphs);
      if (!cut) continue;
      const auto length = static_cast<long long>(cut->size());
      program.stream.replaceStreamData(std::move(*cut), QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
      program.stream.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(length));
      changed = true;
    }
    if (!changed || document.anyWarnings()) return pdf;

    QPDFWriter writer(document);
    writer.setOutputMemory();
    writer.setDeterministicID(true);
    // The print job writes a tagged PDF with thousands of small structure objects: object streams
    // compress them together.
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.write();
    const std::shared_ptr<Buffer> written = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(written->getBuffer()), written->getSize());
  } catch (const UnknownGlyphs&) {
    return pdf;
  } catch (const std::exception&) {
    return pdf;
  }
}

}  // namespace penwise
