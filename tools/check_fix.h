// kestrel-check --fix: what can be mended, mended as the game itself would,
// with every original kept aside rather than removed. The caller holds the
// world's lock throughout, so no game starts in between.
#ifndef KESTREL_TOOLS_CHECK_FIX_H
#define KESTREL_TOOLS_CHECK_FIX_H

#include <string>
#include <vector>

#include "check_examine.h"

namespace tools::check {

// The saves a game left on their way are put in place first, as its next
// start would, so that the files examined are the ones the game would play.
std::vector<Entry> adopt_pending_saves(const std::string& dir);

// The entry's remedy carried out; what was done, as the report says it.
std::string fix_entry(const std::string& dir, const Seed& seed, const Entry& entry);

// Whether a problem's fix says it was mended.
bool fixed(const Finding& problem);

}  // namespace tools::check

#endif
