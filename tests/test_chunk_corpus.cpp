// Every file of the fuzzer's committed corpus through the fuzzer's own
// checks, in every build; a failed check aborts inside the named case. The
// short and misnamed files each leave their warning line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::string> corpus_files() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(CHUNK_CORPUS_DIR)) {
        names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class ChunkCorpus : public testing::TestWithParam<std::string> {};

TEST_P(ChunkCorpus, LoadsAndSavesWhole) {
    std::ifstream in(std::string(CHUNK_CORPUS_DIR) + "/" + GetParam(), std::ios::binary);
    ASSERT_TRUE(in);
    std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Files, ChunkCorpus, testing::ValuesIn(corpus_files()),
                         [](const testing::TestParamInfo<std::string>& test) { return test.param; });

}  // namespace
