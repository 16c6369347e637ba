// Cost of the host's side of a file reception per 32 KiB batch (the size the
// page gathers pieces into): strict Base64 decoding alone, and file_pezzo as a
// whole (decode, lock, append) into a file under a temporary HOME.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/base64.h"
#include "trasferimento/incoming_file_store.h"

namespace {

constexpr size_t kBatch = 32 * 1024;

std::string batch_text() {
  std::string raw(kBatch, '\0');
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>((i * 2654435761u) >> 13);
  return veltra::base64::encode(raw);
}

void Base64DecodeBatch(benchmark::State& state) {
  const std::string text = batch_text();
  for (auto _ : state) benchmark::DoNotOptimize(veltra::base64::decode(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBatch));
}
BENCHMARK(Base64DecodeBatch);

void FilePezzoBatch(benchmark::State& state) {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "veltra-bench-XXXXXX").string();
  const fs::path home = ::mkdtemp(tmpl.data());
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("USERPROFILE");
  const std::string text = batch_text();
  veltra::trasferimento::IncomingFileStore store;
  uint64_t written = 0;
  for (auto _ : state) {
    if (written + kBatch > veltra::trasferimento::kMaxBytes) {
      state.PauseTiming();
      store.annulla();
      written = 0;
      state.ResumeTiming();
    }
    if (written == 0) store.apri("bench.bin", veltra::trasferimento::kMaxBytes);
    benchmark::DoNotOptimize(store.pezzo(text));
    written += kBatch;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBatch));
  store.annulla();
  fs::remove_all(home);
}
BENCHMARK(FilePezzoBatch);

}  // namespace

BENCHMARK_MAIN();
