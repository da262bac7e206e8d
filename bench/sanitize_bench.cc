// sanitize_answer over answers of 64 KiB to 8 MiB made of texts of at most
// 1 MiB (the default output limit), and over the same sizes made of many small
// texts. The texts mix prose, multi-byte UTF-8, near misses of the secret (its
// first 63 of 64 letters, which make the matcher fall back) and, every 16 KiB,
// the secret itself in upper case. The complexity fit at the end of each
// family must come out as O(N): time per byte stays flat as the answer grows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "config/config.h"
#include "server/sanitize_answer.h"

namespace {

constexpr std::string_view SECRET = "3f9c2a7b41d8e6f05a2c9b7e4d1f8a6c3b0e7d2a9f4c1b8e5a2d7f0c3e6b9a14";
constexpr std::size_t MIB = 1u << 20;
constexpr std::size_t SECRET_EVERY = 16u << 10;
const std::uint64_t LIMIT = Config{}.limits.max_output_bytes;

std::string upper(std::string_view text) {
  std::string result(text);
  std::ranges::transform(result, result.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
  return result;
}

// A text of exactly `bytes` bytes, cut on a character boundary.
std::string sample_text(std::size_t bytes) {
  const std::string piece = "Layer \"Background\" at 1920x1080, opacity 0.85, caf\u00e9 \u6f22\u5b57 \u2014 " +
                            std::string(SECRET.substr(0, SECRET.size() - 1)) + "; ";
  const std::string secret = upper(SECRET);
  std::string text;
  text.reserve(bytes + piece.size() + secret.size());
  std::size_t next_secret = SECRET_EVERY;
  while (text.size() < bytes) {
    text += piece;
    if (text.size() >= next_secret) {
      text += secret;
      next_secret += SECRET_EVERY;
    }
  }
  std::size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

// An answer holding `total` bytes of text in pieces of at most `text_bytes`.
nlohmann::json sample_answer(std::size_t total, std::size_t text_bytes) {
  nlohmann::json texts = nlohmann::json::array();
  const std::string full = sample_text(text_bytes);
  for (std::size_t left = total; left > 0; left -= std::min(left, text_bytes)) {
    texts.push_back(left >= text_bytes ? full : sample_text(left));
  }
  return {{"app", "gimp"},
          {"connected", true},
          {"state", {{"texts", std::move(texts)}}},
          {"warnings", nlohmann::json::array()}};
}

void run(benchmark::State& state, std::size_t text_bytes) {
  const auto total = static_cast<std::size_t>(state.range(0));
  const nlohmann::json answer = sample_answer(total, text_bytes);
  for (auto _ : state) {
    state.PauseTiming();
    nlohmann::json copy = answer;
    state.ResumeTiming();
    auto clean = sanitize_answer(std::move(copy), SECRET, LIMIT);
    if (!clean) {
      state.SkipWithError(clean.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(clean);
    state.PauseTiming();
    clean = {};  // freeing the result is not part of the work measured
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
  state.SetComplexityN(static_cast<benchmark::IterationCount>(total));
}

void BM_SanitizeLargeTexts(benchmark::State& state) { run(state, MIB); }
void BM_SanitizeSmallTexts(benchmark::State& state) { run(state, 256); }

}  // namespace

BENCHMARK(BM_SanitizeLargeTexts)
    ->RangeMultiplier(2)
    ->Range(64 << 10, 8 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_SanitizeSmallTexts)
    ->RangeMultiplier(2)
    ->Range(64 << 10, 8 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
