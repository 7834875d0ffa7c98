// Standard output (or error) of the process caught for a test: from the
// helper's start to its Text(), both the stream and its descriptor go to a
// temporary host file. The descriptor is put back when the helper ends,
// also when a failed assertion leaves the test early.
#pragma once

#include <string>

class CapturedOutput {
public:
    explicit CapturedOutput(int fd = 1);
    ~CapturedOutput();
    CapturedOutput(const CapturedOutput &) = delete;
    CapturedOutput &operator=(const CapturedOutput &) = delete;

    // Ends the capture and returns what was written; "" on a second call.
    std::string Text();

private:
    int fd_;
    int fdSaved_;
    int fdFile_;
};
