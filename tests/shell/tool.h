// A run of one of the device's other programs (the RAPI tool, the Contacts host) beside the
// program under test: started at once with its output in a file, waited for while the virtual
// clock moves so that the program serves what the tool asks.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace shelltest {

class ToolRun {
public:
    // Runs `path` with `args`.
    ToolRun(const std::string &path, const std::vector<std::string> &args);
    ~ToolRun();
    ToolRun(const ToolRun &) = delete;
    ToolRun &operator=(const ToolRun &) = delete;

    bool ended();
    // Waits (the clock moving) for the end: the exit code, -1 when it did not end in 120 s.
    int wait();
    // What it wrote to its standard output and error so far.
    std::string output() const;

private:
    std::filesystem::path out_;
    pid_t pid_ = -1;
    int status_ = -1;
};

} // namespace shelltest
