// kestrel-check's report: the counts and every finding, as lines for people
// or as one JSON object for scripts, on standard output.
#ifndef KESTREL_TOOLS_CHECK_REPORT_H
#define KESTREL_TOOLS_CHECK_REPORT_H

#include <vector>

#include "check_examine.h"

namespace tools::check {

struct Summary {
    int files = 0;
    int chunk_files = 0;
    int chunks_changed = 0;
    int tiles_changed = 0;
    int problems = 0;
    int left = 0;  // problems --fix did not fix
    int notes = 0;
};

Summary summarise(const std::vector<Entry>& entries);

void print_text(const Seed& seed, const Options& options, const std::vector<Entry>& entries, const Summary& s);
void print_json(const Seed& seed, const Options& options, const std::vector<Entry>& entries, const Summary& s);

}  // namespace tools::check

#endif
