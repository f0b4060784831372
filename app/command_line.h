// The whole command line as one string, and the render-mode test on it.
#pragma once

#include <string>
#include <string_view>

// The program path and the arguments joined with single spaces.
std::string joinCommandLine(int argc, char** argv);

// True when "-render" occurs anywhere in the line (case-sensitive, also inside a longer word).
inline bool isRenderCommandLine(std::string_view commandLine) {
    return commandLine.find("-render") != std::string_view::npos;
}
