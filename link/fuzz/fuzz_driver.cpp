// Runs a fuzz target without libFuzzer: over the files named on the command line, or over
// pseudo-random inputs ("-runs=N", default 2000) grown from a few seeds by byte mutations.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Weak, so the driver also links with a target that brings no seeds; the symbol's address is then
// null, which main tests before calling it.
extern "C" __attribute__((weak)) std::vector<std::vector<uint8_t>> FuzzSeeds();

int main(int argc, char** argv) {
  long runs = 2000;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "-runs=", 6) == 0) runs = std::atol(argv[i] + 6);
    else files.emplace_back(argv[i]);
  }
  for (const auto& name : files) {
    std::ifstream file(name, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  if (!files.empty()) return 0;
  std::vector<std::vector<uint8_t>> pool = FuzzSeeds ? FuzzSeeds() : std::vector<std::vector<uint8_t>>{};
  // The empty input keeps the pool from ever being empty, so the modulo below has a non-zero
  // divisor even without seeds.
  pool.push_back({});
  // The generator starts from a fixed seed, so the same target and run count repeat the same
  // inputs and a crash can be reproduced.
  std::mt19937 random(12345);
  for (long run = 0; run < runs; ++run) {
    std::vector<uint8_t> input = pool[random() % pool.size()];
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits; ++e) {
      switch (random() % 4) {
        case 0:
          if (!input.empty()) input[random() % input.size()] = static_cast<uint8_t>(random());
          break;
        case 1:
          input.insert(input.begin() + static_cast<std::ptrdiff_t>(input.empty() ? 0 : random() % input.size()), static_cast<uint8_t>(random()));
          break;
        case 2:
          if (!input.empty()) input.erase(input.begin() + static_cast<std::ptrdiff_t>(random() % input.size()));
          break;
        default: {
          const auto& other = pool[random() % pool.size()];
          input.insert(input.end(), other.begin(), other.end());
        }
      }
    }
    // Splices append whole pool entries that may already be mutated, so inputs fed back to the
    // pool would keep growing without this cap.
    if (input.size() > 4096) input.resize(4096);
    LLVMFuzzerTestOneInput(input.data(), input.size());
    // Runs 0, 50, 100 and so on give their input back until the pool holds 64, so later inputs
    // build on several rounds of edits.
    if (run % 50 == 0 && pool.size() < 64) pool.push_back(input);
  }
  std::printf("%ld runs\n", runs);
  return 0;
}
