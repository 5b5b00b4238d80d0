// The world tools as a player runs them: programs of their own, started in
// the test's working directory, seen through their exit status and output.
#ifndef KESTREL_TESTS_TOOLS_FIXTURE_H
#define KESTREL_TESTS_TOOLS_FIXTURE_H

#include <string>
#include <vector>

#include "common.h"

namespace tools_test {

struct ToolRun {
    int status = -1;  // the exit status; -1 when the tool did not exit
    std::string out;
    std::string err;
};

ToolRun run_tool(const std::string& program, const std::vector<std::string>& args);

// A copy of the program in a folder of its own that every user may enter, for
// the runs as the user nobody: the build folder is out of nobody's reach when
// the checkout lies in a private folder (root's home is mode 0700). Made once
// a process, and removed with the folder when the process ends.
std::string reachable_copy(const std::string& program);

// The output with standard error on a terminal of its own.
std::string run_tool_on_terminal(const std::string& program, const std::vector<std::string>& args);

using test_common::lines_of;

}  // namespace tools_test

#endif
