// Throughput of the RecordIO decoder and the Base64 codec on large records, and the number of heap
// allocations they make per record.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "zorva/base64.h"
#include "zorva/recordio.h"

namespace {

// Raised by the replaced operator new from any thread. The benchmarks read it before and after
// their loops and use only the difference.
std::atomic<long long> g_allocations{0};

}  // namespace

// Counting replacement of the global allocation functions (GCC cannot see that they pair up).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc may return null for a size of 0, which would look like a failure, so at least one byte
  // is requested.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// The sized form must also end in free, because the memory came from malloc.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

std::string random_bytes(std::size_t size) {
  // The fixed seed gives the same bytes in every run, so results can be compared.
  std::mt19937_64 random(42);
  std::string bytes(size, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// A stream of 64 records of state.range(0) bytes, fed in pieces of state.range(1) bytes, as the
// transport delivers them.
void BM_DecodeRecords(benchmark::State& state) {
  const std::size_t record_size = static_cast<std::size_t>(state.range(0));
  const std::size_t piece_size = static_cast<std::size_t>(state.range(1));
  const std::string record = zorva::frame_record(random_bytes(record_size));
  std::string stream;
  for (int i = 0; i < 64; ++i) stream += record;

  // The callback returns just the payload's length, so it adds no copy or allocation of its own to
  // the count.
  zorva::Decoder<std::size_t> decoder([](std::string_view payload) { return payload.size(); });
  std::size_t total = 0;
  // Read after the stream and decoder are set up, so that their allocations are left out.
  const long long before = g_allocations.load();
  for (auto _ : state) {
    // One decoder serves all passes. This works because the stream ends exactly at a record's end,
    // leaving no partial record for the next pass. The last piece may be short, as substr stops at
    // the end of the text.
    for (std::size_t pos = 0; pos < stream.size(); pos += piece_size) {
      for (std::size_t size : decoder.decode(std::string_view(stream).substr(pos, piece_size))) {
        total += size;
      }
    }
  }
  benchmark::DoNotOptimize(total);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  // Allocations are divided by passes times 64 records, so a result of 2 means two for each
  // record, including those for the lists that decode returns.
  state.counters["allocs/record"] = benchmark::Counter(
      static_cast<double>(g_allocations.load() - before) / (state.iterations() * 64.0));
}
// The pairs cover records larger than a piece, about equal to one, and much smaller: 64 KiB
// records in 16 KiB pieces each span several calls, while 1 KiB records come many to a call.
BENCHMARK(BM_DecodeRecords)
    ->Args({64 << 10, 16 << 10})
    ->Args({64 << 10, 64 << 10})
    ->Args({64 << 10, 1 << 20})
    ->Args({1 << 10, 16 << 10});

void BM_Base64Decode(benchmark::State& state) {
  const std::string text =
      zorva::base64_encode(random_bytes(static_cast<std::size_t>(state.range(0))));
  const long long before = g_allocations.load();
  for (auto _ : state) {
    std::string bytes = zorva::base64_decode(text);
    benchmark::DoNotOptimize(bytes.data());
  }
  // Decoding is rated by the length of the Base64 text, encoding by the raw bytes. For 65536 raw
  // bytes the padded text has 87384 characters, so the two rates are not directly comparable.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["allocs/call"] = benchmark::Counter(
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Base64Decode)->Arg(64 << 10)->Arg(1 << 20);

void BM_Base64Encode(benchmark::State& state) {
  const std::string bytes = random_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string text = zorva::base64_encode(bytes);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Base64Encode)->Arg(64 << 10);

}  // namespace
