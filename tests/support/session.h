// One awgterm session against a scripted fake instrument: what the operator
// saw, what the instrument received, and whether the script was met.
#pragma once

#include <string>
#include <vector>

#include "fake_instrument.h"
#include "run_process.h"

namespace test {

struct Session {
    RunResult run;
    std::string wire;   // every byte the instrument received
    std::string script; // what went wrong with the script, or empty
};

inline Session runSession(std::vector<Step> script, const std::string& input, const RunOptions& options = {})
{
    FakeInstrument instrument(std::move(script));
    Session s;
    s.run = runAwgterm({instrument.address()}, input, options);
    s.wire = instrument.received();
    s.script = instrument.failure();
    return s;
}

// The standard output of a session that connected and ran commands.
inline std::string connected(const std::string& afterPrompts)
{
    return "AwgConnect succeeded\n" + afterPrompts;
}

// Options that run awgterm in the given working directory.
inline RunOptions inDirectory(const std::string& path)
{
    RunOptions options;
    options.workingDirectory = path;
    return options;
}

// The head of an upload message: "mmem:data \"<remote>\",#<D><N>".
inline std::string header(const std::string& remote, size_t size)
{
    const std::string length = std::to_string(size);
    return "mmem:data \"" + remote + "\",#" + std::to_string(length.size()) + length;
}

// n prompts in a row.
inline std::string prompts(int n)
{
    std::string all;
    for (int i = 0; i < n; ++i)
        all += "command: ";
    return all;
}

} // namespace test
