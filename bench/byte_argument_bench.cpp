// What the back end pays for an 8,000,000-byte argument of `save_docx`: the call's JSON text parsed
// by the shell and the Base64 text decoded, beside the same bytes sent as a JSON array of numbers
// and read one node per byte. The page's half is timed by bench/docx-export.bench.ts.
// Run: make bench (or build/bench/byte_argument_bench [rounds]).

#include "platform/crypto.h"
#include "shell/ipc.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <class F>
double time_ms(F action) {
  const auto start = Clock::now();
  action();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::string bytes(8'000'000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2'654'435'761u) >> 24);

  const std::string base64_call = R"({"cmd":"save_docx","args":{"bytes":")" + penwise::platform::base64_standard(bytes) +
                                  R"(","suggestedName":"Rapor","documentId":"bench-doc"}})";
  std::string numbers_call = R"({"cmd":"save_docx","args":{"bytes":[)";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) numbers_call += ',';
    numbers_call += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  numbers_call += R"(],"suggestedName":"Rapor","documentId":"bench-doc"}})";

  std::vector<double> base64_times;
  std::vector<double> number_times;
  for (int round = 0; round < rounds; ++round) {
    base64_times.push_back(time_ms([&] {
      auto call = penwise::shell::parse_call(base64_call);
      auto decoded = penwise::platform::decode_base64_standard(call->args.at("bytes").as_string());
      if (!decoded || *decoded != bytes) std::abort();
    }));
    number_times.push_back(time_ms([&] {
      auto call = penwise::shell::parse_call(numbers_call);
      std::vector<std::uint8_t> read;
      for (const auto& entry : call->args.at("bytes").as_array()) read.push_back(static_cast<std::uint8_t>(entry.as_int64()));
      if (read.size() != bytes.size()) std::abort();
    }));
  }
  std::printf("save_docx argument of 8,000,000 bytes, back-end side: Base64 text (%zu bytes of JSON) parsed and decoded: median %.0f ms\n",
              base64_call.size(), median(base64_times));
  std::printf("  the same as a JSON array of numbers (%zu bytes of JSON), one node per byte: median %.0f ms\n",
              numbers_call.size(), median(number_times));
  return 0;
}
