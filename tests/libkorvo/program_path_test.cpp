// The library against the korvo program's own render path: every example,
// rendered whole through the shared library, equals the blocks the
// program's render clock gives from the start of playback. The shared
// library exports only the API, so the program's song engine and chip linked
// beside it are separate copies: a fault in the library's build of them,
// or in its shell over the engine, shows as a difference here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_support.h"
#include "program_blocks.h"

namespace {

TEST(ProgramPath, EveryExampleEqualsTheProgramsBlocks) {
  for (const std::string& name : support::exampleNames()) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> bytes = support::readFile(support::examplePath(name));
    ASSERT_FALSE(bytes.empty());
    apitest::Song song = apitest::openBytes(bytes);
    ASSERT_TRUE(song);
    std::vector<int16_t> library = apitest::renderAll(song.get(), 1000);
    ASSERT_EQ(static_cast<int64_t>(library.size()), korvo_duration(song.get()));

    std::vector<int16_t> program = programBlocks(bytes, library.size());
    size_t first = 0;
    while (first < library.size() && library[first] == program[first]) ++first;
    EXPECT_EQ(first, library.size()) << "the first difference is at sample " << first;
  }
}

}  // namespace
