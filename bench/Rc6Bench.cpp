// RC6 package decryption: our multi-block decryption of a 64 MiB buffer in memory (every path this processor
// has, and one Rc6DecryptBlock call per block), DecryptStream from file to file through the page cache,
// Crypto++'s RC6 in ECB mode, and memcpy as the ceiling. Prints MB/s and the ratios at the end.
#include <benchmark/benchmark.h>
#include <cryptopp/modes.h>
#include <cryptopp/rc6.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "scene/RC6.h"
#include "scene/Stream.h"
#include "scene/Umd5.h"

namespace {

using namespace kelo;

constexpr std::size_t kBytes = 64u << 20;
constexpr std::size_t kBlocks = kBytes / kRc6BlockBytes;

std::vector<uint8_t> RandomBuffer(std::size_t n) {
  std::vector<uint8_t> bytes(n);
  uint64_t x = 0x2545F4914F6CDD1Dull;
  for (auto& b : bytes) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    b = static_cast<uint8_t>(x >> 32);
  }
  return bytes;
}

void Finish(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}

// Collects each benchmark's throughput so that the ratios can be printed after the table.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto rate = run.counters.find("bytes_per_second");
      if (run.error_occurred || rate == run.counters.end()) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (median || (run.run_type == Run::RT_Iteration && !medians_.count(run.run_name.function_name))) {
        rates_[run.run_name.function_name] = rate->second.value / 1e6;
        if (median) medians_[run.run_name.function_name] = true;
      }
    }
  }
  void PrintRatios() const {
    const auto get = [&](const std::string& name) {
      const auto it = rates_.find(name);
      return it == rates_.end() ? 0.0 : it->second;
    };
    const std::string fastest = std::string("rc6_decrypt_blocks/") + Rc6PathName(Rc6FastestPath());
    const double ours = get(fastest), cryptopp = get("cryptopp_rc6_ecb"), memcpy_ = get("memcpy");
    std::printf("\nMB/s (10^6 bytes per second):\n");
    for (const auto& [name, rate] : rates_) std::printf("  %-36s %9.1f\n", name.c_str(), rate);
    if (ours <= 0) return;
    std::printf("\nRatios (fastest path: %s):\n", Rc6PathName(Rc6FastestPath()));
    if (cryptopp > 0) {
      for (Rc6Path path : Rc6AvailablePaths()) {
        const std::string name = std::string("rc6_decrypt_blocks/") + Rc6PathName(path);
        std::printf("  %-48s %6.2fx\n", (name + " / cryptopp_rc6_ecb").c_str(), get(name) / cryptopp);
      }
      std::printf("  %-48s %6.2fx   (target >= 2)\n", "ours in memory / cryptopp_rc6_ecb", ours / cryptopp);
    }
    for (const char* file : {"decrypt_stream_file/overwrite", "decrypt_stream_file/truncate"}) {
      if (get(file) > 0) {
        std::printf("  %-48s %6.2fx   (target <= 1.3)\n", (std::string("ours in memory / ") + file).c_str(),
                    ours / get(file));
      }
    }
    if (memcpy_ > 0) std::printf("  %-48s %6.2fx\n", "memcpy / ours in memory", memcpy_ / ours);
  }

 private:
  std::map<std::string, double> rates_;
  std::map<std::string, bool> medians_;
};

// One open file in the bench folder, removed at the end.
struct ScratchFile {
  std::string path;
  int fd;
  explicit ScratchFile(std::string p)
      : path(std::move(p)), fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600)) {
    if (fd < 0) {
      std::perror(path.c_str());
      std::exit(1);
    }
  }
  ~ScratchFile() {
    ::close(fd);
    ::unlink(path.c_str());
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const UString keyText = FromUtf8(Md5HexDigest("scene key for the benchmark"));
  Rc6Context context;
  context.SetKeyText(keyText);
  const Rc6RoundKeys& roundKeys = context.RoundKeys();
  std::vector<uint8_t> data = RandomBuffer(kBytes), copy(kBytes);

  benchmark::RegisterBenchmark("memcpy", [&](benchmark::State& state) {
    for (auto _ : state) {
      std::memcpy(copy.data(), data.data(), kBytes);
      benchmark::ClobberMemory();
    }
    Finish(state);
  })->Unit(benchmark::kMillisecond);

  benchmark::RegisterBenchmark("cryptopp_rc6_ecb", [&](benchmark::State& state) {
    // Crypto++ takes RC6 keys of at most 32 bytes; the key length does not
    // change the work per block.
    const std::vector<uint8_t> key(32, 0x5A);
    CryptoPP::ECB_Mode<CryptoPP::RC6>::Decryption decryption(key.data(), key.size());
    for (auto _ : state) {
      decryption.ProcessData(data.data(), data.data(), kBytes);
      benchmark::ClobberMemory();
    }
    Finish(state);
  })->Unit(benchmark::kMillisecond);

  for (Rc6Path path : Rc6AvailablePaths()) {
    benchmark::RegisterBenchmark((std::string("rc6_decrypt_blocks/") + Rc6PathName(path)).c_str(),
                                 [&, path](benchmark::State& state) {
                                   for (auto _ : state) {
                                     Rc6DecryptBlocks(roundKeys, data.data(), kBlocks, path);
                                     benchmark::ClobberMemory();
                                   }
                                   Finish(state);
                                 })
        ->Unit(benchmark::kMillisecond);
  }

  benchmark::RegisterBenchmark("rc6_decrypt_block_one_at_a_time", [&](benchmark::State& state) {
    for (auto _ : state) {
      for (std::size_t i = 0; i < kBlocks; ++i) Rc6DecryptBlock(roundKeys, data.data() + i * kRc6BlockBytes);
      benchmark::ClobberMemory();
    }
    Finish(state);
  })->Unit(benchmark::kMillisecond);

  // File to file through the page cache: a 64 MiB package (plus a tail) decrypted into a scratch file that is
  // either overwritten in place or emptied first (outside the timing), as the scene loader's scratch file is.
  const std::string dir = std::filesystem::temp_directory_path().string();
  ScratchFile package(dir + "/kelo_bench_package.db"), scratch(dir + "/kelo_bench_scratch.tmp");
  if (::write(package.fd, data.data(), kBytes) != static_cast<ssize_t>(kBytes)) return 1;
  for (const bool truncate : {false, true}) {
    benchmark::RegisterBenchmark(
        truncate ? "decrypt_stream_file/truncate" : "decrypt_stream_file/overwrite",
        [&, truncate](benchmark::State& state) {
          FileStream source(package.fd, package.path), dest(scratch.fd, scratch.path);
          for (auto _ : state) {
            Status ready = source.Seek(0);
            if (ready) ready = dest.Seek(0);
            if (ready && truncate) {
              // Emptying the file is the file system's work, not DecryptStream's.
              state.PauseTiming();
              ready = dest.Truncate(0);
              state.ResumeTiming();
            }
            if (ready) ready = DecryptStream(dest, source, keyText, static_cast<int64_t>(kBytes));
            if (!ready) state.SkipWithError(ready.message().c_str());
          }
          Finish(state);
        })
        ->Unit(benchmark::kMillisecond);
  }

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
