// Writing and reading one million mixed numeric fields of platform messages:
// integers and implied-decimal amounts in every sign style.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/VORTENComun.h"

namespace {

constexpr int kFields = 1000000;

// One generated field; isFloat chooses whether FloatToVORTEN/VORTENToFloat with floatValue or
// IntToVORTEN/VORTENToInt with intValue is used, and the other value stays zero.
struct Field {
  bool isFloat;
  std::uint8_t intDigits;
  std::uint8_t decDigits;
  common::TSignStyle style;
  std::int64_t intValue;
  double floatValue;
};

// Fixed seed: every run measures the same fields. Values always fit.
const std::vector<Field>& Fields() {
  static const std::vector<Field> fields = [] {
    std::mt19937_64 rng(42);
    std::vector<Field> v;
    v.reserve(kFields);
    for (int i = 0; i < kFields; ++i) {
      Field f{};
      f.isFloat = rng() % 2 == 0;
      // The style is cast from 0 to 6, so only the first seven values of TSignStyle are measured.
      f.style = static_cast<common::TSignStyle>(rng() % 7);
      if (f.isFloat) {
        f.intDigits = 16;
        // Two to four decimal digits.
        f.decDigits = 2 + rng() % 3;
        // Whole hundredths, so that every sign style has room.
        f.floatValue = static_cast<double>(static_cast<std::int64_t>(rng() % 2000000001) - 1000000000) / 10;
      } else {
        // Integer fields have 3 to 18 digits.
        f.intDigits = 3 + rng() % 16;
        std::int64_t limit = 1;
        // limit is 10 to the power intDigits - 1, so values span -(limit - 1) to limit - 1: for 3
        // digits, limit 100 and rng() % 199 - 99 gives -99 to 99.
        for (int d = 1; d < f.intDigits; ++d) limit *= 10;
        f.intValue = static_cast<std::int64_t>(rng() % (2 * limit - 1)) - (limit - 1);
      }
      v.push_back(f);
    }
    return v;
  }();
  return fields;
}

std::string Write(const Field& f) {
  return f.isFloat ? common::FloatToVORTEN(f.intDigits, f.decDigits, f.style, false, f.floatValue)
                   : common::IntToVORTEN(f.intDigits, f.style, f.intValue);
}

void BM_WriteFields(benchmark::State& state) {
  const auto& fields = Fields();
  for (auto _ : state) {
    // Each written string goes through DoNotOptimize, so no call can be dropped as unused.
    for (const Field& f : fields) benchmark::DoNotOptimize(Write(f));
  }
  // Counted per field, so items_per_second is fields per second.
  state.SetItemsProcessed(state.iterations() * kFields);
}

void BM_ReadFields(benchmark::State& state) {
  const auto& fields = Fields();
  // The texts are written before the timed loop, so only reading is measured.
  std::vector<std::string> texts;
  texts.reserve(fields.size());
  for (const Field& f : fields) texts.push_back(Write(f));
  for (auto _ : state) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].isFloat) {
        // Each text is read with the decimal digits it was written with.
        benchmark::DoNotOptimize(common::VORTENToFloat(texts[i], fields[i].decDigits, false));
      } else {
        benchmark::DoNotOptimize(common::VORTENToInt(texts[i]));
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kFields);
}

void BM_WriteAndReadFields(benchmark::State& state) {
  const auto& fields = Fields();
  for (auto _ : state) {
    for (const Field& f : fields) {
      // Here writing and reading are both inside the timing, one field at a time.
      const std::string s = Write(f);
      if (f.isFloat) {
        benchmark::DoNotOptimize(common::VORTENToFloat(s, f.decDigits, false));
      } else {
        benchmark::DoNotOptimize(common::VORTENToInt(s));
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kFields);
}

}  // namespace

BENCHMARK(BM_WriteFields)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFields)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteAndReadFields)->Unit(benchmark::kMillisecond);
