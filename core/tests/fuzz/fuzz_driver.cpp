// Runs a fuzz target without libFuzzer: the files named on the command line, then a number of
// inputs mutated from them and from valid blocks by a fixed-seed generator.
//   <target> [-runs=N] [file...]
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::string Le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// A valid block of two entries with records of the size given.
std::string Seed(size_t recordSize) {
  std::string body = Le32(2);
  for (const char* code : {"P1", "12:A:7"}) {
    body += Le32(static_cast<uint32_t>(std::strlen(code))) + code + '\0';
    body += Le32(static_cast<uint32_t>(2 * recordSize)) + std::string(2 * recordSize, '\x5A');
  }
  return Le32(static_cast<uint32_t>(body.size())) + body;
}

void Run(const std::string& input) {
  // A copy of exactly the input's length, so that reading past it is caught by the sanitizers.
  std::vector<uint8_t> bytes(input.begin(), input.end());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 10000;
  std::vector<std::string> corpus = {Seed(24), Seed(30), std::string()};
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "-runs=", 6) == 0) {
      runs = std::atol(argv[i] + 6);
      continue;
    }
    std::ifstream in(argv[i], std::ios::binary);
    corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (const auto& input : corpus) Run(input);
  std::mt19937 random(20241214);
  for (long n = 0; n < runs; ++n) {
    std::string input = corpus[random() % corpus.size()];
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits; ++e) {
      const uint32_t kind = random() % 4;
      if (input.empty() || kind == 0) {
        input.insert(input.begin() + (input.empty() ? 0 : random() % input.size()), char(random()));
      } else if (kind == 1) {
        input[random() % input.size()] = char(random());
      } else if (kind == 2) {
        // A word of extreme value where a count may sit.
        const uint32_t words[] = {0, 1, 24, 30, 0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE};
        const std::string word = Le32(words[random() % 7]);
        const size_t at = random() % input.size();
        input.replace(at, std::min<size_t>(4, input.size() - at), word);
      } else {
        input.resize(random() % (input.size() + 1));
      }
    }
    Run(input);
  }
  std::printf("%ld inputs ran\n", runs + static_cast<long>(corpus.size()));
  return 0;
}
