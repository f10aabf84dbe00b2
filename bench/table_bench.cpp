// Throughput of the output table: rows added as the listings add them, then the text written
// once, for ASCII entries and for entries with multi-byte characters.

#include <benchmark/benchmark.h>

#include <string>

#include "cli/util/table.h"

namespace {

std::string padded(std::string prefix, int n, std::size_t width) {
  std::string digits = std::to_string(n);
  return prefix + std::string(width - prefix.size() - digits.size(), '0') + digits;
}

// state.range(0) rows of four columns shaped like the task listing's.
void BM_TableRows(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const bool wide = state.range(1) != 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    cli::Table table({"ID", "State", "Framework ID", "Executor ID"});
    for (int i = 0; i < rows; ++i) {
      table.add_row(cli::Table::row(padded("00000000-0001-4000-8000-", i, 36),
                                    i % 3 ? "TASK_RUNNING" : "TASK_FINISHED",
                                    padded("a0e07c32-2f64-499a-8d62-68f2438028f9-", i % 97, 42),
                                    padded(wide ? "t\xc3\xa2"
                                                  "che-"
                                                : "task-",
                                           i, 22)));
    }
    std::string out;
    table.append_to(out);
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows));
}
BENCHMARK(BM_TableRows)->Args({1000, 0})->Args({100000, 0})->Args({100000, 1});

// Reading a printed table back.
void BM_TableParse(benchmark::State& state) {
  cli::Table table({"ID", "State", "Framework ID", "Executor ID"});
  for (int i = 0; i < 1000; ++i) {
    table.add_row(cli::Table::row(padded("id-", i, 36), "TASK_RUNNING", "framework", "executor"));
  }
  const std::string text = table.str();
  for (auto _ : state) {
    cli::Table back = cli::Table::parse(text);
    benchmark::DoNotOptimize(back.table.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TableParse);

}  // namespace
