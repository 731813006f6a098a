// The structural checks of PDF, DOCX and JPEG output, against files made by real producers (cairo,
// the page's DOCX library, gdk-pixbuf) and against exact fixtures broken one field at a time.

#include "export/docx_storage.h"
#include "export/instagram_jpeg.h"
#include "export/pdf_storage.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fixtures/output_files.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace penwise {
namespace {

using fixtures::jpeg;
using fixtures::minimal_docx;
using fixtures::minimal_pdf;
using fixtures::zip_archive;
using fixtures::ZipEntry;

// These three reduce a check to yes or no. Tests that care which error comes back call the check
// itself.
bool pdf_ok(std::string_view bytes) { return validate_pdf_output(bytes).ok(); }
bool docx_ok(std::string_view bytes) { return check_docx_archive(bytes).ok(); }
bool jpeg_ok(std::string_view bytes) { return check_instagram_jpeg(bytes).ok(); }

// Replaces the last "startxref" offset of a PDF.
std::string with_offset(std::string pdf, std::string_view offset) {
  // The ten skipped bytes are "startxref" and its line break. The last occurrence is used, and the
  // number that follows runs up to the next line break. It stands after the cross-reference table,
  // so a longer or shorter number does not move the table it points to.
  const std::size_t at = pdf.rfind("startxref\n") + 10;
  const std::size_t end = pdf.find('\n', at);
  return pdf.replace(at, end - at, offset);
}

TEST(PdfOutput, APdfFromCairoPasses) {
  fakes::TempDir dir;
  const std::string path = dir.path("cairo.pdf");
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 842);
  cairo_t* cr = cairo_create(surface);
  cairo_move_to(cr, 72, 72);
  cairo_show_text(cr, "Merhaba");
  cairo_show_page(cr);
  cairo_destroy(cr);
  // Cairo completes the file when the last reference to the surface is dropped, so both destroy
  // calls must come before the file is read.
  cairo_surface_destroy(surface);
  const auto bytes = fakes::read_file(path);
  ASSERT_TRUE(bytes);
  // On failure the last 60 bytes are printed, which is where the trailer stands.
  EXPECT_TRUE(pdf_ok(*bytes)) << bytes->substr(bytes->size() - 60);
}

TEST(PdfOutput, HeaderVersionsAndTheLineBreakAfterThem) {
  // Versions 1.0 to 1.7 and 2.0 are covered at their edges, with each of the three line breaks:
  // LF, CR, and CR followed by LF.
  for (const char* header : {"%PDF-1.0\n", "%PDF-1.4\r", "%PDF-1.7\r\n", "%PDF-2.0\n"}) {
    EXPECT_TRUE(pdf_ok(minimal_pdf(header))) << header;
  }
  // Each header is wrong in one way: a minor version too high for 1 or for 2, a space before the
  // line break, lower-case letters, and a letter in place of a digit.
  for (const char* header : {"%PDF-1.8\n", "%PDF-2.1\n", "%PDF-1.7 \n", "%pdf-1.7\n", "%PDF-1.x\n"}) {
    EXPECT_EQ(validate_pdf_output(minimal_pdf(header)).error(), kInvalidPdf) << header;
  }
}

TEST(PdfOutput, TrailerShapes) {
  const std::string pdf = minimal_pdf();
  // The length is given because the text holds a NUL, at which a plain C string would end after
  // two characters. White space and NUL after the end marker are tolerated.
  EXPECT_TRUE(pdf_ok(pdf + std::string("\r\n\0 \t", 5)));
  // More than 1,024 bytes of trailing garbage push "%%EOF" out of the trailer window.
  EXPECT_FALSE(pdf_ok(pdf + std::string(1'025, 'x')));
  // The final "x" keeps the spaces from being trimmed as trailing white space, so they count and
  // push the marker out of the window.
  EXPECT_FALSE(pdf_ok(pdf + std::string(1'025, ' ') + "x"));
  std::string glued = pdf;
  // Without this line break the offset's digits run straight into the end marker.
  glued.replace(glued.rfind("\n%%EOF"), 1, "");
  EXPECT_FALSE(pdf_ok(glued));
  std::string no_space = pdf;
  no_space.replace(no_space.rfind("startxref\n"), 10, "startxref");
  EXPECT_FALSE(pdf_ok(no_space));

  // The search text includes the start of the table's next line, which keeps it from being
  // mistaken for the tail of "startxref".
  const std::size_t xref = pdf.find("xref\n0 3");
  // Writing the correct offset back must pass. This shows that the refusals below come from the
  // offsets and not from the helper.
  EXPECT_TRUE(pdf_ok(with_offset(pdf, std::to_string(xref))));
  // The wrong offsets in turn: inside the nine-byte header line, at the "startxref" keyword
  // itself, past the end of the file, too large for 64 bits, and one byte into the keyword of the
  // table.
  EXPECT_FALSE(pdf_ok(with_offset(pdf, "8")));
  EXPECT_FALSE(pdf_ok(with_offset(pdf, std::to_string(pdf.rfind("startxref")))));
  EXPECT_FALSE(pdf_ok(with_offset(pdf, std::to_string(pdf.size() + 10))));
  EXPECT_FALSE(pdf_ok(with_offset(pdf, "99999999999999999999999")));
  EXPECT_FALSE(pdf_ok(with_offset(pdf, std::to_string(xref + 1))));
  // An offset at an object header (a cross-reference stream) passes, "obj" glued to "<<" too.
  EXPECT_TRUE(pdf_ok(with_offset(pdf, std::to_string(pdf.find("1 0 obj")))));
  std::string glued_obj = pdf;
  glued_obj.replace(glued_obj.find("1 0 obj\n"), 8, "1 0 obj");
  EXPECT_TRUE(pdf_ok(with_offset(glued_obj, std::to_string(glued_obj.find("1 0 obj")))));
}

// The minimal PDF padded after its header line to exactly `size` bytes, its offset kept right.
std::string pdf_of_size(std::size_t size) {
  // The size must be at least that of the minimal PDF, since the subtraction is unsigned.
  std::string pdf = minimal_pdf();
  pdf.insert(9, std::string(size - pdf.size(), ' '));
  // The padding moves the table, so its offset is written anew. A longer number makes the file
  // longer than asked: if it grew from three digits to eight, there would be five bytes too many.
  pdf = with_offset(pdf, std::to_string(pdf.find("xref\n0 3")));
  // The surplus is taken out of the padding, which moves the table back by as much, so the offset
  // is written once more. The size stays exact as long as the number of digits does not change
  // again; callers assert it.
  pdf.erase(9, pdf.size() - size);
  return with_offset(pdf, std::to_string(pdf.find("xref\n0 3")));
}

TEST(PdfOutput, SizeLimits) {
  // A header, an offset and an end marker with nothing between them are not enough to pass.
  EXPECT_FALSE(pdf_ok("%PDF-1.7\nstartxref\n9\n%%EOF\n"));
  const std::string largest = pdf_of_size(kMaxPdfBytes);
  ASSERT_EQ(largest.size(), kMaxPdfBytes);
  // The limit itself is allowed, and one byte more is not. The sizes are asserted first, so that
  // both files really lie on the two sides of the edge.
  EXPECT_TRUE(pdf_ok(largest));
  const std::string larger = pdf_of_size(kMaxPdfBytes + 1);
  ASSERT_EQ(larger.size(), kMaxPdfBytes + 1);
  EXPECT_FALSE(pdf_ok(larger));
}

TEST(PdfOutput, Helpers) {
  // Nine characters are written out and the tenth is the literal's own terminator, so a NUL at the
  // very end is trimmed as well as one in the middle.
  EXPECT_EQ(trim_pdf_whitespace(std::string_view("ab \0\t\n\f\r ", 10)), "ab");
  EXPECT_EQ(parse_decimal_offset("18446744073709551615"), 18446744073709551615u);
  // One above the largest 64-bit value gives no result instead of wrapping round to 0.
  EXPECT_EQ(parse_decimal_offset("18446744073709551616"), std::nullopt);
  EXPECT_EQ(parse_decimal_offset(""), std::nullopt);
  EXPECT_EQ(parse_decimal_offset("1a"), std::nullopt);
  // White space before the keyword is skipped, and an object header also counts as a start. What
  // follows the keyword matters: "xrefs" and "objx" are longer words and do not count.
  EXPECT_TRUE(is_xref_at_offset("  xref\n0 1"));
  EXPECT_TRUE(is_xref_at_offset("<xref"));
  EXPECT_TRUE(is_xref_at_offset("12 0 obj<</Type/XRef>>"));
  EXPECT_FALSE(is_xref_at_offset("xrefs"));
  EXPECT_FALSE(is_xref_at_offset("12 0 objx"));
  EXPECT_FALSE(is_xref_at_offset("12 a obj"));
  // The keyword would end at byte 82, too far from the offset to be found: the search covers a
  // bounded stretch.
  EXPECT_FALSE(is_xref_at_offset(std::string(78, ' ') + "xref"));
}

TEST(DocxOutput, ADocxFromThePagesLibraryPasses) {
  fakes::TempDir dir;
  const std::string path = dir.path("made.docx");
  // The paths are quoted for the shell so that spaces in them do no harm. The script gets the
  // output path as its argument, and its exit status must be 0 before the file is worth reading.
  const std::string command = std::string("'") + PENWISE_NODE + "' '" + PENWISE_DOCX_FIXTURE + "' '" + path + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto bytes = fakes::read_file(path);
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(docx_ok(*bytes));
}

TEST(DocxOutput, ContainerShapes) {
  EXPECT_TRUE(docx_ok(minimal_docx()));
  EXPECT_TRUE(docx_ok(zip_archive(fixtures::docx_entries(), "yorum")));
  // With one byte after it, the comment no longer ends where its recorded length says, so the
  // archive does not end with the file.
  EXPECT_FALSE(docx_ok(zip_archive(fixtures::docx_entries(), "yorum") + "x"));
  EXPECT_FALSE(docx_ok(minimal_docx() + "x"));
  EXPECT_FALSE(docx_ok(zip_archive(fixtures::docx_entries(), "", 0, "stray")));

  auto entries = fixtures::docx_entries();
  entries.push_back({.name = "word/media/", .mode = 040755});
  // These two bytes are no complete deflate stream, let alone one of 40 bytes. That the archive
  // passes shows that the check reads the headers and does not unpack the entries.
  entries.push_back({.name = "word/styles.xml", .data = "x\x9c", .method = 8, .uncompressed = 40});
  entries.push_back({.name = "docProps/app.xml", .data = "<a/>", .flags = 0x0808});
  // The signature in front of a data descriptor is optional in the ZIP format, so both forms have
  // to be read.
  entries.push_back({.name = "docProps/core.xml", .data = "<c/>", .flags = 0x0008, .descriptor_signature = false});
  // A well-formed extra field: two bytes of identifier, two of length saying 5, then exactly five
  // bytes.
  entries.push_back({.name = "customXml/item.xml", .data = "<i/>", .extra = std::string("\x55\x54\x05\0\1\2\3\4\5", 9)});
  EXPECT_TRUE(docx_ok(zip_archive(entries)));

  auto two = fixtures::docx_entries();
  two.pop_back();
  EXPECT_FALSE(docx_ok(zip_archive(two)));
  auto many = fixtures::docx_entries();
  // The usual entries plus 253 more just reach the allowed number. The one added afterwards is too
  // many.
  for (int i = 0; i < 253; ++i) many.push_back({.name = "p/" + std::to_string(i), .data = "x"});
  EXPECT_TRUE(docx_ok(zip_archive(many)));
  many.push_back({.name = "p/last", .data = "x"});
  EXPECT_FALSE(docx_ok(zip_archive(many)));
}

TEST(DocxOutput, EntryRefusals) {
  // Each row adds one bad entry to an otherwise good archive. The ragged extra field promises five
  // bytes and holds one. The modes carry a Unix file type, which must agree with the name: a
  // directory's name ends in a slash, and a link is not accepted under any name used here.
  struct Case {
    const char* what;
    ZipEntry extra;
  } cases[] = {
      {"case-folded duplicate", {.name = "word/Document.xml", .data = "x"}},
      {"Unicode case-folded duplicate", {.name = "word/ÄB.xml", .data = "x"}},
      {"dot-dot segment", {.name = "word/../evil.xml", .data = "x"}},
      {"empty segment", {.name = "word//a.xml", .data = "x"}},
      {"absolute", {.name = "/etc/passwd", .data = "x"}},
      {"drive", {.name = "c:/a.xml", .data = "x"}},
      {"backslash", {.name = "word\\a.xml", .data = "x"}},
      {"control", {.name = "word/a\x01.xml", .data = "x"}},
      {"C1 control", {.name = "word/a\xC2\x85.xml", .data = "x"}},
      {"not UTF-8", {.name = "word/a\xFF.xml", .data = "x"}},
      {"encrypted", {.name = "word/a.xml", .data = "x", .flags = 0x0001}},
      {"method 12", {.name = "word/a.xml", .data = "x", .method = 12}},
      {"stored sizes differ", {.name = "word/a.xml", .data = "x", .method = 0, .uncompressed = 5}},
      {"ZIP64 extra", {.name = "word/a.xml", .data = "x", .extra = std::string("\1\0\0\0", 4)}},
      {"ragged extra", {.name = "word/a.xml", .data = "x", .extra = std::string("\x55\x54\x05\0\1", 5)}},
      {"symbolic link", {.name = "word/a.xml", .data = "x", .mode = 0120777}},
      {"directory type on a file name", {.name = "word/a.xml", .data = "x", .mode = 040755}},
      {"directory with data", {.name = "word/a/", .data = "x", .mode = 040755}},
      {"directory of regular type", {.name = "word/a/", .mode = 0100644}},
  };
  for (auto& c : cases) {
    auto entries = fixtures::docx_entries();
    // This case needs a partner of its own that differs from it in the case of a non-ASCII letter.
    // The first case collides with the document part that is already there.
    if (std::string_view(c.what) == "Unicode case-folded duplicate") entries.push_back({.name = "word/äb.xml", .data = "y"});
    entries.push_back(c.extra);
    EXPECT_EQ(check_docx_archive(zip_archive(entries)).error(), kInvalidDocx) << c.what;
  }

  // A central size that disagrees with its local header.
  auto entries = fixtures::docx_entries();
  std::string archive = zip_archive(entries);
  const std::size_t central = archive.find("PK\1\2");
  // Byte 20 of a central header is the lowest byte of the compressed size. The local header keeps
  // the true value, so the two disagree.
  archive[central + 20] = '\xFF';
  EXPECT_FALSE(docx_ok(archive));

  // Each required part must be a file with content.
  auto empty = fixtures::docx_entries();
  empty[2].data.clear();
  EXPECT_FALSE(docx_ok(zip_archive(empty)));
  auto missing = fixtures::docx_entries();
  missing[1].name = "_rels/other.rels";
  // The extra part makes up for the renamed one, so the refusal is due to the missing name and not
  // to the number of entries.
  missing.push_back({.name = "word/extra.xml", .data = "x"});
  EXPECT_FALSE(docx_ok(zip_archive(missing)));

  // A data descriptor that disagrees with the central header.
  auto descriptor = fixtures::docx_entries();
  // Bit 3 moves the checksum and the sizes into a descriptor behind the data. The intact archive
  // is tested first, so that the one flipped bit is the cause of the refusal.
  descriptor[0].flags = 0x0008;
  std::string with_descriptor = zip_archive(descriptor);
  EXPECT_TRUE(docx_ok(with_descriptor));
  // Skips the four-byte signature and flips a bit of the checksum. Flipping guarantees a change,
  // which writing a fixed value would not.
  with_descriptor[with_descriptor.find("PK\7\10") + 4] ^= 1;
  EXPECT_FALSE(docx_ok(with_descriptor));
}

TEST(DocxOutput, SafeEntryNames) {
  // A single slash at the end marks a directory and is fine, as are spaces, non-ASCII letters and
  // dots within a segment.
  for (const char* name : {"word/document.xml", "a", "a/", "docProps/app.xml", "ğ/ş.xml", "a b/c.d"}) {
    EXPECT_TRUE(is_safe_entry_name(name)) << name;
  }
  // Refused are empty names and segments, a slash at the start, segments that are just one or two
  // dots, colons, backslashes and control characters, DEL included.
  for (const char* name : {"", "/", "//", "a//", "/a", "./a", "a/.", "a/../b", "..", "a:b", "a\\b", "a\tb", "a\x7f"}) {
    EXPECT_FALSE(is_safe_entry_name(name)) << name;
  }
}

std::string pixbuf_jpeg(int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0x3366CCFF);
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", &error, "quality", "80", nullptr);
  // Released before the result is looked at, so that the failing path frees it too.
  g_object_unref(pixbuf);
  if (!saved) {
    // The message is copied before the error is cleared, because the text belongs to the error.
    const std::string message = error ? error->message : "no JPEG saver";
    g_clear_error(&error);
    throw std::runtime_error(message);
  }
  // The buffer belongs to GLib's allocator and its length is passed on, since image data may hold
  // NUL bytes. It is freed once the copy exists.
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

TEST(InstagramJpeg, AJpegFromGdkPixbufPassesOnlyAtTheCardSize) {
  EXPECT_TRUE(jpeg_ok(pixbuf_jpeg(1080, 1350)));
  EXPECT_EQ(check_instagram_jpeg(pixbuf_jpeg(1350, 1080)).error(), kInvalidInstagramJpeg);
  // One row less is enough for a refusal: the size has to match exactly, not just roughly or in
  // its proportions.
  EXPECT_FALSE(jpeg_ok(pixbuf_jpeg(1080, 1349)));
}

TEST(InstagramJpeg, FrameAndSegmentRules) {
  EXPECT_TRUE(jpeg_ok(jpeg()));
  // The arguments are width, height, frame marker, bits per sample and components. Baseline,
  // extended and progressive frames pass, with one or four components as well; a lossless frame,
  // 12-bit samples and five components do not.
  EXPECT_TRUE(jpeg_ok(jpeg(1080, 1350, 0xC1)));
  EXPECT_TRUE(jpeg_ok(jpeg(1080, 1350, 0xC2, 8, 1)));
  EXPECT_TRUE(jpeg_ok(jpeg(1080, 1350, 0xC0, 8, 4)));
  EXPECT_FALSE(jpeg_ok(jpeg(1080, 1350, 0xC3)));
  EXPECT_FALSE(jpeg_ok(jpeg(1080, 1350, 0xC0, 12)));
  EXPECT_FALSE(jpeg_ok(jpeg(1080, 1350, 0xC0, 8, 5)));
  EXPECT_FALSE(jpeg_ok(jpeg(1350, 1080)));

  const std::string good = jpeg();
  // The range from the frame marker up to the scan marker is the piece that the cases below repeat
  // or cut out.
  const std::size_t frame = good.find("\xFF\xC0");
  const std::size_t scan = good.find("\xFF\xDA");
  std::string second_frame = good;
  second_frame.insert(scan, good.substr(frame, scan - frame));
  EXPECT_FALSE(jpeg_ok(second_frame));
  std::string fill = good;
  // Extra 0xFF bytes before a marker are legal fill in a JPEG and must be skipped, not read as a
  // marker.
  fill.insert(scan, "\xFF\xFF");
  EXPECT_TRUE(jpeg_ok(fill));
  std::string no_scan = good.substr(0, scan) + "\xFF\xD9";
  EXPECT_FALSE(jpeg_ok(no_scan));
  std::string scan_first = good;
  scan_first.erase(frame, scan - frame);
  EXPECT_FALSE(jpeg_ok(scan_first));
  std::string restart = good;
  // A restart marker belongs inside scan data, so one that stands among the header segments is
  // refused.
  restart.insert(frame, "\xFF\xD0");
  EXPECT_FALSE(jpeg_ok(restart));
  std::string long_segment = good;
  // This is the high byte of a big-endian length, so the segment now claims at least 32,512 bytes.
  long_segment[good.find("\xFF\xE0") + 2] = '\x7F';
  EXPECT_FALSE(jpeg_ok(long_segment));
  EXPECT_FALSE(jpeg_ok(good.substr(0, good.size() - 1)));
  EXPECT_FALSE(jpeg_ok("\xFF\xD8\xFF\xD9"));
  // The scan must end strictly before the end marker.
  EXPECT_FALSE(jpeg_ok(good.substr(0, scan + 14) + "\xFF\xD9"));

  std::string big = good;
  // The filler goes in front of the two-byte end marker, where it extends the scan data up to
  // exactly the size limit. It holds no 0xFF, so it cannot form a marker, and the one byte added
  // next crosses the limit.
  big.insert(big.size() - 2, std::string(kMaxInstagramJpegBytes - big.size(), '\x11'));
  EXPECT_TRUE(jpeg_ok(big));
  big.insert(big.size() - 2, "\x11");
  EXPECT_FALSE(jpeg_ok(big));
}

}  // namespace
}  // namespace penwise
