// What the AI protocol's two heaviest readers cost: `collect_catalog_models` on a raw list of
// 10,000 models (names, kinds, modalities, availability, excluded families, repeated ids), and
// the key-echo guard on 1 MB replies that do not hold the key (the guard's worst case: every
// string is searched to its end), once as one long completion text and once as a catalogue of
// many short strings, some of them longer than the key.
// Run: make bench (or build/bench/ai_protocol_bench [rounds]).

#include "ai/api_errors.h"
#include "ai/catalog_models.h"

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

json::array raw_models(std::size_t count) {
  const char* vendors[] = {"openai", "anthropic", "google", "meta-llama", "mistralai", "qwen", "deepseek", "x-ai"};
  const char* families[] = {"chat", "instruct", "embedding-3", "tts-1", "vision", "coder", "mini", "reasoning"};
  json::array models;
  models.reserve(count);
  for (std::size_t n = 0; n < count; ++n) {
    // Every 50th id repeats an earlier one, as providers' lists sometimes do.
    const std::size_t number = n % 50 == 49 ? n - 17 : n;
    json::object entry{
        {"id", std::string(vendors[number % 8]) + "/" + families[(number / 8) % 8] + "-" + std::to_string(number)},
        {"name", "  Model " + std::to_string(number) + " — Türkçe destekli  "},
        {"object", "model"},
        {"created", 1'700'000'000 + static_cast<std::int64_t>(number)}};
    if (n % 3 == 0) entry["architecture"] = json::object{{"output_modalities", json::array{"text", "image"}}};
    if (n % 7 == 0) entry["deprecated"] = true;
    if (n % 11 == 0) {
      entry["available"] = false;
      entry["unavailable_reason"] = "Bölgede kullanılamıyor";
    }
    if (n % 13 == 0) entry["model_type"] = n % 26 == 0 ? "chat" : "embedding";
    models.push_back(std::move(entry));
  }
  return models;
}

json::value long_completion(std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += "Yapay zekâ bu paragrafı düzeltti; anahtar sözcükler korunuyor. ";
  return json::object{
      {"id", "chatcmpl-1"},
      {"model", "gpt-4o"},
      {"choices", json::array{json::object{{"index", 0},
                                           {"finish_reason", "stop"},
                                           {"message", json::object{{"role", "assistant"}, {"content", text}}}}}}};
}

json::value many_strings(std::size_t bytes) {
  json::array models;
  std::size_t size = 0;
  for (std::size_t n = 0; size < bytes; ++n) {
    json::object entry{{"id", "vendor/model-" + std::to_string(n)},
                       {"name", "Model " + std::to_string(n)},
                       {"description", "Genel amaçlı sohbet modeli; uzun bağlam, araç çağrısı ve Türkçe metin desteği"},
                       {"tags", json::array{"chat", "tr", "en"}}};
    size += json::serialize(entry).size();
    models.push_back(std::move(entry));
  }
  return json::object{{"data", std::move(models)}};
}

template <class F>
double median_ms(std::size_t rounds, F work) {
  std::vector<double> times;
  for (std::size_t round = 0; round < rounds; ++round) {
    const auto started = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rounds = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 21;
  const json::array models = raw_models(10'000);
  std::size_t kept = 0;
  const double collect = median_ms(rounds, [&] { kept = penwise::collect_catalog_models(models, nullptr).size(); });
  std::printf("collect_catalog_models, 10,000 raw entries (%zu kept): %.2f ms\n", kept, collect);

  const penwise::ResolvedConnection connection{"c", "Bağlantı", "openai", "https://api.example.com/v1",
                                               "sk-proj-Q8fW2kLmN4pR7sT1vX9yZ3aB6cD0eF5gH"};
  const json::value completion = long_completion(1'000'000);
  const json::value catalogue = many_strings(1'000'000);
  bool refused = false;
  const double one_text =
      median_ms(rounds, [&] { refused |= !penwise::guard_key_echo(completion, connection, false); });
  const double many = median_ms(rounds, [&] { refused |= !penwise::guard_key_echo(catalogue, connection, false); });
  std::printf("guard_key_echo, 1 MB completion text: %.3f ms\n", one_text);
  std::printf("guard_key_echo, 1 MB of %zu short strings: %.2f ms\n", catalogue.at("data").as_array().size() * 6, many);
  return refused ? 1 : 0;
}
