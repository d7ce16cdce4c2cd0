// Where the build's own programs and files, and the source tree, lie, for the
// tests, the test tools and the benchmarks.
//
// The build passes these paths to its test programs relative to the build
// and source folders (TALIQ_LEAF="programs/taliq-leaf/taliq-leaf"), and the
// two folders themselves are compiled into one generated source file. A fresh
// clone in another folder then changes that one object only, and the compiler
// cache serves every other one from what an earlier clone compiled.
//
// Threads: any. The returned texts live as long as the process.
#ifndef TALIQ_TESTS_SUPPORT_BUILD_PATHS_H_
#define TALIQ_TESTS_SUPPORT_BUILD_PATHS_H_

#include <string_view>

namespace taliq::test {

// `relative` below the build folder ("" is the build folder itself).
const char* BuildPath(std::string_view relative);

// `relative` below the source folder ("" is the source folder itself).
const char* SourcePath(std::string_view relative);

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SUPPORT_BUILD_PATHS_H_
