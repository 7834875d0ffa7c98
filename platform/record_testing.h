// What only the record's tests and fuzz target call.
#pragma once

#include <string>
#include <vector>

#include "platform/os.h"

// One line of a recorded run's list of files.
struct RecordListEntry {
    std::string strK;  // the number of its copies K.before and K.after
    BOOL fBefore, fAfter;
    std::string strPath;
};

// Parses a run's list of files; see record.cc. Returns 0, or -1 for a
// line that is not one of the list.
int RecordParseList(const std::string &strList, std::vector<RecordListEntry> *pv);
