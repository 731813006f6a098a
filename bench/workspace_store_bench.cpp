// What the checks of a workspace store cost beside the disk work that no store can avoid. For three
// generated workspaces it times `store_workspace_file` end to end and, in the same run and on the
// same bytes, its physical floor: the three reads, the SHA-256 of the current file and of the new
// text, and the two atomic writes with their flushes, without any validation. Each store changes a
// few bytes, as an autosave does, so no text is stored twice. In this steady state the current file
// and its ".previous" copy hash to texts the store validated before, so only the new text is parsed.
//   A: 100 documents just under 32,000,000 bytes of Turkish, CJK and emoji text with formatting;
//   B: about 1,000,000 JSON values in 15 to 20 MB;
//   C: the largest single document (2,000,000 UTF-16 units, 50,000 operations with attributes,
//      100 contributions, 100,000 tokens, 256 news sources).
// Run: make bench (or build/bench/workspace_store_bench [rounds]); files go to $TMPDIR.

#include "documents/validation.h"
#include "documents/workspace_store.h"
#include "platform/crypto.h"
#include "platform/memory.h"
#include "storage/file_store.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using penwise::WorkspaceStore;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kMarker = "#000000#";

// Pieces of text, JSON-escaped already; quotes, backslashes and line breaks included on purpose.
const std::vector<std::string_view> kPieces = {
    "Çalışma günü şöyle başladı: ılık bir rüzgâr, ağır bulutlar ve İstanbul'un uğultusu. ",
    "Öğretmen \\\"değerlendirme\\\" notlarını düzeltti; öğrenciler güldü. ",
    "東京の天気は晴れです。今日は図書館で資料を読みました。",
    "中文文本测试：我们在这里写一些句子，看看效果如何。",
    "한국어 문장도 조금 섞어 봅시다. ",
    "Harika bir haber 🎉👍🏽 ve biraz daha 😀🚀 emoji. ",
    "Yol: C:\\\\Belgeler\\\\taslak — «alıntı» ve ‘tırnak’. ",
    "Şu üç madde önemli:\\n",
};

const std::vector<std::string_view> kAttributes = {
    R"({"bold":true})",
    R"({"italic":true,"color":"#aa3300"})",
    R"({"header":2})",
    R"({"list":"bullet"})",
    R"({"underline":true,"background":"#FFEE00","size":"large"})",
    R"({"link":"https://ornek.example/yazi?id=42"})",
    R"({"align":"justify","indent":1})",
    R"({"font":"serif","script":"super"})",
};

class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  std::size_t pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_); }

  // JSON-escaped text of at least `bytes` bytes.
  std::string text(std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += kPieces[pick(kPieces.size())];
    return out;
  }

  // One operation; every other one carries attributes.
  std::string operation(std::size_t text_bytes) {
    std::string op = R"({"insert":")" + text(text_bytes) + "\"";
    if (pick(2) == 0) op += R"(,"attributes":)" + std::string(kAttributes[pick(kAttributes.size())]);
    return op + "}";
  }

  // JSON-escaped text of exactly `units` UTF-16 code units.
  std::string text_of_units(std::size_t units) {
    struct Character {
      std::string_view json;
      std::size_t units;
    };
    static const std::vector<Character> characters = {
        {"a", 1}, {"ş", 1}, {"ı", 1}, {"ğ", 1}, {"İ", 1}, {"東", 1}, {"京", 1}, {" ", 1},
        {"\\\"", 1}, {"\\n", 1}, {"😀", 2}, {"🎉", 2}};
    std::string out;
    std::size_t count = 0;
    while (count < units) {
      const Character& c = characters[pick(characters.size())];
      const bool fits = count + c.units <= units;
      out += fits ? c.json : "a";
      count += fits ? c.units : 1;
    }
    return out;
  }

 private:
  std::mt19937 random_;
};

std::string document_head(std::string_view id, std::string_view title) {
  return R"({"id":")" + std::string(id) + R"(","title":")" + std::string(title) +
         R"(","createdAt":"2024-03-01T09:00:00.000Z","updatedAt":"2024-03-02T17:30:00.000Z",)"
         R"("language":"tr","origin":"created","delta":{"ops":[)";
}

const std::string kEmptyAttribution =
    R"("attribution":{"version":1,"contributions":[],"tokens":[],"presentation":"color","disclosure":true})";

std::string workspace_of(const std::vector<std::string>& documents) {
  std::string out = R"({"version":1,"activeId":"doc-0","documents":[)";
  for (std::size_t i = 0; i < documents.size(); ++i) {
    if (i > 0) out += ',';
    out += documents[i];
  }
  return out + "]}";
}

// A: 100 documents of formatted prose, together just under 32,000,000 bytes.
std::string fixture_a() {
  Generator generate(1);
  constexpr std::size_t kDocuments = 100;
  constexpr std::size_t kTotal = 31'990'000;
  std::vector<std::string> documents;
  for (std::size_t d = 0; d < kDocuments; ++d) {
    const std::size_t budget = kTotal / kDocuments - 400;
    std::string doc = document_head("doc-" + std::to_string(d), "Belge " + std::to_string(d) + " — 東京 😀");
    doc += R"({"insert":")" + std::string(d == 0 ? kMarker : "") + R"(Başlık\n","attributes":{"header":1}})";
    while (doc.size() < budget) doc += "," + generate.operation(200 + generate.pick(400));
    doc += "]}," + kEmptyAttribution + R"(,"newsSources":[]})";
    documents.push_back(std::move(doc));
  }
  return workspace_of(documents);
}

// B: many small values: short formatted operations over 20 documents, about a million values.
std::string fixture_b() {
  Generator generate(2);
  std::vector<std::string> documents;
  for (std::size_t d = 0; d < 20; ++d) {
    std::string doc = document_head("doc-" + std::to_string(d), "Kısa satırlar");
    doc += R"({"insert":")" + std::string(d == 0 ? kMarker : "") + R"(\n"})";
    for (std::size_t i = 0; i < 9'900; ++i) {
      doc += R"(,{"insert":")" + generate.text_of_units(8 + generate.pick(12)) + R"(","attributes":{"bold":true,"color":"#)" +
             std::to_string(100000 + generate.pick(800000)) + "\"}}";
    }
    doc += "]}}";
    documents.push_back(std::move(doc));
  }
  return workspace_of(documents);
}

std::string base36(std::size_t value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36]);
    value /= 36;
  } while (value != 0);
  return digits;
}

// C: one document at every limit at once, but for the contributions: 100,000 tokens and 2,000
// contributions together would pass the record's 8,000,000 bytes.
std::string fixture_c() {
  constexpr std::size_t kContributions = 100;
  Generator generate(3);
  std::string doc = document_head("doc-0", "En büyük belge");
  constexpr std::size_t kOperations = 50'000;
  constexpr std::size_t kUnits = 2'000'000;
  for (std::size_t i = 0; i < kOperations; ++i) {
    // Every operation takes its share of the two million units exactly.
    const std::size_t share = kUnits / kOperations;
    std::string text = i == 0 ? std::string(kMarker) + generate.text_of_units(share - kMarker.size())
                              : generate.text_of_units(share);
    if (i > 0) doc += ',';
    doc += R"({"insert":")" + text + R"(","attributes":)" + std::string(kAttributes[generate.pick(kAttributes.size())]) + "}";
  }
  doc += R"(]},"attribution":{"version":1,"contributions":[)";
  for (std::size_t i = 0; i < kContributions; ++i) {
    if (i > 0) doc += ',';
    doc += R"({"id":"c-)" + std::to_string(i) +
           R"(","model":"ornek-model-1","provider":"openai","createdAt":"2024-03-01T09:00:00.000Z",)"
           R"("request":{"operation":"rewrite","language":"tr"},"text":")" +
           generate.text(40) + R"(","modelAlias":"Örnek","sourceModels":[],"translationModels":[]})";
  }
  doc += R"(],"tokens":[)";
  // Word tokens of about six units with short ids, as the page writes them.
  for (std::size_t i = 0; i < 100'000; ++i) {
    if (i > 0) doc += ',';
    const std::size_t start = i * 6;
    doc += R"({"id":")" + base36(i) + R"(","contributionId":"c-)" + std::to_string(i % kContributions) +
           R"(","original":"","start":)" + std::to_string(start) + R"(,"end":)" + std::to_string(start + 5) + "}";
  }
  doc += R"(],"presentation":"color","disclosure":true},"newsSources":[)";
  for (std::size_t i = 0; i < 256; ++i) {
    if (i > 0) doc += ',';
    doc += R"({"id":"haber_)" + std::to_string(i) + R"(","title":"Gündem başlığı )" + std::to_string(i) +
           R"( 東京","sourceName":"Ajans","sourceUrl":"https://haber.example/yazi/)" + std::to_string(i) +
           R"(?kaynak=rss","publishedAt":"2024-05-01T10:00:00+03:00"})";
  }
  doc += "]}";
  return workspace_of({doc});
}

// The same text with the marker's digits replaced by `round`: a small edit, as each autosave is.
std::string edited(const std::string& base, std::size_t round) {
  std::string out = base;
  const std::size_t at = out.find(kMarker);
  char digits[8];
  std::snprintf(digits, sizeof digits, "%06zu", round % 1'000'000);
  out.replace(at + 1, 6, digits);
  return out;
}

void require(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error(what);
}

// The floor: what any store of these bytes must do on disk.
void floor_store(const std::string& path, std::string_view contents, penwise::platform::Sha256& digest) {
  auto current = penwise::read_optional(path, penwise::kMaxWorkspaceBytes);
  require(current && *current, "floor: read");
  require(penwise::platform::sha256(**current) == digest, "floor: digest");
  auto previous = penwise::read_optional(penwise::previous_path(path), penwise::kMaxWorkspaceBytes);
  require(previous.ok(), "floor: read previous");
  require(penwise::write_atomically(penwise::previous_path(path), **current).ok(), "floor: write previous");
  auto again = penwise::read_optional(path, penwise::kMaxWorkspaceBytes);
  require(again && *again == *current, "floor: re-read");
  require(penwise::write_atomically(path, contents).ok(), "floor: write");
  digest = penwise::platform::sha256(contents);
}

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "penwise-bench.XXXXXX").string();
    require(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    root_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string path(std::string_view name) const { return root_ + "/" + std::string(name); }

 private:
  std::string root_;
};

// The root and every value inside it.
std::size_t count_values(const boost::json::value& root) {
  std::size_t count = 0;
  std::vector<const boost::json::value*> pending{&root};
  while (!pending.empty()) {
    const boost::json::value* value = pending.back();
    pending.pop_back();
    ++count;
    if (const auto* array = value->if_array()) {
      for (const auto& element : *array) pending.push_back(&element);
    } else if (const auto* object = value->if_object()) {
      for (const auto& member : *object) pending.push_back(&member.value());
    }
  }
  return count;
}

double run(const char* name, const std::string& base, std::size_t rounds) {
  std::size_t values = 0;
  double validation = 0;
  {
    const auto parsed = penwise::parse_limited_json(base, penwise::kMaxWorkspaceBytes);
    require(parsed.ok(), std::string(name) + ": " + (parsed ? "" : parsed.error()));
    values = count_values(*parsed);
    const auto start = Clock::now();
    const auto valid = penwise::validate_workspace(base);
    validation = milliseconds(Clock::now() - start);
    require(valid.ok(), std::string(name) + ": " + (valid ? "" : valid.error()));
  }
  Scratch scratch;
  auto opened = penwise::open_workspace_store(scratch.path("real"));
  require(opened.ok(), "open store");
  WorkspaceStore store = std::move(opened).value();
  std::filesystem::create_directories(scratch.path("floor"));
  const std::string floor_path = scratch.path("floor/workspace.json");

  // Steady state: the files hold the two texts stored before, as after a few autosaves.
  require(penwise::load_workspace_file(store).ok(), "load");
  std::size_t round = 0;
  for (; round < 2; ++round) require(penwise::store_workspace_file(store, edited(base, round)).ok(), "warm-up store");
  require(penwise::write_atomically(penwise::previous_path(floor_path), edited(base, 0)).ok(), "floor warm-up");
  require(penwise::write_atomically(floor_path, edited(base, 1)).ok(), "floor warm-up");
  penwise::platform::Sha256 floor_digest = penwise::platform::sha256(edited(base, 1));

  std::vector<double> real, floor;
  for (std::size_t i = 0; i < rounds; ++i, ++round) {
    const std::string text = edited(base, round);
    const auto time_floor = [&] {
      const auto start = Clock::now();
      floor_store(floor_path, text, floor_digest);
      floor.push_back(milliseconds(Clock::now() - start));
    };
    const auto time_store = [&] {
      const auto start = Clock::now();
      const auto stored = penwise::store_workspace_file(store, text);
      real.push_back(milliseconds(Clock::now() - start));
      require(stored.ok(), std::string(name) + ": " + (stored ? "" : stored.error()));
    };
    // Turn about, so that neither side always finds the memory the other just gave back.
    if (i % 2 == 0) {
      time_floor();
      time_store();
    } else {
      time_store();
      time_floor();
    }
  }
  // Flushes and first touches of fresh memory make single rounds noisy: the medians decide, the
  // best rounds are shown beside them.
  const double ratio = median(real) / median(floor);
  const double best = *std::min_element(real.begin(), real.end()) / *std::min_element(floor.begin(), floor.end());
  std::printf("%s  %5.2f MB  %6zu values  one validation %5.0f ms  store %5.0f ms  floor %5.0f ms  ratio %.2f (best %.2f)\n",
              name, base.size() / 1e6, values, validation, median(real), median(floor), ratio, best);
  std::fflush(stdout);
  return ratio;
}

}  // namespace

int main(int argc, char** argv) {
  penwise::platform::configure_allocator();
  const std::size_t rounds = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 15;
  try {
    const double a = run("A (100 documents)       ", fixture_a(), rounds);
    run("B (a million values)    ", fixture_b(), rounds);
    run("C (the largest document)", fixture_c(), rounds);
    std::printf("fixture A: %.2f x the floor (goal: at most 1.5)\n", a);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "workspace_store_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
