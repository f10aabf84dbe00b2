// Throughput of the JSON writer: the compact form of decoded task objects (as task inspect and
// the session messages write them), the indented form, string escaping and doubles.

#include <benchmark/benchmark.h>

#include <string>

#include "json/value.h"
#include "json/writer.h"

namespace {

// One task object as the master lists it, `index` making its identifiers differ.
std::string task_text(int index) {
  // The number is padded to twelve digits, so index 7 ends the id with 000000000007 and 1000 with
  // 000000001000. The subtraction needs `n` to be no longer than twelve characters, which holds
  // for a 32-bit int.
  std::string n = std::to_string(index);
  return R"({"id": "00000000-0001-4000-8000-)" + std::string(12 - n.size(), '0') + n +
         R"(", "name": "task-)" + n +
         R"(", "framework_id": "a0e07c32-2f64-499a-8d62-68f2438028f9-0000", "executor_id": "task-)" +
         n +
         R"(", "slave_id": "a0e07c32-2f64-499a-8d62-68f2438028f9-S0", "state": "TASK_RUNNING",
           "resources": {"cpus": 0.1, "mem": 32, "disk": 0, "gpus": 0},
           "statuses": [{"state": "TASK_RUNNING", "timestamp": 1700000000.001,
                         "container_status": {"container_id": {"value": "c-)" +
         n + R"("}}}], "container": {"type": "ZORVA"}, "labels": "caf\u00e9 \"x\"\n"})";
}

// A list of state.range(0) tasks.
json::Value task_list(int count) {
  // The list is put together as text and parsed once, so the benchmarks serialize a decoded
  // document. A count of 0 gives an empty list, since a comma goes only before elements after the
  // first.
  std::string text = "{\"tasks\": [";
  for (int i = 0; i < count; ++i) text += (i ? ", " : "") + task_text(i);
  text += "]}";
  return json::parse(std::move(text));
}

// Parsing is done before the timed loop, so only dumps is measured. Each pass starts from a new
// string, which makes growing the output part of the cost.
void BM_DumpsCompact(benchmark::State& state) {
  json::Value tasks = task_list(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = json::dumps(*tasks);
    // The rate is based on the bytes written, not on the source text, whose spacing and escapes
    // may differ.
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_DumpsCompact)->Arg(1)->Arg(1000);

void BM_DumpsIndented(benchmark::State& state) {
  json::Value tasks = task_list(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    // The Writer writes into `out`, which must start empty in each pass for its size to be that of
    // one document.
    json::Writer(out, json::Style{4, true}).value(*tasks);
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_DumpsIndented)->Arg(1)->Arg(1000);

// Strings of state.range(0) bytes: plain ASCII, and text with escapes and non-ASCII characters.
void BM_AppendEscaped(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const bool mixed = state.range(1) != 0;
  std::string text;
  while (text.size() < size) text += mixed ? "d\xc3\xa9j\xc3\xa0 \"vu\"\t\n" : "plain-text-0123 ";
  // The loop may overshoot, so the surplus is cut off. The mixed piece is 13 bytes long: at 64
  // bytes five pieces make 65 and the last newline goes, and at 65536 the cut falls after a whole
  // two-byte character. Another size could split one.
  text.resize(size);
  std::string out;
  for (auto _ : state) {
    out.clear();
    json::append_escaped(out, text, true);
    benchmark::DoNotOptimize(out.data());
  }
  // This rate counts input bytes, unlike the two dumps benchmarks, so escapes that lengthen the
  // output do not raise it.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_AppendEscaped)->Args({64, 0})->Args({64, 1})->Args({65536, 0})->Args({65536, 1});

void BM_AppendDouble(benchmark::State& state) {
  const double values[] = {1700000000.001, 0.1, 32.0, 1e-05, 1.5e+16, 123456.789};
  std::string out;
  for (auto _ : state) {
    out.clear();
    // The six numbers run together without separators, as only the conversion matters here; one
    // pass counts as six items.
    for (double v : values) json::append_double(out, v);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * std::size(values)));
}
BENCHMARK(BM_AppendDouble);

// Session messages are written token by token.
void BM_WriterTokens(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    json::Writer w(out);
    // Four objects are opened in this chain and the next lines, so the last line needs four
    // end_object calls to complete the document.
    w.begin_object().key("type").value("ATTACH_CONTAINER_INPUT").key("attach_container_input");
    w.begin_object().key("type").value("PROCESS_IO").key("process_io").begin_object();
    w.key("type").value("DATA").key("data").begin_object().key("type").value("STDIN");
    w.key("data").value("aGVsbG8K").end_object().end_object().end_object().end_object();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_WriterTokens);

}  // namespace
