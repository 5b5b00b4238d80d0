/*
 * Starts a program as a child process and hands back what it wrote and how it ended. One path
 * sends the two output streams to files in the working directory and reads them once the child has
 * been reaped; the other gives the child a pseudo-terminal and reads it until the read fails. Both
 * children end in the same exec step. Apart from these, copies of programs are kept in a temporary
 * folder that lasts as long as the process.
 */
#include "tools_fixture.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace tools_test {

namespace {

// Both names are relative to the working directory and the same for every run, so runs in one
// directory must follow one another.
constexpr const char* OUT_FILE = ".tool-stdout";
constexpr const char* ERR_FILE = ".tool-stderr";

// Runs only in the forked child. execv returns only when it fails, and _exit then ends the child
// without the exit handlers and static destructors it inherited from the test process.
[[noreturn]] void exec_tool(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    std::perror(program.c_str());
    _exit(127);
}

// Removes the file once read, so no output is left in the test's directory; a file that cannot be
// opened reads as empty text.
std::string take_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path);
    return text;
}

constexpr auto OPEN_TO_ALL = static_cast<std::filesystem::perms>(0755);

// The folder of the copies; only the process that made it removes it, not
// the children forked from it.
struct CopiesFolder {
    std::filesystem::path path;
    pid_t owner = getpid();
    CopiesFolder() {
        char pattern[] = "/tmp/kestrel-programs-XXXXXX";
        // On failure the path stays empty, and the destructor then removes nothing.
        if (mkdtemp(pattern) == nullptr) return;
        path = pattern;
        // mkdtemp makes the folder with mode 0700, which would shut other users out.
        std::filesystem::permissions(path, OPEN_TO_ALL);
    }
    ~CopiesFolder() {
        std::error_code ignored;
        if (getpid() == owner && !path.empty()) std::filesystem::remove_all(path, ignored);
    }
    CopiesFolder(const CopiesFolder&) = delete;
    CopiesFolder& operator=(const CopiesFolder&) = delete;
};

// Reaps the child; one ended by a signal has no exit status and gives -1.
int exit_status(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

ToolRun run_tool(const std::string& program, const std::vector<std::string>& args) {
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(OUT_FILE, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(ERR_FILE, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A failure here gives the same status 127 as a program that could not be started.
        if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) _exit(127);
        exec_tool(program, args);
    }
    ToolRun run;
    if (pid < 0) return run;
    run.status = exit_status(pid);
    run.out = take_file(OUT_FILE);
    run.err = take_file(ERR_FILE);
    return run;
}

std::string run_tool_on_terminal(const std::string& program, const std::vector<std::string>& args) {
    std::fflush(stdout);
    std::fflush(stderr);
    int terminal = -1;
    pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) exec_tool(program, args);
    std::string text;
    if (pid < 0) return text;
    char buffer[4096];
    // The terminal reports an error rather than the end once the tool has
    // exited and closed its side.
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(terminal);
    // The wait comes after the reading, as a tool that fills the terminal's buffer would block
    // until someone reads. The status itself is dropped.
    exit_status(pid);
    return text;
}

std::string reachable_copy(const std::string& program) {
    static CopiesFolder folder;
    static std::map<std::string, std::string> copies;
    // The target path is worked out on every call but stored only for a program not seen before;
    // later calls get the stored path and copy nothing.
    auto [copy, is_new] =
        copies.try_emplace(program, (folder.path / std::filesystem::path(program).filename()).string());
    if (is_new) {
        std::filesystem::copy_file(program, copy->second, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(copy->second, OPEN_TO_ALL);
    }
    return copy->second;
}

}  // namespace tools_test
