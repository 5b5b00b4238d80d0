#include "game/messages.h"

#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace game {

namespace {

constexpr int MAX_UNDOS = 4;

const char* severity_word(Severity severity) {
    return severity == Severity::WARNING ? "warning" : "error";
}

// The fatal path's one record: what the shell has taken on and not yet let go.
struct Undos {
    Undo undo[MAX_UNDOS];
    void* data[MAX_UNDOS];
    int count = 0;
};

Undos undos;

}  // namespace

const char* program_name() {
#ifdef __EMSCRIPTEN__
    // The browser's argv[0] is no name of ours.
    return "kestrel";
#else
    return program_invocation_short_name;
#endif
}

void print_message(const char* program, Message message, const FormatArg* args, int count) {
    const MessageRow& row = message_row(message);
    char line[MESSAGE_LINE_SIZE];
    int prefix = std::snprintf(line, sizeof line - 1, "%s: %s: ", program, severity_word(row.severity));
    if (prefix < 0 || prefix >= MESSAGE_LINE_SIZE - 1) prefix = 0;
    format_to(line + prefix, MESSAGE_LINE_SIZE - 1 - prefix, row.text, args, count);
    std::size_t length = std::strlen(line);
    line[length] = '\n';
    std::fwrite(line, 1, length + 1, stderr);
}

// The shell holds at most the atlas, the window and a replay's copy: more
// is a bug.
void undo_on_fatal(Undo undo, void* data) {
    if (undos.count == MAX_UNDOS) std::abort();
    undos.undo[undos.count] = undo;
    undos.data[undos.count] = data;
    ++undos.count;
}

void forget_on_fatal(Undo undo, void* data) {
    for (int i = undos.count - 1; i >= 0; --i) {
        if (undos.undo[i] != undo || undos.data[i] != data) continue;
        for (int k = i + 1; k < undos.count; ++k) {
            undos.undo[k - 1] = undos.undo[k];
            undos.data[k - 1] = undos.data[k];
        }
        --undos.count;
        return;
    }
}

void stop(int status) {
    // Each undo is forgotten before it runs, so one that ends in a fatal
    // line of its own does not run again.
    while (undos.count > 0) {
        --undos.count;
        undos.undo[undos.count](undos.data[undos.count]);
    }
    std::exit(status);
}

}  // namespace game
